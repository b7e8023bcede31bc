// The readers of [System], [Sounds], [Hours], [Informer] and [Recorder], and
// the loader of whole configuration files.
#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "foundation/nuv_hex.h"
#include "foundation/nuv_inifile_utf8.h"
#include "radio/nuv_sysfs_gpio.h"
#include "settings/nuv_jix_cfg_read.h"

using nuv_cfg_detail::TSectionReader;

// ---------------------------------------------------------------------------
// [System]

char16_t ParseClientListDelimiter(const UnicodeString& value) {
  const UnicodeString v = TrimU(value);
  if (v.empty()) return u';';
  const UnicodeString upper = UpperCaseU(v);
  bool read = false;
  int64_t code = -1;
  if (upper.compare(0, 3, u"\\UX") == 0) {
    uint32_t h = 0;
    read = TryHexToUInt32(v.substr(3), h);
    code = h;
  } else if (upper.compare(0, 2, u"\\X") == 0) {
    uint32_t h = 0;
    read = TryHexToUInt32(v.substr(2), h);
    code = h;
  } else if (v[0] == u'\\') {
    int32_t d = 0;
    read = TryStrToIntU(v.substr(1), d);
    code = d;
  } else {
    return v[0];
  }
  if (!read || code < 0 || code > 65535) return u';';
  return static_cast<char16_t>(code);
}

void ReadSystemSection(const TIniFileUTF8& ini, TJIXSystemParameters& system,
                       const UnicodeString& currentDir, const UnicodeString& exeDir,
                       const UnicodeString& configDir) {
  system.CurrentDir = currentDir;
  system.ExeDir = exeDir;
  system.ConfigDir = configDir;

  const TSectionReader r(ini, u"System");
  system.CharsetName = UpperCaseU(r.Text(u"CharsetName"));
  system.WriteDir = r.Text(u"WriteDir");
  system.TempDir = r.Text(u"TempDir");
  system.LogFile = r.Text(u"LogFile");
  system.PidFile = r.Text(u"PidFile");
  system.LogKeepalive = r.Bool(u"LogKeepalive", false);
  system.LogSilentBlocks = r.Bool(u"LogSilentBlocks", false);
  system.LogGotEmptyBuffer = r.Bool(u"LogGotEmptyBuffer", false);
  system.LogControlSound = r.Bool(u"LogControlSound", true);
  system.LogExternalSound = r.Bool(u"LogExternalSound", true);
  system.LogClientList = TJIXClientListShowMode::NUMBER;
  (void)ClientListShowModeFromText(r.Text(u"LogClientList", u"NUMBER"), system.LogClientList);
  system.LogClientListDelimiter = ParseClientListDelimiter(r.Text(u"LogClientListDelimiter", u";"));
  system.LogCarrier = r.Bool(u"LogCarrier", true);
  system.LogSkippedAudio = r.Bool(u"LogSkippedAudio", false);
  system.LogRx = r.Bool(u"LogRx", true);
  system.LogRxWaitsPlayStop = r.Bool(u"LogRxWaitsPlayStop", false);
  system.LogTx = r.Bool(u"LogTx", true);
  system.LogTxDataEnded = r.Bool(u"LogTxDataEnded", false);
  system.LogTiming = r.Bool(u"LogTiming", false);
  system.LogBackupServerMode = r.Bool(u"LogBackupServerMode", true);
  system.LogCheckServer = r.Bool(u"LogCheckServer", true);
  system.LogRecorder = r.Bool(u"LogRecorder", true);
  system.LogDtmfTones = r.Bool(u"LogDtmfTones", true);
  system.LogDtmfCommands = r.Bool(u"LogDtmfCommands", true);
  system.LogAudioErrors = r.Bool(u"LogAudioErrors", true);
  system.AudioFilesConvert = r.Bool(u"AudioFilesConvert", true);
  system.GPIOScheme = TGPIOScheme::LINUX;
  (void)GPIO_SchemeFromText(r.Text(u"GPIOScheme", u"LINUX"), system.GPIOScheme);
  GPIO_SelectScheme(system.GPIOScheme);
  system.BackupServersFileName = r.Text(u"BackupServersFileName", u"backupserver1.dat");
  system.DynamicPasswordFileName = r.Text(u"DynamicPasswordFileName", u"dynpass1.dat");
}

// ---------------------------------------------------------------------------
// [Sounds]

void ReadSoundsSection(const TIniFileUTF8& ini, TJIXSoundParameters& sounds) {
  const TSectionReader r(ini, u"Sounds");
  sounds.SoundsDir = r.Text(u"SoundsDir");
  for (const SoundCfgRec& row : JIXSoundCfgTable) {
    sounds.*row.File = r.Text(row.FileKey);
    sounds.*row.Enable = r.Bool(row.EnableKey, row.EnableDefault);
  }
  if (sounds.SoundCourtesyEmptyNet.empty() && sounds.EnableCourtesy &&
      sounds.EnableCourtesyEmptyNet) {
    sounds.SoundCourtesyEmptyNet = sounds.SoundCourtesy;
  }
  sounds.ConnectSoundCfgEnabled = r.Bool(u"ConnectSoundCfgEnabled", false);
  sounds.ConnectSoundCfgFileName = r.Text(u"ConnectSoundCfgFileName");
  if (sounds.ConnectSoundCfgFileName.empty()) sounds.ConnectSoundCfgFileName = u"connsounds.cfg";
  sounds.ConnectSoundSupremacy = r.Bool(u"ConnectSoundSupremacy", true);
  sounds.ConnectSoundExtEnabled = r.Bool(u"ConnectSoundExtEnabled", false);
  sounds.ConnectSoundExtScript = r.Text(u"ConnectSoundExtScript");
  sounds.ConnectSoundExtDir = r.Text(u"ConnectSoundExtDir");
}

// ---------------------------------------------------------------------------
// [Hours]

void ReadHoursSection(const TIniFileUTF8& ini, TJIXHoursParameters& hours) {
  const TSectionReader r(ini, u"Hours");
  hours.Dir = r.Text(u"Dir");
  hours.Enabled = r.Bool(u"Enabled", false);
  hours.Correction = r.Int(u"Correction", 0);
  hours.Interval = r.Text(u"Interval", u"60");
  // -1: missing; -2: present but empty or not a number. Both mean not set.
  hours.GuardTime = r.Has(u"GuardTime") ? r.Int(u"GuardTime", -2) : -1;
  hours.Debug = r.Bool(u"Debug", false);
  hours.ExtEnabled = r.Bool(u"ExtEnabled", false);
  hours.ExtScript = r.Text(u"ExtScript");
  hours.ExtDir = r.Text(u"ExtDir");
  hours.ExtTempDir = r.Text(u"ExtTempDir");
  hours.ExtKeepEnabled = r.BoolOrInt(u"ExtKeepEnabled", -1);
  hours.ExtKeepTime = r.Int(u"ExtKeepTime", -1);
}

// ---------------------------------------------------------------------------
// [Informer]

void ReadInformerSection(const TIniFileUTF8& ini, TJIXInformerCfgParams& informer) {
  const TSectionReader r(ini, u"Informer");
  informer.Enabled = r.BoolOrInt(u"Enabled", -1);
  informer.Interval = r.Int(u"Interval", -1);
  informer.Dir = r.Text(u"Dir", u"informer");
  informer.Mode = -1;
  (void)InformerModeFromText(r.Text(u"Mode"), informer.Mode);
  informer.SilenceEnabled = r.BoolOrInt(u"SilenceEnabled", -1);
  informer.SilenceInterval = r.Int(u"SilenceInterval", -1);
  informer.SilenceTime = r.Int(u"SilenceTime", -1);
  informer.ExtEnabled = r.BoolOrInt(u"ExtEnabled", -1);
  informer.ExtScript = r.Text(u"ExtScript");
  informer.ExtDir = r.Text(u"ExtDir");
  informer.ExtTempDir = r.Text(u"ExtTempDir");
}

// ---------------------------------------------------------------------------
// [Recorder]

void ReadRecorderSection(const TIniFileUTF8& ini, TJIXWriterCfgParams& recorder) {
  const TSectionReader r(ini, u"Recorder");
  recorder.Enabled = r.Bool(u"Enabled", false);
  recorder.Dir = r.Text(u"Dir", u"recorder");
  recorder.Direction = RecDirOrDefault(r.Text(u"Direction", u"BOTH"));
  recorder.FileNameFormat = FileFormatOrDefault(r.Text(u"FileNameFormat", u"LONG"));
  recorder.SubdirMode = SubdirModeOrDefault(r.Text(u"SubdirMode", u"Y/M/D"));
  recorder.Script = r.Text(u"Script");
}

// ---------------------------------------------------------------------------
// Whole files.

void ReadSetupSections(const TIniFileUTF8& ini, TJIXSetupData& setup,
                       const UnicodeString& currentDir, const UnicodeString& exeDir,
                       const UnicodeString& configDir) {
  ReadAuthSection(ini, setup.Auth, TJIXClientType::GATEWAY);
  ReadAudioSection(ini, setup.Audio);
  ReadRadioSection(ini, setup.Radio);
  ReadInternetSection(ini, setup.Internet);
  ReadServerWorkSection(ini, setup.Server);
  ReadServerConnSection(ini, setup.Server);
  ReadManagerSection(ini, setup.Manager);
  ReadMessageSection(ini, setup.Message);
  ReadSystemSection(ini, setup.System, currentDir, exeDir, configDir);
  ReadSoundsSection(ini, setup.Sounds);
  ReadHoursSection(ini, setup.Hours);
  ReadInformerSection(ini, setup.Informer);
  ReadRecorderSection(ini, setup.Recorder);
}

void LoadConfigFile(const AnsiString& fileName, TJIXSetupData& setup,
                    const UnicodeString& currentDir, const UnicodeString& exeDir) {
  if (!FileExists(fileName)) {
    throw Exception(u"config file \"" + SysCharsetToUnicode(fileName) + u"\" not found");
  }
  const UnicodeString name = SysCharsetToUnicode(fileName);
  const size_t slash = name.rfind(u'/');
  // The file's own directory; a bare name lies in the current directory.
  UnicodeString configDir = currentDir;
  if (slash == 0)
    configDir = u"/";
  else if (slash != UnicodeString::npos)
    configDir = name.substr(0, slash);
  const TIniFileUTF8 ini(fileName, false);
  ReadSetupSections(ini, setup, currentDir, exeDir, configDir);
}
