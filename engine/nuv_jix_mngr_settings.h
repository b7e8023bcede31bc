// The engine's settings as one record: every value the engine takes from
// the configuration, gathered in one place and clamped once, where they
// are read, with the validators of the configuration tables. The runner
// builds it from the loaded configuration (MakeEngineSettings) and hands it
// to the engine; the engine's public setters (SetReconnectCount,
// SetCourtesyDelay, ...) change the same fields through the same clamps.
//
// Two kinds of values:
//   - the sections the engine's owned objects are built from (the audio
//     thread, the protocol, the connection maker, the probe, the sound
//     player, the recorder): copied whole, as read; those objects apply
//     their own validators;
//   - the engine's own values, grouped by the part of the engine that uses
//     them, already clamped.
//
// Not in it: the wire specifications (the runner opens the wires itself,
// before the engine runs), the account (the login record) and the backup
// server of the backup-server file (the server entry the runner builds).
#pragma once

#include <cstdint>

#include "engine/nuv_jix_carrier.h"
#include "engine/nuv_jix_mngr_timers.h"
#include "engine/nuv_jix_signal_chain.h"
#include "settings/nuv_jix_setup.h"

// The connection and login cycle.
struct TJIXLinkSettings {
  // The main server ([Server] ServerAddress, ServerPort) and the network.
  UnicodeString ServerAddress;
  int32_t ServerPort = -1;
  UnicodeString ServerCharsetName;
  UnicodeString Network;
  uint32_t ClientVersion = 2014004;  // [Server] PretendAsVersion
  uint8_t VisibleStatus = 0;
  int32_t ReconnectCount = 3;        // 2..10 attempts before the server changes
  int32_t ReconnectInterval = 5000;  // ms, 3000..300000
  TJIXBackupServerMode BackupServerMode = TJIXBackupServerMode::YES;
  TJIXTriState MainServerUseProxy = TJIXTriState::NOT_SET;
  TJIXTriState BackupServerUseProxy = TJIXTriState::NOT_SET;
  UnicodeString ForcedBackupServerAddress;
  int32_t ForcedBackupServerPort = -1;  // -1: the main server's port
  UnicodeString ForcedBackupServerNetwork;
  TJIXTriState ForcedBackupServerUseProxy = TJIXTriState::NOT_SET;
  // The login's extension flags (the link attributes).
  TJIXProtoListFormat ListFormat = TJIXProtoListFormat::DIFF;
  bool SoundAck = true;
  bool Unicode = true;
  bool ShortFrames = true;
  // The connection maker's time-outs, s.
  int32_t ConnectTimeout = 10;      // 3..30
  int32_t ProxyConnectTimeout = 5;  // ..20
  bool operator==(const TJIXLinkSettings&) const = default;
};

// The system manager service ([Manager]).
struct TJIXServiceSettings {
  TJIXDynPassMode DynamicPasswordMode = TJIXDynPassMode::YES;
  UnicodeString ManagerAddress;
  int32_t ManagerPort = 10025;
  int32_t PasswordApplyDelay = 0;  // ms, 0..60000 ([Manager] Latency)
  bool operator==(const TJIXServiceSettings&) const = default;
};

// The radio side ([Radio], [Audio]) beyond the carrier detector.
struct TJIXRadioSettings {
  bool PttEnabled = true;
  int32_t CtcssWakeTime = 0;          // ms, ..1000
  int32_t CourtesyDelay = 0;          // ms, 0..2000
  int32_t OutBufferLimitTime = 1200;  // ms, 400..3000: the playback buffer limit of a reception
  bool CaptureAfterApproval = false;  // drop what was captured before the approval
  bool operator==(const TJIXRadioSettings&) const = default;
};

struct TJIXDtmfSettings {
  UnicodeString Commands;   // [Radio] DtmfCommands, as written
  int32_t Timeout = 15000;  // ms
  bool LogTones = true;
  bool LogCommands = true;
  bool operator==(const TJIXDtmfSettings&) const = default;
};

// The engine's own values: what its public setters change while it runs.
struct TJIXEngineValues {
  TJIXLinkSettings Link;
  TJIXServiceSettings Service;
  TJIXRadioSettings Radio;
  TJIXCarrierSettings Carrier;
  TJIXSignalChainSettings Receive;   // [Audio] Out...: what is played
  TJIXSignalChainSettings Transmit;  // [Audio] In...: what is sent
  TJIXHourSettings Hours;
  TJIXInformerWorkParams Informer;
  TJIXDtmfSettings Dtmf;
};

struct TJIXEngineSettings : TJIXEngineValues {
  // ---- the sections the owned objects are built from (fixed for the
  // engine's life: the objects keep references into them) ----
  TJIXAudioParams Audio;
  TJIXInternetParameters Internet;
  TJIXServerParameters Server;
  TJIXSystemParameters System;
  TJIXSoundParameters Sounds;
  TJIXWriterCfgParams Recorder;
  // The connect-sound table file, resolved against [System] WriteDir.
  UnicodeString ConnectSoundsFile;
};

TJIXEngineSettings MakeEngineSettings(const TJIXSetupData& setup);

// The clamping setters' rules, one per value the engine's public
// operations change (the record's fields take only values these give).
void SetReconnectCount(TJIXLinkSettings& link, int32_t n) noexcept;
void SetReconnectInterval(TJIXLinkSettings& link, int32_t ms) noexcept;
void SetCtcssWakeTime(TJIXRadioSettings& radio, int32_t ms) noexcept;
void SetCourtesyDelay(TJIXRadioSettings& radio, int32_t ms) noexcept;
void SetSquelchSettlingTimeIn(TJIXCarrierSettings& carrier, int32_t ms) noexcept;
void SetSquelchSettlingTime(TJIXCarrierSettings& carrier, int32_t ms) noexcept;
void SetCarrierTimes(TJIXCarrierSettings& carrier, int32_t catchMs, int32_t lostMs) noexcept;
void SetPasswordApplyDelay(TJIXServiceSettings& service, int32_t ms) noexcept;
// The connection maker's two time-outs from an [Internet] record.
void SetInternetTimeouts(TJIXLinkSettings& link, const TJIXInternetParameters& internet) noexcept;
