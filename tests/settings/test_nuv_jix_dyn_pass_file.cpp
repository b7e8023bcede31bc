/*
 * Exercises the file that stores dynamic passwords as "e-mail|host|password|time stamp" lines:
 * parsing, saving, lookup, file mode and behaviour when writing fails. The fixture gives each of
 * its tests separate program, write and temp directories and a clock that reads f_Now, so stamps
 * are predictable. A typical test writes raw content, calls the load, save or find function, then
 * inspects the bytes, the mode and the directory listings, which also reveal leftover staging
 * files. Two tests run the call while the directory is read-only, and one puts the temp directory
 * on another file system to force a copy.
 */
#include "settings/nuv_jix_dyn_pass_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_file_protect_rewrite.h"
#include "support/jix_state_files_support.h"

using namespace jix_test;

namespace {

TNuvDateTime At(int day, int hour) { return TNuvDateTime{2014, 3, day, hour, 0, 0, 0}; }

class DynPassFile : public ::testing::Test {
 protected:
  void SetUp() override {
    f_System.ExeDir = AnsiToUnicodeRaw(f_Exe.Path());
    f_System.WriteDir = AnsiToUnicodeRaw(f_Write.Path());
  }
  std::string FileName() const { return f_Write / "dynpass1.dat"; }
  // The lambda reads f_Now when it is called, so a test moves time just by assigning f_Now. It
  // captures this and must not outlive the fixture.
  TDateTimeSource Clock() {
    return [this] { return f_Now; };
  }
  void Save(const char16_t* email, const char16_t* host, const char16_t* password) {
    SaveDynamicPassword(f_System, email, host, password, Clock());
  }
  // Both result strings are in-out: they keep their old value when no entry matches, which the
  // tests check by presetting them. Without an errors vector, reported messages are dropped.
  void Find(const char16_t* email, const char16_t* host, UnicodeString& newest,
            UnicodeString& host_password, std::vector<UnicodeString>* errors = nullptr) {
    FindDynamicPassword(
        f_System, email, host, newest, host_password,
        [errors](const UnicodeString& m) {
          if (errors != nullptr) errors->push_back(m);
        },
        Clock());
  }

  TTempDir f_Temp;
  TTempDir f_Exe;
  TTempDir f_Write;
  // Must stay below f_Temp, because members are initialised in declaration order and this one uses
  // f_Temp.Path(). Destruction runs in reverse, so it also ends before the directory object does.
  TScopedTemp f_Env{f_Temp.Path()};
  TJIXSystemParameters f_System;  // DynamicPasswordFileName empty: "dynpass1.dat"
  TNuvDateTime f_Now = At(7, 12);
};

}  // namespace

TEST_F(DynPassFile, LoadingKeepsValidLinesAndFillsMissingStamps) {
  ASSERT_TRUE(WriteAll(FileName(),
                       "# comment\r\n"
                       "; comment\r\n"
                       "\r\n"
                       " a@x.example | host.one | pw1 | 20130101000000 \r\n"
                       "b@x.example||pw2|20130101000000\r\n"  // empty host: kept
                       "c@x.example\r\n"                      // no second field: skipped
                       "d@x.example|host| |20130101000000\r\n"  // empty password: skipped
                       "|host|pw|20130101000000\r\n"          // no e-mail: skipped
                       "e@x.example|host|pw5|201301010000\r\n"  // short stamp
                       "f@x.example|host|pw6\n"));           // no stamp
  TDynPassArray list;
  // True means that at least one stamp was filled in and the list now differs from the file. The
  // stamp "201301010000" has 12 digits instead of 14, so it is replaced by the clock's 7 March
  // 2014 12:00, "20140307120000", just like the absent one.
  EXPECT_TRUE(LoadDynPassFile(FileName(), list, Clock()));
  const TDynPassArray expected = {
      {u"a@x.example", u"host.one", u"pw1", "20130101000000"},
      {u"b@x.example", u"", u"pw2", "20130101000000"},
      {u"e@x.example", u"host", u"pw5", "20140307120000"},
      {u"f@x.example", u"host", u"pw6", "20140307120000"},
  };
  EXPECT_EQ(list, expected);
  ASSERT_TRUE(WriteAll(FileName(), "a@x.example|h|pw|20130101000000\r\n"));
  EXPECT_FALSE(LoadDynPassFile(FileName(), list, Clock()));
  ::unlink(FileName().c_str());
  // A file that does not exist is no error. The list must still be emptied, or the entry of the
  // previous load would linger.
  EXPECT_FALSE(LoadDynPassFile(FileName(), list, Clock()));
  EXPECT_TRUE(list.empty());
}

TEST_F(DynPassFile, SaveIsOwnerOnlyAndReplacesTheEntryOfTheSameAccountInAnyCase) {
  Save(u"Op@X.example", u"Server.Example", u"first");
  EXPECT_EQ(ReadAll(FileName()), "Op@X.example|Server.Example|first|20140307120000\r\n");
  EXPECT_EQ(ModeOf(FileName()), 0600u);
  f_Now = At(8, 1);
  // Account and host match in any case, so this updates the password and stamp in place while the
  // spelling of the first save stays. The following save has an empty host, which counts as a
  // different key and adds a second line.
  Save(u"op@x.EXAMPLE", u"server.example", u"second");
  Save(u"op@x.example", u"", u"third");
  EXPECT_EQ(ReadAll(FileName()),
            "Op@X.example|Server.Example|second|20140308010000\r\n"
            "op@x.example||third|20140308010000\r\n");
  EXPECT_EQ(ModeOf(FileName()), 0600u);
  // The rewrite goes through a staged file; neither directory may keep a trace of it.
  EXPECT_EQ(ListDir(f_Write.Path()), std::vector<std::string>{"dynpass1.dat"});
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
}

TEST_F(DynPassFile, AFileThatWasReadableByOthersBecomesOwnerOnly) {
  // The old file starts with mode 0644, which the rewrite must not carry over to its replacement.
  ASSERT_TRUE(WriteAll(FileName(), "a@x|h|pw|20130101000000\r\n", 0644));
  Save(u"a@x", u"h", u"new");
  EXPECT_EQ(ModeOf(FileName()), 0600u);
}

namespace {
// RecordStep receives no context argument, so the steps go into a global, which has to be cleared
// before each save that is checked.
std::vector<std::string> g_Steps;
void RecordStep(const char* step) { g_Steps.emplace_back(step); }
bool Saw(const char* step) {
  for (const std::string& s : g_Steps) {
    if (s == step) return true;
  }
  return false;
}
}  // namespace

TEST(DynPassFileCrossDevice, OwnerOnlyThroughTheCopyFromAnotherFileSystem) {
  // The steps of the rewrite show that the staged file really was copied
  // across file systems rather than renamed.
  g_Steps.clear();
  SetFileMoverStepHook(&RecordStep);
  // Removes the hook on every way out of the test, so later tests do not record into g_Steps.
  struct TUnhook {
    ~TUnhook() { SetFileMoverStepHook(nullptr); }
  } unhook;
  // On Linux this is normally a memory file system, separate from the one holding the default temp
  // directories. If both were on the same one, a rename would do and the "copyup-copied" check
  // would fail.
  TTempDir temp("/dev/shm");
  TTempDir exe;
  TTempDir write;
  TScopedTemp env(temp.Path());
  TJIXSystemParameters system;
  system.ExeDir = AnsiToUnicodeRaw(exe.Path());
  system.WriteDir = AnsiToUnicodeRaw(write.Path());
  system.DynamicPasswordFileName = u"dp.dat";
  SaveDynamicPassword(system, u"a@x", u"h", u"secret1");
  EXPECT_TRUE(Saw("copyup-copied"));
  EXPECT_FALSE(Saw("copyup-renamed"));
  EXPECT_EQ(ModeOf(write / "dp.dat"), 0600u);
  // Repeats the save with the target already present. Without clearing, the step recorded by the
  // first save would satisfy the check.
  g_Steps.clear();
  SaveDynamicPassword(system, u"a@x", u"h2", u"secret2");
  EXPECT_TRUE(Saw("copyup-copied"));
  EXPECT_EQ(ModeOf(write / "dp.dat"), 0600u);
  EXPECT_EQ(ListDir(write.Path()), std::vector<std::string>{"dp.dat"});
  EXPECT_TRUE(ListDir(temp.Path()).empty());
}

TEST_F(DynPassFile, FindGivesTheNewestAndTheHostPasswords) {
  ASSERT_TRUE(WriteAll(FileName(),
                       "a@x|old.host|pw-old|20140101000000\r\n"
                       "A@X|new.host|pw-new|20140301000000\r\n"
                       "a@x|tie.host|pw-tie|20140301000000\r\n"
                       "other@x|new.host|pw-other|20150101000000\r\n"));
  UnicodeString newest = u"keep", host = u"keep";
  Find(u"a@X", u"OLD.host", newest, host);
  // The account's two newest entries share the stamp 20140301000000, and the one earlier in the
  // file wins. The 2015 entry is newer but belongs to another account.
  EXPECT_EQ(newest, u"pw-new");
  EXPECT_EQ(host, u"pw-old");
  newest = host = u"keep";
  Find(u"a@x", u"unknown.host", newest, host);
  EXPECT_EQ(newest, u"pw-new");
  // An unknown host still yields the newest password of the account, but leaves the host password
  // alone.
  EXPECT_EQ(host, u"keep");
  newest = host = u"keep";
  Find(u"nobody@x", u"new.host", newest, host);
  EXPECT_EQ(newest, u"keep");
  EXPECT_EQ(host, u"keep");
}

TEST_F(DynPassFile, FindWritesFilledInStampsBackSoThatTheyStay) {
  ASSERT_TRUE(WriteAll(FileName(), "a@x|h|pw\r\n", 0600));
  UnicodeString newest, host;
  std::vector<UnicodeString> errors;
  Find(u"a@x", u"h", newest, host, &errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(host, u"pw");
  EXPECT_EQ(ReadAll(FileName()), "a@x|h|pw|20140307120000\r\n");
  // Had the stamp not been written back, this load would return true and date the entry 20 March
  // instead of 7 March.
  f_Now = At(20, 20);
  TDynPassArray list;
  EXPECT_FALSE(LoadDynPassFile(FileName(), list, Clock()));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].TimeStamp, "20140307120000");
}

// labels(DynPassFile.AFailedWriteBackIsReportedAndThePasswordsAreStillReturned): isolation
TEST_F(DynPassFile, AFailedWriteBackIsReportedAndThePasswordsAreStillReturned) {
  ASSERT_TRUE(WriteAll(FileName(), "a@x|h|s3cr3t-pw\r\n", 0600));
  const std::string before = ReadAll(FileName());
  // The lambda packs its results into one string, and the checks are made on that string once the
  // call has returned.
  const std::string result = RunWithReadOnlyDir(f_Write.Path(), [&]() -> std::string {
    UnicodeString newest, host;
    std::vector<UnicodeString> errors;
    Find(u"a@x", u"h", newest, host, &errors);
    std::string out = "newest=" + UnicodeToSysCharset(newest) + ";host=" +
                      UnicodeToSysCharset(host) + ";errors=" + std::to_string(errors.size());
    for (const auto& e : errors) out += ";" + UnicodeToSysCharset(e);
    return out;
  });
  // A failed mount arrives as result text, not as an exception. Stop here, since the later checks
  // would say nothing about a read-only directory.
  ASSERT_EQ(result.find("<mount failed"), std::string::npos) << result;
  EXPECT_EQ(result.rfind("newest=s3cr3t-pw;host=s3cr3t-pw;errors=1;", 0), 0u) << result;
  // Skips the 9 characters of "errors=1;" to isolate the error message. The part before it rightly
  // contains the password and would defeat the search for "s3cr3t" below.
  const std::string error = result.substr(result.find("errors=1;") + 9);
  EXPECT_NE(error.find("\"" + FileName() + "\""), std::string::npos) << error;
  EXPECT_NE(error.find("Read-only file system"), std::string::npos) << error;
  EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
  EXPECT_EQ(ReadAll(FileName()), before);
  EXPECT_EQ(ListDir(f_Write.Path()), std::vector<std::string>{"dynpass1.dat"});
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
}

// labels(DynPassFile.SaveOnAReadOnlyDirectoryKeepsTheOldFileAndNamesNoPassword): isolation
TEST_F(DynPassFile, SaveOnAReadOnlyDirectoryKeepsTheOldFileAndNamesNoPassword) {
  ASSERT_TRUE(WriteAll(FileName(), "a@x|h|old-pw|20130101000000\r\n", 0600));
  const std::string before = ReadAll(FileName());
  const std::string message = RunWithReadOnlyDir(f_Write.Path(), [&]() -> std::string {
    try {
      Save(u"a@x", u"h", u"n3w-s3cr3t");
    } catch (const Exception& e) {
      return e.what();
    }
    return "<no exception>";
  });
  ASSERT_EQ(message.find("<mount failed"), std::string::npos) << message;
  EXPECT_NE(message.find("\"" + FileName() + "\""), std::string::npos) << message;
  // Neither the password being saved nor the one already in the file may appear in the message.
  EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
  EXPECT_EQ(message.find("old-pw"), std::string::npos) << message;
  EXPECT_EQ(ReadAll(FileName()), before);
  EXPECT_EQ(ListDir(f_Write.Path()), std::vector<std::string>{"dynpass1.dat"});
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
}

TEST_F(DynPassFile, FieldsThatWouldCorruptTheFileAreRefusedWithoutShowingThem) {
  Save(u"a@x", u"h", u"good");
  const std::string before = ReadAll(FileName());
  // "|" separates fields and a line break separates entries. Stored as is, the second password
  // would end its line early and add an entry of its own.
  const struct {
    const char16_t* EMail;
    const char16_t* Host;
    const char16_t* Password;
    const char* Field;
  } rows[] = {{u"a@x", u"h", u"pw|tail", "Password"},
              {u"a@x", u"h", u"pw\r\ninjected|line|pw|20140101000000", "Password"},
              {u"b@x", u"h|x", u"pw-x", "ServerHost"},
              {u"b\n@x", u"h", u"pw-y", "EMail"}};
  for (const auto& row : rows) {
    try {
      Save(row.EMail, row.Host, row.Password);
      // Reached only when the save did not throw; the loop still goes on to the remaining rows.
      ADD_FAILURE() << row.Field;
    } catch (const EDynPassFileError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(std::string("field ") + row.Field), std::string::npos) << text;
      // Each password in the table begins with "pw", and the field name "Password" does not
      // contain that sequence, so a hit means the value leaked into the message.
      EXPECT_EQ(text.find("pw"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(ReadAll(FileName()), before);
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
}
