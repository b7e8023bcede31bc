// labels: unit
// The daemon start's report with real processes: the parent's start ends with
// the child's code once it reports, without waiting for the daemon to end;
// the child's error text reaches the parent; a child that ends without a
// report gives its own end as the start's result.
#include "console/nuv_jix_console_daemon.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "support/jix_test_process.h"

using namespace jix_test;

namespace {

std::string U8(const UnicodeString& s) { return UnicodeToUtf8(s); }

struct TStartResult {
  int Code = -1;
  std::string Error;
  bool ChildRanOn = false;  // the daemon still ran when the start ended
};

// Forks; the child runs body and _exits with its value (it never returns
// into the test). A child that reported waits for the pipe release to
// close, so that "ran on" is true exactly when the start did not wait for
// its end.
TStartResult Start(const std::function<int(TJIXDaemonStart&)>& body) {
  int release[2];
  EXPECT_EQ(::pipe(release), 0);
  TJIXDaemonStart start;
  const pid_t child = start.Fork();
  if (child == 0) {
    ::close(release[1]);
    const int code = body(start);
    if (!start.Pending()) {
      char c;
      while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
    }
    ::_exit(code);
  }
  ::close(release[0]);
  TStartResult r;
  UnicodeString error;
  r.Code = start.WaitForChild(error);
  r.Error = U8(error);
  int status = 0;
  r.ChildRanOn = ::waitpid(child, &status, WNOHANG) == 0;
  ::close(release[1]);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return r;
}

TEST(ConsoleDaemonStart, TheStartEndsWithTheReportOfItsDaemon) {
  TStartResult r = Start([](TJIXDaemonStart& s) {
    s.ReportStarted();
    // Later reports are no longer the start's.
    s.ReportFailed(3, u"late");
    return 0;
  });
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.ChildRanOn) << "the start waited for the daemon's end";

  r = Start([](TJIXDaemonStart& s) {
    s.ReportFailed(4, u"JIX client daemon already running? (check /run/jix.pid) — ü");
    return 4;
  });
  EXPECT_EQ(r.Code, 4);
  EXPECT_EQ(r.Error, "JIX client daemon already running? (check /run/jix.pid) — ü");

  // A code outside 1..255 is no success.
  r = Start([](TJIXDaemonStart& s) {
    s.ReportFailed(0, u"x");
    return 0;
  });
  EXPECT_EQ(r.Code, 3);
}

TEST(ConsoleDaemonStart, AChildThatEndsWithoutAReportEndsTheStart) {
  TStartResult r = Start([](TJIXDaemonStart&) { return 6; });
  EXPECT_EQ(r.Code, 6);
  EXPECT_EQ(r.Error, "ERROR: JIX client daemon ended with exit code 6 before it had started");
  r = Start([](TJIXDaemonStart&) { return 0; });
  EXPECT_EQ(r.Code, 3);
  EXPECT_EQ(r.Error, "ERROR: JIX client daemon ended with exit code 0 before it had started");
  r = Start([](TJIXDaemonStart&) {
    ::raise(SIGKILL);
    return 0;
  });
  EXPECT_EQ(r.Code, 3);
  EXPECT_EQ(r.Error, "ERROR: JIX client daemon ended by signal SIGKILL before it had started");
}

}  // namespace
