// labels: unit real-peer
// timeout: 120
#include "foundation/nuv_file_protect_rewrite.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/jix_state_files_support.h"

namespace {

using jix_test::ListDir;
using jix_test::ModeOf;
using jix_test::ReadAll;
using jix_test::TScopedTemp;
using jix_test::TTempDir;

// Turns the support function's result into a test failure that names the path. A failed ASSERT
// leaves just this helper, and the calling test goes on.
void WriteAll(const std::string& path, const std::string& data, mode_t mode = 0644) {
  ASSERT_TRUE(jix_test::WriteAll(path, data, mode)) << path;
}

// One rewrite through the protector, the way the state files do it.
void Rewrite(const std::string& target, const std::string& content, mode_t mode = 0644) {
  // The protector has to live until Commit has returned, because its destructor removes the
  // staging directory with the work file. The mode given here is the work file's and can limit the
  // mode of the target.
  TFileRewriteProtector protector(target);
  WriteAll(protector.WorkFileName(), content, mode);
  protector.Commit();
}

// Returns the text of an Exception thrown by f, or a marker that matches no real message when
// nothing is thrown. Exceptions of other types pass through and fail the test.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no exception>";
}

// Global because the step hook is a plain function pointer and cannot carry any state.
std::vector<std::string> g_Steps;
void RecordStep(const char* step) { g_Steps.push_back(step); }

// Records the mover's step names during its lifetime. The destructor removes the hook even when a
// test leaves early, so that later tests do not run with it.
class TStepRecorder {
 public:
  TStepRecorder() {
    g_Steps.clear();
    SetFileMoverStepHook(&RecordStep);
  }
  ~TStepRecorder() { SetFileMoverStepHook(nullptr); }
};

const std::string kOld = "old line 1\r\nold line 2\r\n";
// Longer than kOld and different from its first byte, so a mixed or cut-off file equals neither of
// the two.
const std::string kNew = "new content, longer than the old one\r\nsecond\r\nthird\r\n";

// When started with JIX_REWRITE_CHILD_TARGET, this program is only the child
// of the syscall-level crash test: it rewrites that file once and ends, before
// the tests are even set up.
const bool g_IsRewriteChild = [] {
  // Runs while the file's globals are initialised. It has to stand below kNew: globals in one file
  // are set up in the order of their declaration, and the child writes kNew.
  const char* target = ::getenv("JIX_REWRITE_CHILD_TARGET");
  if (target == nullptr) return false;
  try {
    TFileRewriteProtector protector(target);
    // Uses plain system calls and not the WriteAll helper, since the test framework's assertions
    // are not set up at this point.
    const int fd = ::open(protector.WorkFileName().c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, kNew.data(), kNew.size()) != static_cast<ssize_t>(kNew.size())) {
      ::_exit(4);
    }
    ::close(fd);
    // Every path of the child ends in _exit, so it never goes on to run the tests. Code 3 means an
    // exception and 4 a failed write; the parent accepts neither.
    protector.Commit();
  } catch (...) {
    ::_exit(3);
  }
  ::_exit(0);
}();

}  // namespace

class FileRewrite : public ::testing::Test {
 protected:
  // The order of the members matters: f_Env needs the path of f_Temp, and since members are
  // destroyed in reverse, the environment is restored before the directory goes away.
  TTempDir f_Temp;
  TTempDir f_Target;
  TScopedTemp f_Env{f_Temp.Path()};
};

TEST_F(FileRewrite, NewFileIsPutInPlaceWithoutBackupOrLeftovers) {
  const std::string target = f_Target / "state.dat";
  TStepRecorder steps;
  Rewrite(target, kNew);
  EXPECT_EQ(ReadAll(target), kNew);
  EXPECT_EQ(ListDir(f_Target.Path()), std::vector<std::string>{"state.dat"});
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
  // With no old file there is nothing to keep, so the backup step must not be reported.
  EXPECT_EQ(std::count(g_Steps.begin(), g_Steps.end(), "moveup-backup"), 0);
}

TEST_F(FileRewrite, ExistingFileIsReplacedWholeAndTheWorkFileLivesInTheTempDir) {
  const std::string target = f_Target / "state.dat";
  WriteAll(target, kOld);
  {
    TFileRewriteProtector protector(target);
    const std::string work = protector.WorkFileName();
    EXPECT_EQ(work.rfind(f_Temp.Path() + "/.tmp$", 0), 0u) << work;
    // The path ends in the M directory plus the target's own file name, 12 characters together.
    EXPECT_EQ(work.substr(work.size() - 12), "/M/state.dat");
    const std::string staging = ListDir(f_Temp.Path()).at(0);
    // The staging name is the five characters .tmp$ followed by ten digits or capital letters.
    EXPECT_EQ(staging.size(), 5u + 10u);
    EXPECT_EQ(staging.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 5),
              std::string::npos);
    // Only the owner may enter the staging directory, so unfinished content is hidden from other
    // users whatever mode the work file has.
    EXPECT_EQ(ModeOf(f_Temp / staging), 0700u);
    EXPECT_EQ(ListDir(f_Temp / staging), (std::vector<std::string>{"M", "S"}));
    WriteAll(work, kNew);
    protector.Commit();
    protector.Commit();  // a second commit does nothing
  }
  EXPECT_EQ(ReadAll(target), kNew);
  EXPECT_EQ(ListDir(f_Target.Path()), std::vector<std::string>{"state.dat"});
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
}

TEST_F(FileRewrite, FreeingWithoutCommitKeepsTheTargetAndRemovesTheStaging) {
  const std::string target = f_Target / "state.dat";
  WriteAll(target, kOld);
  {
    TFileRewriteProtector protector(target);
    // A complete work file is not enough: leaving the scope without Commit, as an exception would,
    // must discard it.
    WriteAll(protector.WorkFileName(), kNew);
  }
  EXPECT_EQ(ReadAll(target), kOld);
  EXPECT_EQ(ListDir(f_Target.Path()), std::vector<std::string>{"state.dat"});
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
}

TEST_F(FileRewrite, MissingTargetDirectoryIsCreated) {
  // Neither a nor a/b exists yet, so more than one level has to be created.
  const std::string target = f_Target / "a/b/state.dat";
  Rewrite(target, kNew);
  EXPECT_EQ(ReadAll(target), kNew);
  EXPECT_EQ(ListDir(f_Target / "a/b"), std::vector<std::string>{"state.dat"});
}

TEST_F(FileRewrite, PermissionBitsNeverWiden) {
  // The result keeps only those bits that both the old file and the work file have: old 0640 with
  // work 0664 gives 0640, and old 0644 with work 0600 gives 0600. Without an old file the work
  // file's mode is used as it is.
  const struct {
    mode_t Old;  // 0: no old file
    mode_t Work;
    mode_t Expected;
  } rows[] = {{0600, 0644, 0600}, {0644, 0600, 0600}, {0644, 0644, 0644}, {0, 0600, 0600},
              {0640, 0664, 0640}};
  for (const auto& row : rows) {
    const std::string target = f_Target / "perm.dat";
    ::unlink(target.c_str());
    if (row.Old != 0) WriteAll(target, kOld, row.Old);
    Rewrite(target, kNew, row.Work);
    EXPECT_EQ(ModeOf(target), row.Expected) << std::oct << row.Old << " " << row.Work;
    EXPECT_EQ(ReadAll(target), kNew);
  }
}

TEST_F(FileRewrite, RelativeOrUncleanPathsAreRefused) {
  for (const char* name : {"state.dat", "dir/state.dat", "/a/../b/state.dat", "/a/./state.dat"}) {
    // For absolute names the message quotes the directory part, so /a/../b/state.dat is reported
    // as /a/../b. Relative names are quoted whole.
    EXPECT_EQ(MessageOf([&] { TFileRewriteProtector p(name); }),
              std::string("Relative path is not allowed: \"") +
                  (name[0] == '/' ? std::string(name).substr(0, std::string(name).rfind('/'))
                                  : std::string(name)) +
                  "\"")
        << name;
  }
  // The refusal comes before any staging directory is left in the temp directory.
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
}

// A failed commit leaves the target as it was and passes the mover's own
// error on: its class and its text, unchanged.
TEST_F(FileRewrite, AFailedCommitRaisesTheMoversOwnError) {
  // A regular file stands where a directory is needed, so creating plain/sub fails with ENOTDIR.
  WriteAll(f_Target / "plain", kOld);
  const std::string dir = f_Target / "plain/sub";
  try {
    Rewrite(dir + "/state.dat", kNew);
    ADD_FAILURE() << "no exception";
  } catch (const EFileException& e) {
    // The catch would also accept a derived class, so the class name is compared as well.
    EXPECT_STREQ(e.ClassName(), "EFileException");
    EXPECT_EQ(std::string(e.what()), "error [" + std::to_string(ENOTDIR) +
                                         "] of creating directory \"" + dir +
                                         "\": " + std::strerror(ENOTDIR));
  } catch (const Exception& e) {
    ADD_FAILURE() << e.ClassName() << ": " << e.what();
  }
  EXPECT_EQ(ReadAll(f_Target / "plain"), kOld);
  EXPECT_EQ(ListDir(f_Target.Path()), std::vector<std::string>{"plain"});
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
}

TEST(FileRewriteCrossDevice, TempOnAnotherFileSystemIsCopiedAndKeepsTheMode) {
  // A rename cannot cross file systems, so with staging in /dev/shm and the target in /tmp the
  // content has to be copied.
  TTempDir temp("/dev/shm");
  TTempDir target_dir("/tmp");
  struct stat a {}, b {};
  ASSERT_EQ(::stat(temp.Path().c_str(), &a), 0);
  ASSERT_EQ(::stat(target_dir.Path().c_str(), &b), 0);
  // Stops the test where both paths are on one file system; the copy would not be needed there and
  // the test would prove nothing about it.
  ASSERT_NE(a.st_dev, b.st_dev) << "/dev/shm and /tmp must be different file systems";
  TScopedTemp env(temp.Path());
  const std::string target = target_dir / "dynpass.dat";
  {
    TStepRecorder steps;
    Rewrite(target, kOld, 0600);
    // This step name shows that the copying path was taken and not a plain rename.
    EXPECT_NE(std::find(g_Steps.begin(), g_Steps.end(), "copyup-copied"), g_Steps.end());
  }
  EXPECT_EQ(ModeOf(target), 0600u);
  // The first round created the file; this one replaces an existing file by way of the copy.
  Rewrite(target, kNew, 0600);
  EXPECT_EQ(ReadAll(target), kNew);
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_EQ(ListDir(target_dir.Path()), std::vector<std::string>{"dynpass.dat"});
  EXPECT_TRUE(ListDir(temp.Path()).empty());
}

// ---------------------------------------------------------------------------
// The transaction's own rules.

class FileMover : public ::testing::Test {
 protected:
  void SetUp() override { f_Mover = FileMoverCreate("tmp", nullptr, f_Temp.Path()); }
  // FileMoverFree sets the pointer it is given to null. A test may therefore free f_Mover itself,
  // and this call then gets a null pointer.
  void TearDown() override { FileMoverFree(f_Mover); }
  TTempDir f_Temp;
  TTempDir f_Target;
  TFileMoverData* f_Mover = nullptr;
};

TEST_F(FileMover, StateRulesAndTheirTexts) {
  // The calls have a fixed order: add directories and files, CopyUp, MoveUp, Commit. Each wrong
  // call in between must raise its own text and leave the transaction usable, since the same mover
  // is carried on to a successful commit.
  TFileMoverSync* sync = FileMoverAddSync(f_Mover, f_Target.Path());
  WriteAll(FileMoverAddFile(sync, "x.dat"), kNew);
  // A sync takes one file. Two files in the same directory need two syncs for that directory.
  EXPECT_EQ(MessageOf([&] { FileMoverAddFile(sync, "y.dat"); }),
            "Master file is already set for Syncro=\"" + f_Target.Path() + "\"");
  EXPECT_EQ(MessageOf([&] { FileMoverMoveUp(f_Mover); }),
            "Unable fullfil MoveUp without previous CopyUp");
  EXPECT_EQ(MessageOf([&] { FileMoverCommit(f_Mover); }), "Unable perform Commit without MoveUp");
  FileMoverCopyUp(f_Mover);
  // CopyUp closes the list: from here on no directory or file can be added, and CopyUp itself
  // cannot run again.
  EXPECT_EQ(MessageOf([&] { FileMoverAddSync(f_Mover, f_Target.Path()); }), "Unable add synchro");
  EXPECT_EQ(MessageOf([&] { FileMoverAddFile(sync, "z.dat"); }), "Unable add file");
  EXPECT_EQ(MessageOf([&] { FileMoverCopyUp(f_Mover); }), "Unable do CopyUp procedure");
  FileMoverMoveUp(f_Mover);
  FileMoverCommit(f_Mover);
  // A repeated commit does nothing, but a rollback after a commit is refused because the new
  // content is already final.
  FileMoverCommit(f_Mover);
  EXPECT_EQ(MessageOf([&] { FileMoverRollback(f_Mover); }), "File mover data are already commited");
  EXPECT_EQ(ReadAll(f_Target / "x.dat"), kNew);
}

TEST_F(FileMover, CommitAfterRollbackAndBadContexts) {
  FileMoverAddSync(f_Mover, f_Target.Path());
  FileMoverRollback(f_Mover);
  // Rolling back twice is allowed, while a commit after a rollback raises.
  FileMoverRollback(f_Mover);
  EXPECT_EQ(MessageOf([&] { FileMoverCommit(f_Mover); }), "Unable perform Commit after Rollback");
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());

  EXPECT_EQ(MessageOf([] { FileMoverCopyUp(nullptr); }), "Mover=NIL");
  EXPECT_EQ(MessageOf([] { FileMoverAddFile(nullptr, "x"); }), "Syncro=NIL");
  TFileMoverData bogus;
  // The magic number is checked before the structure is used, so a wrong one raises an error.
  bogus.Magic = 1;
  EXPECT_EQ(MessageOf([&] { FileMoverRun(&bogus); }), "Invalid mover context");
  TFileMoverSync bogus_sync;
  bogus_sync.Magic = 2;
  EXPECT_EQ(MessageOf([&] { FileMoverAddFile(&bogus_sync, "x"); }), "Invalid syncro context");
  // The sync itself now passes the check, so the error has to come from the mover it points to.
  bogus_sync.Magic = FILE_MOVER_SYNC_MAGIC;
  bogus_sync.Mover = &bogus;
  EXPECT_EQ(MessageOf([&] { FileMoverAddFile(&bogus_sync, "x"); }), "Invalid mover context");
  TFileMoverData* fresh = FileMoverCreate("", nullptr, f_Temp.Path());
  // Empty, relative and dotted directories are refused, also when the dots are the last component.
  for (const char* dir : {"rel/dir", "", "/a/b/..", "/a/./b"}) {
    EXPECT_EQ(MessageOf([&] { FileMoverAddSync(fresh, dir); }),
              std::string("Relative path is not allowed: \"") + dir + "\"");
  }
  EXPECT_EQ(MessageOf([&] { FileMoverCreate("", nullptr, "tmp/x"); }),
            "Relative path is not allowed: \"tmp/x\"");
  FileMoverFree(fresh);
  EXPECT_EQ(fresh, nullptr);
}

TEST_F(FileMover, StagingNamesFollowThePrefix) {
  // MakeTempSubdir advances the counter passed to it once per directory. An empty prefix falls
  // back to .TMP$, and a given one is used followed by $.
  int32_t counter = 0;
  EXPECT_EQ(MakeTempSubdir(f_Temp.Path(), "", counter, nullptr).substr(0, 5), ".TMP$");
  EXPECT_EQ(MakeTempSubdir(f_Temp.Path(), ".x", counter, nullptr).substr(0, 3), ".x$");
  EXPECT_EQ(counter, 2);
  // The fixture already created a mover in this directory, yet just the two new entries are here:
  // creating a mover makes no staging directory by itself.
  EXPECT_EQ(ListDir(f_Temp.Path()).size(), 2u);
}

// A failure of the second step puts back what the first step changed and
// leaves no staging directory anywhere.
TEST_F(FileMover, FailingMoveUpOfTheSecondDirectoryRollsTheFirstBack) {
  TTempDir second;
  WriteAll(f_Target / "a.dat", kOld);
  // The second target is a non-empty directory: it cannot be replaced.
  ASSERT_EQ(::mkdir((second / "b.dat").c_str(), 0755), 0);
  WriteAll(second / "b.dat/inner", "x");
  WriteAll(FileMoverAddFile(FileMoverAddSync(f_Mover, f_Target.Path()), "a.dat"), kNew);
  WriteAll(FileMoverAddFile(FileMoverAddSync(f_Mover, second.Path()), "b.dat"), kNew);
  // This step has to succeed for both directories, so that the failure comes in MoveUp.
  FileMoverCopyUp(f_Mover);
  EXPECT_NE(MessageOf([&] { FileMoverMoveUp(f_Mover); }), "<no exception>");
  // MoveUp rolled the transaction back by itself before passing the error on; the test does not
  // call FileMoverRollback.
  EXPECT_EQ(f_Mover->State, FILE_MOVER_ROLLED_BACK);
  EXPECT_EQ(ReadAll(f_Target / "a.dat"), kOld);
  EXPECT_EQ(ListDir(f_Target.Path()), std::vector<std::string>{"a.dat"});
  EXPECT_EQ(ListDir(second.Path()), std::vector<std::string>{"b.dat"});
  EXPECT_EQ(ReadAll(second / "b.dat/inner"), "x");
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
}

namespace {
const char* g_FailAt = nullptr;
int g_FailCountdown = 0;
void FailAtStep(const char* step) {
  // The countdown runs only when the step name matches, because && stops earlier. It equals 0 once
  // and then turns negative, so the hook throws a single time and cannot disturb the rollback that
  // follows.
  if (g_FailAt != nullptr && std::string(step) == g_FailAt && --g_FailCountdown == 0) {
    throw Exception(u"injected failure");
  }
}
}  // namespace

// An error at any point before the commit leaves the old content in place.
TEST_F(FileMover, AnErrorAtEveryStepBeforeCommitRestoresTheOldContent) {
  // Each round below creates its own mover, so the fixture's one is not needed. TearDown then
  // frees a null pointer.
  FileMoverFree(f_Mover);
  for (const char* step : {"copyup-renamed", "moveup-flushed", "moveup-backup", "moveup-renamed",
                           "moveup-dirsynced"}) {
    // The transaction has two files, so each step is reached twice. With nth = 2 the first file
    // has already passed that step and has to be put back too.
    for (int nth = 1; nth <= 2; ++nth) {
      SCOPED_TRACE(std::string(step) + " #" + std::to_string(nth));
      WriteAll(f_Target / "a.dat", kOld);
      WriteAll(f_Target / "b.dat", kOld);
      TFileMoverData* mover = FileMoverCreate("tmp", nullptr, f_Temp.Path());
      WriteAll(FileMoverAddFile(FileMoverAddSync(mover, f_Target.Path()), "a.dat"), kNew);
      WriteAll(FileMoverAddFile(FileMoverAddSync(mover, f_Target.Path()), "b.dat"), kNew);
      g_FailAt = step;
      g_FailCountdown = nth;
      SetFileMoverStepHook(&FailAtStep);
      EXPECT_EQ(MessageOf([&] { FileMoverRun(mover); }), "injected failure");
      // Removed before the checks and before the mover is freed, so nothing after this point
      // reports to the failing hook.
      SetFileMoverStepHook(nullptr);
      EXPECT_EQ(ReadAll(f_Target / "a.dat"), kOld);
      EXPECT_EQ(ReadAll(f_Target / "b.dat"), kOld);
      EXPECT_EQ(ListDir(f_Target.Path()), (std::vector<std::string>{"a.dat", "b.dat"}));
      EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
      FileMoverFree(mover);
      EXPECT_EQ(mover, nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// A real crash: a child process rewriting a state file is killed at each step
// of the rewrite; afterwards the file holds its whole old or its whole new
// content, and the next rewrite works.

namespace {
int g_KillAt = 0;
int g_StepsSeen = 0;
// SIGKILL cannot be caught, so no destructor or catch block runs and the files stay exactly as
// they were at step g_KillAt.
void KillAtStep(const char*) {
  if (++g_StepsSeen == g_KillAt) ::raise(SIGKILL);
}

// Returns true when the child was killed, false when it ran to the end.
bool RewriteInChildKilledAt(const std::string& target, int step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Set in the child after the fork, so the parent's copies and its hook stay untouched. The
    // child must end through _exit, or it would go on running the parent's tests.
    g_KillAt = step;
    g_StepsSeen = 0;
    SetFileMoverStepHook(&KillAtStep);
    try {
      Rewrite(target, kNew, 0600);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  // A child that was not killed must have finished the rewrite; code 3 would mean that it threw.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return false;
}

void KillAtEveryStep(const std::string& temp_parent, bool old_exists) {
  TTempDir temp(temp_parent.c_str());
  TTempDir dir;
  TScopedTemp env(temp.Path());
  const std::string target = dir / "backupserver1.dat";
  int kills = 0;
  std::set<std::string> seen;
  // Kills at step 1, then 2 and so on, until a child gets through because it has fewer steps than
  // that. 50 is just an upper bound that keeps the loop finite.
  for (int step = 1; step < 50; ++step) {
    ::unlink(target.c_str());
    if (old_exists) WriteAll(target, kOld, 0600);
    const bool killed = RewriteInChildKilledAt(target, step);
    const std::string now = ReadAll(target);
    if (old_exists) {
      EXPECT_TRUE(now == kOld || now == kNew) << "step " << step << ": " << now;
    } else {
      // ReadAll returns the text <missing> when there is no file, which is the old state in this
      // case.
      EXPECT_TRUE(now == "<missing>" || now == kNew) << "step " << step << ": " << now;
    }
    // No crash may leave the target open to group or others, since both the old and the new file
    // are 0600.
    EXPECT_EQ(ModeOf(target) & 0077, 0u);
    seen.insert(now);
    // Whatever the crash left behind does not stop the next rewrite.
    Rewrite(target, kOld + kNew, 0600);
    // A third content, different from kOld and kNew, shows that this rewrite really happened and
    // that the check does not just see what the crash left.
    EXPECT_EQ(ReadAll(target), kOld + kNew);
    if (!killed) break;
    ++kills;
  }
  // A lower limit, so the test cannot pass without the hook firing. It is one less without an old
  // file, because the backup step is then left out.
  EXPECT_GE(kills, old_exists ? 6 : 5);
  EXPECT_EQ(seen.size(), 2u) << "both the old and the new state must have been seen";
}
}  // namespace

TEST(FileRewriteCrash, KilledAtEveryStepLeavesTheOldOrTheNewFile) {
  KillAtEveryStep("/tmp", true);
}

TEST(FileRewriteCrash, KilledAtEveryStepOfTheCrossDeviceCopyLeavesTheOldOrTheNewFile) {
  // With the staging under /dev/shm, the kills also fall into the steps of the copy.
  KillAtEveryStep("/dev/shm", true);
}

TEST(FileRewriteCrash, KilledAtEveryStepWithoutAnOldFile) {
  // Here a crash may leave no file at all or the complete new one, but not a partial one.
  KillAtEveryStep("/tmp", false);
}

// The same at the level of system calls: strace kills the child on the n-th
// call of each kind the rewrite makes, for every n until the child gets
// through.
namespace {
extern "C" char** environ;

// Starts this same program under strace as the rewrite child and kills it at the nth call of the
// given kind. Returns the exit code, 128 plus the signal number when killed (137 for SIGKILL), or
// -1 when it could not be started or waited for.
int RunChildUnderStrace(const std::string& target, const std::string& temp,
                        const std::string& syscall, int nth) {
  // For the third write this gives write:signal=KILL:when=3.
  const std::string inject = syscall + ":signal=KILL:when=" + std::to_string(nth);
  std::string exe(4096, '\0');
  // readlink adds no terminating zero and returns the length, so the string is cut to it
  // afterwards.
  const ssize_t len = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  exe.resize(len > 0 ? static_cast<size_t>(len) : 0);
  std::vector<std::string> args = {"strace", "-f", "-qq", "-o", "/dev/null",
                                   "-e", "trace=" + syscall, "-e", "inject=" + inject, exe};
  std::vector<std::string> env = {"JIX_REWRITE_CHILD_TARGET=" + target, "TEMP=" + temp};
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited TEMP is left out so that the one set above is the only one the child finds.
    if (std::string(*e).rfind("TEMP=", 0) != 0) env.emplace_back(*e);
  }
  // These arrays point into the strings of args and env, so neither vector may change until the
  // process has been started.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "strace", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // strace ends the way its child ended: killed by the same signal.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void KillAtEverySyscall(const char* temp_parent) {
  TTempDir temp(temp_parent);
  TTempDir dir;
  TScopedTemp env(temp.Path());
  const std::string target = dir / "dynpass1.dat";
  int kills = 0;
  std::set<std::string> seen;
  // A call the child does not make at all lets it finish at the first try, which ends that row
  // without a kill.
  for (const char* syscall : {"write", "mkdir", "rename", "link", "fsync", "fchmod", "chmod",
                              "unlink", "rmdir", "openat"}) {
    int nth = 1;
    for (; nth < 400; ++nth) {
      WriteAll(target, kOld, 0600);
      const int rc = RunChildUnderStrace(target, temp.Path(), syscall, nth);
      // Anything but success or death by SIGKILL means that strace or the child itself failed, and
      // the file's state would then prove nothing.
      ASSERT_TRUE(rc == 0 || rc == 128 + SIGKILL) << syscall << " #" << nth << ": " << rc;
      // The count covers the whole process, so some kills, such as those on openat while the
      // program is being loaded, come before the rewrite has begun and leave the old content.
      const std::string now = ReadAll(target);
      EXPECT_TRUE(now == kOld || now == kNew) << syscall << " #" << nth << ": " << now;
      EXPECT_EQ(ModeOf(target), 0600u) << syscall << " #" << nth;
      seen.insert(now);
      // The next rewrite has to work despite the leftovers, and it starts from whichever content
      // the kill left in place.
      Rewrite(target, kOld + kNew, 0600);
      ASSERT_EQ(ReadAll(target), kOld + kNew);
      if (rc == 0) break;
      ++kills;
    }
    // Reaching 400 would mean that no child got through, so not all calls of this kind were tried.
    EXPECT_LT(nth, 400) << syscall;
  }
  EXPECT_GE(kills, 12);
  // If just one content had been seen, all kills would have come on the same side of the switch
  // from old to new.
  EXPECT_EQ(seen.size(), 2u);
}
}  // namespace

// strace stops the child through ptrace.
// labels(FileRewriteCrash.KilledAtEverySystemCall.*): isolation
TEST(FileRewriteCrash, KilledAtEverySystemCallLeavesTheOldOrTheNewFile) {
  KillAtEverySyscall("/tmp");
}

TEST(FileRewriteCrash, KilledAtEverySystemCallOfTheCrossDeviceCopy) {
  KillAtEverySyscall("/dev/shm");
}
