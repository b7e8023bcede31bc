#include "console/nuv_jix_console_daemon.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "console/nuv_jix_run_output.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_clock.h"
#include "foundation/nuv_fileutils.h"

namespace {

void CloseFd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

[[noreturn]] void RaiseForkError(int code) {
  throw Exception(u"Fork error [" + IntToStrU(code) + u"]: " + SysErrorText(code));
}

}  // namespace

TJIXDaemonStart::~TJIXDaemonStart() {
  CloseFd(f_Wait);
  CloseFd(f_Report);
}

pid_t TJIXDaemonStart::Fork() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) RaiseForkError(errno);
  const pid_t child = ::fork();
  if (child < 0) {
    const int code = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    RaiseForkError(code);
  }
  if (child > 0) {
    ::close(ends[1]);
    f_Wait = ends[0];
    f_Child = child;
  } else {
    ::close(ends[0]);
    f_Report = ends[1];
  }
  return child;
}

int TJIXDaemonStart::WaitForChild(UnicodeString& error) {
  error.clear();
  AnsiString report;
  char buffer[512];
  // Until the child closes its end: after its report, or at its end.
  for (;;) {
    const ssize_t n = ::read(f_Wait, buffer, sizeof buffer);
    if (n > 0) {
      // An error text is a line or two; anything beyond is not read into
      // memory.
      if (report.size() < 65536) report.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  CloseFd(f_Wait);
  if (!report.empty()) {
    error = Utf8ToUnicode(report.substr(1));
    return static_cast<unsigned char>(report[0]);
  }
  // No report: the child ended before it could give one.
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(f_Child, &status, 0)) < 0 && errno == EINTR) {
  }
  UnicodeString how = u"for an unknown reason";
  if (r == f_Child && WIFEXITED(status))
    how = u"with exit code " + IntToStrU(WEXITSTATUS(status));
  else if (r == f_Child && WIFSIGNALED(status))
    how = u"by signal " + SignalName(WTERMSIG(status));
  error = u"ERROR: JIX client daemon ended " + how + u" before it had started";
  if (r == f_Child && WIFEXITED(status) && WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
  return 3;
}

void TJIXDaemonStart::ReportFailed(int code, const UnicodeString& error) noexcept {
  Report(code > 0 && code < 256 ? code : 3, error);
}

void TJIXDaemonStart::Report(int code, const UnicodeString& error) noexcept {
  if (f_Report < 0) return;
  AnsiString report(1, static_cast<char>(code));
  try {
    report += UnicodeToUtf8(error);
  } catch (...) {
  }
  // The parent only reads; a parent that has gone takes nothing (SIGPIPE is
  // ignored by then) and the daemon goes on.
  (void)WriteAllToFd(f_Report, report);
  CloseFd(f_Report);
}
