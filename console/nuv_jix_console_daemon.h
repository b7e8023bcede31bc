// The start of the daemon as the starting process sees it. The parent forks
// and waits on a pipe until the child reports that it runs (its PID file
// written, the gateway started) or that it could not start (its exit code
// and its error text), so
// that the start ends only then, with the daemon's own exit code and its
// error on the terminal: a service manager that reads the PID file as soon as
// the start ends finds it, and a start that fails says so.
//
// Report on the pipe: one byte, the exit code (0 when running), then the
// error text in UTF-8; the child closes its end after it. A child that ends
// without a report (killed, crashed) is waited for and its end reported.
#pragma once

#include <sys/types.h>

#include "foundation/nuv_types.h"

class TJIXDaemonStart {
 public:
  TJIXDaemonStart() = default;
  // Closes the ends still open.
  ~TJIXDaemonStart();
  TJIXDaemonStart(const TJIXDaemonStart&) = delete;
  TJIXDaemonStart& operator=(const TJIXDaemonStart&) = delete;

  // Creates the pipe (close-on-exec, so no program the daemon starts holds
  // it) and forks. The child's process id in the parent, 0 in the child.
  // Raises Exception "Fork error [n]: <text>" when the pipe or the fork
  // cannot be made.
  pid_t Fork();

  // Parent: waits for the child's report; the exit code of the start, and in
  // error the text for the terminal (empty when there is none).
  int WaitForChild(UnicodeString& error);

  // Child: true until a report is sent.
  bool Pending() const noexcept { return f_Report >= 0; }
  // Child: the daemon runs.
  void ReportStarted() noexcept { Report(0, UnicodeString()); }
  // Child: it ends with code (1..255) and error.
  void ReportFailed(int code, const UnicodeString& error) noexcept;

 private:
  void Report(int code, const UnicodeString& error) noexcept;

  pid_t f_Child = -1;
  int f_Wait = -1;    // parent: the read end
  int f_Report = -1;  // child: the write end
};
