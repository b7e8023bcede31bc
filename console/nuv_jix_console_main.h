// The jixconsole program: the command line, the start-up steps, daemon mode
// with its PID file, the signals and the log file, the runner and the exit
// code. console/jixconsole.cpp only calls JixConsoleMain.
//
// Exit codes:
//   0  the daemon's start once the daemon runs (its PID file written, the
//      gateway started);
//      STOP, DELETEPIDFILE, REOPENLOG (also after their errors); a run ended
//      by a termination signal
//   3  a required setting missing, the configuration file missing or
//      unreadable, an error while preparing or starting the daemon, an
//      exception that ends the run
//   4  DAEMON while a daemon of the same PID file runs, or when another start
//      took the PID file first
// The daemon's start ends with the code of its daemon: the parent waits for
// the child's report (nuv_jix_console_daemon.h).
//   6  the log file cannot be opened
//   7  every other end
#pragma once

#include <cstdint>

constexpr int JIX_EXIT_SIGNAL = 0;
constexpr int JIX_EXIT_ERROR = 3;
constexpr int JIX_EXIT_RUNNING = 4;
constexpr int JIX_EXIT_LOG_FILE = 6;
constexpr int JIX_EXIT_END = 7;

// extraRunFlags (RUN_NO_AUDIO, RUN_NO_TIMERS of nuv_jix_console_cmd.h) are
// added to the runner flags of every command that runs the engine: the test
// and demo gateway without sound devices (tests/support) is this program
// with RUN_NO_AUDIO; jixconsole itself passes none.
int JixConsoleMain(int argc, char** argv, uint32_t extraRunFlags = 0);
