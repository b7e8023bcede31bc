// The configuration record: one record per section of the configuration
// file, filled once at start-up by the section readers (nuv_jix_cfg_read.h),
// plus the derived directories and file names of [System].
//
// A default-constructed record holds the defaults: what reading a
// configuration file without any key gives (DefaultSetupData), except the
// three directories of [System] that the loader fills from its arguments.
// The readers overwrite every field they own with the value or its default.
// Conventions: -1 in an int field means "not set"; a port is 1..65535 or -1.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/nuv_types.h"
#include "radio/nuv_sysfs_gpio.h"
#include "settings/nuv_jix_cfg_tables.h"

// The six AGC keys of one direction when none is set: Enabled, Level, Mode
// and TimeConst -1, MaxGain -1.0, Threshold 0.0.
inline constexpr TAGCParams JIXAGCParamsNotSet{-1, -1, -1.0f, -1, -1, 0.0f};

// [Auth]
struct TJIXAccount {
  UnicodeString Callsign;
  UnicodeString OperatorName;
  UnicodeString EMailAddress;
  UnicodeString City;
  UnicodeString CityPart;
  UnicodeString Country;
  UnicodeString Password;
  UnicodeString DynamicPassword;
  UnicodeString Description;
  UnicodeString BandChannel;
  UnicodeString CharsetName;  // upper-cased
  // The loader's default client type.
  TJIXClientType ClientType = TJIXClientType::GATEWAY;
  bool operator==(const TJIXAccount&) const = default;
};

// [Audio]
struct TJIXAudioParams {
  int32_t ThreadPriority = -1;
  int32_t MeterMode = -1;
  UnicodeString InDevice;        // unescaped
  int32_t InSampleRate = 44100;  // Hz
  TJIXQuality InQuality = TJIXQuality::NONE;
  int32_t InFactor = 2;
  int32_t InMaxTime = 0;
  int32_t InPreCapturedTime = -1;  // ms
  bool InCaptureAfterApproval = false;
  TAGCParams InAGC = JIXAGCParamsNotSet;
  bool InHPFEnabled = false;
  int32_t InHPFOrder = -1;
  bool InDtmfEnabled = false;
  UnicodeString OutDevice;        // as written
  int32_t OutSampleRate = 44100;  // Hz
  TJIXQuality OutQuality = TJIXQuality::NONE;
  int32_t OutFactor = 2;
  TAGCParams OutAGC = JIXAGCParamsNotSet;
  bool OutHPFEnabled = false;
  int32_t OutHPFOrder = -1;
  int32_t OutDelayConst = 1;
  bool OutDelayLatency = true;
  int32_t OutBufferLimitTime = -1;  // ms
  bool operator==(const TJIXAudioParams&) const = default;
};

// [Radio]
struct TJIXCfgSection_Radio {
  UnicodeString PTT;  // radio interface device specifications
  UnicodeString COS;
  UnicodeString LIGHT;
  UnicodeString STATIC;       // may list several, separated by ";"
  int32_t CTCSSWakeTime = 0;  // ms
  int32_t CarrierCatchTime = 0;
  int32_t CarrierLostTime = 0;
  int32_t ResetCosDetectorOnTxRejectDelay = 500;
  int32_t CourtesyDelay = -1;
  int32_t SquelchSettlingTimeIn = -1;
  int32_t SquelchSettlingTime = -1;
  bool PTTEnabled = true;
  bool ResetCosDetectorOnTxReject = false;
  UnicodeString DtmfCommands;
  int32_t DtmfTimeout = 15000;  // ms (the key is given in seconds)
  bool operator==(const TJIXCfgSection_Radio&) const = default;
};

// [Internet]
struct TJIXInternetParameters {
  UnicodeString ProxyAddress;
  UnicodeString ProxyCharsetName = u"UTF-8";  // upper-cased
  UnicodeString ProxyUser;                    // no key sets it
  UnicodeString ProxyPassword;                // no key sets it
  int32_t RxDelay = 40;
  int32_t TxDelay = 60;
  // s, already clamped by the reader; the defaults are the clamps' values
  // for "not set".
  int32_t ConnectTimeout = ClampConnectTimeout(-1);
  int32_t ProxyConnectTimeout = ClampProxyConnectTimeout(-1);
  int32_t ProxyPort = -1;
  TJIXProxyType ProxyType = TJIXProxyType::NONE;
  bool PreferIPV4 = true;
  bool operator==(const TJIXInternetParameters&) const = default;
};

// [Manager], the network's system manager service.
struct TSection_Manager {
  UnicodeString ManagerAddress;
  int32_t ManagerPort = 10025;
  TJIXDynPassMode DynamicPasswordMode = TJIXDynPassMode::YES;
  int32_t Latency = -1;
  bool operator==(const TSection_Manager&) const = default;
};

// [Server], how to connect and behave.
struct TJIXServerParametersConn {
  int32_t ServerReconnectCount = 3;
  int32_t ServerReconnectInterval = 5000;  // ms
  int32_t PretendAsVersion = 2014004;
  TJIXVisibleStatus VisibleStatus = TJIXVisibleStatus::AVAILABLE;
  TJIXBackupServerMode BackupServerMode = TJIXBackupServerMode::YES;
  TJIXTriState MainServerUseProxy = TJIXTriState::NOT_SET;
  TJIXTriState BackupServerUseProxy = TJIXTriState::NOT_SET;
  UnicodeString ForcedBackupServerAddress;
  int32_t ForcedBackupServerPort = -1;
  UnicodeString ForcedBackupServerNetwork;
  TJIXTriState ForcedBackupServerUseProxy = TJIXTriState::NOT_SET;
  TJIXProtoListFormat ProtoListFormat = TJIXProtoListFormat::DIFF;
  bool ProtoSoundAck = true;
  bool ProtoUnicode = true;
  bool ProtoShortFrames = true;
  int32_t CheckServerInterval = -1;  // s
  bool operator==(const TJIXServerParametersConn&) const = default;
};

// [Server], where to connect.
struct TJIXServerParametersWork {
  UnicodeString ServerAddress;
  int32_t ServerPort = -1;
  UnicodeString Network;
  UnicodeString CharsetName;
  bool RxAlignEnabled = false;
  int32_t RxAlignTime = 600;
  bool operator==(const TJIXServerParametersWork&) const = default;
};

// [Server] as a whole: the behaviour part followed by the address part. Both
// parts' fields are reachable directly (Setup.Server.ServerAddress), and the
// record passes as either part to the part's reader.
struct TJIXServerParameters : TJIXServerParametersConn, TJIXServerParametersWork {
  bool operator==(const TJIXServerParameters&) const = default;
};

// [Message]
struct TSection_Message {
  UnicodeString PrivateAutoResponse;
  bool operator==(const TSection_Message&) const = default;
};

// [System]
struct TJIXSystemParameters {
  UnicodeString CurrentDir;  // working directory at start-up (from the loader)
  UnicodeString ExeDir;      // program directory (from the loader)
  UnicodeString ConfigDir;   // configuration file's directory (from the loader)
  UnicodeString TempDir;
  UnicodeString CharsetName;  // upper-cased
  UnicodeString WriteDir;
  UnicodeString LogFile;
  UnicodeString PidFile;
  UnicodeString DynamicPasswordFileName = u"dynpass1.dat";
  UnicodeString BackupServersFileName = u"backupserver1.dat";
  bool LogKeepalive = false;
  bool LogSilentBlocks = false;
  bool LogRxWaitsPlayStop = false;
  bool LogGotEmptyBuffer = false;
  bool LogControlSound = true;
  bool LogExternalSound = true;
  TJIXClientListShowMode LogClientList = TJIXClientListShowMode::NUMBER;
  char16_t LogClientListDelimiter = u';';
  bool LogCarrier = true;
  bool LogSkippedAudio = false;
  bool LogTiming = false;
  bool LogRx = true;
  bool LogTx = true;
  bool LogTxDataEnded = false;
  bool LogBackupServerMode = true;
  bool LogCheckServer = true;
  bool LogRecorder = true;
  bool LogDtmfTones = true;
  bool LogDtmfCommands = true;
  bool LogAudioErrors = true;
  TGPIOScheme GPIOScheme = TGPIOScheme::LINUX;
  bool AudioFilesConvert = true;
  bool operator==(const TJIXSystemParameters&) const = default;
};

// [Sounds]: one file name and one enable flag per TJIXSoundKind.
struct TJIXSoundParameters {
  UnicodeString SoundsDir;
  UnicodeString SoundCourtesy;
  UnicodeString SoundCourtesyEmptyNet;
  UnicodeString SoundRoger;
  UnicodeString SoundNoConnection;
  UnicodeString SoundReject;
  UnicodeString SoundConnect;
  UnicodeString SoundError;
  UnicodeString SoundRadioBOT;
  UnicodeString SoundServerBOT;
  UnicodeString SoundServerEOT;
  // The ten enable flags get their defaults from JIXSoundCfgTable, the one
  // place that states them.
  bool EnableCourtesy;
  bool EnableCourtesyEmptyNet;
  bool EnableRoger;
  bool EnableNoConnection;
  bool EnableReject;
  bool EnableConnect;
  bool EnableError;
  bool EnableRadioBOT;
  bool EnableServerBOT;
  bool EnableServerEOT;
  bool ConnectSoundCfgEnabled = false;
  UnicodeString ConnectSoundCfgFileName = u"connsounds.cfg";
  bool ConnectSoundExtEnabled = false;
  UnicodeString ConnectSoundExtScript;
  UnicodeString ConnectSoundExtDir;
  bool ConnectSoundSupremacy = true;

  TJIXSoundParameters();
  bool operator==(const TJIXSoundParameters&) const = default;

  // The file name and enable flag of one local sound.
  UnicodeString& SoundFile(TJIXSoundKind kind);
  const UnicodeString& SoundFile(TJIXSoundKind kind) const;
  bool& SoundEnabled(TJIXSoundKind kind);
  bool SoundEnabled(TJIXSoundKind kind) const;
};

// One row of the [Sounds] table: file key, enable key, enable default.
struct SoundCfgRec {
  const char16_t* FileKey;
  const char16_t* EnableKey;
  bool EnableDefault;
  UnicodeString TJIXSoundParameters::*File;
  bool TJIXSoundParameters::*Enable;
};
extern const std::array<SoundCfgRec, JIX_SOUND_KIND_COUNT> JIXSoundCfgTable;

// [Hours]
struct TJIXHoursParameters {
  bool Enabled = false;
  UnicodeString Dir;
  int32_t Correction = 0;
  UnicodeString Interval = u"60";  // minutes, parsed by ParseIntervalText where used
  int32_t GuardTime = -1;          // ClampHoursGuardTime where used
  bool Debug = false;
  bool ExtEnabled = false;
  UnicodeString ExtScript;
  UnicodeString ExtDir;
  UnicodeString ExtTempDir;
  int32_t ExtKeepEnabled = -1;  // -1 not set, 0 no, 1 yes
  int32_t ExtKeepTime = -1;
  bool operator==(const TJIXHoursParameters&) const = default;
};

// [Informer] as read.
struct TJIXInformerCfgParams {
  int32_t Enabled = -1;   // -1 not set, 0, 1
  int32_t Interval = -1;  // s
  UnicodeString Dir = u"informer";
  int32_t Mode = -1;  // -1 not set, else TJIXInformerMode
  int32_t SilenceEnabled = -1;
  int32_t SilenceInterval = -1;  // s
  int32_t SilenceTime = -1;      // ms
  int32_t ExtEnabled = -1;
  UnicodeString ExtScript;
  UnicodeString ExtDir;
  UnicodeString ExtTempDir;
  bool operator==(const TJIXInformerCfgParams&) const = default;
};

// The informer values the engine works with.
struct TJIXInformerWorkParams {
  bool Enabled = false;
  int32_t Interval = 0;  // ms
  UnicodeString Dir;
  uint8_t Mode = 0;
  bool SilenceEnabled = false;
  int32_t SilenceInterval = 0;  // ms
  int32_t SilenceTime = 0;      // ms
  bool ExtEnabled = false;
  UnicodeString ExtScript;
  UnicodeString ExtDir;
  UnicodeString ExtTempDir;
  bool operator==(const TJIXInformerWorkParams&) const = default;
};

// [Recorder]
struct TJIXWriterCfgParams {
  bool Enabled = false;
  UnicodeString Dir = u"recorder";
  TJIXRecDir Direction = TJIXRecDir::BOTH;
  TJIXFileFormat FileNameFormat = TJIXFileFormat::LONG;
  TJIXWriterSubdirMode SubdirMode = TJIXWriterSubdirMode::Y_M_D;
  UnicodeString Script;
  bool operator==(const TJIXWriterCfgParams&) const = default;
};

// The whole configuration; default-constructed, the defaults.
struct TJIXSetupData {
  TJIXAccount Auth;
  TJIXAudioParams Audio;
  TJIXCfgSection_Radio Radio;
  TJIXInternetParameters Internet;
  TSection_Manager Manager;
  TJIXServerParameters Server;
  TSection_Message Message;
  TJIXSystemParameters System;
  TJIXSoundParameters Sounds;
  TJIXHoursParameters Hours;
  TJIXInformerCfgParams Informer;
  TJIXWriterCfgParams Recorder;
  bool operator==(const TJIXSetupData&) const = default;
};

// The defaults: what loading a configuration file without any key gives,
// apart from the three directories the loader stores.
TJIXSetupData DefaultSetupData();

// ---------------------------------------------------------------------------
// Informer working values and hour-announcement helpers.

// Enabled, Interval, Mode, SilenceEnabled, SilenceInterval, SilenceTime and
// ExtEnabled -1; Dir and ExtDir "informer"; ExtScript and ExtTempDir empty.
void SetInformerDefaults(TJIXInformerCfgParams& informer);
void InformerCfgToWork(const TJIXInformerCfgParams& cfg, TJIXInformerWorkParams& work);

// Minutes: a text that is not a decimal integer gives 60, else ClampHoursInterval.
int32_t ParseIntervalText(const UnicodeString& text);
// <=0: 60; 1: 2; above 120: 120; then a value up to 60 must divide 60 and one
// above 60 must be a multiple of 60, else 60.
int32_t ClampHoursInterval(int32_t minutes) noexcept;
int32_t ClampHoursGuardTime(int32_t value) noexcept;  // <0: 120; 60..300

// ---------------------------------------------------------------------------
// Directories and file names of [System]. Paths are 8-bit text in the system
// charset, without a trailing "/" unless said (the root stays "/"). An empty ExeDir (a record that
// was never read) stands for the program's own directory, so that nothing is
// ever resolved against "/".

// WriteDir, or the program directory when empty; a relative directory is
// taken below the program directory.
AnsiString GetWriteDirectory(const TJIXSystemParameters& system);
// TempDir resolved like WriteDir, or when empty the system temporary
// directory; without a trailing "/" in both cases.
AnsiString GetTempDirectory(const TJIXSystemParameters& system);
// The write directory, "/" and the name (always below the write directory).
// Raises Exception "no file name" for an empty name.
AnsiString FileNameInWriteDir(const UnicodeString& fileName, const TJIXSystemParameters& system);
AnsiString FileNameInWriteDir(const AnsiString& fileName, const TJIXSystemParameters& system);
// PidFile trimmed, or "jixclient.pid"; a bare name goes to "/var/run/", a
// relative path below the program directory, an absolute one unchanged.
AnsiString GetPidFileName(const TJIXSystemParameters& system);
// LogFile trimmed, or "jixclient.log", resolved against the program directory.
AnsiString GetLogFileName(const TJIXSystemParameters& system);
