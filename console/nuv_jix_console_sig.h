// The jixconsole program's signal handling. The handlers only store atomics
// and pass the request on to the signal target (the console runner), whose
// requests set the engine's flags and write one byte to its waiter pipe;
// they build no text and allocate nothing.
//
//   SIGPIPE                                   ignored (an empty handler)
//   SIGHUP                                    daemon: log reopen; else ignored
//   SIGINT SIGQUIT SIGABRT SIGTERM SIGALRM    stop: the stop flag is set and
//   SIGUSR1 SIGUSR2 SIGPROF SIGVTALRM         the target asked to stop
//
// The handlers are installed with SA_RESTART, so blocking calls of the main
// thread go on after them.
#pragma once

class TJIXSignalTarget {
 public:
  virtual ~TJIXSignalTarget() = default;
  // Both are called from a signal handler.
  virtual void RequestStop(int sig) noexcept = 0;
  virtual void RequestLogReopen() noexcept = 0;
};

// Installs the handlers; hangupReopensLog for the daemon.
void InstallSignalHandlers(bool hangupReopensLog);
// The signal that set the stop flag, 0 while none arrived.
int StopSignal() noexcept;
// Sets (or with nullptr clears) the target. A stop that arrived while there
// was none is passed to the new target at once.
void SetSignalTarget(TJIXSignalTarget* target) noexcept;
// Clears the stop flag and the target (for tests).
void ResetSignalState() noexcept;
