/*
 * Converts the enumerated settings to and from text and forces numeric settings into their
 * permitted ranges. On output the enum value indexes a table of names; on input the text is
 * usually upper-cased and searched for in a separate alias table that can hold several spellings
 * of one value. Parsers that return bool write their output on success alone, so a caller can
 * preset a default and ignore the result. The tables are constant and the functions keep no state
 * between calls, so they can be called in any order.
 */
#include "settings/nuv_jix_cfg_tables.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// Name tables.

const std::array<const char16_t*, 5> JIXProxyTypeNames = {u"NONE", u"SYSTEM", u"HTTP", u"SOCKS4",
                                                          u"SOCKS5"};
// In these name tables the position of an entry is the numeric value of its enumerator, so rows
// must not be reordered apart from the enum. A list shorter than the declared size still compiles
// and leaves null pointers at the end, which NameOf would pass to the string constructor.
const std::array<const char16_t*, 3> JIXClientTypeNames = {u"CROSSLINK", u"GATEWAY", u"PC"};
const std::array<const char16_t*, 5> JIXAccessLevelNames = {u"NONE", u"USER", u"ADMIN", u"NETOWNER",
                                                            u"OWNER"};
const std::array<const char16_t*, 3> JIXVisibleStatusNames = {u"AVAILABLE", u"NOTAVAILABLE",
                                                              u"ABSENT"};
// Runs parallel to the long names above: both are indexed by the same enum and must keep the same
// order.
const std::array<const char16_t*, 3> JIXVisibleStatusShortNames = {u"AV", u"NA", u"AB"};
const std::array<const char16_t*, 3> JIXPasswordKindNames = {u"Static", u"Dynamic/EMail",
                                                             u"Dynamic/Server"};
const std::array<const char16_t*, 4> JIXProtoListFormatNames = {u"JIX", u"NOLIST", u"COUNT",
                                                                u"DIFF"};
const std::array<const char16_t*, 3> JIXServerKindNames = {u"MAIN SERVER", u"BACKUP SERVER",
                                                           u"FORCED SERVER"};
const std::array<const char16_t*, 3> JIXBackupServerModeNames = {u"YES", u"NO", u"FORCED"};
// Each of these names also appears in the alias table, so a mode written out by name can be read
// back.
const std::array<const char16_t*, 5> JIXWriterSubdirModeNames = {u"NO", u"Y/M/D", u"YM/D", u"YMD",
                                                                 u"Y/MD"};
const std::array<const char16_t*, 3> JIXRecDirNames = {u"BOTH", u"SERVER", u"RADIO"};
const std::array<const char16_t*, 2> JIXFileFormatNames = {u"LONG", u"SHORT"};
const std::array<const char16_t*, 11> JIXSoundModeNames = {
    u"NORMAL",      u"CONTROL",  u"CONTROL_BOT", u"HOUR",        u"HOUR_EXT", u"ANNONCE",
    u"ANNONCE_EXT", u"EXT_FILE", u"CONNECT",     u"CONNECT_EXT", u"TRANSIT"};
// RadioIfcTypeFromText searches this table directly instead of an alias table, so changing a text
// here also changes what is accepted as input.
const std::array<TJIXRadioIfcTypeName, 5> JIXRadioIfcTypeNames = {u"UNKNOWN", u"COM", u"VOX",
                                                                  u"FILE", u"GPIO"};
const std::array<const char16_t*, 2> JIXRadioIfcWireModeNames = {u"NORMAL", u"INVERTED"};
// The size comes from the shared count, so a new sound kind needs its row here at the matching
// position.
const std::array<const char16_t*, JIX_SOUND_KIND_COUNT> JIXSoundKindNames = {
    u"COURTESY",
    u"COURTESY EMPTY NETWORK",
    u"ROGER (RADIO EOT)",
    u"NO CONNECTION",
    u"REJECT",
    u"CONNECT",
    u"ERROR",
    u"RADIO BOT",
    u"SERVER BOT",
    u"SERVER EOT"};
const std::array<TJIXWireName, 4> JIXWireNames = {u"PTT", u"COS", u"LIGHT", u"STATIC"};
const std::array<const char16_t*, 3> JIXDynPassModeNames = {u"NO", u"SOFT", u"YES"};
const std::array<const char16_t*, 4> JIXQualityNames = {u"NONE", u"LOW", u"MEDIUM", u"HIGH"};
const std::array<const char16_t*, 2> JIXInformerModeNames = {u"SEQUENCE", u"RANDOM"};
const std::array<const char16_t*, 3> JIXClientListShowModeNames = {u"NO", u"NUMBER", u"FULL"};

namespace {

// A value outside the table gives an empty string instead of reading past the end.
template <typename E, size_t N>
UnicodeString NameOf(const std::array<const char16_t*, N>& table, E v) {
  // The unsigned conversion turns a negative value into a huge index, so the one comparison below
  // covers both ends.
  const auto i = static_cast<size_t>(v);
  return i < N ? UnicodeString(table[i]) : UnicodeString();
}

// The first row whose text equals `key` exactly.
template <typename Row, size_t N, typename V>
bool LookUp(const std::array<Row, N>& table, const UnicodeString& key, V& value) {
  // The first match wins, so a second row with the same text would have no effect.
  for (const Row& row : table) {
    if (key == row.Text) {
      value = row.Value;
      return true;
    }
  }
  // On a miss the output is left as the caller set it; the functions that return a default depend
  // on this.
  return false;
}

// The input is upper-cased but the rows are not, so aliases must be stored in upper case to be
// reachable. Blanks are not removed here; a parser that should tolerate them has to trim first.
template <typename Row, size_t N, typename V>
bool LookUpUpper(const std::array<Row, N>& table, const UnicodeString& text, V& value) {
  return LookUp(table, UpperCaseU(text), value);
}

}  // namespace

// This and the functions below tie an enum type to its table. NameOf accepts any enum with any
// name table, so a wrong pairing would compile without complaint.
UnicodeString ProxyTypeName(TJIXProxyType v) {
  return NameOf(JIXProxyTypeNames, v);
}
UnicodeString ClientTypeName(TJIXClientType v) {
  return NameOf(JIXClientTypeNames, v);
}
UnicodeString AccessLevelName(TJIXAccessLevel v) {
  return NameOf(JIXAccessLevelNames, v);
}
UnicodeString VisibleStatusName(TJIXVisibleStatus v) {
  return NameOf(JIXVisibleStatusNames, v);
}
UnicodeString VisibleStatusShortName(TJIXVisibleStatus v) {
  return NameOf(JIXVisibleStatusShortNames, v);
}
UnicodeString PasswordKindName(TJIXPasswordKind v) {
  return NameOf(JIXPasswordKindNames, v);
}
UnicodeString ProtoListFormatName(TJIXProtoListFormat v) {
  return NameOf(JIXProtoListFormatNames, v);
}
UnicodeString ServerKindName(TJIXServerKind v) {
  return NameOf(JIXServerKindNames, v);
}
UnicodeString BackupServerModeName(TJIXBackupServerMode v) {
  return NameOf(JIXBackupServerModeNames, v);
}
UnicodeString WriterSubdirModeName(TJIXWriterSubdirMode v) {
  return NameOf(JIXWriterSubdirModeNames, v);
}
UnicodeString RecDirName(TJIXRecDir v) {
  return NameOf(JIXRecDirNames, v);
}
UnicodeString FileFormatName(TJIXFileFormat v) {
  return NameOf(JIXFileFormatNames, v);
}
UnicodeString SoundModeName(TJIXSoundMode v) {
  return NameOf(JIXSoundModeNames, v);
}
// The name at position 0, "UNKNOWN", can be produced here but is refused by RadioIfcTypeFromText.
UnicodeString RadioIfcTypeName(TJIXRadioIfcType v) {
  return NameOf(JIXRadioIfcTypeNames, v);
}
UnicodeString WireModeName(TJIXRadioIfcWireMode v) {
  return NameOf(JIXRadioIfcWireModeNames, v);
}
UnicodeString SoundKindName(TJIXSoundKind v) {
  return NameOf(JIXSoundKindNames, v);
}
UnicodeString WireName(TJIXWire v) {
  return NameOf(JIXWireNames, v);
}
UnicodeString DynPassModeName(TJIXDynPassMode v) {
  return NameOf(JIXDynPassModeNames, v);
}
UnicodeString QualityName(TJIXQuality v) {
  return NameOf(JIXQualityNames, v);
}
UnicodeString InformerModeName(TJIXInformerMode v) {
  return NameOf(JIXInformerModeNames, v);
}
UnicodeString ClientListShowModeName(TJIXClientListShowMode v) {
  return NameOf(JIXClientListShowModeNames, v);
}

// ---------------------------------------------------------------------------
// Alias tables.

using PT = TJIXProxyType;
// Abbreviations work because they are listed one by one, not by prefix matching: "HT" is known,
// "HTT" is not. A lone "S" means SYSTEM, so the SOCKS kinds need their digit.
const std::array<JIXProxyType_ConvertRec, 17> JIXProxyTypeAliases = {{
    {u"N", PT::NONE},
    {u"NO", PT::NONE},
    {u"NOT", PT::NONE},
    {u"NON", PT::NONE},
    {u"NONE", PT::NONE},
    {u"S", PT::SYSTEM},
    {u"SY", PT::SYSTEM},
    {u"SYS", PT::SYSTEM},
    {u"SYST", PT::SYSTEM},
    {u"SYSTEM", PT::SYSTEM},
    {u"H", PT::HTTP},
    {u"HT", PT::HTTP},
    {u"HTTP", PT::HTTP},
    {u"SOCKS4", PT::SOCKS4},
    {u"S4", PT::SOCKS4},
    {u"SOCKS5", PT::SOCKS5},
    {u"S5", PT::SOCKS5},
}};

using CT = TJIXClientType;
const std::array<JIXClientTypeCfg_ConvertRecord, 11> JIXClientTypeAliases = {{
    {u"CROSSLINK", CT::CROSSLINK},
    {u"CROSS", CT::CROSSLINK},
    {u"CL", CT::CROSSLINK},
    {u"C", CT::CROSSLINK},
    {u"GATEWAY", CT::GATEWAY},
    {u"GATE", CT::GATEWAY},
    {u"GW", CT::GATEWAY},
    {u"G", CT::GATEWAY},
    {u"PC", CT::PC},
    {u"PCONLY", CT::PC},
    {u"P", CT::PC},
}};

using VS = TJIXVisibleStatus;
// Holds both the long and the short names from the name tables, plus "AS" as an extra spelling
// that is accepted but not written out.
const std::array<TCfgVisibleStatusRNameRec, 7> JIXVisibleStatusAliases = {{
    {u"AVAILABLE", VS::AVAILABLE},
    {u"AV", VS::AVAILABLE},
    {u"NOTAVAILABLE", VS::NOTAVAILABLE},
    {u"NA", VS::NOTAVAILABLE},
    {u"ABSENT", VS::ABSENT},
    {u"AB", VS::ABSENT},
    {u"AS", VS::ABSENT},
}};

using LF = TJIXProtoListFormat;
// Words only; numbers are dealt with in ProtoListFormatFromText before this table is consulted.
const std::array<_CONV_REC, 8> JIXProtoListFormatAliases = {{
    {u"JIX", LF::JIX},
    {u"J", LF::JIX},
    {u"NOLIST", LF::NOLIST},
    {u"N", LF::NOLIST},
    {u"COUNT", LF::COUNT},
    {u"C", LF::COUNT},
    {u"DIFF", LF::DIFF},
    {u"D", LF::DIFF},
}};

using BM = TJIXBackupServerMode;
// There are no rows for digits, so a text such as "1" fails to match and the caller's default
// stands.
const std::array<TJIXBackupServerMode_ConvertRec, 10> JIXBackupServerModeAliases = {{
    {u"Y", BM::YES},
    {u"YES", BM::YES},
    {u"N", BM::NO},
    {u"NO", BM::NO},
    {u"NOT", BM::NO},
    {u"NON", BM::NO},
    {u"NONE", BM::NO},
    {u"F", BM::FORCED},
    {u"FORCE", BM::FORCED},
    {u"FORCED", BM::FORCED},
}};

using QU = TJIXQuality;
const std::array<TJIXQuality_ConvertRec, 12> JIXQualityAliases = {{
    {u"NONE", QU::NONE},
    {u"NO", QU::NONE},
    {u"N", QU::NONE},
    {u"LOW", QU::LOW},
    {u"L", QU::LOW},
    {u"LO", QU::LOW},
    {u"MEDIUM", QU::MEDIUM},
    {u"MED", QU::MEDIUM},
    {u"M", QU::MEDIUM},
    {u"HIGH", QU::HIGH},
    {u"H", QU::HIGH},
    {u"HI", QU::HIGH},
}};

using SM = TJIXWriterSubdirMode;
// Each separated layout is listed with underscore, hyphen and slash, in long and short form. Mixed
// separators, as in "Y-M/D", have no row and are not recognised.
const std::array<TJIXWriterSubdirMode_ConvertRec, 23> JIXWriterSubdirModeAliases = {{
    {u"NONE", SM::NO},
    {u"NO", SM::NO},
    {u"N", SM::NO},
    {u"YYYY_MM_DD", SM::Y_M_D},
    {u"YYYY-MM-DD", SM::Y_M_D},
    {u"YYYY/MM/DD", SM::Y_M_D},
    {u"Y_M_D", SM::Y_M_D},
    {u"Y-M-D", SM::Y_M_D},
    {u"Y/M/D", SM::Y_M_D},
    {u"YYYYMM_DD", SM::YM_D},
    {u"YYYYMM-DD", SM::YM_D},
    {u"YYYYMM/DD", SM::YM_D},
    {u"YM_D", SM::YM_D},
    {u"YM-D", SM::YM_D},
    {u"YM/D", SM::YM_D},
    {u"YYYYMMDD", SM::YMD},
    {u"YMD", SM::YMD},
    {u"YYYY_MMDD", SM::Y_MD},
    {u"YYYY-MMDD", SM::Y_MD},
    {u"YYYY/MMDD", SM::Y_MD},
    {u"Y_MD", SM::Y_MD},
    {u"Y-MD", SM::Y_MD},
    {u"Y/MD", SM::Y_MD},
}};

using RD = TJIXRecDir;
const std::array<TJIXRecDir_ConvRec, 6> JIXRecDirAliases = {{
    {u"B", RD::BOTH},
    {u"BOTH", RD::BOTH},
    {u"S", RD::SERVER},
    {u"SERVER", RD::SERVER},
    {u"R", RD::RADIO},
    {u"RADIO", RD::RADIO},
}};

using FF = TJIXFileFormat;
const std::array<TJIXFileFormat_ConvertRec, 4> JIXFileFormatAliases = {{
    {u"L", FF::LONG},
    {u"LONG", FF::LONG},
    {u"S", FF::SHORT},
    {u"SHORT", FF::SHORT},
}};

using WM = TJIXRadioIfcWireMode;
const std::array<TJIXRadioIfcWireMode_ConvertRec, 8> JIXRadioIfcWireModeAliases = {{
    {u"N", WM::NORMAL},
    {u"NOR", WM::NORMAL},
    {u"NORM", WM::NORMAL},
    {u"NORMAL", WM::NORMAL},
    {u"I", WM::INVERTED},
    {u"INV", WM::INVERTED},
    {u"INVER", WM::INVERTED},
    {u"INVERTED", WM::INVERTED},
}};

using DP = TJIXDynPassMode;
const std::array<JIXDynPassModeCfg_ConvertRecord, 6> JIXDynPassModeAliases = {{
    {u"NO", DP::NO},
    {u"N", DP::NO},
    {u"SOFT", DP::SOFT},
    {u"S", DP::SOFT},
    {u"YES", DP::YES},
    {u"Y", DP::YES},
}};

using IM = TJIXInformerMode;
const std::array<JIXInformerMode_ConvertRec, 8> JIXInformerModeAliases = {{
    {u"SEQUENCE", IM::SEQUENCE},
    {u"SEQ", IM::SEQUENCE},
    {u"S", IM::SEQUENCE},
    {u"RANDOM", IM::RANDOM},
    {u"RAND", IM::RANDOM},
    {u"RND", IM::RANDOM},
    {u"RAN", IM::RANDOM},
    {u"R", IM::RANDOM},
}};

using LS = TJIXClientListShowMode;
// The plain affirmatives "Y", "YES" and "ON" select NUMBER; FULL has to be asked for by one of its
// own four spellings.
const std::array<TJIXClientListShowMode_ConvertRec, 12> JIXClientListShowModeAliases = {{
    {u"N", LS::NO},
    {u"NO", LS::NO},
    {u"OFF", LS::NO},
    {u"Y", LS::NUMBER},
    {u"YES", LS::NUMBER},
    {u"ON", LS::NUMBER},
    {u"NUM", LS::NUMBER},
    {u"NUMBER", LS::NUMBER},
    {u"F", LS::FULL},
    {u"FU", LS::FULL},
    {u"FUL", LS::FULL},
    {u"FULL", LS::FULL},
}};

// ---------------------------------------------------------------------------
// Parsers.

bool ProxyTypeFromText(const UnicodeString& text, TJIXProxyType& value) {
  // The text is not trimmed, so surrounding blanks make the lookup fail.
  return LookUpUpper(JIXProxyTypeAliases, text, value);
}

bool ClientTypeFromText(const UnicodeString& text, TJIXClientType& value) {
  return LookUpUpper(JIXClientTypeAliases, text, value);
}

TJIXVisibleStatus VisibleStatusFromText(const UnicodeString& text) {
  // There is no success flag here: an unknown or empty text gives AVAILABLE, and the caller cannot
  // tell it from an explicit one.
  TJIXVisibleStatus v = TJIXVisibleStatus::AVAILABLE;
  LookUpUpper(JIXVisibleStatusAliases, text, v);
  return v;
}

bool ProtoListFormatFromText(const UnicodeString& text, TJIXProtoListFormat& value) {
  const UnicodeString t = TrimU(text);
  int32_t n = 0;
  // Once the text parses as a number the alias table is not tried. A value from 0 to 3 is taken as
  // the enum value itself, so "2" gives COUNT, while "4" fails. The upper limit must follow the
  // enum if a format is added.
  if (TryStrToIntU(t, n)) {
    if (n < 0 || n > 3) return false;
    value = static_cast<TJIXProtoListFormat>(n);
    return true;
  }
  return LookUpUpper(JIXProtoListFormatAliases, t, value);
}

bool BackupServerModeFromText(const UnicodeString& text, TJIXBackupServerMode& value) {
  return LookUpUpper(JIXBackupServerModeAliases, TrimU(text), value);
}

TJIXBackupServerMode BackupServerModeOrDefault(const UnicodeString& text,
                                               TJIXBackupServerMode deflt) {
  // Starting from the default is what lets the result of the parse be ignored.
  TJIXBackupServerMode v = deflt;
  BackupServerModeFromText(text, v);
  return v;
}

bool TryQualityFromText(const UnicodeString& text, TJIXQuality& value) {
  int32_t n = 0;
  if (TryStrToIntU(text, n)) {
    // Unlike the list format, a number out of range is pulled to the nearest end and still counts
    // as success: "9" becomes 3 and "-1" becomes 0.
    value = static_cast<TJIXQuality>(std::clamp<int32_t>(n, 0, 3));
    return true;
  }
  return LookUpUpper(JIXQualityAliases, text, value);
}

TJIXQuality QualityFromText(const UnicodeString& text, TJIXQuality deflt) {
  TJIXQuality v = deflt;
  return TryQualityFromText(text, v) ? v : deflt;
}

bool SubdirModeFromText(const UnicodeString& text, TJIXWriterSubdirMode& value) {
  return LookUpUpper(JIXWriterSubdirModeAliases, text, value);
}

TJIXWriterSubdirMode SubdirModeOrDefault(const UnicodeString& text) {
  // Unrecognised text falls back to this fixed mode, not to the default held in the configuration
  // defaults.
  TJIXWriterSubdirMode v = TJIXWriterSubdirMode::Y_M_D;
  SubdirModeFromText(text, v);
  return v;
}

bool RecDirFromText(const UnicodeString& text, TJIXRecDir& value) {
  return LookUpUpper(JIXRecDirAliases, text, value);
}

TJIXRecDir RecDirOrDefault(const UnicodeString& text) {
  // The fallback for unrecognised text is fixed here as BOTH.
  TJIXRecDir v = TJIXRecDir::BOTH;
  RecDirFromText(text, v);
  return v;
}

bool FileFormatFromText(const UnicodeString& text, TJIXFileFormat& value) {
  return LookUpUpper(JIXFileFormatAliases, text, value);
}

TJIXFileFormat FileFormatOrDefault(const UnicodeString& text) {
  // Likewise, text that matches no alias gives LONG.
  TJIXFileFormat v = TJIXFileFormat::LONG;
  FileFormatFromText(text, v);
  return v;
}

bool RadioIfcTypeFromText(const UnicodeString& text, TJIXRadioIfcType& value) {
  const UnicodeString t = UpperCaseU(TrimU(text));
  // The search starts at 1 so that the text "UNKNOWN" is not accepted as a type. The index found
  // is the enum value: "vox" matches at 2.
  for (size_t i = 1; i < JIXRadioIfcTypeNames.size(); ++i) {
    if (t == JIXRadioIfcTypeNames[i]) {
      value = static_cast<TJIXRadioIfcType>(i);
      return true;
    }
  }
  return false;
}

bool WireModeFromText(const UnicodeString& text, TJIXRadioIfcWireMode& value) {
  const UnicodeString t = TrimU(text);
  // Parsing in 64 bits lets numbers too large for 32 bits still count as nonzero. 0 gives NORMAL,
  // and any other number, negative ones included, gives INVERTED.
  int64_t n = 0;
  if (TryStrToInt64U(t, n)) {
    value = n != 0 ? TJIXRadioIfcWireMode::INVERTED : TJIXRadioIfcWireMode::NORMAL;
    return true;
  }
  return LookUpUpper(JIXRadioIfcWireModeAliases, t, value);
}

bool DynPassModeFromText(const UnicodeString& text, TJIXDynPassMode& value) {
  // Numbers have no meaning for this setting: "1" is not in the table and is refused, whereas the
  // wire mode accepts it.
  return LookUpUpper(JIXDynPassModeAliases, text, value);
}

bool InformerModeFromText(const UnicodeString& text, int32_t& value) {
  // The lookup needs a variable of the enum type, while the setting is a plain integer. Copying
  // after a match leaves the integer untouched on a miss, even if it holds a number that is no
  // enumerator.
  TJIXInformerMode m = TJIXInformerMode::SEQUENCE;
  if (!LookUpUpper(JIXInformerModeAliases, text, m)) return false;
  value = static_cast<int32_t>(m);
  return true;
}

bool ClientListShowModeFromText(const UnicodeString& text, TJIXClientListShowMode& value) {
  const UnicodeString t = TrimU(text);
  int32_t n = 0;
  if (TryStrToIntU(t, n)) {
    // Any nonzero number means NUMBER, so "2" does not select FULL; that mode is reachable by word
    // alone.
    value = n == 0 ? TJIXClientListShowMode::NO : TJIXClientListShowMode::NUMBER;
    return true;
  }
  return LookUpUpper(JIXClientListShowModeAliases, t, value);
}

// ---------------------------------------------------------------------------
// Ports.

bool StrToPort(const UnicodeString& text, int32_t& port) {
  const UnicodeString t = TrimU(text);
  int32_t n = 0;
  // Ports run from 1 to 65535, so "0" and "65536" fail and leave the output unchanged, while "
  // 8080 " passes once trimmed.
  if (t.empty() || !TryStrToIntU(t, n) || n < 1 || n > 65535) return false;
  port = n;
  return true;
}

bool AnsiStrToPort(const AnsiString& text, int32_t& port) {
  const AnsiString t = TrimA(text);
  int32_t n = 0;
  if (t.empty() || !TryPCharToInt(t.c_str(), n) || n < 1 || n > 65535) return false;
  // A NUL inside the text would end the parse early; such a text is no port.
  if (t.find('\0') != AnsiString::npos) return false;
  // The port is stored after the NUL check, so a text refused there does not change the caller's
  // value although its first part parsed as a number.
  port = n;
  return true;
}

// ---------------------------------------------------------------------------
// Validators.

int32_t ClampReconnectCount(int32_t v) noexcept {
  return std::clamp<int32_t>(v, 2, 10);
}

int32_t ClampReconnectInterval(int32_t v) noexcept {
  // Seen as unsigned, a negative value becomes very large and ends at the upper limit: -1 gives
  // 300000, whereas 0 gives 3000.
  const auto u = static_cast<uint32_t>(v);
  return static_cast<int32_t>(std::clamp<uint32_t>(u, 3000, 300000));
}

int32_t ClampManagerLatency(int32_t v) noexcept {
  return std::clamp<int32_t>(v, 0, 60000);
}
int32_t ClampCourtesyDelay(int32_t v) noexcept {
  return std::clamp<int32_t>(v, 0, 2000);
}

int32_t ClampConnectTimeout(int32_t v) noexcept {
  // Zero and negative values count as not set and give 10, while a small positive value is raised
  // to the minimum: 1 becomes 3.
  if (v <= 0) return 10;
  return std::clamp<int32_t>(v, 3, 30);
}

int32_t ClampProxyConnectTimeout(int32_t v) noexcept {
  // Not set gives 5. There is no further lower limit, so 1 stays 1, and 30 is cut to 20.
  if (v <= 0) return 5;
  return std::min<int32_t>(v, 20);
}

int32_t ClampCarrierTime(int32_t v) noexcept {
  return std::clamp<int32_t>(v, 0, 5000);
}
int32_t ClampSquelchSettlingTime(int32_t v) noexcept {
  return std::clamp<int32_t>(v, 1, 10000);
}

int32_t ClampCtcssWakeTime(int32_t v) noexcept {
  // The unsigned comparison sends a negative value to the top of the range: -1 gives 1000, not 0
  // as in ClampPreCapturedTime.
  const auto u = static_cast<uint32_t>(v);
  return u > 1000u ? 1000 : v;
}

int32_t ClampPreCapturedTime(int32_t v) noexcept {
  return std::clamp<int32_t>(v, 0, 1000);
}

int32_t ClampOutBufferLimitTime(int32_t v) noexcept {
  // A negative value means not set and gives 1200, but 0 is a real value and is raised to 400.
  if (v < 0) return 1200;
  return std::clamp<int32_t>(v, 400, 3000);
}

int32_t ClampAudioFactor(int32_t v) noexcept {
  // Negative and zero are separate cases: -1 gives 2, 0 gives 1, and 7 is cut to 5.
  if (v < 0) return 2;
  if (v == 0) return 1;
  return std::min<int32_t>(v, 5);
}

int32_t ClampHpfOrder(int32_t v) noexcept {
  // Not set gives 5, whereas 0 and 1 are raised to 2.
  if (v < 0) return 5;
  return std::clamp<int32_t>(v, 2, 10);
}

int32_t CheckMeterMode(int32_t v) noexcept {
  // An unknown mode falls back to 0 instead of the nearest end, so 4 gives 0, not 3.
  return v >= 0 && v <= 3 ? v : 0;
}

// The declared count must match the list: a missing entry would be filled with 0, and a rate of 0
// would then pass as standard.
const std::array<int32_t, 9> JIXStandardSampleRates = {8000,  11025, 12000, 16000, 22050,
                                                       24000, 32000, 44100, 48000};

bool IsStandardSampleRate(int32_t rate) noexcept {
  return std::find(JIXStandardSampleRates.begin(), JIXStandardSampleRates.end(), rate) !=
         JIXStandardSampleRates.end();
}

int32_t CheckSampleRate(int32_t rate) noexcept {
  // A rate not in the list is not rounded to its neighbour: 8001 and 96000 both become 44100.
  return IsStandardSampleRate(rate) ? rate : 44100;
}

bool AgcEnabledToBool(int32_t enabled) noexcept {
  // A negative setting counts as off, just as zero does.
  return enabled > 0;
}

int32_t ClampAgcLevel(int32_t v) noexcept {
  // Negative means not set and gives 95; 0 is taken as a level and raised to 50.
  if (v < 0) return 95;
  return std::clamp<int32_t>(v, 50, 100);
}

// A NaN gain or threshold cannot come from a well-formed number; it is taken
// as "not set" so that the gain control never computes with it.
float ClampAgcMaxGain(float v) noexcept {
  // NaN needs its own test because it fails both comparisons and would be returned as it is. A
  // gain of 0 is kept.
  if (std::isnan(v) || v < 0.0f) return 30.0f;
  return v > 60.0f ? 60.0f : v;
}

int32_t ClampAgcMode(int32_t v) noexcept {
  if (v < 0) return 2;
  // The low byte is limited to 7, the second byte is kept as it is, and higher bits are dropped.
  // For example, 0x10309 has 9 in the low byte, which becomes 7, and the result is 0x0307.
  const int32_t low = std::min<int32_t>(v & 0xFF, 7);
  return (v & 0xFF00) | low;
}

int32_t ClampAgcTimeConst(int32_t v) noexcept {
  // Not set gives 50, whereas 0 is raised to 5.
  if (v < 0) return 50;
  return std::clamp<int32_t>(v, 5, 500);
}

float ClampAgcThreshold(float v) noexcept {
  // Here zero, not a negative number, means not set and gives 72. A negative threshold is raised
  // to 20.
  if (std::isnan(v) || v == 0.0f) return 72.0f;
  if (v < 20.0f) return 20.0f;
  return v > 72.0f ? 72.0f : v;
}

// ---------------------------------------------------------------------------
// Further conversions.

UnicodeString UnescapeDeviceName(const UnicodeString& text) {
  UnicodeString out;
  // An escape takes two characters and yields at most one, so the result is no longer than the
  // input and this reservation is enough.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= text.size()) break;  // a trailing backslash vanishes
    // Advancing here consumes the escaped character, so the second backslash of a pair cannot
    // start another escape: two backslashes followed by s give a backslash and an s, not a blank.
    const char16_t e = text[++i];
    switch (e) {
      case u'\\':
        out.push_back(u'\\');
        break;
      case u'g':
        out.push_back(u'\a');
        break;
      case u's':
        out.push_back(u' ');
        break;
      case u't':
        out.push_back(u'\t');
        break;
      default:
        break;  // an unknown escape vanishes with its character
    }
  }
  return out;
}

// These two markers must remain distinct from each other and from any real setting, since
// StripIniSentinel recognises them by their exact text.
const char16_t* const JIX_INI_SENTINEL_NOT_EXIST = u"[<{$NOT@EXIST$}>]";
const char16_t* const JIX_INI_SENTINEL_IS_EMPTY = u"[<{$IS@EMPTY$}>]";

UnicodeString StripIniSentinel(const UnicodeString& value) {
  // The whole value must equal a marker; text that merely contains one is returned unchanged. Both
  // markers become empty, so a caller that has to tell them apart must compare before calling
  // this.
  if (value == JIX_INI_SENTINEL_NOT_EXIST || value == JIX_INI_SENTINEL_IS_EMPTY) return {};
  return value;
}
