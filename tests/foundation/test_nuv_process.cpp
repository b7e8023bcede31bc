// labels: unit real-peer
// labels(NuvProcess.AChildIgnoringSigtermIsKilledWithItsGroupAfterTheGrace): slow
// timeout: 120
// Child processes with real programs: argument vectors passed verbatim,
// failed starts reported, nothing but 0, 1 and 2 open in the child, a clean
// signal state, ending a hung child and its group, and the reaper that leaves
// no zombie and never takes a waited child's exit.
#include "foundation/nuv_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/jix_state_files_support.h"
#include "support/jix_test_process.h"

using jix_test::TTempDir;

namespace {

std::vector<std::string> Dump(const std::string& path) {
  std::vector<std::string> args;
  EXPECT_TRUE(jix_test::ReadArgvDump(path, args)) << path;
  return args;
}

}  // namespace

TEST(NuvProcess, ArgumentsReachTheChildVerbatimWithoutAShell) {
  TTempDir dir;
  const std::string script = dir / "dump.py";
  ASSERT_TRUE(jix_test::WriteScript(script, jix_test::ArgvDumpScript(dir / "argv")));
  const std::vector<AnsiString> args = {
      "$(touch " + (dir / "pwned") + ")", "a; touch " + (dir / "pwned2"), "`id`",
      "\"double\" 'single'", "two\nlines", "", " spaced  out ", "*", "caf\xc3\xa9 \xff"};
  int status = -1;
  ASSERT_EQ(TryRunProcessAndWait(script, args, nullptr, &status), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> got = Dump(dir / "argv");
  EXPECT_EQ(got, std::vector<std::string>(args.begin(), args.end()));
  EXPECT_EQ(::access((dir / "pwned").c_str(), F_OK), -1);
  EXPECT_EQ(::access((dir / "pwned2").c_str(), F_OK), -1);
}

TEST(NuvProcess, ExitStatusComesBackToTheWaiter) {
  int status = -1;
  ASSERT_EQ(TryRunProcessAndWait(jix_test::kShell, {"-c", "exit 7"}, nullptr, &status), 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(NuvProcess, AProgramThatCannotRunIsAFailedStart) {
  TTempDir dir;
  ASSERT_TRUE(jix_test::WriteAll(dir / "plain.txt", "#!/bin/sh\necho hi\n", 0644));
  ASSERT_TRUE(jix_test::WriteScript(dir / "garbage", std::string("\x7f" "ELFnot really\x01\x02")));
  ASSERT_TRUE(jix_test::WriteScript(dir / "badinterp", "#!/nonexistent/interpreter\n"));
  struct TCase {
    std::string Program;
    int Error;
  } cases[] = {
      {"", ENOENT},
      {dir / "missing", ENOENT},
      {dir / "plain.txt", EACCES},   // not executable
      {dir.Path(), EACCES},          // a directory
      {dir / "garbage", ENOEXEC},    // not a valid binary, and no shell fallback
      {dir / "badinterp", ENOENT},   // its interpreter is missing
      {"sh", ENOENT},                // no PATH search
  };
  for (const TCase& c : cases) {
    pid_t pid = 12345;
    EXPECT_EQ(TrySpawnProcess(c.Program, {}, false, pid), c.Error) << c.Program;
    EXPECT_EQ(pid, -1) << c.Program;
    EXPECT_EQ(TryRunProcessAndWait(c.Program, {}), c.Error) << c.Program;
    EXPECT_EQ(TrySpawnDetached(c.Program, {}), c.Error) << c.Program;
  }
  // The failed children are collected as well.
  EXPECT_TRUE(jix_test::WaitUntil([] { return jix_test::CountZombieChildren() == 0; }, 10000));
}

TEST(NuvProcess, TheChildHoldsOnlyTheStandardDescriptors) {
  TTempDir dir;
  ASSERT_TRUE(jix_test::WriteScript(dir / "fds.py", jix_test::FdListScript(dir / "waited")));
  ASSERT_TRUE(jix_test::WriteScript(dir / "fds2.py", jix_test::FdListScript(dir / "detached")));
  // A descriptor that some library left inheritable must not reach the child.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  const int leakyHigh = ::fcntl(leaky, F_DUPFD, 200);
  ASSERT_GE(leakyHigh, 0);
  TNuvChildStop stop;
  EXPECT_EQ(TryRunProcessAndWait(dir / "fds.py", {}, &stop), 0);
  EXPECT_EQ(TrySpawnDetached(dir / "fds2.py", {}), 0);
  EXPECT_TRUE(jix_test::WaitUntil([&] { return ::access((dir / "detached").c_str(), F_OK) == 0; },
                                  10000));
  ::close(leaky);
  ::close(leakyHigh);
  EXPECT_EQ(jix_test::ReadAll(dir / "waited"), "0,1,2");
  EXPECT_EQ(jix_test::ReadAll(dir / "detached"), "0,1,2");
}

TEST(NuvProcess, OurOwnDescriptorsAreCloseOnExec) {
  const std::vector<int> before = jix_test::OpenDescriptors();
  TNuvChildStop stop;
  // The reaper's epoll set, wake-up pipe and pidfds exist once a detached
  // child was started.
  ASSERT_EQ(TrySpawnDetached(jix_test::kShell, {"-c", "sleep 0.2"}), 0);
  EXPECT_EQ(jix_test::NewInheritableDescriptors(before), std::vector<int>{});
  EXPECT_TRUE(jix_test::WaitUntil([] { return DetachedChildCount() == 0; }, 10000));
}

TEST(NuvProcess, TheChildStartsWithNoSignalBlockedOrIgnored) {
  TTempDir dir;
  const std::string out = dir / "status";
  // grep takes over the script's process and reads its own state.
  ASSERT_TRUE(jix_test::WriteScript(
      dir / "sig.sh", "#!/bin/sh\nexec grep -E '^Sig(Blk|Ign)' /proc/self/status > " + out + "\n"));
  struct sigaction ign {};
  struct sigaction oldUsr2 {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR2, &ign, &oldUsr2), 0);
  sigset_t block;
  sigset_t oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);
  const int rc = TryRunProcessAndWait(dir / "sig.sh", {});
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGUSR2, &oldUsr2, nullptr);
  ASSERT_EQ(rc, 0);
  const std::string status = jix_test::ReadAll(out);
  unsigned long long blocked = ~0ull;
  unsigned long long ignored = ~0ull;
  ASSERT_EQ(std::sscanf(status.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2)
      << status;
  EXPECT_EQ(blocked, 0u);
  // Signals 32 and 33 belong to the C library's threads, which keeps them
  // ignored across the start; every ordinary signal is at its default.
  EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << status;
}

TEST(NuvProcess, AStopRequestedBeforehandStartsNothing) {
  TTempDir dir;
  TNuvChildStop stop;
  stop.RequestStop();
  EXPECT_EQ(TryRunProcessAndWait(jix_test::kShell, {"-c", "touch " + (dir / "ran")}, &stop),
            ECANCELED);
  EXPECT_EQ(::access((dir / "ran").c_str(), F_OK), -1);
}

TEST(NuvProcess, AStoppedChildEndsWithSigterm) {
  TTempDir dir;
  ASSERT_TRUE(jix_test::WriteScript(dir / "hang.sh", "#!/bin/sh\necho $$ > " + (dir / "pid") +
                                                         "\nwhile :; do sleep 1; done\n"));
  TNuvChildStop stop(60000);
  int status = 0;
  std::atomic<int> rc{-1};
  std::thread waiter([&] { rc = TryRunProcessAndWait(dir / "hang.sh", {}, &stop, &status); });
  ASSERT_TRUE(jix_test::WaitUntil([&] { return jix_test::ReadPidFile(dir / "pid") > 0; }, 10000));
  stop.RequestStop();
  waiter.join();
  EXPECT_EQ(rc.load(), 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(NuvProcess, AChildIgnoringSigtermIsKilledWithItsGroupAfterTheGrace) {
  TTempDir dir;
  // The script ignores SIGTERM (and so does the sleep it starts) and would
  // run for a quarter of an hour.
  ASSERT_TRUE(jix_test::WriteScript(dir / "stubborn.sh",
                                    "#!/bin/sh\ntrap '' TERM\nsleep 900 &\necho $! > " +
                                        (dir / "grandchild") + "\necho $$ > " + (dir / "pid") +
                                        "\nwait\n"));
  TNuvChildStop stop(300);
  int status = 0;
  std::thread waiter([&] { (void)TryRunProcessAndWait(dir / "stubborn.sh", {}, &stop, &status); });
  ASSERT_TRUE(jix_test::WaitUntil([&] { return jix_test::ReadPidFile(dir / "pid") > 0; }, 10000));
  const pid_t grandchild = jix_test::ReadPidFile(dir / "grandchild");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(jix_test::ProcessAlive(grandchild));
  const auto t0 = std::chrono::steady_clock::now();
  stop.RequestStop();
  waiter.join();
  const auto spent = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // Not killed before the grace ran out; and well within a generous bound.
  EXPECT_GE(spent, std::chrono::milliseconds(250));
  EXPECT_LT(spent, std::chrono::seconds(30));
  // The sleep it started went with it (it is reparented, so poll).
  EXPECT_TRUE(jix_test::WaitUntil([&] { return !jix_test::ProcessAlive(grandchild); }, 10000));
}

TEST(NuvProcess, TwoHundredDetachedChildrenLeaveNoZombie) {
  TTempDir dir;
  ASSERT_TRUE(jix_test::WriteScript(dir / "quick.sh", "#!/bin/sh\nexit 3\n"));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(TrySpawnDetached(dir / "quick.sh", {}), 0) << i;
  EXPECT_TRUE(jix_test::WaitUntil([] { return DetachedChildCount() == 0; }, 30000))
      << DetachedChildCount() << " children not collected";
  EXPECT_TRUE(jix_test::WaitUntil([] { return jix_test::CountZombieChildren() == 0; }, 10000))
      << jix_test::CountZombieChildren() << " zombies";
}

TEST(NuvProcess, TheReaperNeverTakesTheExitOfAWaitedChild) {
  std::atomic<bool> done{false};
  std::thread spawner([&] {
    while (!done.load()) {
      (void)TrySpawnDetached("/bin/true", {});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 30; ++i) {
    int status = -1;
    ASSERT_EQ(TryRunProcessAndWait(jix_test::kShell, {"-c", "sleep 0.01; exit 5"}, nullptr, &status),
              0);
    ASSERT_TRUE(WIFEXITED(status)) << i;
    EXPECT_EQ(WEXITSTATUS(status), 5) << i;
  }
  done = true;
  spawner.join();
  EXPECT_TRUE(jix_test::WaitUntil([] { return DetachedChildCount() == 0; }, 30000));
  EXPECT_TRUE(jix_test::WaitUntil([] { return jix_test::CountZombieChildren() == 0; }, 10000));
}
