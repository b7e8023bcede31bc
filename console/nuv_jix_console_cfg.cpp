/*
 * Loads the console's configuration, checks it before use and finds the backup server remembered
 * for the configured main server. The settings check returns its first problem as text, an empty
 * string meaning that it found none, while the file probe reports through the RaiseFile...
 * helpers. The backup lookup asks the current store first and falls back to an older three-line
 * file, whose entry it moves into that store. No state is kept between calls: everything comes
 * from the setup passed in and from the disk.
 */
#include "console/nuv_jix_console_cfg.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "link/nuv_sock.h"
#include "settings/nuv_jix_cfg_read.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_cli_backup_file.h"
#include "settings/nuv_jix_cli_dtmf.h"

const char16_t* const JIX_LEGACY_BACKUP_FILE_NAME = u"backupserver.dat";

void LoadConfig(const AnsiString& fileName, TJIXSetupData& setup, const UnicodeString& currentDir,
                const UnicodeString& exeDir) {
  LoadConfigFile(fileName, setup, currentDir, exeDir);
}

namespace {

// The login line carries its texts between tags ("<PW>...</PW>") on one
// line: CR or LF would end the line, "</" the field, early.
bool BreaksLoginLine(const UnicodeString& value) noexcept {
  // A '<' counts only with '/' right after it: "a</b" is refused at index 1, while "a<b" and a
  // closing '<' pass. The size test keeps the look-ahead inside the text.
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (c == u'\r' || c == u'\n') return true;
    if (c == u'<' && i + 1 < value.size() && value[i + 1] == u'/') return true;
  }
  return false;
}

UnicodeString LoginSettingError(const UnicodeString& key) {
  return u"Login setting " + key + u" holds CR, LF or \"</\", which the login line cannot carry";
}

// The first setting a login line would carry that it cannot, named; the
// value itself is never part of the text.
UnicodeString CheckLoginSettings(const TJIXSetupData& setup) {
  const TJIXAccount& a = setup.Auth;
  // Pointers into setup, so nothing is copied; the order here decides which setting is named when
  // several are bad.
  const std::pair<const char16_t*, const UnicodeString*> texts[] = {
      {u"[Auth] EMailAddress", &a.EMailAddress},
      {u"[Auth] Password", &a.Password},
      {u"[Auth] DynamicPassword", &a.DynamicPassword},
      {u"[Auth] Callsign", &a.Callsign},
      {u"[Auth] OperatorName", &a.OperatorName},
      {u"[Auth] BandChannel", &a.BandChannel},
      {u"[Auth] Description", &a.Description},
      {u"[Auth] Country", &a.Country},
      {u"[Auth] City", &a.City},
      {u"[Auth] CityPart", &a.CityPart},
      {u"[Server] Network", &setup.Server.Network},
  };
  for (const auto& [key, value] : texts)
    if (BreaksLoginLine(*value)) return LoginSettingError(key);
  // Checked only in FORCED mode, so a bad network text left over in another mode does not stop the
  // program.
  if (setup.Server.BackupServerMode == TJIXBackupServerMode::FORCED &&
      BreaksLoginLine(setup.Server.ForcedBackupServerNetwork))
    return LoginSettingError(u"[Server] ForcedBackupServerNetwork");
  // The networks that DTMF commands log in to.
  TJIXCLIDtmfCommands commands;
  // Parsed first, so that the check sees each command's network by itself and the message can name
  // the command's code.
  BuildDtmfCommands(setup.Radio.DtmfCommands, commands);
  for (const TJIXCLIDtmfCommand& command : commands) {
    if (BreaksLoginLine(command.Network))
      return LoginSettingError(u"[Radio] DtmfCommands (the network of command " +
                               SysCharsetToUnicode(command.Code) + u")");
  }
  return {};
}

}  // namespace

UnicodeString CheckRequiredSettings(const TJIXSetupData& setup) {
  if (setup.Server.ServerAddress.empty()) return u"JIX server address is not defined";
  if (setup.Server.ServerPort < 1) return u"JIX server port is not defined";
  // Manager, proxy and forced backup settings are required only while the mode that uses them is
  // on.
  if (setup.Manager.DynamicPasswordMode != TJIXDynPassMode::NO) {
    if (setup.Manager.ManagerAddress.empty()) return u"JIX system manager address is not defined";
    if (setup.Manager.ManagerPort < 1) return u"JIX system manager port is not defined";
  }
  if (setup.Internet.ProxyType == TJIXProxyType::HTTP) {
    if (setup.Internet.ProxyAddress.empty()) return u"Proxy server address is not defined";
    if (setup.Internet.ProxyPort < 1) return u"Proxy server port is not defined";
  }
  if (setup.Server.BackupServerMode == TJIXBackupServerMode::FORCED) {
    if (setup.Server.ForcedBackupServerAddress.empty())
      return u"Forced backup server address is not defined";
    if (setup.Server.ForcedBackupServerPort < 1) return u"Forced backup server port is not defined";
  }
  return CheckLoginSettings(setup);
}

// Probes the directory with a uniquely named file beside the target, so an existing fileName is
// neither opened nor changed. "/a.log" gives directory "/", "logs/a.log" gives "logs", and a name
// without a slash gives ".".
void CheckFileWritable(const AnsiString& fileName) {
  const size_t slash = fileName.rfind('/');
  AnsiString dir = ".";
  AnsiString base = fileName;
  if (slash != AnsiString::npos) {
    dir = slash == 0 ? AnsiString("/") : fileName.substr(0, slash);
    base = fileName.substr(slash + 1);
  }
  TNuvFile file;
  // An empty name is reported as ENOENT without touching the disk.
  int code = fileName.empty() ? ENOENT : TryCreateUniqueFile(file, dir, base + ".");
  if (code != 0) RaiseFileCreateError(code, fileName);
  const AnsiString probeName = file.Name();
  code = TryWriteFileBlock(file, "1\n", 2);
  const int closeCode = TryCloseFile(file);
  // The first error wins; a close error counts too, since a failed write may show only there.
  // Raising waits until the probe's deletion has been tried.
  if (code == 0) code = closeCode;
  (void)TryDeleteFile(probeName);
  if (code != 0) RaiseFileWriteError(code, fileName);
}

// Expects the main server, the backup address and the backup port on three lines; later lines are
// ignored. The outputs are written only once all checks have passed.
bool ReadLegacyBackupFile(const TJIXSetupData& setup, const UnicodeString& fileName,
                          UnicodeString& address, int32_t& port) {
  if (fileName.empty()) return false;
  const AnsiString path = FileNameInWriteDir(fileName, setup.System);
  if (!FileExists(path)) return false;
  TNuvTextFile file;
  OpenTextForRead(file, path);
  AnsiString lines[3];
  int count = 0;
  try {
    while (count < 3 && ReadTextLine(file, lines[count])) ++count;
  } catch (...) {
    (void)TryCloseText(file);
    // Read errors still reach the caller, but only after the file is closed.
    throw;
  }
  (void)TryCloseText(file);
  if (count < 3) return false;
  const AnsiString mainText = TrimA(lines[0]);
  if (mainText.empty()) return false;
  const AnsiString expected = UnicodeToSysCharset(
      HostPortText(setup.Server.ServerAddress, setup.Server.ServerPort));
  // The entry counts only for the main server it was saved for; after a change of address or port
  // it is ignored.
  if (mainText != expected) return false;
  int32_t backupPort = 0;
  if (!AnsiStrToPort(TrimA(lines[2]), backupPort)) return false;
  address = SysCharsetToUnicode(TrimA(lines[1]));
  port = backupPort;
  return true;
}

void DeleteLegacyBackupFile(const TJIXSetupData& setup, const UnicodeString& fileName) {
  // Best effort: a file that stays behind is tried again at a later lookup.
  try {
    (void)TryDeleteFile(FileNameInWriteDir(fileName, setup.System));
  } catch (const Exception&) {
  }
}

bool LookupBackupServer(const TJIXSetupData& setup, UnicodeString& address, int32_t& port) {
  const UnicodeString& mainAddress = setup.Server.ServerAddress;
  const int32_t mainPort = setup.Server.ServerPort;
  if (FindBackupServer(setup.System, mainAddress, mainPort, address, port)) {
    // A file that a crash left behind after its entry was saved.
    UnicodeString oldAddress;
    int32_t oldPort = 0;
    // Removed only if it names the same backup server as the store; a differing file is left
    // alone, and the store's answer stands.
    if (ReadLegacyBackupFile(setup, JIX_LEGACY_BACKUP_FILE_NAME, oldAddress, oldPort) &&
        SameTextU(oldAddress, address) && oldPort == port) {
      DeleteLegacyBackupFile(setup, JIX_LEGACY_BACKUP_FILE_NAME);
    }
    return true;
  }
  if (!ReadLegacyBackupFile(setup, JIX_LEGACY_BACKUP_FILE_NAME, address, port)) return false;
  // Saved first, removed after: the entry lives in one of the two files at
  // every moment.
  SaveBackupServer(setup.System, mainAddress, mainPort, address, port);
  // Not reached if saving raises, so the old file then remains for the next attempt.
  DeleteLegacyBackupFile(setup, JIX_LEGACY_BACKUP_FILE_NAME);
  return true;
}
