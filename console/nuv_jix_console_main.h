// The jixconsole program: the command line, the start-up steps, daemon mode
// with its PID file, the signals and the log file, the runner and the exit
// code. console/jixconsole.cpp only calls JixConsoleMain.
//
// Exit codes:
//   0  the daemon's parent after the fork; STOP, DELETEPIDFILE, REOPENLOG
//      (also after their errors); a run ended by a termination signal
//   3  a required setting missing, the configuration file missing or
//      unreadable, an error while preparing the daemon, an exception that
//      ends the run
//   4  DAEMON while a daemon of the same PID file runs
//   6  the log file cannot be opened
//   7  every other end
#pragma once

constexpr int JIX_EXIT_SIGNAL = 0;
constexpr int JIX_EXIT_ERROR = 3;
constexpr int JIX_EXIT_RUNNING = 4;
constexpr int JIX_EXIT_LOG_FILE = 6;
constexpr int JIX_EXIT_END = 7;

int JixConsoleMain(int argc, char** argv);
