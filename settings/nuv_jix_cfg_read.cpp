// Kinds of value, and the readers of [Auth], [Audio], [Radio], [Internet],
// [Server], [Manager] and [Message].
#include "settings/nuv_jix_cfg_read.h"

#include <algorithm>

#include "foundation/nuv_inifile_utf8.h"

using nuv_cfg_detail::Defaults;
using nuv_cfg_detail::TSectionReader;

// ---------------------------------------------------------------------------
// Kinds of value.
//
// Every kind except the left-trimmed text parses the value with blanks on both
// sides removed, so that "K=v", "K = v" and "K=v " read alike.

namespace nuv_cfg_detail {

// The function-local static is built on the first call, which C++ makes thread-safe, and lives
// until the program ends. Readers can therefore keep references into it while they fill another
// record.
const TJIXSetupData& Defaults() {
  static const TJIXSetupData defaults = DefaultSetupData();
  return defaults;
}

// Goes to the INI object held by reference, so that object must outlive the section reader.
UnicodeString TSectionReader::Text(const UnicodeString& key, const UnicodeString& deflt) const {
  return f_Ini.ReadString(f_Section, key, deflt);
}

UnicodeString TSectionReader::TextTrimLeft(const UnicodeString& key,
                                           const UnicodeString& deflt) const {
  return f_Ini.ReadStringTrimLeft(f_Section, key, deflt);
}

// Tells a key that is present but empty from a missing one, which Text cannot do when its default
// is empty too.
bool TSectionReader::Has(const UnicodeString& key) const {
  return f_Ini.ValueExists(f_Section, key);
}

int32_t TSectionReader::Int(const UnicodeString& key, int32_t deflt) const {
  return f_Ini.ReadInteger(f_Section, key, deflt);
}

int32_t TSectionReader::UInt(const UnicodeString& key, int32_t deflt) const {
  // -1 stands for "missing" and lies outside the accepted range, so a missing key and a negative
  // number both end at the default.
  const int64_t v = f_Ini.ReadInt64(f_Section, key, -1);
  if (v < 0 || v > 4294967295LL) return deflt;
  // The value keeps its 32-bit pattern: 3000000000 is stored as -1294967296 and 4294967295 as -1.
  // Users of the field must cast back to unsigned before comparing.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

bool TSectionReader::Bool(const UnicodeString& key, bool deflt) const {
  return f_Ini.ReadBool(f_Section, key, deflt);
}

int32_t TSectionReader::BoolOrInt(const UnicodeString& key, int32_t deflt) const {
  return f_Ini.ReadBoolOrInt(f_Section, key, deflt);
}

TJIXTriState TSectionReader::Tri(const UnicodeString& key) const {
  // The -1 passed as default matches neither case, so a missing key falls through to NOT_SET.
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
  // The default travels as text through the same parser as a configured value. If it is no valid
  // port, such as -1, parsing fails and the last operand returns it unchanged. `port` is used only
  // on success, so whatever the parser leaves in it after a failure does not matter.
  return StrToPort(Text(key, IntToStrU(deflt)), port) ? port : deflt;
}

float TSectionReader::Float(const UnicodeString& key, float deflt) const {
  return f_Ini.ReadFloat(f_Section, key, deflt);
}

}  // namespace nuv_cfg_detail

// This and the next two functions serve callers that read a single value; the temporary section
// reader lives just for the one call.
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
  // The section name varies, but the defaults are taken from the Auth part of the default record
  // whichever section is read. Only the default client type comes from the caller.
  const TSectionReader r(ini, sectionName);
  const TJIXAccount& d = Defaults().Auth;
  account.Callsign = r.Text(u"Callsign", d.Callsign);
  account.OperatorName = r.Text(u"OperatorName", d.OperatorName);
  account.EMailAddress = r.Text(u"EMailAddress", d.EMailAddress);
  account.City = r.Text(u"City", d.City);
  account.CityPart = r.Text(u"CityPart", d.CityPart);
  account.Country = r.Text(u"Country", d.Country);
  account.Password = r.Text(u"Password", d.Password);
  account.DynamicPassword = r.Text(u"DynamicPassword", d.DynamicPassword);
  account.Description = r.Text(u"Description", d.Description);
  account.BandChannel = r.Text(u"BandChannel", d.BandChannel);
  // Upper-casing is applied after the lookup, so it covers the default as well as a configured
  // name.
  account.CharsetName = UpperCaseU(r.Text(u"CharsetName", d.CharsetName));
  // The caller's default client type: the loader passes the record's.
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
  // Threshold is not assigned, so the caller's block must already hold the wanted value.
  // ReadAGCKeys, in contrast, sets all six fields, Threshold included.
  const TAGCParams& d = JIXAGCParamsNotSet;
  agc.Enabled = d.Enabled;
  agc.Level = d.Level;
  agc.MaxGain = d.MaxGain;
  agc.Mode = d.Mode;
  agc.TimeConst = d.TimeConst;
}

// Fields not assigned here, such as InDevice, InQuality and InMaxTime, keep what the record
// already holds, so calling this on a record in use would leave old settings behind. A new audio
// field whose default is not zero or empty has to be added here as well as to ReadAudioSection.
void SetAudioDefaults(TJIXAudioParams& audio) {
  const TJIXAudioParams& d = Defaults().Audio;
  audio.ThreadPriority = d.ThreadPriority;
  audio.MeterMode = d.MeterMode;
  audio.InSampleRate = d.InSampleRate;
  audio.InFactor = d.InFactor;
  audio.InPreCapturedTime = d.InPreCapturedTime;
  SetAGCDefaults(audio.InAGC);
  audio.InHPFOrder = d.InHPFOrder;
  audio.OutSampleRate = d.OutSampleRate;
  audio.OutFactor = d.OutFactor;
  SetAGCDefaults(audio.OutAGC);
  audio.OutHPFOrder = d.OutHPFOrder;
  audio.OutDelayConst = d.OutDelayConst;
  audio.OutDelayLatency = d.OutDelayLatency;
  audio.OutBufferLimitTime = d.OutBufferLimitTime;
}

// Builds each key from the prefix: "In" gives InAGCEnabled, InAGCLevel and so on, so one routine
// serves both directions.
void ReadAGCKeys(const TIniFileUTF8& ini, const UnicodeString& prefix, TAGCParams& agc) {
  const TSectionReader r(ini, u"Audio");
  // Both directions start from the same "not set" block.
  const TAGCParams& d = JIXAGCParamsNotSet;
  // Read as a number and not with Bool, because a plain yes/no could not carry the third state, -1
  // for "not set".
  agc.Enabled = r.BoolOrInt(prefix + u"AGCEnabled", d.Enabled);
  agc.Level = r.Int(prefix + u"AGCLevel", d.Level);
  agc.MaxGain = r.Float(prefix + u"AGCMaxGain", d.MaxGain);
  agc.Mode = r.Int(prefix + u"AGCMode", d.Mode);
  agc.TimeConst = r.Int(prefix + u"AGCTimeConst", d.TimeConst);
  agc.Threshold = r.Float(prefix + u"AGCThreshold", d.Threshold);
}

namespace {
// A rate that is not one of the standard rates gives the default.
int32_t StandardRateOr(int32_t rate, int32_t deflt) {
  // Only the configured rate is tested; the default is returned as it is.
  return IsStandardSampleRate(rate) ? rate : deflt;
}
}  // namespace

void ReadAudioSection(const TIniFileUTF8& ini, TJIXAudioParams& audio) {
  const TSectionReader r(ini, u"Audio");
  const TJIXAudioParams& d = Defaults().Audio;
  audio.ThreadPriority = r.Int(u"ThreadPriority", d.ThreadPriority);
  audio.MeterMode = r.Int(u"MeterMode", d.MeterMode);

  // Only leading blanks are removed, so a device name that ends in blanks stays intact. The
  // escapes are resolved after that trimming, so it does not strip a leading blank that an escape
  // produces.
  audio.InDevice = UnescapeDeviceName(r.TextTrimLeft(u"InDevice", d.InDevice));
  audio.InSampleRate = StandardRateOr(r.Int(u"InSampleRate", d.InSampleRate), d.InSampleRate);
  // The default is used twice: its name stands in for a missing key, and the value itself is the
  // fallback for a word the parser does not know.
  audio.InQuality = QualityFromText(r.Text(u"InQuality", QualityName(d.InQuality)), d.InQuality);
  audio.InFactor = r.Int(u"InFactor", d.InFactor);
  // Only the upper end is limited: 5000 becomes 3000, while a small or negative number passes
  // through.
  audio.InMaxTime = std::min<int32_t>(r.Int(u"InMaxTime", d.InMaxTime), 3000);
  audio.InPreCapturedTime = r.Int(u"InPreCapturedTime", d.InPreCapturedTime);
  audio.InCaptureAfterApproval = r.Bool(u"InCaptureAfterApproval", d.InCaptureAfterApproval);
  // Opens its own reader on [Audio], so it does not depend on `r`.
  ReadAGCKeys(ini, u"In", audio.InAGC);
  audio.InHPFEnabled = r.Bool(u"InHPFEnabled", d.InHPFEnabled);
  audio.InHPFOrder = r.Int(u"InHPFOrder", d.InHPFOrder);
  audio.InDtmfEnabled = r.Bool(u"InDtmfEnabled", d.InDtmfEnabled);

  // The output device name is taken as written: no escapes.
  audio.OutDevice = r.TextTrimLeft(u"OutDevice", d.OutDevice);
  audio.OutSampleRate = StandardRateOr(r.Int(u"OutSampleRate", d.OutSampleRate), d.OutSampleRate);
  audio.OutQuality =
      QualityFromText(r.Text(u"OutQuality", QualityName(d.OutQuality)), d.OutQuality);
  audio.OutFactor = r.Int(u"OutFactor", d.OutFactor);
  ReadAGCKeys(ini, u"Out", audio.OutAGC);
  audio.OutHPFEnabled = r.Bool(u"OutHPFEnabled", d.OutHPFEnabled);
  audio.OutHPFOrder = r.Int(u"OutHPFOrder", d.OutHPFOrder);
  audio.OutBufferLimitTime = r.Int(u"OutBufferLimitTime", d.OutBufferLimitTime);
  audio.OutDelayLatency = r.Bool(u"OutDelayLatency", d.OutDelayLatency);
  // Kept in a local because refusal and limiting differ: -5 gives the default, 0 stays 0, and 900
  // is cut to 600.
  const int32_t delay = r.Int(u"OutDelayConst", d.OutDelayConst);
  audio.OutDelayConst = delay < 0 ? d.OutDelayConst : std::min<int32_t>(delay, 600);
}

// ---------------------------------------------------------------------------
// [Radio]

void ReadRadioSection(const TIniFileUTF8& ini, TJIXCfgSection_Radio& radio) {
  const TSectionReader r(ini, u"Radio");
  const TJIXCfgSection_Radio& d = Defaults().Radio;
  radio.PTT = r.Text(u"PTT", d.PTT);
  radio.COS = r.Text(u"COS", d.COS);
  radio.LIGHT = r.Text(u"LIGHT", d.LIGHT);
  radio.STATIC = r.Text(u"STATIC", d.STATIC);
  radio.PTTEnabled = r.Bool(u"PTTEnabled", d.PTTEnabled);
  radio.ResetCosDetectorOnTxReject =
      r.Bool(u"ResetCosDetectorOnTxReject", d.ResetCosDetectorOnTxReject);
  radio.ResetCosDetectorOnTxRejectDelay =
      r.Int(u"ResetCosDetectorOnTxRejectDelay", d.ResetCosDetectorOnTxRejectDelay);
  // The clamp runs on the result of UInt, so it also covers the default, and it sees a configured
  // number from 2147483648 upwards as negative.
  radio.CTCSSWakeTime = ClampCtcssWakeTime(r.UInt(u"CTCSSWakeTime", d.CTCSSWakeTime));
  // These two times have no upper limit here. A negative entry gives the default, but a very large
  // one is stored as a negative int32.
  radio.CarrierCatchTime = r.UInt(u"CarrierCatchTime", d.CarrierCatchTime);
  radio.CarrierLostTime = r.UInt(u"CarrierLostTime", d.CarrierLostTime);
  // Read with Int, so a negative entry reaches the record, unlike for the carrier times above.
  radio.CourtesyDelay = r.Int(u"CourtesyDelay", d.CourtesyDelay);
  radio.SquelchSettlingTimeIn = r.Int(u"SquelchSettlingTimeIn", d.SquelchSettlingTimeIn);
  radio.SquelchSettlingTime = r.Int(u"SquelchSettlingTime", d.SquelchSettlingTime);
  radio.DtmfCommands = r.Text(u"DtmfCommands", d.DtmfCommands);
  // The key is given in seconds, the record holds milliseconds.
  const int32_t defaultSeconds = d.DtmfTimeout / 1000;
  // The default is converted to seconds first so that both sources share one unit. The integer
  // division drops fractions: a default of 2500 ms would come back as 2000 when the key is
  // missing.
  int32_t seconds = r.Int(u"DtmfTimeout", defaultSeconds);
  // A negative number is refused and gives the default, whereas 0 and numbers above 60 are moved
  // to the nearest limit: 0 ends as 1000 ms, 90 as 60000 ms.
  if (seconds < 0)
    seconds = defaultSeconds;
  else if (seconds == 0)
    seconds = 1;
  else if (seconds > 60)
    seconds = 60;
  // Multiplying after the limits matters, since an unlimited entry of 3000000 seconds would
  // overflow int32 here.
  radio.DtmfTimeout = seconds * 1000;
}

// ---------------------------------------------------------------------------
// [Internet]

namespace {
// An unsigned delay above `limit` (compared as unsigned, so that values that
// wrapped to negative numbers are limited too).
int32_t LimitUnsigned(int32_t v, uint32_t limit) {
  // With limit 200, 150 stays and 500 becomes 200. A stored -1 compares as 4294967295 and also
  // becomes 200; a signed comparison would let it through.
  return static_cast<uint32_t>(v) > limit ? static_cast<int32_t>(limit) : v;
}
}  // namespace

void ReadInternetSection(const TIniFileUTF8& ini, TJIXInternetParameters& internet) {
  const TSectionReader r(ini, u"Internet");
  const TJIXInternetParameters& d = Defaults().Internet;
  // Set before parsing because the parser's result is ignored: an unknown word ends at the default
  // only as long as the parser leaves its output alone on failure. ProtoListFormat and
  // DynamicPasswordMode follow the same pattern.
  internet.ProxyType = d.ProxyType;
  (void)ProxyTypeFromText(r.Text(u"ProxyType", ProxyTypeName(d.ProxyType)), internet.ProxyType);
  internet.ProxyAddress = r.Text(u"ProxyAddress", d.ProxyAddress);
  internet.ProxyPort = r.Port(u"ProxyPort", d.ProxyPort);
  internet.ProxyCharsetName = UpperCaseU(r.Text(u"ProxyCharsetName", d.ProxyCharsetName));
  // No key sets these.
  internet.ProxyUser = d.ProxyUser;
  internet.ProxyPassword = d.ProxyPassword;
  // UInt has already turned negative entries into the default, so the limit deals with the rest:
  // 4294967295 arrives as -1 and is stored as 200.
  internet.RxDelay = LimitUnsigned(r.UInt(u"RxDelay", d.RxDelay), 200);
  internet.TxDelay = LimitUnsigned(r.UInt(u"TxDelay", d.TxDelay), 200);
  // The record's defaults are these clamps' "not set" values.
  internet.ConnectTimeout = ClampConnectTimeout(r.Int(u"ConnectTimeout", d.ConnectTimeout));
  internet.PreferIPV4 = r.Bool(u"PreferIPV4", d.PreferIPV4);
  internet.ProxyConnectTimeout =
      ClampProxyConnectTimeout(r.Int(u"ProxyConnectTimeout", d.ProxyConnectTimeout));
}

// ---------------------------------------------------------------------------
// [Server]

void ReadServerWorkSection(const TIniFileUTF8& ini, TJIXServerParametersWork& work) {
  // The address part and the behaviour part of [Server] are separate readers over the same
  // section; each takes its defaults from the one Server record, and neither uses what the other
  // has filled.
  const TSectionReader r(ini, u"Server");
  const TJIXServerParametersWork& d = Defaults().Server;
  work.ServerAddress = r.Text(u"ServerAddress", d.ServerAddress);
  work.ServerPort = r.Port(u"ServerPort", d.ServerPort);
  work.Network = r.Text(u"Network", d.Network);
  // Stored in the case it was written in, unlike the charset names of [Auth] and the proxy, so a
  // comparison must not expect upper case.
  work.CharsetName = r.Text(u"CharsetName", d.CharsetName);
  work.RxAlignEnabled = r.Bool(u"RxAlignEnabled", d.RxAlignEnabled);
  // Any number outside the range moves to the nearest end: 100 and -1 both give 400, and 5000
  // gives 1000. A negative entry does not bring back the default here, as it does for
  // OutDelayConst.
  work.RxAlignTime = std::clamp<int32_t>(r.Int(u"RxAlignTime", d.RxAlignTime), 400, 1000);
}

void ReadServerConnSection(const TIniFileUTF8& ini, TJIXServerParametersConn& conn) {
  const TSectionReader r(ini, u"Server");
  const TJIXServerParametersConn& d = Defaults().Server;
  // The count is read signed, so a negative entry reaches its clamp. The interval below is read
  // unsigned, so a negative entry is replaced by the default before its clamp sees it.
  conn.ServerReconnectCount =
      ClampReconnectCount(r.Int(u"ServerReconnectCount", d.ServerReconnectCount));
  conn.ServerReconnectInterval =
      ClampReconnectInterval(r.UInt(u"ServerReconnectInterval", d.ServerReconnectInterval));
  conn.PretendAsVersion = r.Int(u"PretendAsVersion", d.PretendAsVersion);
  // The parser's own fallback for a word of no row is AVAILABLE, the
  // record's default (the refused-values test holds the two together).
  conn.VisibleStatus =
      VisibleStatusFromText(r.Text(u"VisibleStatus", VisibleStatusName(d.VisibleStatus)));
  // Tri-states: a missing or unrecognised value is "not set", the default.
  conn.MainServerUseProxy = r.Tri(u"MainServerUseProxy");
  conn.BackupServerUseProxy = r.Tri(u"BackupServerUseProxy");
  // A missing key is parsed from the default's own name, and the second argument covers a word
  // that is not recognised.
  conn.BackupServerMode = BackupServerModeOrDefault(
      r.Text(u"BackupServerMode", BackupServerModeName(d.BackupServerMode)), d.BackupServerMode);
  conn.ForcedBackupServerAddress =
      r.Text(u"ForcedBackupServerAddress", d.ForcedBackupServerAddress);
  conn.ForcedBackupServerPort = r.Port(u"ForcedBackupServerPort", d.ForcedBackupServerPort);
  conn.ForcedBackupServerNetwork =
      r.Text(u"ForcedBackupServerNetwork", d.ForcedBackupServerNetwork);
  conn.ForcedBackupServerUseProxy = r.Tri(u"ForcedBackupServerUseProxy");
  conn.ProtoListFormat = d.ProtoListFormat;
  (void)ProtoListFormatFromText(r.Text(u"ProtoListFormat", ProtoListFormatName(d.ProtoListFormat)),
                                conn.ProtoListFormat);
  conn.ProtoSoundAck = r.Bool(u"ProtoSoundAck", d.ProtoSoundAck);
  conn.ProtoUnicode = r.Bool(u"ProtoUnicode", d.ProtoUnicode);
  conn.ProtoShortFrames = r.Bool(u"ProtoShortFrames", d.ProtoShortFrames);
  // No limits are applied, so code that uses the interval has to cope with zero and negative
  // numbers.
  conn.CheckServerInterval = r.Int(u"CheckServerInterval", d.CheckServerInterval);
}

// ---------------------------------------------------------------------------
// [Manager], [Message]

void ReadManagerSection(const TIniFileUTF8& ini, TSection_Manager& manager) {
  const TSectionReader r(ini, u"Manager");
  const TSection_Manager& d = Defaults().Manager;
  // No built-in host: an account's address and password must never go to a
  // service the user did not name.
  manager.ManagerAddress = r.Text(u"ManagerAddress", d.ManagerAddress);
  // A port outside 1..65535 falls back to the record's default rather than to the nearest valid
  // port.
  manager.ManagerPort = r.Port(u"ManagerPort", d.ManagerPort);
  // Preset for the case that the parser rejects the word, since its result is discarded.
  manager.DynamicPasswordMode = d.DynamicPasswordMode;
  (void)DynPassModeFromText(r.Text(u"DynamicPasswordMode", DynPassModeName(d.DynamicPasswordMode)),
                            manager.DynamicPasswordMode);
  manager.Latency = r.Int(u"Latency", d.Latency);
}

void ReadMessageSection(const TIniFileUTF8& ini, TSection_Message& message) {
  const TSectionReader r(ini, u"Message");
  // Read with Text, so blanks at either end of the response are lost, while those inside it stay.
  message.PrivateAutoResponse =
      r.Text(u"PrivateAutoResponse", Defaults().Message.PrivateAutoResponse);
}
