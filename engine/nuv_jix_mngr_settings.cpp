/*
 * Builds the engine's settings record from the loaded configuration. MakeEngineSettings copies six
 * sections unchanged, then fills the grouped values from them, sending the limited ones through a
 * clamp on the way. Most of those clamps sit in small setters that change one record in place, so
 * a later change of a single value follows the same rule as the first load. Two local helpers
 * build the signal chains and the hour settings, where several fields need converting together.
 */
#include "engine/nuv_jix_mngr_settings.h"

#include "audio/nuv_agc.h"
#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_cfg_tables.h"

namespace {

// The filter order is clamped even when the filter is off, so the record holds an in-range order
// either way. AgcCfgToWork takes its destination first, the reverse of InformerCfgToWork further
// down.
TJIXSignalChainSettings ChainOf(bool hpfEnabled, int32_t hpfOrder, const TAGCParams& agc) {
  TJIXSignalChainSettings s;
  s.HpfEnabled = hpfEnabled;
  s.HpfOrder = ClampHpfOrder(hpfOrder);
  AgcCfgToWork(s.Agc, agc);
  return s;
}

TJIXHourSettings HoursOf(const TJIXHoursParameters& h) {
  TJIXHourSettings s;
  s.Enabled = h.Enabled;
  s.Dir = h.Dir;
  s.Correction = h.Correction;
  s.Interval = ParseIntervalText(h.Interval);
  // An interval below 1 cannot pace anything, so it falls back to 60: a parsed 0 or -5 becomes 60,
  // while 1 stays 1.
  if (s.Interval < 1) s.Interval = 60;
  s.GuardTime = ClampHoursGuardTime(h.GuardTime);
  s.Debug = h.Debug;
  s.ExtEnabled = h.ExtEnabled;
  s.ExtScript = h.ExtScript;
  s.ExtDir = h.ExtDir;
  s.ExtTempDir = h.ExtTempDir;
  return s;
}

}  // namespace

void SetReconnectCount(TJIXLinkSettings& link, int32_t n) noexcept {
  link.ReconnectCount = ClampReconnectCount(n);
}

void SetReconnectInterval(TJIXLinkSettings& link, int32_t ms) noexcept {
  link.ReconnectInterval = ClampReconnectInterval(ms);
}

void SetCtcssWakeTime(TJIXRadioSettings& radio, int32_t ms) noexcept {
  radio.CtcssWakeTime = ClampCtcssWakeTime(ms);
}

void SetCourtesyDelay(TJIXRadioSettings& radio, int32_t ms) noexcept {
  radio.CourtesyDelay = ClampCourtesyDelay(ms);
}

void SetSquelchSettlingTimeIn(TJIXCarrierSettings& carrier, int32_t ms) noexcept {
  carrier.SettlingTimeIn = ClampSquelchSettlingTime(ms);
}

// Shares its clamp with SetSquelchSettlingTimeIn, so changing that clamp moves the limits of both
// settling times.
void SetSquelchSettlingTime(TJIXCarrierSettings& carrier, int32_t ms) noexcept {
  carrier.SettlingTime = ClampSquelchSettlingTime(ms);
}

// Each time is clamped on its own; nothing here relates the catch time to the lost time.
void SetCarrierTimes(TJIXCarrierSettings& carrier, int32_t catchMs, int32_t lostMs) noexcept {
  carrier.CatchTime = ClampCarrierTime(catchMs);
  carrier.LostTime = ClampCarrierTime(lostMs);
}

void SetPasswordApplyDelay(TJIXServiceSettings& service, int32_t ms) noexcept {
  service.PasswordApplyDelay = ClampManagerLatency(ms);
}

void SetInternetTimeouts(TJIXLinkSettings& link, const TJIXInternetParameters& internet) noexcept {
  link.ConnectTimeout = ClampConnectTimeout(internet.ConnectTimeout);
  link.ProxyConnectTimeout = ClampProxyConnectTimeout(internet.ProxyConnectTimeout);
}

// The copied sections keep the values as read, while the grouped records hold the clamped ones. A
// reconnect count, for instance, may differ between e.Server and e.Link, so engine code that needs
// the limited value must read it from the group.
TJIXEngineSettings MakeEngineSettings(const TJIXSetupData& setup) {
  TJIXEngineSettings e;
  e.Audio = setup.Audio;
  e.Internet = setup.Internet;
  e.Server = setup.Server;
  e.System = setup.System;
  e.Sounds = setup.Sounds;
  e.Recorder = setup.Recorder;

  const TJIXServerParameters& srv = setup.Server;
  TJIXLinkSettings& link = e.Link;
  link.ServerAddress = srv.ServerAddress;
  link.ServerPort = srv.ServerPort;
  link.ServerCharsetName = srv.CharsetName;
  link.Network = srv.Network;
  link.ClientVersion = static_cast<uint32_t>(srv.PretendAsVersion);
  link.VisibleStatus = static_cast<uint8_t>(srv.VisibleStatus);
  SetReconnectCount(link, srv.ServerReconnectCount);
  SetReconnectInterval(link, srv.ServerReconnectInterval);
  link.BackupServerMode = srv.BackupServerMode;
  link.MainServerUseProxy = srv.MainServerUseProxy;
  link.BackupServerUseProxy = srv.BackupServerUseProxy;
  link.ForcedBackupServerAddress = srv.ForcedBackupServerAddress;
  // Zero and negative ports all collapse to -1, the record's one mark for "use the main server's
  // port": 0 becomes -1, 5000 stays 5000.
  link.ForcedBackupServerPort = srv.ForcedBackupServerPort > 0 ? srv.ForcedBackupServerPort : -1;
  link.ForcedBackupServerNetwork = srv.ForcedBackupServerNetwork;
  link.ForcedBackupServerUseProxy = srv.ForcedBackupServerUseProxy;
  link.ListFormat = srv.ProtoListFormat;
  link.SoundAck = srv.ProtoSoundAck;
  link.Unicode = srv.ProtoUnicode;
  link.ShortFrames = srv.ProtoShortFrames;
  SetInternetTimeouts(link, setup.Internet);

  const TSection_Manager& mngr = setup.Manager;
  e.Service.DynamicPasswordMode = mngr.DynamicPasswordMode;
  e.Service.ManagerAddress = mngr.ManagerAddress;
  e.Service.ManagerPort = mngr.ManagerPort;
  SetPasswordApplyDelay(e.Service, mngr.Latency);

  const TJIXCfgSection_Radio& radio = setup.Radio;
  e.Radio.PttEnabled = radio.PTTEnabled;
  SetCtcssWakeTime(e.Radio, radio.CTCSSWakeTime);
  SetCourtesyDelay(e.Radio, radio.CourtesyDelay);
  // Comes from the audio section although it is kept with the radio values; the copy in e.Audio
  // stays unclamped.
  e.Radio.OutBufferLimitTime = ClampOutBufferLimitTime(setup.Audio.OutBufferLimitTime);
  e.Radio.CaptureAfterApproval = setup.Audio.InCaptureAfterApproval;

  SetCarrierTimes(e.Carrier, radio.CarrierCatchTime, radio.CarrierLostTime);
  SetSquelchSettlingTimeIn(e.Carrier, radio.SquelchSettlingTimeIn);
  SetSquelchSettlingTime(e.Carrier, radio.SquelchSettlingTime);
  e.Carrier.ResetOnReject = radio.ResetCosDetectorOnTxReject;
  e.Carrier.ResetDelay = radio.ResetCosDetectorOnTxRejectDelay;

  // The configuration names the directions from the sound device's side: Out is what is played,
  // hence reception, and In is what is captured, hence transmission. Swapping them would filter
  // each direction with the other's settings.
  e.Receive = ChainOf(setup.Audio.OutHPFEnabled, setup.Audio.OutHPFOrder, setup.Audio.OutAGC);
  e.Transmit = ChainOf(setup.Audio.InHPFEnabled, setup.Audio.InHPFOrder, setup.Audio.InAGC);

  e.Hours = HoursOf(setup.Hours);
  InformerCfgToWork(setup.Informer, e.Informer);

  e.Dtmf.Commands = radio.DtmfCommands;
  e.Dtmf.Timeout = radio.DtmfTimeout;
  e.Dtmf.LogTones = setup.System.LogDtmfTones;
  e.Dtmf.LogCommands = setup.System.LogDtmfCommands;

  // Resolved once here, so users of the record need not know the write directory; the name in
  // e.Sounds stays as configured.
  e.ConnectSoundsFile =
      ResolveRelativePath(setup.Sounds.ConnectSoundCfgFileName, setup.System.WriteDir);
  return e;
}
