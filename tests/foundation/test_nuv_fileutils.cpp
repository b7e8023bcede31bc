/*
 * Runs the file helpers against a real file system and checks their results, error texts and side
 * effects. Many operations come in two forms: a Try form that returns 0 or an error number, and a
 * plain form that throws an exception carrying the same number and a fixed text. Most tests build
 * a scene in a temporary directory, call the helpers, then look at the disk by other means such as
 * streams, std::filesystem or fcntl. Where the order or the failure of inner steps matters, a
 * recording observer is passed in; it logs the notifications and can refuse one, which drives the
 * error paths without a broken disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "support/jix_state_files_support.h"
#include "support/jix_test_env.h"

namespace fs = std::filesystem;

namespace {

using jix_test::RunWithoutFileRights;
using jix_test::TEnvGuard;
using jix_test::TTempDir;

// The temporary stream is destroyed at the end of its statement, so the bytes are on file and the
// file is closed before chmod runs. Setting the mode afterwards gives exactly the requested bits
// whatever the umask, and allows modes such as 0000 that would stop a later open for writing.
void WriteBytes(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(name, std::ios::binary) << bytes;
  chmod(name.c_str(), mode);
}

// A file that can't be opened gives an empty string, just as an empty file does, so a test that
// cares about the difference must check for existence as well.
std::string ReadBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lets gtest compare and print Unicode results as readable bytes.
std::string Utf8(const UnicodeString& s) {
  return UnicodeToUtf8(s);
}

// The message a raiser must give, built from the C library's own text.
std::string ExpectedText(int code, const std::string& what, const std::string& name) {
  // For code 2, what "deleting file" and name "/a" this begins: error [2] of deleting file "/a":
  // and then the strerror text. Taking that text at run time keeps the tests independent of the C
  // library's wording.
  return "error [" + std::to_string(code) + "] of " + what + " \"" + name +
         "\": " + std::strerror(code);
}

// Records every notification; can make one kind of operation fail.
class RecordingObserver : public TFileOperationObserver {
 public:
  // One entry for each notification in call order, written as the kind, a space and the details.
  // Refused operations are listed too.
  std::vector<std::string> Events;
  // Compared with the whole kind, so one recorder can refuse one kind of operation at a time.
  std::string FailKind;  // e.g. "write"
  int FailCode = EIO;
  // Counted down as matching operations pass. With 2, the first two succeed and the third and
  // later ones are refused; the count isn't restored, so a recorder reused for another call starts
  // from what is left.
  int FailAfter = 0;  // how many of that kind go through first

  int NotifyOpenFile(const AnsiString& n) override { return Note("open", n); }
  int NotifyCloseFile(const AnsiString& n) override { return Note("close", n); }
  int NotifyRename(const AnsiString& a, const AnsiString& b) override {
    return Note("rename", a + " -> " + b);
  }
  int NotifyCreateDir(const AnsiString& n) override { return Note("mkdir", n); }
  int NotifyRemoveDir(const AnsiString& n) override { return Note("rmdir", n); }
  int NotifyReadBlock(const AnsiString& n, size_t c) override {
    return Note("read", n + " " + std::to_string(c));
  }
  int NotifyWriteBlock(const AnsiString& n, size_t c) override {
    return Note("write", n + " " + std::to_string(c));
  }
  // The file type bits are masked off and the rest is written in decimal, so mode 0640 is logged
  // as 416.
  int NotifySetAttr(const AnsiString& n, uint32_t a) override {
    return Note("setattr", n + " " + std::to_string(a & 07777));
  }
  int NotifyGetAttr(const AnsiString& n) override { return Note("getattr", n); }
  int NotifyDeleteFile(const AnsiString& n) override { return Note("delete", n); }

  // Matches the kind together with the space after it at the very start of an entry, so text
  // inside a file name can't be counted by accident. Refused attempts count as well.
  int Count(const std::string& kind) const {
    int c = 0;
    for (const auto& e : Events)
      if (e.rfind(kind + " ", 0) == 0) ++c;
    return c;
  }

 private:
  // The entry is stored before the decision to refuse, which lets tests see attempts that had no
  // effect. A nonzero return is the error number the observed operation is expected to report; 0
  // lets it go ahead.
  int Note(const std::string& kind, const std::string& text) {
    Events.push_back(kind + " " + text);
    if (kind == FailKind) {
      if (FailAfter == 0) return FailCode;
      --FailAfter;
    }
    return 0;
  }
};

}  // namespace

// --- paths -----------------------------------------------------------------

TEST(FilePaths, TrailingSlashes) {
  struct Case {
    const char* in;
    const char* inc;
    const char* exc;
  };
  // Including a slash leaves a path alone if it already ends in one, so "/tmp//" keeps both.
  // Excluding strips the whole run of slashes, which turns the root "/" into an empty string;
  // including a slash again restores the root.
  const Case cases[] = {{"/tmp", "/tmp/", "/tmp"},
                        {"/tmp/", "/tmp/", "/tmp"},
                        {"/tmp//", "/tmp//", "/tmp"},
                        {"/", "/", ""},
                        {"", "/", ""},
                        {"a/b", "a/b/", "a/b"}};
  for (const Case& c : cases) {
    EXPECT_EQ(IncludeTrailingSlash(c.in), c.inc) << c.in;
    EXPECT_EQ(ExcludeTrailingSlash(c.in), c.exc) << c.in;
    // The Unicode variants must agree with the byte variants on the same table.
    EXPECT_EQ(IncludeTrailingSlashU(WidenToUnicode(c.in)), WidenToUnicode(c.inc)) << c.in;
    EXPECT_EQ(ExcludeTrailingSlashU(WidenToUnicode(c.in)), WidenToUnicode(c.exc)) << c.in;
  }
}

TEST(FilePaths, CleanPathsDotNamesAndKinds) {
  struct Case {
    const char* path;
    bool clean;
  };
  // A path is unclean when a whole component is "." or "..". Dots within a longer name, as in
  // "b..c" or ".hidden", don't matter, and neither does a trailing slash.
  const Case cases[] = {{"/a/../b", false}, {"/a/.", false},   {"/a/..", false},
                        {"/a/./b", false},  {"/a/b..c", true}, {"/a/.hidden", true},
                        {"/a/b/", true},    {"", true},        {"/", true}};
  for (const Case& c : cases) EXPECT_EQ(IsCleanPath(c.path), c.clean) << c.path;
  EXPECT_TRUE(IsDotName("."));
  EXPECT_TRUE(IsDotName(".."));
  EXPECT_FALSE(IsDotName("..."));
  EXPECT_FALSE(IsDotName(".a"));
  // A leading slash gives 2, while a relative or an empty path gives 0.
  EXPECT_EQ(GetPathKindU(u"/x"), 2);
  EXPECT_EQ(GetPathKindU(u"x/y"), 0);
  EXPECT_EQ(GetPathKindU(u""), 0);
}

TEST(FilePaths, ResolveRelativePath) {
  struct Case {
    const char16_t* path;
    const char16_t* base;
    const char16_t* expected;
  };
  // A relative path is joined to the base and its dot components are then worked out as text. From
  // /opt/app, two of the four ".." in "../../../../x" reach the root and the others have no
  // further effect, giving /x. A trailing slash on the path survives.
  const Case cases[] = {
      {u"sounds/../x.wav", u"/opt/app", u"/opt/app/x.wav"},
      {u"/var/x", u"/opt/app", u"/var/x"},
      {u"/var/../x", u"/opt/app", u"/var/../x"},  // absolute: unchanged
      {u"x.cfg", u"/opt/app/", u"/opt/app/x.cfg"},
      {u"./a/./b", u"/opt", u"/opt/a/b"},
      {u"../../../../x", u"/opt/app", u"/x"},
      {u"d/", u"/opt", u"/opt/d/"},
      {u"caf\u00e9/\u65e5.wav", u"/opt", u"/opt/caf\u00e9/\u65e5.wav"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf8(ResolveRelativePath(c.path, c.base)), Utf8(c.expected)) << Utf8(c.path);
  // A relative base is taken from the current directory.
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(Utf8(ResolveRelativePath(u"x", u"sub")), cwd + "/sub/x");
}

TEST(FilePaths, ExeNames) {
  const std::string exe = GetExeFileName();
  // The link in /proc is resolved to the real file, so the helper must return the resolved path as
  // well and not the name the program was started by.
  EXPECT_EQ(exe, fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(GetExeDir(), fs::path(exe).parent_path().string());
  EXPECT_EQ(GetExePath(), GetExeDir() + "/");
}

TEST(FilePaths, TempDirTakesTheFirstSetVariable) {
  // The test changes these variables for the whole process, so they are handed to the guard before
  // the first setenv.
  TEnvGuard guard({"TEMP", "TMP", "TMPDIR", "TEMPDIR"});
  TTempDir a, b;
  const std::string exePath = GetExePath();
  // Marks a variable that must be absent, which the table has to keep apart from one that is set
  // but empty.
  const std::string unset = "<unset>";
  struct Case {
    std::string values[4];  // TEMP, TMP, TMPDIR, TEMPDIR
    std::string expected;
  };
  // The order is TEMP, TMP, TMPDIR, TEMPDIR, and an empty value is passed over like a missing one.
  // The first value that isn't empty decides, even if it turns out to be unusable. Results end in
  // exactly one slash, and "x/.." is resolved even though the test never creates x.
  const Case cases[] = {
      {{unset, unset, unset, unset}, exePath},
      {{a.Path(), b.Path(), unset, unset}, a.Path() + "/"},
      {{"", b.Path(), unset, unset}, b.Path() + "/"},
      // TMP names a missing directory: the program's directory, even though
      // TMPDIR names a real one.
      {{unset, "/nonexistent/nuv", a.Path(), unset}, exePath},
      {{unset, unset, unset, b.Path() + "//"}, b.Path() + "/"},
      {{unset, unset, a.Path() + "/x/..", unset}, a.Path() + "/"},
  };
  const char* names[] = {"TEMP", "TMP", "TMPDIR", "TEMPDIR"};
  // All four variables are set or removed on each round, so nothing from the previous case can
  // influence the next.
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      if (c.values[i] != unset)
        setenv(names[i], c.values[i].c_str(), 1);
      else
        unsetenv(names[i]);
    }
    EXPECT_EQ(GetTempDir(), c.expected)
        << c.values[0] << "|" << c.values[1] << "|" << c.values[2] << "|" << c.values[3];
  }
  // A relative value is made absolute.
  unsetenv("TEMP");
  unsetenv("TMP");
  setenv("TMPDIR", ".", 1);
  // The earlier variables were removed first, since either of them would otherwise win over
  // TMPDIR.
  EXPECT_EQ(GetTempDir(), fs::current_path().string() + "/");
}

// --- error texts -------------------------------------------------------------

TEST(FileErrors, TextsOfEveryRaiser) {
  struct Case {
    // These raisers share one signature and can be driven from a table. The rename raiser takes
    // two names and is checked separately below.
    void (*raise)(int, const AnsiString&);
    const char* what;
    bool openError;
  };
  const Case cases[] = {
      {RaiseFileWriteError, "writing file", false},
      {RaiseFileReadError, "reading file", false},
      {RaiseFileOpenError, "opening file", true},
      {RaiseFileCreateError, "creating file", false},
      {RaiseFileSeekError, "seeking on the file", false},
      {RaiseFileOpenCreateError, "opening or creating file", false},
      {RaiseCreateDirError, "creating directory", false},
      {RaiseDeleteFileError, "deleting file", false},
      {RaiseGetAttrError, "getting attributes of file", false},
  };
  for (const Case& c : cases) {
    // Code 0 means success and must not throw, so the result of a Try call can be passed straight
    // to a raiser without a test in between.
    EXPECT_NO_THROW(c.raise(0, "/x"));
    // Both handlers check the text, and openError tells them apart: a raiser that throws the wrong
    // one of the two types fails here even when its message is right.
    try {
      c.raise(EACCES, "/x/y");
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const EFileExceptionOpenError& e) {
      EXPECT_TRUE(c.openError) << c.what;
      EXPECT_EQ(e.what(), ExpectedText(EACCES, c.what, "/x/y"));
      EXPECT_STREQ(e.ClassName(), "EFileExceptionOpenError");
      EXPECT_EQ(e.ErrorCode(), EACCES) << c.what;
    } catch (const EFileException& e) {
      EXPECT_FALSE(c.openError) << c.what;
      EXPECT_EQ(e.what(), ExpectedText(EACCES, c.what, "/x/y"));
      EXPECT_STREQ(e.ClassName(), "EFileException");
      EXPECT_EQ(e.ErrorCode(), EACCES) << c.what;
    }
  }
  try {
    RaiseRenameError(ENOENT, "/a", "/b");
    ADD_FAILURE();
  } catch (const EFileException& e) {
    EXPECT_EQ(e.what(), "error [2] of renaming file/dir \"/a\" to \"/b\": " +
                            std::string(std::strerror(ENOENT)));
    EXPECT_EQ(e.ErrorCode(), ENOENT);
  }
  // An exception built from a plain text has no system error behind it and reports code 0.
  EXPECT_EQ(EFileException("invalid buffer").ErrorCode(), 0);
  // Unlike the raisers, this one returns the text instead of throwing it.
  EXPECT_EQ(Utf8(FormatExecuteError(ENOEXEC, "/bin/x")),
            ExpectedText(ENOEXEC, "execute", "/bin/x"));
  EXPECT_EQ(Utf8(SysErrorText(ENOSPC)), std::strerror(ENOSPC));
}

TEST(FileErrors, RealFailuresGiveTheSystemsTexts) {
  TTempDir dir;
  WriteBytes(dir / "plain", "x");
  const std::string missing = dir / "missing.txt";
  // The parent of this name is a regular file, so the system answers ENOTDIR rather than ENOENT.
  const std::string underFile = dir / "plain/sub";

  TNuvTextFile t;
  // In these blocks FAIL is reached when nothing was thrown, and it leaves the whole test at once.
  try {
    OpenTextForRead(t, missing);
    FAIL();
  } catch (const EFileExceptionOpenError& e) {
    EXPECT_EQ(e.what(), ExpectedText(ENOENT, "opening file", missing));
  }
  EXPECT_EQ(TryOpenTextForRead(t, underFile), ENOTDIR);
  // Linux lets a directory be opened for reading, so a successful open isn't enough: the text open
  // has to notice the directory itself. The create further down gets EISDIR from the system
  // because it asks for write access.
  EXPECT_EQ(TryOpenTextForRead(t, dir.Path()), EISDIR);
  EXPECT_FALSE(t.IsOpen());

  TNuvFile f;
  try {
    CreateFile(f, dir.Path());
    FAIL();
  } catch (const EFileException& e) {
    EXPECT_EQ(e.what(), ExpectedText(EISDIR, "creating file", dir.Path()));
  }
  try {
    CreateDir(underFile);
    FAIL();
  } catch (const EFileException& e) {
    EXPECT_EQ(e.what(), ExpectedText(ENOTDIR, "creating directory", underFile));
  }
  try {
    DeleteFile(missing);
    FAIL();
  } catch (const EFileException& e) {
    EXPECT_EQ(e.what(), ExpectedText(ENOENT, "deleting file", missing));
  }
  try {
    GetFileAttr(missing);
    FAIL();
  } catch (const EFileException& e) {
    EXPECT_EQ(e.what(), ExpectedText(ENOENT, "getting attributes of file", missing));
  }
}

TEST(FileErrors, FullDeviceFailsWritesWithEnospc) {
  TNuvFile f;
  // The device /dev/full can be opened like a file, but writes to it fail with ENOSPC, which gives
  // a full disk on demand.
  ASSERT_EQ(TryOpenFile(f, "/dev/full", kFileModeWrite), 0);
  char block[100] = {};
  EXPECT_EQ(TryWriteFileBlock(f, block, sizeof block), ENOSPC);
  try {
    WriteFileBlock(f, block, sizeof block);
    FAIL();
  } catch (const EFileException& e) {
    EXPECT_EQ(e.what(), ExpectedText(ENOSPC, "writing file", "/dev/full"));
  }
  // The block writes have already reported their failure and nothing is left to write, so closing
  // succeeds. The text file below differs because it may still hold buffered bytes.
  EXPECT_EQ(TryCloseFile(f), 0);

  TNuvTextFile t;
  char small[8];
  ASSERT_EQ(TryCreateTextBuf(t, "/dev/full", small, sizeof small), 0);
  // Seven bytes stay in the eight-byte buffer, so the device isn't touched and no error can appear
  // yet.
  WriteTextBytes(t, "1234567");  // fits the buffer
  try {
    // Two more bytes would make nine, which forces the buffer out and brings up the device's
    // error.
    WriteTextBytes(t, "89");
    FAIL();
  } catch (const EFileException& e) {
    EXPECT_EQ(e.what(), ExpectedText(ENOSPC, "writing file", "/dev/full"));
  }
  // This doesn't throw, which shows that the seven bytes that failed no longer occupy the buffer:
  // 7 + 3 would exceed 8.
  WriteTextBytes(t, "abc");
  // Closing writes out the pending bytes, so a write error can surface here for the first time.
  // The file counts as closed even then, and callers who ignore this result would miss lost data.
  EXPECT_EQ(TryCloseText(t), ENOSPC);
  EXPECT_FALSE(t.IsOpen());
}

// A file that grants nobody anything, in a directory that grants no writes:
// as an ordinary user (root runs the checks as nobody), every operation is
// refused with the error texts of the operations.
TEST(FileErrors, PermissionDeniedForAnUnprivilegedUser) {
  TTempDir dir;
  // The other user must be able to pass through the temporary directory; otherwise the refusals
  // would come from here and not from the locked directory.
  chmod(dir.Path().c_str(), 0755);
  const std::string locked = dir / "locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  const std::string secret = locked + "/secret";
  // The file has to be created before the directory loses its write permission on the next line.
  WriteBytes(secret, "s", 0000);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  // A failed check ends the lambda with its own number from 1 to 7, which shows up in rc; 0 is
  // returned once all the operations were refused as expected.
  int rc = RunWithoutFileRights([&] {
    TNuvTextFile t;
    if (TryOpenTextForRead(t, secret) != EACCES) return 1;
    try {
      OpenTextForRead(t, secret);
      return 2;
    } catch (const EFileExceptionOpenError& e) {
      if (e.what() != ExpectedText(EACCES, "opening file", secret)) return 3;
    }
    if (TryCreateDir(locked + "/x") != EACCES) return 4;
    if (TryForceDirectories(locked + "/x/y") != EACCES) return 5;
    // Deleting needs write permission on the directory, so it is the 0555 of the parent that
    // refuses this and not the 0000 of the file.
    if (TryDeleteFile(secret) != EACCES) return 6;
    TNuvFile f;
    if (TryCreateFile(f, locked + "/f") != EACCES) return 7;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  chmod(locked.c_str(), 0755);  // so that the directory can go
}

// --- untyped files ----------------------------------------------------------

TEST(UntypedFiles, OpenReadWriteSeekClose) {
  TTempDir dir;
  const std::string name = dir / "data.bin";
  TNuvFile f;
  ASSERT_EQ(TryCreateFile(f, name), 0);
  EXPECT_EQ(f.Name(), name);
  // The flag keeps the descriptor from leaking into programs that this process executes.
  EXPECT_EQ(fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  WriteFileBlock(f, "hello world", 11);
  int64_t size = 0;
  EXPECT_EQ(TryGetFileSize(f, size), 0);
  EXPECT_EQ(size, 11);
  // Offsets count from the start of the file, so 6 skips "hello " and leaves the five bytes of
  // "world".
  EXPECT_EQ(TrySeekFile(f, 6), 0);
  char buf[32];
  size_t got = 0;
  // Asking for 32 bytes when five remain is a success; got tells how many arrived, and the buffer
  // isn't terminated.
  EXPECT_EQ(TryReadFileBlock(f, buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "world");
  // The end of the file is not an error either: the call returns 0 with got at 0, which is what a
  // read loop must test.
  EXPECT_EQ(TryReadFileBlock(f, buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(TrySeekFile(f, -1), EINVAL);
  EXPECT_EQ(TryCloseFile(f), 0);
  EXPECT_EQ(TryCloseFile(f), EBADF);
  EXPECT_EQ(TryReadFileBlock(f, buf, 1, got), EBADF);

  ASSERT_EQ(TryOpenFile(f, name, kFileModeRead), 0);
  EXPECT_EQ(TryWriteFileBlock(f, "x", 1), EBADF);  // the system refuses it
  // A file variable that is already open is refused instead of being silently closed and reused.
  EXPECT_EQ(TryOpenFile(f, name, kFileModeRead), EBUSY);
  EXPECT_EQ(TryCloseFile(f), 0);
  ASSERT_EQ(TryOpenFile(f, name, kFileModeReadWrite), 0);
  // Opening for reading and writing keeps the content and starts at offset 0, so a single byte is
  // replaced and the length stays 11.
  WriteFileBlock(f, "J", 1);
  EXPECT_EQ(TryCloseFile(f), 0);
  EXPECT_EQ(ReadBytes(name), "Jello world");
  EXPECT_EQ(TryOpenFile(f, name, 7), EINVAL);
  // An empty name gives ENOENT without touching the file system.
  RecordingObserver obs;
  EXPECT_EQ(TryOpenFile(f, "", kFileModeRead, &obs), ENOENT);
  EXPECT_EQ(TryDeleteFile("", &obs), ENOENT);
  EXPECT_TRUE(obs.Events.empty());
}

TEST(UntypedFiles, DestructorClosesTheDescriptor) {
  TTempDir dir;
  int fd;
  {
    TNuvFile f;
    ASSERT_EQ(TryCreateFile(f, dir / "x"), 0);
    // The number is kept because f is gone by the time it is checked. No other file may be opened
    // in between, as the system could hand out the same number again.
    fd = f.Handle();
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// --- text files --------------------------------------------------------------

TEST(TextFiles, LineEndsAtLfCrAndCrLfAcrossBufferBoundaries) {
  TTempDir dir;
  const std::string name = dir / "lines.txt";
  // After "four" come CR, then CR LF, then LF. The first CR ends "four", the pair ends one empty
  // line and the LF ends another; "last" has no line end but still counts, which makes seven
  // lines.
  const std::string content = "one\ntwo\r\nthree\rfour\r\r\n\nlast";
  const std::vector<std::string> expected = {"one", "two", "three", "four", "", "", "last"};
  WriteBytes(name, content);
  // With a buffer of one byte, CR and LF never arrive together, so the reader has to remember a CR
  // across refills. Size 0 selects the open call that takes no buffer from the caller.
  for (size_t bufSize : {1u, 2u, 3u, 4u, 5u, 7u, 64u, 0u}) {
    // Declared before t so that it outlives the file that reads through it.
    std::vector<char> buf(bufSize);
    TNuvTextFile t;
    if (bufSize == 0)
      OpenTextForRead(t, name);
    else
      OpenTextForReadBuf(t, name, buf.data(), buf.size());
    std::vector<std::string> lines;
    AnsiString line;
    while (ReadTextLine(t, line)) lines.push_back(line);
    EXPECT_EQ(lines, expected) << "buffer " << bufSize;
    EXPECT_FALSE(ReadTextLine(t, line));
    EXPECT_EQ(TryCloseText(t), 0);
  }
}

TEST(TextFiles, EmptyFilesAndFinalNewlines) {
  TTempDir dir;
  struct Case {
    const char* content;
    std::vector<std::string> lines;
  };
  // A line end closes a line and doesn't begin another, so "a\n" is one line and "a\n\n" is two.
  // An empty file has no lines at all.
  const Case cases[] = {{"", {}},       {"\n", {""}},         {"\r\n", {""}}, {"a\n", {"a"}},
                        {"a\r", {"a"}}, {"a\n\n", {"a", ""}}, {"a", {"a"}}};
  for (const Case& c : cases) {
    WriteBytes(dir / "t", c.content);
    // A new variable on each round closes the previous file before its name is written again.
    TNuvTextFile t;
    OpenTextForRead(t, dir / "t");
    std::vector<std::string> lines;
    AnsiString line;
    while (ReadTextLine(t, line)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << "content '" << c.content << "'";
  }
  // NUL bytes are kept inside a line.
  WriteBytes(dir / "nul", std::string("a\0b\n", 4));
  TNuvTextFile t;
  OpenTextForRead(t, dir / "nul");
  AnsiString line;
  ASSERT_TRUE(ReadTextLine(t, line));
  // The length is given because a string built from the bare literal would stop at the NUL and
  // compare against "a" alone.
  EXPECT_EQ(line, std::string("a\0b", 3));
}

TEST(TextFiles, WriteAppendRewrite) {
  TTempDir dir;
  const std::string name = dir / "out.txt";
  {
    TNuvTextFile t;
    char buf[5];
    CreateTextBuf(t, name, buf, sizeof buf);
    EXPECT_TRUE(t.IsForWrite());
    WriteTextBytes(t, "line one\r\n");
    // Far larger than the five-byte buffer, so one write has to be carried out in full across the
    // buffer limit and in order with the small writes around it.
    WriteTextBytes(t, std::string(10000, 'x'));
    WriteTextBytes(t, "\r\n");
    // The close comes while buf still exists. As buf is declared after t it is destroyed first,
    // and leaving the final write to the destructor would use a dead buffer.
    EXPECT_EQ(TryCloseText(t), 0);
  }
  EXPECT_EQ(ReadBytes(name), "line one\r\n" + std::string(10000, 'x') + "\r\n");
  {
    TNuvTextFile t;
    AppendText(t, name);
    WriteTextBytes(t, "more");
    // Pushes the buffered bytes to the file while it stays open, so the separate stream on the
    // next line can see them.
    FlushText(t);
    EXPECT_EQ(ReadBytes(name).substr(ReadBytes(name).size() - 4), "more");
    WriteTextBytes(t, "!");
  }  // the destructor writes out the rest
  EXPECT_EQ(ReadBytes(name).substr(ReadBytes(name).size() - 5), "more!");
  {
    TNuvTextFile t;
    // Assigning just ties the name to the variable. The rewrite then opens the file and empties
    // it, so nothing of the long earlier content remains behind "new".
    AssignText(t, name);
    RewriteText(t);
    WriteTextBytes(t, "new");
    EXPECT_EQ(TryCloseText(t), 0);
    EXPECT_EQ(TryCloseText(t), EBADF);
  }
  EXPECT_EQ(ReadBytes(name), "new");

  const std::string created = dir / "log.txt";
  TNuvTextFile t;
  // The plain append needs an existing file, whereas OpenTextForAppend creates a missing one and
  // appends on later calls.
  EXPECT_EQ(TryAppendText(t, created), ENOENT);
  OpenTextForAppend(t, created);
  WriteTextBytes(t, "a\n");
  EXPECT_EQ(TryCloseText(t), 0);
  OpenTextForAppend(t, created);
  WriteTextBytes(t, "b\n");
  EXPECT_EQ(TryCloseText(t), 0);
  EXPECT_EQ(ReadBytes(created), "a\nb\n");
  try {
    // The file would be created but its directory isn't, and the text names both things that were
    // tried.
    OpenTextForAppend(t, dir / "missing/log.txt");
    FAIL();
  } catch (const EFileException& e) {
    EXPECT_EQ(e.what(), ExpectedText(ENOENT, "opening or creating file", dir / "missing/log.txt"));
  }
}

TEST(TextFiles, WrongDirectionIsRefused) {
  TTempDir dir;
  WriteBytes(dir / "r.txt", "abc\n");
  TNuvTextFile t;
  OpenTextForRead(t, dir / "r.txt");
  try {
    WriteTextBytes(t, "x");
    FAIL();
  } catch (const EFileException& e) {
    EXPECT_EQ(e.what(), ExpectedText(EBADF, "writing file", dir / "r.txt"));
  }
  EXPECT_EQ(TryCloseText(t), 0);
  CreateText(t, dir / "w.txt");
  AnsiString line;
  // Starts as true so that the check below proves the failed call has cleared it.
  bool got = true;
  EXPECT_EQ(TryReadTextLine(t, line, got), EBADF);
  EXPECT_FALSE(got);
}

TEST(TextFiles, ObservedOperations) {
  TTempDir dir;
  RecordingObserver obs;
  TNuvTextFile t;
  ASSERT_EQ(TryCreateText(t, dir / "a", &obs), 0);
  // Reads and writes of text take no observer here, so the log holds nothing but the opens and
  // closes.
  WriteTextBytes(t, "x\n");
  ASSERT_EQ(TryCloseText(t, &obs), 0);
  ASSERT_EQ(TryOpenTextForRead(t, dir / "a", &obs), 0);
  AnsiString line;
  EXPECT_TRUE(ReadTextLine(t, line));
  ASSERT_EQ(TryCloseText(t, &obs), 0);
  const std::vector<std::string> expected = {"open " + dir / "a", "close " + dir / "a",
                                             "open " + dir / "a", "close " + dir / "a"};
  EXPECT_EQ(obs.Events, expected);
  // A notification that refuses makes the operation fail without effect.
  obs.FailKind = "open";
  obs.FailCode = EROFS;
  // The observer is asked before the file is created, so its refusal leaves nothing on disk.
  EXPECT_EQ(TryCreateText(t, dir / "b", &obs), EROFS);
  EXPECT_FALSE(fs::exists(dir / "b"));
}

// --- by name -------------------------------------------------------------------

TEST(FilesByName, DirectoriesRenameAttributes) {
  TTempDir dir;
  EXPECT_EQ(TryCreateDir(dir / "d/"), 0);
  EXPECT_TRUE(DirectoryExists(dir / "d"));
  // Creating one directory reports an existing one as an error, and it doesn't create missing
  // parents. TryForceDirectories does both jobs: it builds the chain and accepts what is already
  // there.
  EXPECT_EQ(TryCreateDir(dir / "d"), EEXIST);
  EXPECT_EQ(TryCreateDir(dir / "x/y"), ENOENT);
  EXPECT_EQ(TryForceDirectories(dir / "p/q/r/"), 0);
  EXPECT_TRUE(DirectoryExists(dir / "p/q/r"));
  EXPECT_EQ(TryForceDirectories(dir / "p/q/r"), 0);
  // The failure for an empty name is -1 and not an error number, so its result shouldn't be passed
  // to strerror unchecked.
  EXPECT_EQ(TryForceDirectories(""), -1);
  // A file in the way, as the last name or as a parent.
  WriteBytes(dir / "file", "x");
  EXPECT_EQ(TryForceDirectories(dir / "file"), ENOTDIR);
  EXPECT_EQ(TryForceDirectories(dir / "file/sub/deeper"), ENOTDIR);
  EXPECT_EQ(TryRemoveDir(dir / "p"), ENOTEMPTY);
  EXPECT_EQ(TryRemoveDir(dir / "p/q/r"), 0);

  WriteBytes(dir / "f", "1", 0640);
  uint32_t attr = 0;
  EXPECT_EQ(TryGetFileAttr(dir / "f", attr), 0);
  // The value carries the file type as well as the permissions, so the type has to be masked off
  // before comparing.
  EXPECT_EQ(attr & 07777, 0640u);
  EXPECT_TRUE(AttrIsNotDirectory(attr));
  EXPECT_TRUE(AttrIsDirectory(GetFileAttr(dir / "d")));
  // A full value with its file type bits, as the get call returns it, is accepted; the permission
  // part takes effect.
  EXPECT_EQ(TrySetFileAttr(dir / "f", 0100600), 0);
  EXPECT_EQ(GetFileAttr(dir / "f") & 07777, 0600u);

  EXPECT_TRUE(FileExists(dir / "f"));
  EXPECT_FALSE(FileExists(dir / "d"));
  EXPECT_TRUE(FileExistsU(Utf8ToUnicode(dir / "f")));
  EXPECT_TRUE(DirectoryExistsU(Utf8ToUnicode(dir / "d")));
  EXPECT_FALSE(FileExists(""));

  RenameFile(dir / "f", dir / "g");
  EXPECT_TRUE(FileExists(dir / "g"));
  try {
    // The earlier rename has already moved "f" away, so the source is missing now.
    RenameFile(dir / "f", dir / "h");
    FAIL();
  } catch (const EFileException& e) {
    EXPECT_EQ(e.what(), "error [2] of renaming file/dir \"" + dir / "f" + "\" to \"" + dir / "h" +
                            "\": " + std::strerror(ENOENT));
  }
  DeleteFile(dir / "g");
  EXPECT_FALSE(FileExists(dir / "g"));
}

TEST(FilesByName, NamesInTheSystemCharsetReachTheMessage) {
  TTempDir dir;
  // The two escaped bytes are one accented letter in UTF-8. The message must hold the same bytes
  // again after any conversion on the way.
  const std::string name = dir / "caf\xC3\xA9.txt";  // UTF-8 system charset
  TNuvTextFile t;
  try {
    OpenTextForRead(t, name);
    FAIL();
  } catch (const EFileExceptionOpenError& e) {
    EXPECT_EQ(e.what(), ExpectedText(ENOENT, "opening file", name));
  }
}

// --- copies ----------------------------------------------------------------------

TEST(FileCopy, CopyFileDataChecksItsBuffer) {
  // Neither file is ever opened, so the buffer arguments must be checked before the files are
  // touched; otherwise a different error would appear.
  TNuvFile a, b;
  char buf[4];
  try {
    (void)CopyFileData(a, b, 10, 0, buf);
    FAIL();
  } catch (const EFileException& e) {
    EXPECT_STREQ(e.what(), "invalid buffer size");
  }
  try {
    (void)CopyFileData(a, b, 10, 4, nullptr);
    FAIL();
  } catch (const EFileException& e) {
    EXPECT_STREQ(e.what(), "invalid buffer");
  }
}

TEST(FileCopy, CopiesDataAndModeThroughASmallBuffer) {
  TTempDir dir;
  std::string data;
  // The cast wraps around, so the data runs through all 256 byte values, NUL and line ends
  // included. The pattern repeats after 256 bytes and the block size of 1000 is no multiple of
  // that, so swapped neighbouring blocks would be noticed.
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);
  WriteBytes(dir / "src", data, 0751);
  char buf[1000];
  RecordingObserver obs;
  EXPECT_EQ(TryCopyFile(dir / "src", dir / "dst", sizeof buf, buf, &obs), 0);
  EXPECT_EQ(ReadBytes(dir / "dst"), data);
  EXPECT_EQ(GetFileAttr(dir / "dst") & 07777, 0751u);
  // 100000 bytes through a buffer of 1000 make exactly 100 block writes, which proves that the
  // caller's buffer is used.
  EXPECT_EQ(obs.Count("write"), 100);
  EXPECT_EQ(TryCopyFile(dir / "src", dir / "dst2"), 0);
  EXPECT_EQ(ReadBytes(dir / "dst2"), data);
  // A size of zero with a buffer is an argument error and is found before the target is created,
  // as the last check of this test confirms.
  EXPECT_EQ(TryCopyFile(dir / "src", dir / "dst3", 0, buf), EINVAL);
  EXPECT_EQ(TryCopyFile(dir / "nope", dir / "dst3"), ENOENT);
  EXPECT_EQ(TryCopyFile(dir / "src", dir / "no/dst3"), ENOENT);
  EXPECT_FALSE(fs::exists(dir / "dst3"));
}

TEST(FileCopy, FailedCopyLeavesNoTarget) {
  TTempDir dir;
  WriteBytes(dir / "src", std::string(5000, 'a'));
  char buf[1000];
  RecordingObserver obs;
  obs.FailKind = "write";
  // The source takes five blocks of 1000 bytes. Two are written and the third is refused, so a
  // partial target exists at that moment and has to be removed again.
  obs.FailAfter = 2;
  obs.FailCode = ENOSPC;
  EXPECT_EQ(TryCopyFile(dir / "src", dir / "dst", sizeof buf, buf, &obs), ENOSPC);
  EXPECT_FALSE(fs::exists(dir / "dst"));
  EXPECT_EQ(obs.Count("delete"), 1);
  // Every opened file was closed.
  EXPECT_EQ(obs.Count("open"), obs.Count("close"));
}

// --- trees -------------------------------------------------------------------------

namespace {

// Builds four directories (src, a, b, empty), three files with differing modes and one link to
// outside. The hidden name and the empty directory are there because a careless walk would skip
// them, and the link because it would follow it.
void MakeTree(const TTempDir& dir, const std::string& outside) {
  fs::create_directories(dir / "src/a/b");
  fs::create_directories(dir / "src/empty");
  WriteBytes(dir / "src/top.txt", "top", 0600);
  WriteBytes(dir / "src/a/mid.bin", std::string(300000, 'm'), 0640);
  WriteBytes(dir / "src/a/b/.hidden", "h", 0755);
  chmod((dir / "src/a").c_str(), 0750);
  // A link that leads out of the tree.
  fs::create_directory_symlink(outside, dir / "src/a/out");
}

}  // namespace

TEST(DirTrees, CopyKeepsContentModesAndLinksAsLinks) {
  TTempDir dir, outside;
  WriteBytes(outside / "keep.txt", "outside");
  MakeTree(dir, outside.Path());
  fs::create_directory(dir / "dst");
  RecordingObserver obs;
  // The source directory itself is placed below the target, giving dst/src, and a trailing slash
  // on the source makes no difference.
  ASSERT_EQ(TryCopyDirTree(dir / "src/", dir / "dst", &obs), 0);
  EXPECT_EQ(ReadBytes(dir / "dst/src/top.txt"), "top");
  EXPECT_EQ(ReadBytes(dir / "dst/src/a/mid.bin"), std::string(300000, 'm'));
  EXPECT_EQ(ReadBytes(dir / "dst/src/a/b/.hidden"), "h");
  EXPECT_TRUE(fs::is_directory(dir / "dst/src/empty"));
  EXPECT_EQ(GetFileAttr(dir / "dst/src/top.txt") & 07777, 0600u);
  EXPECT_EQ(GetFileAttr(dir / "dst/src/a/mid.bin") & 07777, 0640u);
  EXPECT_EQ(GetFileAttr(dir / "dst/src/a/b/.hidden") & 07777, 0755u);
  EXPECT_EQ(GetFileAttr(dir / "dst/src/a") & 07777, 0750u);
  EXPECT_TRUE(fs::is_symlink(dir / "dst/src/a/out"));
  EXPECT_EQ(fs::read_symlink(dir / "dst/src/a/out").string(), outside.Path());
  EXPECT_GT(obs.Count("mkdir"), 0);
  EXPECT_GT(obs.Count("setattr"), 0);
  EXPECT_EQ(obs.Count("open"), obs.Count("close") + 1);  // the link is an "open" of its own

  // Copying into an existing target merges into it, without writing through
  // a link that sits in the target.
  fs::remove(dir / "dst/src/top.txt");
  fs::create_symlink(outside / "keep.txt", dir / "dst/src/top.txt");
  // The link in the target is met where a regular file should be written. The copy stops with
  // ELOOP, and the file outside the tree keeps its content.
  EXPECT_EQ(TryCopyDirTree(dir / "src", dir / "dst"), ELOOP);
  EXPECT_EQ(ReadBytes(outside / "keep.txt"), "outside");
  fs::remove(dir / "dst/src/top.txt");
  ASSERT_EQ(TryCopyDirTree(dir / "src", dir / "dst"), 0);
  EXPECT_EQ(ReadBytes(dir / "dst/src/top.txt"), "top");
  // A tree is never copied into itself.
  EXPECT_EQ(TryCopyDirTree(dir / "src", dir / "src/a"), EINVAL);
  // The target would be src/src, inside the source. The comparison has to see through the trailing
  // slash, and the refusal must come before anything is created.
  EXPECT_EQ(TryCopyDirTree(dir / "src", dir / "src/"), EINVAL);
  EXPECT_FALSE(fs::exists(dir / "src/a/src"));
  EXPECT_FALSE(fs::exists(dir / "src/src"));
}

TEST(DirTrees, CopyFailuresAndRefusals) {
  TTempDir dir;
  WriteBytes(dir / "file", "x");
  EXPECT_EQ(TryCopyDirTree("/", dir.Path()), EPERM);
  EXPECT_EQ(TryCopyDirTree("//", dir.Path()), EPERM);
  EXPECT_EQ(TryCopyDirTree(dir / "missing", dir.Path()), ENOENT);
  EXPECT_EQ(TryCopyDirTree(dir / "file", dir.Path()), ENOTDIR);
  EXPECT_EQ(TryCopyDirTree("", dir.Path()), ENOENT);
  fs::create_directories(dir / "s/sub");
  WriteBytes(dir / "s/sub/f", "f");
  // The target directory must exist already; missing parents are not created.
  EXPECT_EQ(TryCopyDirTree(dir / "s", dir / "missing/parent"), ENOENT);
  // A FIFO in the tree is refused instead of blocking the copy.
  ASSERT_EQ(mkfifo((dir / "s/fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "t");
  EXPECT_EQ(TryCopyDirTree(dir / "s", dir / "t"), ENOTSUP);
}

TEST(DirTrees, DeleteNeverFollowsLinksOutOfTheTree) {
  TTempDir dir, outside;
  WriteBytes(outside / "keep.txt", "outside");
  MakeTree(dir, outside.Path());
  fs::create_symlink(outside / "keep.txt", dir / "src/filelink");
  RecordingObserver obs;
  ASSERT_EQ(TryDeleteDirTree(dir / "src/", &obs), 0);
  EXPECT_FALSE(fs::exists(dir / "src"));
  EXPECT_EQ(ReadBytes(outside / "keep.txt"), "outside");
  EXPECT_GT(obs.Count("delete"), 0);
  // The two links are removed as files, so they add nothing to this count. Following the directory
  // link would have shown up here and in the outside file.
  EXPECT_EQ(obs.Count("rmdir"), 4);  // src, a, b, empty

  EXPECT_EQ(TryDeleteDirTree(dir / "src"), ENOENT);
  WriteBytes(dir / "file", "x");
  EXPECT_EQ(TryDeleteDirTree(dir / "file"), ENOTDIR);
  fs::create_directory_symlink(outside.Path(), dir / "dirlink");
  // A link to a directory isn't accepted as the root of a tree, so neither the link target nor its
  // content is touched.
  EXPECT_EQ(TryDeleteDirTree(dir / "dirlink"), ENOTDIR);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_EQ(TryDeleteDirTree("/"), EPERM);
  EXPECT_EQ(TryDeleteDirTree("///"), EPERM);
  // The root is recognised after the path has been resolved, so comparing the text with "/" alone
  // would not be enough.
  EXPECT_EQ(TryDeleteDirTree("/tmp/.."), EPERM);
  EXPECT_EQ(TryDeleteDirTree(""), ENOENT);
}

TEST(DirTrees, FirstDeleteErrorStopsTheWalk) {
  TTempDir dir;
  fs::create_directories(dir / "t/a");
  WriteBytes(dir / "t/a/f", "x");
  RecordingObserver obs;
  obs.FailKind = "delete";
  obs.FailCode = EBUSY;
  EXPECT_EQ(TryDeleteDirTree(dir / "t", &obs), EBUSY);
  EXPECT_TRUE(fs::exists(dir / "t/a/f"));
  // The walk ends at the refused file, before its parent directories are tried. What was deleted
  // before an error would stay deleted.
  EXPECT_EQ(obs.Count("rmdir"), 0);
}

// --- searches and unique names --------------------------------------------------------

TEST(FindFiles, MatchesMaskSkipsDirectoriesAndHidden) {
  TTempDir dir;
  WriteBytes(dir / "b.wav", "");
  WriteBytes(dir / "a.wav", "");
  WriteBytes(dir / "c.txt", "");
  WriteBytes(dir / ".h.wav", "");
  fs::create_directory(dir / "d.wav");
  std::vector<AnsiString> list;
  FindFiles(dir.Path() + "/", "*.wav", 0, list);
  // The result is sorted by name although "b.wav" was created first, and a trailing slash on the
  // directory isn't doubled. With attribute 0 the hidden file is left out, and the directory is
  // left out despite matching the mask.
  EXPECT_EQ(list, (std::vector<AnsiString>{dir / "a.wav", dir / "b.wav"}));
  list.clear();
  FindFiles(dir.Path(), "*", kFindAnyFile, list);
  // The wider attribute brings in hidden files but still no directories.
  EXPECT_EQ(list,
            (std::vector<AnsiString>{dir / ".h.wav", dir / "a.wav", dir / "b.wav", dir / "c.txt"}));
  list.clear();
  // A missing directory is an error in the Try form; the plain form swallows it and leaves the
  // list empty.
  EXPECT_EQ(TryFindFiles(dir / "missing", "*", 0, list), ENOENT);
  FindFiles(dir / "missing", "*", 0, list);
  EXPECT_TRUE(list.empty());
}

TEST(UniqueNames, TenCharactersOfDigitsAndCapitals) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const AnsiString n = MakeUniqueName(i * 7919, i, "/tmp", std::to_string(i));
    ASSERT_EQ(n.size(), 10u);
    for (char c : n) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << n;
    seen.insert(n);
  }
  // A few repeats among 200 names are tolerated: the name alone is no guarantee, so callers still
  // have to deal with one that is taken.
  EXPECT_GT(seen.size(), 190u);
}

TEST(UniqueNames, FileNamesDoNotExistYet) {
  TTempDir dir;
  AnsiString name;
  ASSERT_EQ(MakeUniqueFileName(dir.Path(), "fi", name), 0);
  EXPECT_EQ(name.rfind(".fi", 0), 0u);
  // A dot, the two letters of the prefix and ten generated characters make 13. The directory isn't
  // part of the result.
  EXPECT_EQ(name.size(), 13u);
  EXPECT_FALSE(fs::exists(dir / name));
  EXPECT_EQ(MakeUniqueFileName(dir / "missing/deeper", "fo", name), 0);  // nothing is there
  WriteBytes(dir / "file", "");
  EXPECT_EQ(MakeUniqueFileName(dir / "file", "fo", name), ENOTDIR);
  // A failure clears the name left by the previous call, so a stale one can't be used by mistake.
  EXPECT_EQ(name, "");
}

TEST(UniqueNames, CreatedInOneStepPrivateAndExclusive) {
  TTempDir dir;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    TNuvFile f;
    ASSERT_EQ(TryCreateUniqueFile(f, dir.Path(), "tmp"), 0);
    // Here the name includes the directory, unlike the result of MakeUniqueFileName.
    EXPECT_EQ(f.Name().rfind(dir / ".tmp", 0), 0u) << f.Name();
    struct stat st;
    ASSERT_EQ(fstat(f.Handle(), &st), 0);
    // The mode is read from the open descriptor, so it describes the very file that was created
    // and not whatever the name leads to later.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    WriteFileBlock(f, "x", 1);
    names.insert(f.Name());
  }
  EXPECT_EQ(names.size(), 20u);
  TNuvTextFile t;
  ASSERT_EQ(TryCreateUniqueText(t, dir.Path() + "/", "fo"), 0);
  EXPECT_EQ(t.Name().rfind(dir / ".fo", 0), 0u) << t.Name();
  WriteTextBytes(t, "line\n");
  const std::string tname = t.Name();
  EXPECT_EQ(TryCloseText(t), 0);
  EXPECT_EQ(ReadBytes(tname), "line\n");
  TNuvFile f;
  EXPECT_EQ(TryCreateUniqueFile(f, dir / "missing", "x"), ENOENT);
}

// A name another process took in the meantime (EEXIST) makes it draw a new
// one; after 127 taken names it gives up with -1.
TEST(UniqueNames, ATakenNameIsDrawnAgain) {
  class TTakenNames : public RecordingObserver {
   public:
    int Taken = 0;
    int NotifyOpenFile(const AnsiString& n) override {
      RecordingObserver::NotifyOpenFile(n);
      // The current attempt is recorded before it is counted. With Taken at 3, attempts one to
      // three are answered with EEXIST and the fourth, with a count of 4, goes through.
      return Count("open") <= Taken ? EEXIST : 0;
    }
  };
  TTempDir dir;
  TTakenNames obs;
  obs.Taken = 3;
  TNuvFile f;
  ASSERT_EQ(TryCreateUniqueFile(f, dir.Path(), "tmp", &obs), 0);
  EXPECT_EQ(obs.Count("open"), 4);
  std::set<std::string> tried(obs.Events.begin(), obs.Events.end());
  EXPECT_EQ(tried.size(), 4u);  // four different names
  EXPECT_TRUE(fs::exists(f.Name()));
  // The last name tried must be the one the file ended up with.
  EXPECT_EQ(("open " + f.Name()), obs.Events.back());

  TTakenNames all;
  // Well above the limit of attempts, so no name is ever accepted.
  all.Taken = 1000;
  TNuvTextFile t;
  EXPECT_EQ(TryCreateUniqueText(t, dir.Path(), "fo", &all), -1);
  EXPECT_EQ(all.Count("open"), 127);
  EXPECT_FALSE(t.IsOpen());
}
