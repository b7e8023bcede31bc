/*
 * Exercises reading, saving and searching the list of backup servers, kept as one text line per
 * main address and port. The fixture supplies separate temporary directories and a clock that the
 * tests move by setting f_Now, so the stamps in the file can be predicted to the byte. A save
 * carries the existing entries over, replaces or adds one, and writes the list back, and a lookup
 * reads the same file. The failure tests also check that the old content survives and that no
 * extra file is left behind.
 */
#include "settings/nuv_jix_cli_backup_file.h"

#include <gtest/gtest.h>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "support/jix_state_files_support.h"

using namespace jix_test;

namespace {

// At(7, 12) appears in the file as 20140307120000. The last initialiser, 5, does not show in the
// stamp.
TNuvDateTime At(int day, int hour) { return TNuvDateTime{2014, 3, day, hour, 0, 0, 5}; }

class BackupServerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    f_System.ExeDir = AnsiToUnicodeRaw(f_Exe.Path());
    f_System.WriteDir = AnsiToUnicodeRaw(f_Write.Path());
    f_System.BackupServersFileName = u"backupserver1.dat";
  }
  std::string FileName() const { return f_Write / "backupserver1.dat"; }
  // The lambda reads f_Now at each call, so a test can change the time between two saves. It holds
  // a pointer to the fixture and must not outlive it.
  TDateTimeSource Clock() {
    return [this] { return f_Now; };
  }
  void Save(const char16_t* main, int port, const char16_t* backup, int backup_port) {
    SaveBackupServer(f_System, main, port, backup, backup_port, Clock());
  }
  bool Find(const char16_t* main, int port, UnicodeString& backup, int32_t& backup_port) {
    return FindBackupServer(f_System, main, port, backup, backup_port, Clock());
  }

  TTempDir f_Temp;
  TTempDir f_Exe;
  TTempDir f_Write;
  // Built from the path of f_Temp, so f_Temp has to be declared above it. Members are destroyed in
  // reverse order, which keeps that directory object alive longer than this one.
  TScopedTemp f_Env{f_Temp.Path()};
  TJIXSystemParameters f_System;
  TNuvDateTime f_Now = At(7, 12);
};

}  // namespace

TEST_F(BackupServerFile, ReadingSkipsCommentsBlankAndMalformedLines) {
  // Four fields are the minimum, and a sixth is ignored. A line is dropped when an address is
  // empty or a port is not a number from 1 to 65535, and reading goes on with the next line.
  ASSERT_TRUE(WriteAll(FileName(),
                       "# comment\r\n"
                       "\r\n"
                       "; another comment\r\n"
                       "  main.a | 5200 | backup.a | 5201 |20130101000000\r\n"
                       "main.b|x52|backup.b|5201|20130101000000\r\n"  // port not numeric
                       "main.c|5200|backup.c\r\n"                     // three fields
                       "main.d|0|backup.d|5201|20130101000000\r\n"    // port 0
                       "main.e|5200|backup.e|70000|20130101000000\r\n"  // port 70000
                       "|5200|backup.f|5201|20130101000000\r\n"       // no main address
                       "main.g|5200| |5201|20130101000000\r\n"        // no backup address
                       "main.h|5200|backup.h|5201|20130101000000|sixth\r\n"
                       "main.i|5200|backup.i|5201\n"                  // no stamp, LF only
                       "main.j|5200|backup.j|5201|2013010100000\r\n"  // 13 characters
                       "main.k|+5200|backup.k|5201|2013 01 01 000"));  // stamp not validated
  TBackupServerArray list;
  ReadBackupServerFile(FileName(), list, Clock());
  // A stamp is kept when it has 14 characters, whatever they are, as for main.k. The missing stamp
  // of main.i and the one with 13 characters of main.j are replaced by the clock's time.
  const TBackupServerArray expected = {
      {u"main.a", 5200, u"backup.a", 5201, "20130101000000"},
      {u"main.h", 5200, u"backup.h", 5201, "20130101000000"},
      {u"main.i", 5200, u"backup.i", 5201, "20140307120000"},
      {u"main.j", 5200, u"backup.j", 5201, "20140307120000"},
      {u"main.k", 5200, u"backup.k", 5201, "2013 01 01 000"},
  };
  EXPECT_EQ(list, expected);
}

TEST_F(BackupServerFile, MissingFileReadsEmptyAndAnUnreadableOneRaises) {
  // Starts with three entries, so an empty list afterwards shows that reading clears the old
  // content even when there is no file.
  TBackupServerArray list(3);
  ReadBackupServerFile(FileName(), list);
  EXPECT_TRUE(list.empty());
  UnicodeString backup = u"untouched";
  int32_t port = 7;
  EXPECT_FALSE(Find(u"main", 5200, backup, port));
  EXPECT_EQ(backup, u"untouched");
  EXPECT_EQ(port, 7);
  // A directory in the file's place cannot be read.
  ASSERT_EQ(::mkdir(FileName().c_str(), 0755), 0);
  // An existing file that cannot be read must raise and not look like an empty list, which is what
  // a missing file gives.
  EXPECT_THROW(ReadBackupServerFile(FileName(), list), Exception);
}

TEST_F(BackupServerFile, SaveWritesTheExactFormatAndUpdatesOneLinePerServer) {
  Save(u"main.example", 5200, u"backup.example", 5201);
  EXPECT_EQ(ReadAll(FileName()), "main.example|5200|backup.example|5201|20140307120000\r\n");
  f_Now = At(8, 9);
  Save(u"other", 5300, u"b2", 5301);
  // Address and port match the first entry, so its line is rewritten where it stands, with the new
  // backup and stamp, and stays ahead of "other".
  Save(u"main.example", 5200, u"backup2.example", 5202);
  EXPECT_EQ(ReadAll(FileName()),
            "main.example|5200|backup2.example|5202|20140308090000\r\n"
            "other|5300|b2|5301|20140308090000\r\n");
  // Neither the write directory nor the temporary one may keep a working file after a save.
  EXPECT_EQ(ListDir(f_Write.Path()), std::vector<std::string>{"backupserver1.dat"});
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
}

TEST_F(BackupServerFile, AnAddressInAnotherCaseUpdatesItsEntry) {
  Save(u"Main.Example", 5200, u"old.backup", 5201);
  f_Now = At(9, 10);
  Save(u"main.EXAMPLE", 5200, u"new.backup", 5202);
  TBackupServerArray list;
  ReadBackupServerFile(FileName(), list);
  ASSERT_EQ(list.size(), 1u);
  // The address is compared without regard to case, but the entry keeps the spelling of the first
  // save. Only the backup data is replaced.
  EXPECT_EQ(list[0].MainAddress, u"Main.Example");
  EXPECT_EQ(list[0].BackupAddress, u"new.backup");
  UnicodeString backup;
  int32_t port = 0;
  for (const char16_t* form : {u"MAIN.example", u"Main.Example"}) {
    EXPECT_TRUE(Find(form, 5200, backup, port));
    EXPECT_EQ(backup, u"new.backup");
    EXPECT_EQ(port, 5202);
  }
}

TEST_F(BackupServerFile, AnUnknownPortFallsBackToTheNewestEntryOfTheAddress) {
  // The entry for "elsewhere" has the newest stamp of all, so it would win if the fallback did not
  // filter by address first.
  ASSERT_TRUE(WriteAll(FileName(),
                       "main|5200|b.5200|1|20140101000000\r\n"
                       "MAIN|5300|b.5300|2|20140301000000\r\n"
                       "main|5400|b.5400|3|20140201000000\r\n"
                       "main|5500|b.5500|4|20140301000000\r\n"
                       "elsewhere|5600|b.5600|5|20150101000000\r\n"));
  UnicodeString backup;
  int32_t port = 0;
  EXPECT_TRUE(Find(u"main", 9999, backup, port));
  EXPECT_EQ(backup, u"b.5300");  // newest; of equal stamps the first
  EXPECT_EQ(port, 2);
  // An exact port match comes before the stamp: the entry for 5400 is from February and is chosen
  // although 5300 has one from March.
  EXPECT_TRUE(Find(u"Main", 5400, backup, port));
  EXPECT_EQ(backup, u"b.5400");
  EXPECT_FALSE(Find(u"nowhere", 5200, backup, port));
}

TEST_F(BackupServerFile, StampsFilledInOnReadAreWrittenOutByTheNextSave) {
  // The line has no stamp, so the read inside the save gives it the clock's time, and the rewrite
  // makes that time permanent although the entry itself was not the one saved.
  ASSERT_TRUE(WriteAll(FileName(), "main|5200|backup|5201\r\n"));
  f_Now = At(10, 11);
  Save(u"other", 1, u"b", 2);
  EXPECT_EQ(ReadAll(FileName()),
            "main|5200|backup|5201|20140310110000\r\nother|1|b|2|20140310110000\r\n");
}

TEST_F(BackupServerFile, EmptySettingAndFieldsThatWouldCorruptTheFile) {
  ASSERT_TRUE(WriteAll(FileName(), "main|5200|backup|5201|20130101000000\r\n"));
  const std::string before = ReadAll(FileName());
  TJIXSystemParameters no_name = f_System;
  no_name.BackupServersFileName.clear();
  // Caught by hand because the exact message matters, which EXPECT_THROW does not check. With the
  // same empty setting a lookup just returns false.
  try {
    SaveBackupServer(no_name, u"main", 1, u"b", 2);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "no file name");
  }
  UnicodeString backup;
  int32_t port = 0;
  EXPECT_FALSE(FindBackupServer(no_name, u"main", 5200, backup, port));
  // '|' separates fields and CR or LF ends a line, so an address holding one of them would read
  // back as different fields or lines. Both addresses are tried, since either could carry it.
  for (const char16_t* bad : {u"a|b", u"a\rb", u"a\nb"}) {
    EXPECT_THROW(Save(u"main", 5200, bad, 5201), EBackupServerFileError);
    EXPECT_THROW(Save(bad, 5200, u"b", 5201), EBackupServerFileError);
  }
  EXPECT_EQ(ReadAll(FileName()), before);
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
  EXPECT_EQ(ListDir(f_Write.Path()), std::vector<std::string>{"backupserver1.dat"});
}

// labels(BackupServerFile.WriteFailsCleanlyOnAReadOnlyWriteDirectory): isolation
TEST_F(BackupServerFile, WriteFailsCleanlyOnAReadOnlyWriteDirectory) {
  ASSERT_TRUE(WriteAll(FileName(), "main|5200|backup|5201|20130101000000\r\n"));
  const std::string before = ReadAll(FileName());
  // The lambda turns the outcome into text, with the exception's class name in front, so the type
  // and the message can be checked after the call has returned.
  const std::string message = RunWithReadOnlyDir(f_Write.Path(), [&]() -> std::string {
    try {
      Save(u"main", 5200, u"new.backup", 5202);
    } catch (const Exception& e) {
      return std::string(e.ClassName()) + ": " + e.what();
    }
    return "<no exception>";
  });
  // A failed mount says nothing about the save, so it is ruled out before the message is examined.
  ASSERT_EQ(message.find("<mount failed"), std::string::npos) << message;
  // rfind with position 0 can match just at the start, so this is a test for the prefix.
  EXPECT_EQ(message.rfind("EStateFileRewriteError: error of rewriting file \"" + FileName() + "\": ",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("Read-only file system"), std::string::npos) << message;
  EXPECT_EQ(ReadAll(FileName()), before);
  EXPECT_EQ(ListDir(f_Write.Path()), std::vector<std::string>{"backupserver1.dat"});
  EXPECT_TRUE(ListDir(f_Temp.Path()).empty());
}

TEST(BackupServerLine, NonAsciiAddressesRoundTripInTheSystemCharset) {
  TTempDir dir;
  const std::string name = dir / "list.dat";
  const TBackupServerArray list = {{u"m\u00fcnchen.example", 1, u"\u00e9t\u00e9", 65535, "20140307120000"}};
  WriteBackupServerFile(name, list);
  // The expected bytes come from the converter because they depend on the system charset. The
  // ports 1 and 65535 are the two ends of the accepted range.
  EXPECT_EQ(ReadAll(name), UnicodeToSysCharset(list[0].MainAddress) + "|1|" +
                               UnicodeToSysCharset(list[0].BackupAddress) +
                               "|65535|20140307120000\r\n");
  TBackupServerArray back;
  ReadBackupServerFile(name, back);
  EXPECT_EQ(back, list);
}
