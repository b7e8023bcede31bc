// The configuration record: one record per section of the configuration
// file, filled once at start-up by the section readers (nuv_jix_cfg_read.h),
// plus the derived directories and file names of [System].
//
// Every record is zero-filled when default-constructed (texts empty, numbers
// and switches 0), which is what a section that was never read holds; the
// readers overwrite every field they own with the value or its default.
// Conventions: -1 in an int field means "not set"; a port is 1..65535 or -1.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/nuv_types.h"
#include "radio/nuv_sysfs_gpio.h"
#include "settings/nuv_jix_cfg_tables.h"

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
  TJIXClientType ClientType = TJIXClientType::CROSSLINK;
  bool operator==(const TJIXAccount&) const = default;
};

// [Audio]
struct TJIXAudioParams {
  int32_t ThreadPriority = 0;
  int32_t MeterMode = 0;
  UnicodeString InDevice;    // unescaped
  int32_t InSampleRate = 0;  // Hz
  TJIXQuality InQuality = TJIXQuality::NONE;
  int32_t InFactor = 0;
  int32_t InMaxTime = 0;
  int32_t InPreCapturedTime = 0;  // ms
  bool InCaptureAfterApproval = false;
  TAGCParams InAGC;
  bool InHPFEnabled = false;
  int32_t InHPFOrder = 0;
  bool InDtmfEnabled = false;
  UnicodeString OutDevice;    // as written
  int32_t OutSampleRate = 0;  // Hz
  TJIXQuality OutQuality = TJIXQuality::NONE;
  int32_t OutFactor = 0;
  TAGCParams OutAGC;
  bool OutHPFEnabled = false;
  int32_t OutHPFOrder = 0;
  int32_t OutDelayConst = 0;
  bool OutDelayLatency = false;
  int32_t OutBufferLimitTime = 0;  // ms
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
  int32_t ResetCosDetectorOnTxRejectDelay = 0;
  int32_t CourtesyDelay = 0;
  int32_t SquelchSettlingTimeIn = 0;
  int32_t SquelchSettlingTime = 0;
  bool PTTEnabled = false;
  bool ResetCosDetectorOnTxReject = false;
  UnicodeString DtmfCommands;
  int32_t DtmfTimeout = 0;  // ms (the key is given in seconds)
  bool operator==(const TJIXCfgSection_Radio&) const = default;
};

// [Internet]
struct TJIXInternetParameters {
  UnicodeString ProxyAddress;
  UnicodeString ProxyCharsetName;  // upper-cased
  UnicodeString ProxyUser;         // no key sets it
  UnicodeString ProxyPassword;     // no key sets it
  int32_t RxDelay = 0;
  int32_t TxDelay = 0;
  int32_t ConnectTimeout = 0;       // s, already clamped by the reader
  int32_t ProxyConnectTimeout = 0;  // s, already clamped by the reader
  int32_t ProxyPort = 0;
  TJIXProxyType ProxyType = TJIXProxyType::NONE;
  bool PreferIPV4 = false;
  bool operator==(const TJIXInternetParameters&) const = default;
};

// [Manager], the network's system manager service.
struct TSection_Manager {
  UnicodeString ManagerAddress;
  int32_t ManagerPort = 0;
  TJIXDynPassMode DynamicPasswordMode = TJIXDynPassMode::NO;
  int32_t Latency = 0;
  bool operator==(const TSection_Manager&) const = default;
};

// [Server], how to connect and behave.
struct TJIXServerParametersConn {
  int32_t ServerReconnectCount = 0;
  int32_t ServerReconnectInterval = 0;  // ms
  int32_t PretendAsVersion = 0;
  TJIXVisibleStatus VisibleStatus = TJIXVisibleStatus::AVAILABLE;
  TJIXBackupServerMode BackupServerMode = TJIXBackupServerMode::YES;
  TJIXTriState MainServerUseProxy = TJIXTriState::NOT_SET;
  TJIXTriState BackupServerUseProxy = TJIXTriState::NOT_SET;
  UnicodeString ForcedBackupServerAddress;
  int32_t ForcedBackupServerPort = 0;
  UnicodeString ForcedBackupServerNetwork;
  TJIXTriState ForcedBackupServerUseProxy = TJIXTriState::NOT_SET;
  TJIXProtoListFormat ProtoListFormat = TJIXProtoListFormat::JIX;
  bool ProtoSoundAck = false;
  bool ProtoUnicode = false;
  bool ProtoShortFrames = false;
  int32_t CheckServerInterval = 0;  // s
  bool operator==(const TJIXServerParametersConn&) const = default;
};

// [Server], where to connect.
struct TJIXServerParametersWork {
  UnicodeString ServerAddress;
  int32_t ServerPort = 0;
  UnicodeString Network;
  UnicodeString CharsetName;
  bool RxAlignEnabled = false;
  int32_t RxAlignTime = 0;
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
  UnicodeString DynamicPasswordFileName;
  UnicodeString BackupServersFileName;
  bool LogKeepalive = false;
  bool LogSilentBlocks = false;
  bool LogRxWaitsPlayStop = false;
  bool LogGotEmptyBuffer = false;
  bool LogControlSound = false;
  bool LogExternalSound = false;
  TJIXClientListShowMode LogClientList = TJIXClientListShowMode::NO;
  char16_t LogClientListDelimiter = 0;
  bool LogCarrier = false;
  bool LogSkippedAudio = false;
  bool LogTiming = false;
  bool LogRx = false;
  bool LogTx = false;
  bool LogTxDataEnded = false;
  bool LogBackupServerMode = false;
  bool LogCheckServer = false;
  bool LogRecorder = false;
  bool LogDtmfTones = false;
  bool LogDtmfCommands = false;
  bool LogAudioErrors = false;
  TGPIOScheme GPIOScheme = TGPIOScheme::LINUX;
  bool AudioFilesConvert = false;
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
  bool EnableCourtesy = false;
  bool EnableCourtesyEmptyNet = false;
  bool EnableRoger = false;
  bool EnableNoConnection = false;
  bool EnableReject = false;
  bool EnableConnect = false;
  bool EnableError = false;
  bool EnableRadioBOT = false;
  bool EnableServerBOT = false;
  bool EnableServerEOT = false;
  bool ConnectSoundCfgEnabled = false;
  UnicodeString ConnectSoundCfgFileName;
  bool ConnectSoundExtEnabled = false;
  UnicodeString ConnectSoundExtScript;
  UnicodeString ConnectSoundExtDir;
  bool ConnectSoundSupremacy = false;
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
  UnicodeString Interval;  // minutes, parsed by ParseIntervalText where used
  int32_t GuardTime = 0;   // ClampHoursGuardTime where used
  bool Debug = false;
  bool ExtEnabled = false;
  UnicodeString ExtScript;
  UnicodeString ExtDir;
  UnicodeString ExtTempDir;
  int32_t ExtKeepEnabled = 0;  // -1 not set, 0 no, 1 yes
  int32_t ExtKeepTime = 0;
  bool operator==(const TJIXHoursParameters&) const = default;
};

// [Informer] as read.
struct TJIXInformerCfgParams {
  int32_t Enabled = 0;   // -1 not set, 0, 1
  int32_t Interval = 0;  // s
  UnicodeString Dir;
  int32_t Mode = 0;  // -1 not set, else TJIXInformerMode
  int32_t SilenceEnabled = 0;
  int32_t SilenceInterval = 0;  // s
  int32_t SilenceTime = 0;      // ms
  int32_t ExtEnabled = 0;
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
  UnicodeString Dir;
  TJIXRecDir Direction = TJIXRecDir::BOTH;
  TJIXFileFormat FileNameFormat = TJIXFileFormat::LONG;
  TJIXWriterSubdirMode SubdirMode = TJIXWriterSubdirMode::NO;
  UnicodeString Script;
  bool operator==(const TJIXWriterCfgParams&) const = default;
};

// The whole configuration.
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
