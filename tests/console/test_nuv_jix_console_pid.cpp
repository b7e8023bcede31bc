// labels: unit
// The PID file: written only where nothing is (no link followed) and whole,
// with nothing left beside it; read back leniently but strictly numeric, and
// without blocking on a FIFO; and the check that a PID names a running
// process of the same program before anything is signalled.
#include "console/nuv_jix_console_pid.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "support/jix_console_process.h"
#include "support/jix_state_files_support.h"

using namespace jix_test;

namespace {

std::string U8(const UnicodeString& s) { return UnicodeToUtf8(s); }

TEST(ConsolePidFile, WrittenWithModeAndNeverOverAnything) {
  TTempDir dir;
  const std::string name = dir / "jix.pid";
  const mode_t old = umask(022);
  WritePidFile(name, 4321);
  umask(old);
  EXPECT_EQ(ReadAll(name), "4321\n");
  EXPECT_EQ(ModeOf(name), 0644u);
  EXPECT_THROW(WritePidFile(name, 1), EFileException);
  EXPECT_EQ(ReadAll(name), "4321\n");
  // A link in its place is neither followed nor replaced.
  const std::string link = dir / "link.pid";
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), link.c_str()), 0);
  EXPECT_THROW(WritePidFile(link, 1), EFileException);
  EXPECT_FALSE(FileExists(dir / "elsewhere"));
  // The refused writes leave nothing of theirs behind.
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"jix.pid", "link.pid"}));
  try {
    WritePidFile(name, 2);
    FAIL() << "no error";
  } catch (const EFileException& e) {
    EXPECT_EQ(e.ErrorCode(), EEXIST);
    EXPECT_NE(U8(e.Message()).find(name), std::string::npos) << U8(e.Message());
  }
}

TEST(ConsolePidFile, ReadBack) {
  struct TCase {
    std::string content;
    int32_t pid;
    const char* error;
  };
  const TCase cases[] = {
      {"1234\n", 1234, nullptr},
      {"  1234  ", 1234, nullptr},
      {"1234\nrest", 1234, nullptr},
      {std::string("77\0trailing", 11), 77, nullptr},
      // Only the first 20 bytes count.
      {std::string(18, ' ') + "42" + "999", 42, nullptr},
      {"12ab", 0, "invalid PID value"},
      {"", 0, "invalid PID value"},
      {"99999999999", 0, "invalid PID value"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(WriteAll(dir / "p", c.content));
    if (c.error == nullptr) {
      EXPECT_EQ(ReadPidFile(dir / "p"), c.pid);
    } else {
      try {
        ReadPidFile(dir / "p");
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(U8(e.Message()), c.error);
      }
    }
  }
  try {
    ReadPidFile(dir / "missing");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(U8(e.Message()), U8(SysErrorText(ENOENT)));
  }
}

// It reads other processes' /proc/<pid>/exe and starts /bin/sleep: a real
// outside program (under qemu-user those links name the emulator).
// labels(ConsolePidFile.OnlyARunningProcessOfThisProgramCounts): real-peer
TEST(ConsolePidFile, OnlyARunningProcessOfThisProgramCounts) {
  EXPECT_TRUE(IsOwnProgramProcess(getpid()));
  EXPECT_FALSE(IsOwnProgramProcess(1));
  EXPECT_FALSE(IsOwnProgramProcess(0));
  EXPECT_FALSE(IsOwnProgramProcess(-5));

  // A forked copy runs the same program file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  EXPECT_TRUE(IsOwnProgramProcess(child));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Gone: its PID no longer counts.
  EXPECT_FALSE(IsOwnProgramProcess(child));

  // Another program.
  TTempDir dir;
  TJixChildProcess sleeper;
  std::string error;
  ASSERT_TRUE(sleeper.Start("/bin/sleep", {"30"}, "", dir / "o", dir / "e", error)) << error;
  EXPECT_FALSE(IsOwnProgramProcess(sleeper.Pid()));
}

TEST(ConsolePidFile, ProbeAtDaemonStart) {
  TTempDir dir;
  const std::string name = dir / "jix.pid";
  int32_t pid = -1;
  EXPECT_EQ(ProbePidFile(name, pid), TJIXPidFileState::Absent);
  ASSERT_TRUE(WriteAll(name, std::to_string(getpid()) + "\n"));
  EXPECT_EQ(ProbePidFile(name, pid), TJIXPidFileState::Running);
  EXPECT_EQ(pid, getpid());
  ASSERT_TRUE(WriteAll(name, "garbage"));
  EXPECT_EQ(ProbePidFile(name, pid), TJIXPidFileState::Stale);
  ASSERT_TRUE(WriteAll(name, "1\n"));
  EXPECT_EQ(ProbePidFile(name, pid), TJIXPidFileState::Stale);
  // A dangling link is a stale file too.
  unlink(name.c_str());
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), name.c_str()), 0);
  EXPECT_EQ(ProbePidFile(name, pid), TJIXPidFileState::Stale);
  // So is a FIFO, which no one writes: found at once, not waited on.
  unlink(name.c_str());
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  EXPECT_EQ(ProbePidFile(name, pid), TJIXPidFileState::Stale);
}

}  // namespace
