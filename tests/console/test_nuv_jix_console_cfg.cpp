// labels: unit
// Start-up steps on the settings: the required-setting checks (with the
// login texts that the login line could not carry), the write test
// of a file's place, and the older backup file's migration into the
// backup-server list, also when a crash came between its two steps.
#include "console/nuv_jix_console_cfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_cli_backup_file.h"
#include "support/jix_state_files_support.h"

using namespace jix_test;

namespace {

// Runs the settings checks and the backup-server lookup on settings built in memory and on files
// in temporary directories, then compares exact texts, results and what is left on disk. Valid
// settings are the starting point, and each case changes just what it is about, so a message can
// only come from that change. The migration tests share a fixture whose write directory holds both
// the old one-entry file and the newer list. There the old file is first read on its own; after
// that, one lookup call has to read it, save its entry to the list and only then delete it.
std::string U8(const UnicodeString& s) { return UnicodeToUtf8(s); }

// Settings that pass CheckRequiredSettings with an empty text. Cases rely on the gaps left here,
// so filling in another field can silently take the ground from a case that expects it to be
// missing.
TJIXSetupData ValidSetup() {
  TJIXSetupData s;
  s.Server.ServerAddress = u"jix.example";
  s.Server.ServerPort = 5200;
  s.Manager.DynamicPasswordMode = TJIXDynPassMode::NO;
  // With mode NO the manager's address and port are not required, so 0 is accepted. The "manager
  // without port" case needs this 0: it fills in only the address, and the port is then the one
  // thing missing.
  s.Manager.ManagerPort = 0;
  return s;
}

// The check returns one text, for the first gap it meets, or an empty text when there is none. The
// comparison is exact, so both the wording and the order of the checks are fixed here.
TEST(ConsoleRequiredSettings, FirstMissingSettingIsNamed) {
  struct TCase {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing. A case that
    // needed a capture would not convert to it and would need std::function, as in the next test.
    void (*change)(TJIXSetupData&);
    const char* text;
  };
  const TCase cases[] = {
      {"complete", [](TJIXSetupData&) {}, ""},
      {"no server address", [](TJIXSetupData& s) { s.Server.ServerAddress.clear(); },
       "JIX server address is not defined"},
      {"no server port", [](TJIXSetupData& s) { s.Server.ServerPort = -1; },
       "JIX server port is not defined"},
      {"address before port",
       [](TJIXSetupData& s) {
         // Both address and port are missing here, which fixes the order: the address is reported
         // and the port is not mentioned.
         s.Server.ServerAddress.clear();
         s.Server.ServerPort = 0;
       },
       "JIX server address is not defined"},
      {"manager unused", [](TJIXSetupData& s) { s.Manager.ManagerPort = 0; }, ""},
      {"manager without address",
       [](TJIXSetupData& s) { s.Manager.DynamicPasswordMode = TJIXDynPassMode::SOFT; },
       "JIX system manager address is not defined"},
      {"manager without port",
       [](TJIXSetupData& s) {
         // SOFT in the case above and YES here both make the manager required, so the two cases
         // together cover both modes as well as both fields.
         s.Manager.DynamicPasswordMode = TJIXDynPassMode::YES;
         s.Manager.ManagerAddress = u"m.example";
       },
       "JIX system manager port is not defined"},
      {"HTTP proxy without address",
       [](TJIXSetupData& s) { s.Internet.ProxyType = TJIXProxyType::HTTP; },
       "Proxy server address is not defined"},
      {"HTTP proxy without port",
       [](TJIXSetupData& s) {
         s.Internet.ProxyType = TJIXProxyType::HTTP;
         // Only the address is given, so the port that TJIXSetupData starts with has to count as
         // undefined. SOCKS5 below passes with neither, because this check asks for them with
         // HTTP.
         s.Internet.ProxyAddress = u"127.0.0.1";
       },
       "Proxy server port is not defined"},
      {"SOCKS5 needs nothing here",
       [](TJIXSetupData& s) { s.Internet.ProxyType = TJIXProxyType::SOCKS5; }, ""},
      {"forced backup without address",
       [](TJIXSetupData& s) { s.Server.BackupServerMode = TJIXBackupServerMode::FORCED; },
       "Forced backup server address is not defined"},
      {"forced backup without port",
       [](TJIXSetupData& s) {
         // Forced mode is what makes the forced address and port required. As with the proxy, the
         // address is filled in and the port left at its starting value.
         s.Server.BackupServerMode = TJIXBackupServerMode::FORCED;
         s.Server.ForcedBackupServerAddress = u"b.example";
       },
       "Forced backup server port is not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so one case's change cannot carry over and hide or cause the
    // message of the next.
    TJIXSetupData s = ValidSetup();
    c.change(s);
    EXPECT_EQ(U8(CheckRequiredSettings(s)), c.text);
  }
}

// A login text holding CR, LF or "</" would end the login line or its tagged
// field early, and every login would be refused for ever: the check names
// the key at once, and never shows the value (the password, say).
TEST(ConsoleRequiredSettings, LoginTextsTheLoginLineCannotCarryAreNamed) {
  using TSet = std::function<void(TJIXSetupData&, const UnicodeString&)>;
  // Turns a pointer to a TJIXAccount text member into a setter for that member. The returned
  // lambda captures the pointer, which is why TSet is a std::function.
  const auto auth = [](UnicodeString TJIXAccount::*field) {
    return [field](TJIXSetupData& s, const UnicodeString& v) { s.Auth.*field = v; };
  };
  // The first part of each pair is the key exactly as the message prints it, since the expected
  // text below is built from it. A renamed key has to change here too.
  const std::pair<const char*, TSet> keys[] = {
      {"[Auth] EMailAddress", auth(&TJIXAccount::EMailAddress)},
      {"[Auth] Password", auth(&TJIXAccount::Password)},
      {"[Auth] DynamicPassword", auth(&TJIXAccount::DynamicPassword)},
      {"[Auth] Callsign", auth(&TJIXAccount::Callsign)},
      {"[Auth] OperatorName", auth(&TJIXAccount::OperatorName)},
      {"[Auth] BandChannel", auth(&TJIXAccount::BandChannel)},
      {"[Auth] Description", auth(&TJIXAccount::Description)},
      {"[Auth] Country", auth(&TJIXAccount::Country)},
      {"[Auth] City", auth(&TJIXAccount::City)},
      {"[Auth] CityPart", auth(&TJIXAccount::CityPart)},
      {"[Server] Network", [](TJIXSetupData& s, const UnicodeString& v) { s.Server.Network = v; }},
      {"[Server] ForcedBackupServerNetwork",
       [](TJIXSetupData& s, const UnicodeString& v) {
         // The network is looked at only in forced mode, and a missing forced address or port
         // would be reported in its place. All three are therefore set before the value under
         // test.
         s.Server.BackupServerMode = TJIXBackupServerMode::FORCED;
         s.Server.ForcedBackupServerAddress = u"b.example";
         s.Server.ForcedBackupServerPort = 5201;
         s.Server.ForcedBackupServerNetwork = v;
       }},
      {"[Radio] DtmfCommands (the network of command 456)",
       [](TJIXSetupData& s, const UnicodeString& v) {
         // The harmless command 123 stands first, so the check has to go through the whole list
         // and name the command that holds the bad text, here 456. The tested values contain
         // neither ";" nor ":", so they do not disturb the splitting.
         s.Radio.DtmfCommands = u"123:RESET;456:NETWORK:" + v;
       }},
      {"[Radio] DtmfCommands (the network of command 9)",
       [](TJIXSetupData& s, const UnicodeString& v) {
         // A second command form that carries a network: after CONNECT come the address, the port
         // and then the network as the last part.
         s.Radio.DtmfCommands = u"9:CONNECT:b.example:5201:" + v;
       }},
  };
  // CR LF together, LF alone, CR alone and a closing tag: each one by itself has to be enough for
  // a refusal.
  const UnicodeString bad[] = {u"Se\r\ncret", u"Sec\nret", u"Se\rcret", u"Sec</PW>ret"};
  for (const auto& [key, set] : keys) {
    for (const UnicodeString& value : bad) {
      SCOPED_TRACE(std::string(key) + " = " + U8(value));
      TJIXSetupData s = ValidSetup();
      set(s, value);
      const std::string text = U8(CheckRequiredSettings(s));
      EXPECT_EQ(text, "Login setting " + std::string(key) +
                          " holds CR, LF or \"</\", which the login line cannot carry");
      EXPECT_EQ(text.find("Sec"), std::string::npos);
    }
    // "<" and "/" apart, and a tag that opens, are no end of a field.
    for (const UnicodeString& value : {UnicodeString(u"a<b/c"), UnicodeString(u"<3 / 5>"),
                                       UnicodeString(u"x/<y"), UnicodeString(u"<")}) {
      SCOPED_TRACE(std::string(key) + " = " + U8(value));
      // New settings again, so the empty text below speaks for this value alone and not for a bad
      // one set earlier.
      TJIXSetupData s = ValidSetup();
      set(s, value);
      EXPECT_EQ(U8(CheckRequiredSettings(s)), "");
    }
  }
  // The settings that are not sent are not looked at: the forced backup
  // server's network without the forced mode.
  TJIXSetupData s = ValidSetup();
  // The text is bad, yet the check passes: ValidSetup leaves the forced mode off, so this network
  // is not part of the login.
  s.Server.ForcedBackupServerNetwork = u"a</b";
  EXPECT_EQ(U8(CheckRequiredSettings(s)), "");
  // A missing server is told first.
  s.Auth.Password = u"a</b";
  // s still holds the bad password from the line above, so two faults compete and the missing
  // address has to win.
  s.Server.ServerAddress.clear();
  EXPECT_EQ(U8(CheckRequiredSettings(s)), "JIX server address is not defined");
}

// labels(ConsoleWriteTest.LeavesNothingAndNamesTheFileOnFailure): isolation
TEST(ConsoleWriteTest, LeavesNothingAndNamesTheFileOnFailure) {
  // The directory starts empty, so whatever the listing shows after the call was left by the write
  // test.
  TTempDir dir;
  const std::string name = dir / "jixclient.log";
  CheckFileWritable(name);
  EXPECT_TRUE(ListDir(dir.Path()).empty());
  // A link planted where the old fixed probe name was is never followed.
  ASSERT_EQ(symlink((dir / "target").c_str(), (name + ".$tmp$").c_str()), 0);
  // The link dangles, so opening it for creation would make "target" appear. The call also has to
  // succeed with the link in the way, as an exception here would fail the test.
  CheckFileWritable(name);
  EXPECT_FALSE(FileExists(dir / "target"));

  try {
    // The parent directory does not exist, so nothing can be created. The message has to carry the
    // full name the caller passed, so that a user can find the setting behind it.
    CheckFileWritable(dir / "missing/jixclient.log");
    FAIL() << "no error";
  } catch (const EFileException& e) {
    EXPECT_NE(U8(e.Message()).find(dir / "missing/jixclient.log"), std::string::npos)
        << U8(e.Message());
  }
  // The closure turns both outcomes into a string. If nothing is thrown, "no error" comes back,
  // which does not contain the path, and the search below fails.
  const std::string text = RunWithReadOnlyDir(dir.Path(), [&] {
    try {
      CheckFileWritable(dir / "x.pid");
      return std::string("no error");
    } catch (const EFileException& e) {
      return U8(e.Message());
    }
  });
  EXPECT_NE(text.find(dir / "x.pid"), std::string::npos) << text;
}

// Each test gets its own program, write and temp directories. Both backup files belong in the
// write directory, and their names differ by a single "s", so tests go through Legacy() and List()
// instead of spelling them out.
class LegacyBackupFile : public ::testing::Test {
 protected:
  void SetUp() override {
    f_Setup = ValidSetup();
    f_Setup.System.ExeDir = AnsiToUnicodeRaw(f_Exe.Path());
    f_Setup.System.WriteDir = AnsiToUnicodeRaw(f_Write.Path());
    f_Setup.System.BackupServersFileName = u"backupservers.dat";
  }
  std::string Legacy() const { return f_Write / "backupserver.dat"; }
  std::string List() const { return f_Write / "backupservers.dat"; }

  TTempDir f_Temp;
  TTempDir f_Exe;
  TTempDir f_Write;
  // Built from f_Temp.Path(), so f_Temp must stay declared above it: members are constructed in
  // declaration order and destroyed in reverse.
  TScopedTemp f_Env{f_Temp.Path()};
  TJIXSetupData f_Setup;
};

// The old file has three lines: main server with port, backup address, backup port. It counts only
// if the first line matches the configured server, as an entry for another server would send the
// client to the wrong backup.
TEST_F(LegacyBackupFile, ReadsOnlyAnEntryOfTheConfiguredMainServer) {
  struct TCase {
    const char* what;
    const char16_t* main;
    std::string content;
    bool found;
    const char* address;
    int32_t port;
  };
  // The configured address is joined with port 5200 for the comparison: "jix.example" gives
  // "jix.example:5200", and "::1" gives "[::1]:5200". Blanks around a line are dropped, case is
  // not ignored, and the backup port has to lie in 1..65535, so 0 and 65536 are the nearest
  // refused values. An empty backup address is still a found entry.
  const TCase cases[] = {
      {"three lines", u"jix.example", "jix.example:5200\nbackup.example\n5201\n", true,
       "backup.example", 5201},
      {"blanks around and CR LF", u"jix.example", "  jix.example:5200 \r\n\tb.example \r\n 5201\r\n",
       true, "b.example", 5201},
      {"empty backup address", u"jix.example", "jix.example:5200\n\n5201\n", true, "", 5201},
      {"IPv6 main server in brackets", u"::1", "[::1]:5200\nbackup.example\n5201\n", true,
       "backup.example", 5201},
      {"another main server", u"jix.example", "other.example:5200\nb\n5201\n", false, "", 0},
      {"case counts", u"jix.example", "JIX.example:5200\nb\n5201\n", false, "", 0},
      {"two lines", u"jix.example", "jix.example:5200\nb\n", false, "", 0},
      {"port 0", u"jix.example", "jix.example:5200\nb\n0\n", false, "", 0},
      {"port 65536", u"jix.example", "jix.example:5200\nb\n65536\n", false, "", 0},
      {"port not a number", u"jix.example", "jix.example:5200\nb\n52x\n", false, "", 0},
      {"empty first line", u"", "\nb\n5201\n", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the address varies; the port stays 5200 from ValidSetup, which is why the matching
    // first lines end in ":5200".
    f_Setup.Server.ServerAddress = c.main;
    ASSERT_TRUE(WriteAll(Legacy(), c.content));
    UnicodeString address;
    int32_t port = 0;
    EXPECT_EQ(ReadLegacyBackupFile(f_Setup, JIX_LEGACY_BACKUP_FILE_NAME, address, port), c.found);
    if (c.found) {
      EXPECT_EQ(U8(address), c.address);
      EXPECT_EQ(port, c.port);
    }
  }
  // A missing file, and below it an empty file name, are ordinary cases: the result is false and
  // nothing is thrown.
  unlink(Legacy().c_str());
  UnicodeString address;
  int32_t port = 0;
  EXPECT_FALSE(ReadLegacyBackupFile(f_Setup, JIX_LEGACY_BACKUP_FILE_NAME, address, port));
  EXPECT_FALSE(ReadLegacyBackupFile(f_Setup, u"", address, port));
}

TEST_F(LegacyBackupFile, MigratesIntoTheListAndIsRemoved) {
  ASSERT_TRUE(WriteAll(Legacy(), "jix.example:5200\nbackup.example\n5201\n"));
  UnicodeString address;
  int32_t port = 0;
  // This one call does the whole migration: the list is not there yet, so the entry comes from the
  // old file, is saved to the list, and the old file is removed.
  ASSERT_TRUE(LookupBackupServer(f_Setup, address, port));
  EXPECT_EQ(U8(address), "backup.example");
  EXPECT_EQ(port, 5201);
  EXPECT_FALSE(FileExists(Legacy()));
  // The list now holds it, and the next start finds it there.
  TBackupServerArray list;
  ReadBackupServerFile(List(), list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(U8(list[0].BackupAddress), "backup.example");
  // Cleared so that the second lookup has to fill them again. With the old file gone, the list is
  // the only source left.
  address.clear();
  port = 0;
  ASSERT_TRUE(LookupBackupServer(f_Setup, address, port));
  EXPECT_EQ(port, 5201);
}

TEST_F(LegacyBackupFile, ACrashBetweenSavingAndRemovingLosesNothing) {
  // State after a crash right after the save: both files hold the entry.
  ASSERT_TRUE(WriteAll(Legacy(), "jix.example:5200\nbackup.example\n5201\n"));
  // Writes the same entry as the old file holds, for the same main server, which is the state
  // between the two steps. The next lookup has to finish the removal without adding a second
  // entry.
  SaveBackupServer(f_Setup.System, u"jix.example", 5200, u"backup.example", 5201);
  UnicodeString address;
  int32_t port = 0;
  ASSERT_TRUE(LookupBackupServer(f_Setup, address, port));
  EXPECT_EQ(U8(address), "backup.example");
  EXPECT_EQ(port, 5201);
  EXPECT_FALSE(FileExists(Legacy()));
  TBackupServerArray list;
  ReadBackupServerFile(List(), list);
  EXPECT_EQ(list.size(), 1u);

  // A crash before the save: the old file alone still holds it.
  ASSERT_TRUE(WriteAll(Legacy(), "jix.example:5200\nbackup.example\n5201\n"));
  // With the list deleted, a true result can only come from the old file, so the interrupted
  // migration starts again from the beginning.
  unlink(List().c_str());
  ASSERT_TRUE(LookupBackupServer(f_Setup, address, port));
  EXPECT_EQ(port, 5201);
}

TEST_F(LegacyBackupFile, AFailedSaveKeepsTheOldFile) {
  ASSERT_TRUE(WriteAll(Legacy(), "jix.example:5200\nbackup.example\n5201\n"));
  f_Setup.System.BackupServersFileName.clear();  // the list cannot be written
  UnicodeString address;
  int32_t port = 0;
  // The error reaches the caller, and the old file survives because it is removed only after a
  // successful save. The other order would lose the entry here.
  EXPECT_ANY_THROW(LookupBackupServer(f_Setup, address, port));
  EXPECT_TRUE(FileExists(Legacy()));
}

// Neither file exists, as on a first start: the lookup answers false and does not throw.
TEST_F(LegacyBackupFile, NothingStoredAnywhere) {
  UnicodeString address = u"untouched";
  int32_t port = 7;
  EXPECT_FALSE(LookupBackupServer(f_Setup, address, port));
}

}  // namespace
