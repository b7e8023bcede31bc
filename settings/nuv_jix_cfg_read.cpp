// Kinds of value, and the readers of [Auth], [Audio], [Radio], [Internet],
// [Server], [Manager] and [Message].
#include "settings/nuv_jix_cfg_read.h"

#include <algorithm>

#include "foundation/nuv_inifile_utf8.h"

using nuv_cfg_detail::TSectionReader;

// ---------------------------------------------------------------------------
// Kinds of value.
//
// Every kind except the left-trimmed text parses the value with blanks on both
// sides removed, so that "K=v", "K = v" and "K=v " read alike.

namespace nuv_cfg_detail {

UnicodeString TSectionReader::Text(const UnicodeString& key, const UnicodeString& deflt) const {
  return f_Ini.ReadString(f_Section, key, deflt);
}

UnicodeString TSectionReader::TextTrimLeft(const UnicodeString& key,
                                           const UnicodeString& deflt) const {
  return f_Ini.ReadStringTrimLeft(f_Section, key, deflt);
}

bool TSectionReader::Has(const UnicodeString& key) const {
  return f_Ini.ValueExists(f_Section, key);
}

int32_t TSectionReader::Int(const UnicodeString& key, int32_t deflt) const {
  return f_Ini.ReadInteger(f_Section, key, deflt);
}

int32_t TSectionReader::UInt(const UnicodeString& key, int32_t deflt) const {
  const int64_t v = f_Ini.ReadInt64(f_Section, key, -1);
  if (v < 0 || v > 4294967295LL) return deflt;
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

bool TSectionReader::Bool(const UnicodeString& key, bool deflt) const {
  return f_Ini.ReadBool(f_Section, key, deflt);
}

int32_t TSectionReader::BoolOrInt(const UnicodeString& key, int32_t deflt) const {
  return f_Ini.ReadBoolOrInt(f_Section, key, deflt);
}

TJIXTriState TSectionReader::Tri(const UnicodeString& key) const {
  switch (BoolOrInt(key, -1)) {
    case 0:
      return TJIXTriState::NO;
    case 1:
      return TJIXTriState::YES;
    default:
      return TJIXTriState::NOT_SET;
  }
}

int32_t TSectionReader::Port(const UnicodeString& key, int32_t deflt) const {
  int32_t port = deflt;
  return StrToPort(Text(key, IntToStrU(deflt)), port) ? port : deflt;
}

float TSectionReader::Float(const UnicodeString& key, float deflt) const {
  return f_Ini.ReadFloat(f_Section, key, deflt);
}

}  // namespace nuv_cfg_detail

int32_t ReadUInt32(const TIniFileUTF8& ini, const UnicodeString& section, const UnicodeString& key,
                   int32_t deflt) {
  return TSectionReader(ini, section).UInt(key, deflt);
}

TJIXTriState ReadTriState(const TIniFileUTF8& ini, const UnicodeString& section,
                          const UnicodeString& key) {
  return TSectionReader(ini, section).Tri(key);
}

int32_t ReadPort(const TIniFileUTF8& ini, const UnicodeString& section, const UnicodeString& key,
                 int32_t deflt) {
  return TSectionReader(ini, section).Port(key, deflt);
}

// ---------------------------------------------------------------------------
// [Auth]

void ReadAccountSection(const TIniFileUTF8& ini, const UnicodeString& sectionName,
                        TJIXAccount& account, TJIXClientType defaultClientType) {
  const TSectionReader r(ini, sectionName);
  account.Callsign = r.Text(u"Callsign");
  account.OperatorName = r.Text(u"OperatorName");
  account.EMailAddress = r.Text(u"EMailAddress");
  account.City = r.Text(u"City");
  account.CityPart = r.Text(u"CityPart");
  account.Country = r.Text(u"Country");
  account.Password = r.Text(u"Password");
  account.DynamicPassword = r.Text(u"DynamicPassword");
  account.Description = r.Text(u"Description");
  account.BandChannel = r.Text(u"BandChannel");
  account.CharsetName = UpperCaseU(r.Text(u"CharsetName"));
  account.ClientType = defaultClientType;
  (void)ClientTypeFromText(r.Text(u"ClientType", ClientTypeName(defaultClientType)),
                           account.ClientType);
}

void ReadAuthSection(const TIniFileUTF8& ini, TJIXAccount& account,
                     TJIXClientType defaultClientType) {
  ReadAccountSection(ini, u"Auth", account, defaultClientType);
}

// ---------------------------------------------------------------------------
// [Audio]

void SetAGCDefaults(TAGCParams& agc) {
  agc.Enabled = -1;
  agc.Level = -1;
  agc.MaxGain = -1.0f;
  agc.Mode = -1;
  agc.TimeConst = -1;
}

void SetAudioDefaults(TJIXAudioParams& audio) {
  audio.ThreadPriority = -1;
  audio.MeterMode = -1;
  audio.InSampleRate = 44100;
  audio.InFactor = 2;
  audio.InPreCapturedTime = -1;
  SetAGCDefaults(audio.InAGC);
  audio.InHPFOrder = -1;
  audio.OutSampleRate = 44100;
  audio.OutFactor = 2;
  SetAGCDefaults(audio.OutAGC);
  audio.OutHPFOrder = -1;
  audio.OutDelayConst = 1;
  audio.OutDelayLatency = true;
  audio.OutBufferLimitTime = -1;
}

void ReadAGCKeys(const TIniFileUTF8& ini, const UnicodeString& prefix, TAGCParams& agc) {
  const TSectionReader r(ini, u"Audio");
  agc.Enabled = r.BoolOrInt(prefix + u"AGCEnabled", -1);
  agc.Level = r.Int(prefix + u"AGCLevel", -1);
  agc.MaxGain = r.Float(prefix + u"AGCMaxGain", -1.0f);
  agc.Mode = r.Int(prefix + u"AGCMode", -1);
  agc.TimeConst = r.Int(prefix + u"AGCTimeConst", -1);
  agc.Threshold = r.Float(prefix + u"AGCThreshold", 0.0f);
}

void ReadAudioSection(const TIniFileUTF8& ini, TJIXAudioParams& audio) {
  const TSectionReader r(ini, u"Audio");
  audio.ThreadPriority = r.Int(u"ThreadPriority", -1);
  audio.MeterMode = r.Int(u"MeterMode", -1);

  audio.InDevice = UnescapeDeviceName(r.TextTrimLeft(u"InDevice"));
  audio.InSampleRate = CheckSampleRate(r.Int(u"InSampleRate", 44100));
  audio.InQuality = QualityFromText(r.Text(u"InQuality", u"NONE"), TJIXQuality::NONE);
  audio.InFactor = r.Int(u"InFactor", 2);
  audio.InMaxTime = std::min<int32_t>(r.Int(u"InMaxTime", 0), 3000);
  audio.InPreCapturedTime = r.Int(u"InPreCapturedTime", -1);
  audio.InCaptureAfterApproval = r.Bool(u"InCaptureAfterApproval", false);
  ReadAGCKeys(ini, u"In", audio.InAGC);
  audio.InHPFEnabled = r.Bool(u"InHPFEnabled", false);
  audio.InHPFOrder = r.Int(u"InHPFOrder", -1);
  audio.InDtmfEnabled = r.Bool(u"InDtmfEnabled", false);

  // The output device name is taken as written: no escapes.
  audio.OutDevice = r.TextTrimLeft(u"OutDevice");
  audio.OutSampleRate = CheckSampleRate(r.Int(u"OutSampleRate", 44100));
  audio.OutQuality = QualityFromText(r.Text(u"OutQuality", u"NONE"), TJIXQuality::NONE);
  audio.OutFactor = r.Int(u"OutFactor", 2);
  ReadAGCKeys(ini, u"Out", audio.OutAGC);
  audio.OutHPFEnabled = r.Bool(u"OutHPFEnabled", false);
  audio.OutHPFOrder = r.Int(u"OutHPFOrder", -1);
  audio.OutBufferLimitTime = r.Int(u"OutBufferLimitTime", -1);
  audio.OutDelayLatency = r.Bool(u"OutDelayLatency", true);
  const int32_t delay = r.Int(u"OutDelayConst", 1);
  audio.OutDelayConst = delay < 0 ? 1 : std::min<int32_t>(delay, 600);
}

// ---------------------------------------------------------------------------
// [Radio]

void ReadRadioSection(const TIniFileUTF8& ini, TJIXCfgSection_Radio& radio) {
  const TSectionReader r(ini, u"Radio");
  radio.PTT = r.Text(u"PTT");
  radio.COS = r.Text(u"COS");
  radio.LIGHT = r.Text(u"LIGHT");
  radio.STATIC = r.Text(u"STATIC");
  radio.PTTEnabled = r.Bool(u"PTTEnabled", true);
  radio.ResetCosDetectorOnTxReject = r.Bool(u"ResetCosDetectorOnTxReject", false);
  radio.ResetCosDetectorOnTxRejectDelay = r.Int(u"ResetCosDetectorOnTxRejectDelay", 500);
  radio.CTCSSWakeTime = ClampCtcssWakeTime(r.UInt(u"CTCSSWakeTime", 0));
  radio.CarrierCatchTime = r.UInt(u"CarrierCatchTime", 0);
  radio.CarrierLostTime = r.UInt(u"CarrierLostTime", 0);
  radio.CourtesyDelay = r.Int(u"CourtesyDelay", -1);
  radio.SquelchSettlingTimeIn = r.Int(u"SquelchSettlingTimeIn", -1);
  radio.SquelchSettlingTime = r.Int(u"SquelchSettlingTime", -1);
  radio.DtmfCommands = r.Text(u"DtmfCommands");
  int32_t seconds = r.Int(u"DtmfTimeout", 15);
  if (seconds < 0)
    seconds = 15;
  else if (seconds == 0)
    seconds = 1;
  else if (seconds > 60)
    seconds = 60;
  radio.DtmfTimeout = seconds * 1000;
}

// ---------------------------------------------------------------------------
// [Internet]

namespace {
// An unsigned delay above `limit` (compared as unsigned, so that values that
// wrapped to negative numbers are limited too).
int32_t LimitUnsigned(int32_t v, uint32_t limit) {
  return static_cast<uint32_t>(v) > limit ? static_cast<int32_t>(limit) : v;
}
}  // namespace

void ReadInternetSection(const TIniFileUTF8& ini, TJIXInternetParameters& internet) {
  const TSectionReader r(ini, u"Internet");
  internet.ProxyType = TJIXProxyType::NONE;
  (void)ProxyTypeFromText(r.Text(u"ProxyType", u"NONE"), internet.ProxyType);
  internet.ProxyAddress = r.Text(u"ProxyAddress");
  internet.ProxyPort = r.Port(u"ProxyPort", -1);
  internet.ProxyCharsetName = UpperCaseU(r.Text(u"ProxyCharsetName", u"UTF-8"));
  internet.ProxyUser.clear();
  internet.ProxyPassword.clear();
  internet.RxDelay = LimitUnsigned(r.UInt(u"RxDelay", 40), 200);
  internet.TxDelay = LimitUnsigned(r.UInt(u"TxDelay", 60), 200);
  internet.ConnectTimeout = ClampConnectTimeout(r.Int(u"ConnectTimeout", -1));
  internet.PreferIPV4 = r.Bool(u"PreferIPV4", true);
  internet.ProxyConnectTimeout = ClampProxyConnectTimeout(r.Int(u"ProxyConnectTimeout", -1));
}

// ---------------------------------------------------------------------------
// [Server]

void ReadServerWorkSection(const TIniFileUTF8& ini, TJIXServerParametersWork& work) {
  const TSectionReader r(ini, u"Server");
  work.ServerAddress = r.Text(u"ServerAddress");
  work.ServerPort = r.Port(u"ServerPort", -1);
  work.Network = r.Text(u"Network");
  work.CharsetName = r.Text(u"CharsetName");
  work.RxAlignEnabled = r.Bool(u"RxAlignEnabled", false);
  work.RxAlignTime = std::clamp<int32_t>(r.Int(u"RxAlignTime", 600), 400, 1000);
}

void ReadServerConnSection(const TIniFileUTF8& ini, TJIXServerParametersConn& conn) {
  const TSectionReader r(ini, u"Server");
  conn.ServerReconnectCount = ClampReconnectCount(r.Int(u"ServerReconnectCount", 3));
  conn.ServerReconnectInterval = ClampReconnectInterval(r.UInt(u"ServerReconnectInterval", 5000));
  conn.PretendAsVersion = r.Int(u"PretendAsVersion", 2014004);
  conn.VisibleStatus = VisibleStatusFromText(r.Text(u"VisibleStatus", u"AVAILABLE"));
  conn.MainServerUseProxy = r.Tri(u"MainServerUseProxy");
  conn.BackupServerUseProxy = r.Tri(u"BackupServerUseProxy");
  conn.BackupServerMode =
      BackupServerModeOrDefault(r.Text(u"BackupServerMode", u"YES"), TJIXBackupServerMode::YES);
  conn.ForcedBackupServerAddress = r.Text(u"ForcedBackupServerAddress");
  conn.ForcedBackupServerPort = r.Port(u"ForcedBackupServerPort", -1);
  conn.ForcedBackupServerNetwork = r.Text(u"ForcedBackupServerNetwork");
  conn.ForcedBackupServerUseProxy = r.Tri(u"ForcedBackupServerUseProxy");
  conn.ProtoListFormat = TJIXProtoListFormat::DIFF;
  (void)ProtoListFormatFromText(r.Text(u"ProtoListFormat", u"DIFF"), conn.ProtoListFormat);
  conn.ProtoSoundAck = r.Bool(u"ProtoSoundAck", true);
  conn.ProtoUnicode = r.Bool(u"ProtoUnicode", true);
  conn.ProtoShortFrames = r.Bool(u"ProtoShortFrames", true);
  conn.CheckServerInterval = r.Int(u"CheckServerInterval", -1);
}

// ---------------------------------------------------------------------------
// [Manager], [Message]

void ReadManagerSection(const TIniFileUTF8& ini, TSection_Manager& manager) {
  const TSectionReader r(ini, u"Manager");
  // No built-in host: an account's address and password must never go to a
  // service the user did not name.
  manager.ManagerAddress = r.Text(u"ManagerAddress");
  manager.ManagerPort = r.Port(u"ManagerPort", 10025);
  manager.DynamicPasswordMode = TJIXDynPassMode::YES;
  (void)DynPassModeFromText(r.Text(u"DynamicPasswordMode", u"YES"), manager.DynamicPasswordMode);
  manager.Latency = r.Int(u"Latency", -1);
}

void ReadMessageSection(const TIniFileUTF8& ini, TSection_Message& message) {
  const TSectionReader r(ini, u"Message");
  message.PrivateAutoResponse = r.Text(u"PrivateAutoResponse");
}
