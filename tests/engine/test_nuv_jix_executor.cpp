// labels: unit real-peer
// timeout: 120
// The script executor with real scripts (sh and python3) written by the
// tests: output lines, the temporary files, "Busy", Cancel, failed starts,
// a hung script at shutdown, and the two plain start functions.
#include "engine/nuv_jix_executor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "support/jix_state_files_support.h"
#include "support/jix_test_process.h"

using jix_test::TTempDir;

namespace {

// Runs real scripts through an executor that has its own thread, each test in a fresh temporary
// directory. A test calls Start with a script and a parameter, waits until the executor is idle,
// then reads the lines with PopAll and the reported errors with Errors. The ready count is atomic
// and the error list is locked because the callbacks may run on the executor's thread while the
// test reads them. The callbacks hold a pointer to the fixture, so an executor must be destroyed
// before it, as happens when the test body's local goes out of scope.
class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f_TempDir = f_Dir / "tmp";
    ASSERT_EQ(::mkdir(f_TempDir.c_str(), 0700), 0);
  }

  std::unique_ptr<TJIXExecutorProcess> MakeExecutor(uint32_t graceMs = 300) {
    auto ex = std::make_unique<TJIXExecutorProcess>(graceMs);
    ex->OnLineReady = [this] { ++f_Ready; };
    ex->OnError = [this](const UnicodeString& text) {
      std::lock_guard<std::mutex> lock(f_Mutex);
      f_Errors.push_back(text);
    };
    ex->SetTempDir(f_TempDir);
    // Start without arguments starts the thread; the form with a script requests a run. The
    // callbacks and the temporary directory are set first, so they are in place before the thread
    // can use them.
    ex->Start();
    EXPECT_TRUE(jix_test::WaitUntil([&] { return ex->ExecuteStarted(); }, 10000));
    return ex;
  }

  // The run requested last has ended.
  static bool WaitIdle(const TJIXExecutorProcess& ex) {
    // Both flags are needed: just after a request the thread may not have picked it up yet, so
    // Busy alone could make a run that has not begun look finished.
    return jix_test::WaitUntil([&] { return !ex.Requested() && !ex.Busy(); }, 20000);
  }

  static std::vector<UnicodeString> PopAll(TJIXExecutorProcess& ex) {
    std::vector<UnicodeString> lines;
    UnicodeString s;
    while (ex.PopLine(s)) lines.push_back(s);
    return lines;
  }

  // Returns a copy made under the lock, so a test can compare it while the executor may still add
  // errors.
  std::vector<UnicodeString> Errors() {
    std::lock_guard<std::mutex> lock(f_Mutex);
    return f_Errors;
  }

  // Names left in the temporary directory.
  std::vector<std::string> TempLeft() const { return jix_test::ListDir(f_TempDir); }

  // A script that marks its start, waits for the file "go" and then writes
  // one line naming its parameter.
  std::string GatedScript(const std::string& name) {
    // The scripts find the output file in $2 and the parameter in $3. All gated scripts of a test
    // share the one "go" file, and nothing removes it, so a run started after Go() passes the gate
    // at once.
    const std::string path = f_Dir / name;
    EXPECT_TRUE(jix_test::WriteScript(
        path, "#!/bin/sh\necho $$ > " + (f_Dir / name) + ".started\nwhile [ ! -e " + (f_Dir / "go") +
                  " ]; do sleep 0.02; done\nprintf 'line of %s\\n' \"$3\" > \"$2\"\n"));
    return path;
  }
  bool WaitStarted(const std::string& name) {
    // Waits for a process number and not just for the file, because the shell creates the file
    // before it writes into it.
    return jix_test::WaitUntil(
        [&] { return jix_test::ReadPidFile(f_Dir / name + ".started") > 0; }, 10000);
  }
  void Go() { ASSERT_TRUE(jix_test::WriteAll(f_Dir / "go", "")); }

  TTempDir f_Dir;
  std::string f_TempDir;
  std::atomic<int> f_Ready{0};
  std::mutex f_Mutex;
  std::vector<UnicodeString> f_Errors;
};

}  // namespace

TEST_F(ExecutorTest, OutputLinesKeepTheirOrderTrimmedWithBlankLinesDropped) {
  const std::string script = f_Dir / "out.sh";
  // Blank, blank-only and CR LF lines; UTF-8 text; no end after the last.
  ASSERT_TRUE(jix_test::WriteScript(
      script,
      "#!/bin/sh\nprintf '  first  \\n\\n \\t \\nsecond\\r\\n\\tcaf\\303\\251 \\342\\202\\254\\n"
      "3\\nlast' > \"$2\"\n"));
  auto ex = MakeExecutor();
  ex->Start(script, "");
  ASSERT_TRUE(jix_test::WaitUntil([&] { return f_Ready.load() == 1; }, 20000));
  ASSERT_TRUE(WaitIdle(*ex));
  // Seven lines were written and five remain: the empty one and the one of blanks and a tab are
  // dropped, the CR goes with the trimming, the octal bytes decode as UTF-8, and "last" counts
  // without a line end.
  EXPECT_EQ(PopAll(*ex),
            (std::vector<UnicodeString>{u"first", u"second", u"caf\u00e9 \u20ac", u"3", u"last"}));
  EXPECT_EQ(Errors(), std::vector<UnicodeString>{});
  EXPECT_EQ(TempLeft(), std::vector<std::string>{});
}

TEST_F(ExecutorTest, TheProgramGetsItsTwoTemporaryFilesAndTheParameterVerbatim) {
  const std::string report = f_Dir / "report";
  const std::string script = f_Dir / "args.py";
  ASSERT_TRUE(jix_test::WriteScript(
      script, std::string("#!") + jix_test::kPython3 +
                  "\nimport os, stat, sys\n"
                  "with open('" + report + "', 'wb') as f:\n"
                  "    f.write(str(len(sys.argv) - 1).encode() + b'\\n')\n"
                  "    for p in sys.argv[1:3]:\n"
                  "        st = os.lstat(p)\n"
                  "        f.write(os.fsencode(p) + b' %o %d\\n' % (stat.S_IMODE(st.st_mode), st.st_size))\n"
                  "    f.write(os.fsencode(sys.argv[3]))\n"));
  auto ex = MakeExecutor();
  // Shell syntax, quotes, a line break and a two-byte UTF-8 letter in one argument: if a shell or
  // a word split came between, the bytes in the report would differ.
  const AnsiString parameter = "$(touch x); rm -rf / \"q\" 'r'\nnext line \xc3\xbc";
  ex->Start(script, parameter);
  ASSERT_TRUE(WaitIdle(*ex));
  const std::string got = jix_test::ReadAll(report);
  // Three arguments: the input file, the output file (both new, empty, 0600,
  // named with their prefixes in TempDir) and the parameter.
  const std::string prefix = f_TempDir + "/.f";
  ASSERT_EQ(got.substr(0, 2), "3\n") << got;
  // Skips the "3" and its line end; at then moves on by one report line for each temporary file.
  size_t at = 2;
  for (const char* kind : {"i", "o"}) {
    const size_t end = got.find('\n', at);
    const std::string line = got.substr(at, end - at);
    EXPECT_EQ(line.substr(0, prefix.size() + 1), prefix + kind) << line;
    // The tail is the mode in octal and the size, " 600 0", which is six characters long.
    EXPECT_EQ(line.substr(line.size() - 6), " 600 0") << line;
    // After the prefix come the kind letter, ten more characters of the name and the six of the
    // mode and size.
    EXPECT_EQ(line.size(), prefix.size() + 1 + 10 + 6) << line;
    at = end + 1;
  }
  // The parameter has a line break of its own, so the whole rest of the report is compared and not
  // just one line.
  EXPECT_EQ(got.substr(at), parameter);
  EXPECT_EQ(f_Ready.load(), 0);  // it wrote no line
  EXPECT_EQ(TempLeft(), std::vector<std::string>{});
  // The text form converts through the system charset.
  ex->Start(UnicodeString(script.begin(), script.end()), u"Stunde \u00fc");
  ASSERT_TRUE(WaitIdle(*ex));
  // This parameter has no line break, so what follows the last one in the report is the parameter.
  // The script opens the report for writing afresh, so nothing of the first run is left in it.
  EXPECT_EQ(jix_test::ReadAll(report).substr(jix_test::ReadAll(report).rfind('\n') + 1),
            UnicodeToSysCharset(u"Stunde \u00fc"));
}

TEST_F(ExecutorTest, OnlyLinesInTheOutputFileCount) {
  struct TCase {
    const char* Name;
    const char* Body;
    std::vector<UnicodeString> Lines;
  } cases[] = {
      {"nothing", "exit 0", {}},
      {"blank", "printf '\\n  \\n\\t\\r\\n' > \"$2\"", {}},
      {"removed", "echo x > \"$2\"; rm \"$2\"", {}},
      {"stdout", "echo not in the file", {}},
      {"failing", "echo kept > \"$2\"; exit 3", {u"kept"}},
  };
  auto ex = MakeExecutor();
  int ready = 0;
  for (const TCase& c : cases) {
    // The case's name also serves as the script's file name, so it must be unique and valid as
    // one.
    const std::string script = f_Dir / c.Name;
    ASSERT_TRUE(jix_test::WriteScript(script, std::string("#!/bin/sh\n") + c.Body + "\n"));
    ex->Start(script, "");
    ASSERT_TRUE(WaitIdle(*ex)) << c.Name;
    // The count rises only for a run that leaves lines. Just the "failing" case does, so f_Ready
    // stays 0 through four runs and ends at 1; its exit status of 3 neither discards the line nor
    // reports an error.
    if (!c.Lines.empty()) ++ready;
    EXPECT_EQ(f_Ready.load(), ready) << c.Name;
    EXPECT_EQ(PopAll(*ex), c.Lines) << c.Name;
  }
  EXPECT_EQ(Errors(), std::vector<UnicodeString>{});
  EXPECT_EQ(TempLeft(), std::vector<std::string>{});
}

TEST_F(ExecutorTest, AStartWhileAScriptRunsIsRefusedAndTheScriptGoesOn) {
  const std::string first = GatedScript("first");
  const std::string second = GatedScript("second");
  auto ex = MakeExecutor();
  ex->Start(first, "one");
  // Without this wait the second Start could come before the script is running, and the refusal
  // would not be tested against a live program.
  ASSERT_TRUE(WaitStarted("first"));
  EXPECT_TRUE(ex->Busy());
  try {
    ex->Start(second, "two");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Busy");
  }
  // The gate opens for both scripts, so a second run that had been queued and not refused would
  // now start and leave its mark.
  Go();
  ASSERT_TRUE(jix_test::WaitUntil([&] { return f_Ready.load() == 1; }, 20000));
  ASSERT_TRUE(WaitIdle(*ex));
  EXPECT_EQ(PopAll(*ex), std::vector<UnicodeString>{u"line of one"});
  // -1 means that no process number was found, so the refused script never ran.
  EXPECT_EQ(jix_test::ReadPidFile(f_Dir / "second.started"), -1);
  EXPECT_EQ(Errors(), std::vector<UnicodeString>{});
}

TEST_F(ExecutorTest, ACancelledRunDeliversNothingAndTheNextRunIsWhole) {
  const std::string gated = GatedScript("gated");
  auto ex = MakeExecutor();
  ex->Start(gated, "cancelled");
  ASSERT_TRUE(WaitStarted("gated"));
  // Called while the script is held at its gate, so the cancel is sure to fall inside the run.
  ex->Cancel();
  EXPECT_TRUE(ex->Cancelled());
  // The program is not stopped by Cancel; it finishes and its line goes.
  EXPECT_TRUE(jix_test::ProcessAlive(jix_test::ReadPidFile(f_Dir / "gated.started")));
  Go();
  ASSERT_TRUE(WaitIdle(*ex));
  EXPECT_EQ(f_Ready.load(), 0);
  EXPECT_EQ(PopAll(*ex), std::vector<UnicodeString>{});
  // The mark belongs to the cancelled run and is cleared by its end; if it stayed, the next run
  // would lose its lines too.
  EXPECT_FALSE(ex->Cancelled());
  // Cancel with nothing running does nothing to the next run.
  ex->Cancel();
  // The "go" file is still there from the first run, so this one does not wait at the gate.
  ex->Start(gated, "next");
  ASSERT_TRUE(jix_test::WaitUntil([&] { return f_Ready.load() == 1; }, 20000));
  ASSERT_TRUE(WaitIdle(*ex));
  EXPECT_EQ(PopAll(*ex), std::vector<UnicodeString>{u"line of next"});
  EXPECT_EQ(TempLeft(), std::vector<std::string>{});
}

TEST_F(ExecutorTest, AProgramThatCannotStartIsReportedWithTheExecuteError) {
  ASSERT_TRUE(jix_test::WriteAll(f_Dir / "notexec.sh", "#!/bin/sh\necho x > \"$2\"\n", 0644));
  // The literal is split because a hex escape takes in every hex digit that follows: "\x7fELF"
  // would read the E as part of the number. The file is executable but has neither a valid ELF
  // header nor a "#!" line, hence ENOEXEC.
  ASSERT_TRUE(jix_test::WriteScript(f_Dir / "garbage", "\x7f" "ELF garbage"));
  auto ex = MakeExecutor();
  const std::string programs[] = {f_Dir / "missing", f_Dir / "notexec.sh", f_Dir / "garbage"};
  for (const std::string& p : programs) {
    ex->Start(p, "");
    ASSERT_TRUE(WaitIdle(*ex)) << p;
  }
  // One error for each program, in the order of the starts, which also shows that the thread goes
  // on after a failed start.
  EXPECT_EQ(Errors(), (std::vector<UnicodeString>{
                          FormatExecuteError(ENOENT, programs[0]),
                          FormatExecuteError(EACCES, programs[1]),
                          FormatExecuteError(ENOEXEC, programs[2]),
                      }));
  EXPECT_EQ(Errors()[0], u"error [2] of execute \"" +
                             UnicodeString(programs[0].begin(), programs[0].end()) +
                             u"\": No such file or directory");
  EXPECT_EQ(f_Ready.load(), 0);
  EXPECT_EQ(TempLeft(), std::vector<std::string>{});
}

TEST_F(ExecutorTest, AMissingTemporaryDirectoryFailsTheRunAndTheNextOneWorks) {
  const std::string script = f_Dir / "one.sh";
  ASSERT_TRUE(jix_test::WriteScript(script, "#!/bin/sh\necho one > \"$2\"\n"));
  auto ex = MakeExecutor();
  // The directory is never created, so the run fails on its first temporary file, before the
  // script is started. This is reported with a different text from that of a failed start.
  ex->SetTempDir(f_Dir / "absent");
  ex->Start(script, "");
  ASSERT_TRUE(WaitIdle(*ex));
  EXPECT_EQ(Errors(), std::vector<UnicodeString>{
                          u"Main loop: error [2] of creating file \"tmpin\": No such file or directory"});
  ex->SetTempDir(f_TempDir);
  ex->Start(script, "");
  ASSERT_TRUE(jix_test::WaitUntil([&] { return f_Ready.load() == 1; }, 20000));
  ASSERT_TRUE(WaitIdle(*ex));
  EXPECT_EQ(PopAll(*ex), std::vector<UnicodeString>{u"one"});
}

TEST_F(ExecutorTest, AHungScriptDoesNotHoldUpDestroy) {
  // Ignores SIGTERM, as does the sleep it waits for.
  const std::string script = f_Dir / "hung.sh";
  // An ignored signal stays ignored in child processes, so the sleep is deaf to SIGTERM as well.
  // The process number of the sleep is written before that of the shell, so once "pid" can be
  // read, "sleep" is complete too.
  ASSERT_TRUE(jix_test::WriteScript(
      script, "#!/bin/sh\ntrap '' TERM\nsleep 900 &\necho $! > " + (f_Dir / "sleep") + "\necho $$ > " +
                  (f_Dir / "pid") + "\nwait\necho late > \"$2\"\n"));
  auto ex = MakeExecutor(300);
  ex->Start(script, "");
  ASSERT_TRUE(jix_test::WaitUntil([&] { return jix_test::ReadPidFile(f_Dir / "pid") > 0; }, 10000));
  const pid_t child = jix_test::ReadPidFile(f_Dir / "pid");
  const pid_t sleeper = jix_test::ReadPidFile(f_Dir / "sleep");
  ASSERT_TRUE(jix_test::ProcessAlive(child));
  const auto t0 = std::chrono::steady_clock::now();
  // The script would run for 900 seconds and ignores SIGTERM, so destruction can finish within the
  // limit only if the executor stops waiting and ends it by force after the grace time.
  ex.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_FALSE(jix_test::ProcessAlive(child));
  // The sleep is a grandchild and not the executor's own child, so its end may show a little later
  // than that of the shell and is waited for.
  EXPECT_TRUE(jix_test::WaitUntil([&] { return !jix_test::ProcessAlive(sleeper); }, 10000));
  EXPECT_EQ(f_Ready.load(), 0);
  EXPECT_EQ(Errors(), std::vector<UnicodeString>{});
  EXPECT_EQ(TempLeft(), std::vector<std::string>{});
}

TEST_F(ExecutorTest, ShutdownEndsTheThreadWhileIdle) {
  auto ex = MakeExecutor();
  // No script has been requested, so the thread has to be woken from its idle wait for WaitFor to
  // succeed.
  ex->Shutdown();
  EXPECT_TRUE(ex->WaitFor(20000));
  EXPECT_TRUE(ex->Finished());
}

TEST_F(ExecutorTest, TheScriptHoldsOnlyTheStandardDescriptors) {
  // Taken before the executor exists, so only descriptors that it opened itself count as new
  // below.
  const std::vector<int> before = jix_test::OpenDescriptors();
  auto ex = MakeExecutor();
  // Whatever the executor keeps open must be marked close-on-exec, or each script would inherit
  // it.
  EXPECT_EQ(jix_test::NewInheritableDescriptors(before), std::vector<int>{});
  const std::string script = f_Dir / "fds.py";
  ASSERT_TRUE(jix_test::WriteScript(script, jix_test::FdListScript(f_Dir / "fds")));
  ex->Start(script, "");
  ASSERT_TRUE(WaitIdle(*ex));
  EXPECT_EQ(jix_test::ReadAll(f_Dir / "fds"), "0,1,2");
}

// ---------------------------------------------------------------------------
// The plain start functions

TEST(RunProgram, DetachedPassesExactlyTheFirstCountArguments) {
  TTempDir dir;
  // An empty string, blanks, quotes, shell syntax and a line break show that the arguments reach
  // the program unchanged and that an empty one is not dropped.
  const std::vector<std::string> all = {"one", "", "th ree", "$(four)", "five;six", "'7'", "\"8\"\n"};
  for (int count = -1; count <= 9; ++count) {
    // One is added so that the names run from 0 to 10 and the count of -1 puts no minus sign into
    // a file name.
    const std::string out = dir / ("argv" + std::to_string(count + 1));
    const std::string script = dir / ("dump" + std::to_string(count + 1));
    ASSERT_TRUE(jix_test::WriteScript(script, jix_test::ArgvDumpScript(out)));
    ASSERT_EQ(RunProgramDetached(script, count, all[0], all[1], all[2], all[3], all[4], all[5],
                                 all[6]),
              0)
        << count;
    // The detached start returns without waiting for the program, so its output has to be waited
    // for.
    ASSERT_TRUE(jix_test::WaitUntil([&] { return ::access(out.c_str(), F_OK) == 0; }, 10000));
    std::vector<std::string> got;
    ASSERT_TRUE(jix_test::ReadArgvDump(out, got));
    // The count is held to the range 0 to 7: -1 passes no arguments, and 8 and 9 pass the seven
    // there are.
    const int expected = count < 0 ? 0 : count > 7 ? 7 : count;
    EXPECT_EQ(got, std::vector<std::string>(all.begin(), all.begin() + expected)) << count;
  }
  // Detached children still have to be collected after they end; the count reaching zero is
  // awaited before looking for zombies.
  EXPECT_TRUE(jix_test::WaitUntil([] { return DetachedChildCount() == 0; }, 20000));
  EXPECT_EQ(jix_test::CountZombieChildren(), 0);
}

TEST(RunProgram, FailedStartsGiveMinusOne) {
  TTempDir dir;
  ASSERT_TRUE(jix_test::WriteAll(dir / "plain", "#!/bin/sh\n", 0644));
  // A missing file, one without execute permission, a directory and an empty path must all fail in
  // both functions.
  for (const std::string& p : {dir / "missing", dir / "plain", dir.Path(), std::string()}) {
    EXPECT_EQ(RunProgramDetached(p, 0), -1) << p;
    EXPECT_EQ(RunProgramAndWait(p, "a", "b", "c"), -1) << p;
  }
  // The Try forms return the errno value itself, where the plain ones give only -1.
  EXPECT_EQ(TryRunProgramDetached(dir / "missing", 2, "a", "b"), ENOENT);
  EXPECT_EQ(TryRunProgramAndWait(dir / "plain", "a", "b", "c"), EACCES);
}

TEST(RunProgram, AndWaitReturnsWhenTheProgramHasEndedWhateverItsExit) {
  TTempDir dir;
  const std::string script = dir / "slow.sh";
  ASSERT_TRUE(jix_test::WriteScript(script, "#!/bin/sh\nsleep 0.2\nprintf '%s|%s|%s' \"$1\" \"$2\" \"$3\" > " +
                                                (dir / "done") + "\nexit 9\n"));
  // The script exits with 9, yet the result is 0: it tells that the program was started and has
  // ended, not how it ended.
  EXPECT_EQ(RunProgramAndWait(script, "a b", "", "c;d"), 0);
  // Read with no further wait: the script sleeps before it writes, so the text is there only if
  // the call really waited. The empty second argument shows as nothing between the two bars.
  EXPECT_EQ(jix_test::ReadAll(dir / "done"), "a b||c;d");
  EXPECT_EQ(jix_test::CountZombieChildren(), 0);
}
