// The readers of [System], [Sounds], [Hours], [Informer] and [Recorder], and
// the loader of whole configuration files.
#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "foundation/nuv_hex.h"
#include "foundation/nuv_inifile_utf8.h"
#include "radio/nuv_sysfs_gpio.h"
#include "settings/nuv_jix_cfg_read.h"

using nuv_cfg_detail::Defaults;
using nuv_cfg_detail::TSectionReader;

// ---------------------------------------------------------------------------
// [System]

char16_t ParseClientListDelimiter(const UnicodeString& value) {
  const char16_t deflt = Defaults().System.LogClientListDelimiter;
  const UnicodeString v = TrimU(value);
  if (v.empty()) return deflt;
  // The upper-case copy serves to recognise the prefix in either case; the digits themselves are
  // taken from v.
  const UnicodeString upper = UpperCaseU(v);
  bool read = false;
  // Being 64 bits wide, this holds a full unsigned 32-bit hex value as well as a negative decimal,
  // so the range check below sees the number unchanged.
  int64_t code = -1;
  // The two hex prefixes must be tested before the bare backslash, which would otherwise claim
  // them and fail on the letters. For example, \x2C skips two characters, parses 2C as 44 and
  // yields a comma.
  if (upper.compare(0, 3, u"\\UX") == 0) {
    uint32_t h = 0;
    read = TryHexToUInt32(v.substr(3), h);
    code = h;
  } else if (upper.compare(0, 2, u"\\X") == 0) {
    uint32_t h = 0;
    read = TryHexToUInt32(v.substr(2), h);
    code = h;
  } else if (v[0] == u'\\') {
    // The rest is decimal, so \9 yields a tab, while \t is not a number and ends in the default.
    int32_t d = 0;
    read = TryStrToIntU(v.substr(1), d);
    code = d;
  } else {
    // Just the first code unit counts: ";abc" gives a semicolon. Because the value was trimmed, a
    // blank delimiter has to be written as a code, such as \32 or \x20.
    return v[0];
  }
  // Both ends of the range are accepted, so \0 yields a NUL character, while \65536 falls back to
  // the default.
  if (!read || code < 0 || code > 65535) return deflt;
  return static_cast<char16_t>(code);
}

// Apart from filling the record, this has an effect outside it: the GPIO scheme is selected on the
// way.
void ReadSystemSection(const TIniFileUTF8& ini, TJIXSystemParameters& system,
                       const UnicodeString& currentDir, const UnicodeString& exeDir,
                       const UnicodeString& configDir) {
  // The three directories come from the caller and have no key in the section.
  system.CurrentDir = currentDir;
  system.ExeDir = exeDir;
  system.ConfigDir = configDir;

  const TSectionReader r(ini, u"System");
  const TJIXSystemParameters& d = Defaults().System;
  // Upper-casing is applied to the result of the read, so a default name is folded in the same way
  // as a configured one.
  system.CharsetName = UpperCaseU(r.Text(u"CharsetName", d.CharsetName));
  system.WriteDir = r.Text(u"WriteDir", d.WriteDir);
  system.TempDir = r.Text(u"TempDir", d.TempDir);
  system.LogFile = r.Text(u"LogFile", d.LogFile);
  system.PidFile = r.Text(u"PidFile", d.PidFile);
  system.LogKeepalive = r.Bool(u"LogKeepalive", d.LogKeepalive);
  system.LogSilentBlocks = r.Bool(u"LogSilentBlocks", d.LogSilentBlocks);
  system.LogGotEmptyBuffer = r.Bool(u"LogGotEmptyBuffer", d.LogGotEmptyBuffer);
  system.LogControlSound = r.Bool(u"LogControlSound", d.LogControlSound);
  system.LogExternalSound = r.Bool(u"LogExternalSound", d.LogExternalSound);
  // The default is stored first because the parser leaves its output alone when the text matches
  // nothing. That is why its result can be ignored.
  system.LogClientList = d.LogClientList;
  (void)ClientListShowModeFromText(
      r.Text(u"LogClientList", ClientListShowModeName(d.LogClientList)), system.LogClientList);
  // Missing, like empty, gives the default.
  system.LogClientListDelimiter = ParseClientListDelimiter(r.Text(u"LogClientListDelimiter"));
  system.LogCarrier = r.Bool(u"LogCarrier", d.LogCarrier);
  system.LogSkippedAudio = r.Bool(u"LogSkippedAudio", d.LogSkippedAudio);
  system.LogRx = r.Bool(u"LogRx", d.LogRx);
  system.LogRxWaitsPlayStop = r.Bool(u"LogRxWaitsPlayStop", d.LogRxWaitsPlayStop);
  system.LogTx = r.Bool(u"LogTx", d.LogTx);
  system.LogTxDataEnded = r.Bool(u"LogTxDataEnded", d.LogTxDataEnded);
  system.LogTiming = r.Bool(u"LogTiming", d.LogTiming);
  system.LogBackupServerMode = r.Bool(u"LogBackupServerMode", d.LogBackupServerMode);
  system.LogCheckServer = r.Bool(u"LogCheckServer", d.LogCheckServer);
  system.LogRecorder = r.Bool(u"LogRecorder", d.LogRecorder);
  system.LogDtmfTones = r.Bool(u"LogDtmfTones", d.LogDtmfTones);
  system.LogDtmfCommands = r.Bool(u"LogDtmfCommands", d.LogDtmfCommands);
  system.LogAudioErrors = r.Bool(u"LogAudioErrors", d.LogAudioErrors);
  system.AudioFilesConvert = r.Bool(u"AudioFilesConvert", d.AudioFilesConvert);
  // Preset for the same reason as LogClientList: the result of the conversion is discarded, so the
  // field needs a value beforehand.
  system.GPIOScheme = d.GPIOScheme;
  (void)GPIO_SchemeFromText(r.Text(u"GPIOScheme", GPIO_SchemeName(d.GPIOScheme)),
                            system.GPIOScheme);
  // This must follow the parsing above, since it passes on the final value of the field.
  GPIO_SelectScheme(system.GPIOScheme);
  system.BackupServersFileName = r.Text(u"BackupServersFileName", d.BackupServersFileName);
  system.DynamicPasswordFileName = r.Text(u"DynamicPasswordFileName", d.DynamicPasswordFileName);
}

// ---------------------------------------------------------------------------
// [Sounds]

void ReadSoundsSection(const TIniFileUTF8& ini, TJIXSoundParameters& sounds) {
  const TSectionReader r(ini, u"Sounds");
  const TJIXSoundParameters& d = Defaults().Sounds;
  sounds.SoundsDir = r.Text(u"SoundsDir", d.SoundsDir);
  // Each table row pairs two key names with two member pointers. The same pointers pick the field
  // in the target and in the defaults, so a new sound of this shape needs a row in the table and
  // no code here.
  for (const SoundCfgRec& row : JIXSoundCfgTable) {
    sounds.*row.File = r.Text(row.FileKey, d.*row.File);
    sounds.*row.Enable = r.Bool(row.EnableKey, d.*row.Enable);
  }
  // This must run after the loop, because it depends on the courtesy sound and both switches
  // having been read. The empty-network sound borrows the normal courtesy file when it has none of
  // its own; with either switch off it stays empty.
  if (sounds.SoundCourtesyEmptyNet.empty() && sounds.EnableCourtesy &&
      sounds.EnableCourtesyEmptyNet) {
    sounds.SoundCourtesyEmptyNet = sounds.SoundCourtesy;
  }
  sounds.ConnectSoundCfgEnabled = r.Bool(u"ConnectSoundCfgEnabled", d.ConnectSoundCfgEnabled);
  // An empty value gives the default too.
  sounds.ConnectSoundCfgFileName = r.Text(u"ConnectSoundCfgFileName");
  if (sounds.ConnectSoundCfgFileName.empty()) {
    sounds.ConnectSoundCfgFileName = d.ConnectSoundCfgFileName;
  }
  sounds.ConnectSoundSupremacy = r.Bool(u"ConnectSoundSupremacy", d.ConnectSoundSupremacy);
  sounds.ConnectSoundExtEnabled = r.Bool(u"ConnectSoundExtEnabled", d.ConnectSoundExtEnabled);
  sounds.ConnectSoundExtScript = r.Text(u"ConnectSoundExtScript", d.ConnectSoundExtScript);
  sounds.ConnectSoundExtDir = r.Text(u"ConnectSoundExtDir", d.ConnectSoundExtDir);
}

// ---------------------------------------------------------------------------
// [Hours]

void ReadHoursSection(const TIniFileUTF8& ini, TJIXHoursParameters& hours) {
  const TSectionReader r(ini, u"Hours");
  const TJIXHoursParameters& d = Defaults().Hours;
  hours.Dir = r.Text(u"Dir", d.Dir);
  hours.Enabled = r.Bool(u"Enabled", d.Enabled);
  hours.Correction = r.Int(u"Correction", d.Correction);
  // The interval is stored as text here, unlike the numeric one of the informer, and is not
  // checked at this point.
  hours.Interval = r.Text(u"Interval", d.Interval);
  // The default (-1) when missing; -2 when present but empty or not a
  // number. Both mean not set.
  hours.GuardTime = r.Has(u"GuardTime") ? r.Int(u"GuardTime", -2) : d.GuardTime;
  hours.Debug = r.Bool(u"Debug", d.Debug);
  hours.ExtEnabled = r.Bool(u"ExtEnabled", d.ExtEnabled);
  hours.ExtScript = r.Text(u"ExtScript", d.ExtScript);
  hours.ExtDir = r.Text(u"ExtDir", d.ExtDir);
  hours.ExtTempDir = r.Text(u"ExtTempDir", d.ExtTempDir);
  hours.ExtKeepEnabled = r.BoolOrInt(u"ExtKeepEnabled", d.ExtKeepEnabled);
  hours.ExtKeepTime = r.Int(u"ExtKeepTime", d.ExtKeepTime);
}

// ---------------------------------------------------------------------------
// [Informer]

void ReadInformerSection(const TIniFileUTF8& ini, TJIXInformerCfgParams& informer) {
  const TSectionReader r(ini, u"Informer");
  const TJIXInformerCfgParams& d = Defaults().Informer;
  informer.Enabled = r.BoolOrInt(u"Enabled", d.Enabled);
  // Stored as read: this function applies no limits to the interval or to the silence numbers
  // below.
  informer.Interval = r.Int(u"Interval", d.Interval);
  informer.Dir = r.Text(u"Dir", d.Dir);
  // Not set unless a row matches.
  informer.Mode = d.Mode;
  (void)InformerModeFromText(r.Text(u"Mode"), informer.Mode);
  informer.SilenceEnabled = r.BoolOrInt(u"SilenceEnabled", d.SilenceEnabled);
  informer.SilenceInterval = r.Int(u"SilenceInterval", d.SilenceInterval);
  informer.SilenceTime = r.Int(u"SilenceTime", d.SilenceTime);
  informer.ExtEnabled = r.BoolOrInt(u"ExtEnabled", d.ExtEnabled);
  informer.ExtScript = r.Text(u"ExtScript", d.ExtScript);
  informer.ExtDir = r.Text(u"ExtDir", d.ExtDir);
  informer.ExtTempDir = r.Text(u"ExtTempDir", d.ExtTempDir);
}

// ---------------------------------------------------------------------------
// [Recorder]

void ReadRecorderSection(const TIniFileUTF8& ini, TJIXWriterCfgParams& recorder) {
  const TSectionReader r(ini, u"Recorder");
  const TJIXWriterCfgParams& d = Defaults().Recorder;
  recorder.Enabled = r.Bool(u"Enabled", d.Enabled);
  recorder.Dir = r.Text(u"Dir", d.Dir);
  // A word of no row leaves the default.
  recorder.Direction = d.Direction;
  (void)RecDirFromText(r.Text(u"Direction", RecDirName(d.Direction)), recorder.Direction);
  // The default is turned into its name and parsed back as if it came from the file. This works
  // because each name in the name table is also a row of the alias table; the preset covers a word
  // that matches no row.
  recorder.FileNameFormat = d.FileNameFormat;
  (void)FileFormatFromText(r.Text(u"FileNameFormat", FileFormatName(d.FileNameFormat)),
                           recorder.FileNameFormat);
  // With this preset, "ym/d" selects YM_D, whereas "YYYY/MM" has no row and keeps the default.
  recorder.SubdirMode = d.SubdirMode;
  (void)SubdirModeFromText(r.Text(u"SubdirMode", WriterSubdirModeName(d.SubdirMode)),
                           recorder.SubdirMode);
  recorder.Script = r.Text(u"Script", d.Script);
}

// ---------------------------------------------------------------------------
// Whole files.

void ReadSetupSections(const TIniFileUTF8& ini, TJIXSetupData& setup,
                       const UnicodeString& currentDir, const UnicodeString& exeDir,
                       const UnicodeString& configDir) {
  ReadAuthSection(ini, setup.Auth, Defaults().Auth.ClientType);
  ReadAudioSection(ini, setup.Audio);
  ReadRadioSection(ini, setup.Radio);
  ReadInternetSection(ini, setup.Internet);
  // This reader and the next one fill the same Server record, so neither may overwrite what
  // belongs to the other.
  ReadServerWorkSection(ini, setup.Server);
  ReadServerConnSection(ini, setup.Server);
  ReadManagerSection(ini, setup.Manager);
  ReadMessageSection(ini, setup.Message);
  // The GPIO scheme is selected inside this call, which comes after the radio section has been
  // read.
  ReadSystemSection(ini, setup.System, currentDir, exeDir, configDir);
  ReadSoundsSection(ini, setup.Sounds);
  ReadHoursSection(ini, setup.Hours);
  ReadInformerSection(ini, setup.Informer);
  ReadRecorderSection(ini, setup.Recorder);
}

void LoadConfigFile(const AnsiString& fileName, TJIXSetupData& setup,
                    const UnicodeString& currentDir, const UnicodeString& exeDir) {
  // The check comes before anything is written, so a missing file raises the exception with the
  // caller's setup untouched.
  if (!FileExists(fileName)) {
    throw Exception(u"config file \"" + SysCharsetToUnicode(fileName) + u"\" not found");
  }
  const UnicodeString name = SysCharsetToUnicode(fileName);
  const size_t slash = name.rfind(u'/');
  // The file's own directory; a bare name lies in the current directory.
  UnicodeString configDir = currentDir;
  // "/etc/a.ini" has its last slash at 4 and gives "/etc". "/a.ini" has it at 0, where the
  // substring would be empty, so the root is named explicitly. "conf/a.ini" gives the relative
  // "conf", which is not joined to the current directory.
  if (slash == 0)
    configDir = u"/";
  else if (slash != UnicodeString::npos)
    configDir = name.substr(0, slash);
  const TIniFileUTF8 ini(fileName, false);
  ReadSetupSections(ini, setup, currentDir, exeDir, configDir);
}
