// Enumerated settings with their display names and accepted spellings, the
// validators of numeric settings, and the small conversions used while the
// configuration is read (ports, device-name escapes, sample rates, AGC).
//
// Name tables are indexed by the value; an out-of-range value gives an empty
// name. Alias tables hold upper-case texts; a parser compares the whole
// (upper-cased, and where said trimmed) input with each row in order and
// leaves its output untouched when no row matches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "foundation/nuv_types.h"

// ---------------------------------------------------------------------------
// Enumerations. Every one is stored as one byte in the configuration records.

enum class TJIXProxyType : uint8_t { NONE = 0, SYSTEM = 1, HTTP = 2, SOCKS4 = 3, SOCKS5 = 4 };
enum class TJIXClientType : uint8_t { CROSSLINK = 0, GATEWAY = 1, PC = 2 };
enum class TJIXAccessLevel : uint8_t { NONE = 0, USER = 1, ADMIN = 2, NETOWNER = 3, OWNER = 4 };
enum class TJIXVisibleStatus : uint8_t { AVAILABLE = 0, NOTAVAILABLE = 1, ABSENT = 2 };
// Static, Dynamic/EMail, Dynamic/Server.
enum class TJIXPasswordKind : uint8_t { STATIC = 0, DYNAMIC_EMAIL = 1, DYNAMIC_SERVER = 2 };
enum class TJIXProtoListFormat : uint8_t { JIX = 0, NOLIST = 1, COUNT = 2, DIFF = 3 };
enum class TJIXServerKind : uint8_t { MAIN = 0, BACKUP = 1, FORCED = 2 };
enum class TJIXBackupServerMode : uint8_t { YES = 0, NO = 1, FORCED = 2 };
// NO, Y/M/D, YM/D, YMD, Y/MD.
enum class TJIXWriterSubdirMode : uint8_t { NO = 0, Y_M_D = 1, YM_D = 2, YMD = 3, Y_MD = 4 };
enum class TJIXRecDir : uint8_t { BOTH = 0, SERVER = 1, RADIO = 2 };
enum class TJIXFileFormat : uint8_t { LONG = 0, SHORT = 1 };
enum class TJIXSoundMode : uint8_t {
  NORMAL = 0,
  CONTROL = 1,
  CONTROL_BOT = 2,
  HOUR = 3,
  HOUR_EXT = 4,
  ANNONCE = 5,
  ANNONCE_EXT = 6,
  EXT_FILE = 7,
  CONNECT = 8,
  CONNECT_EXT = 9,
  TRANSIT = 10
};
enum class TJIXRadioIfcType : uint8_t { UNKNOWN = 0, COM = 1, VOX = 2, FILE = 3, GPIO = 4 };
enum class TJIXRadioIfcWireMode : uint8_t { NORMAL = 0, INVERTED = 1 };
// The ten local sounds; also the index of the [Sounds] file names and flags.
enum class TJIXSoundKind : uint8_t {
  Courtesy = 0,
  CourtesyEmptyNet = 1,
  Roger = 2,
  NoConnection = 3,
  Reject = 4,
  Connect = 5,
  Error = 6,
  RadioBOT = 7,
  ServerBOT = 8,
  ServerEOT = 9
};
constexpr size_t JIX_SOUND_KIND_COUNT = 10;
enum class TJIXWire : uint8_t { PTT = 0, COS = 1, LIGHT = 2, STATIC = 3 };
enum class TJIXDynPassMode : uint8_t { NO = 0, SOFT = 1, YES = 2 };
enum class TJIXQuality : uint8_t { NONE = 0, LOW = 1, MEDIUM = 2, HIGH = 3 };
enum class TJIXInformerMode : uint8_t { SEQUENCE = 0, RANDOM = 1 };
enum class TJIXClientListShowMode : uint8_t { NO = 0, NUMBER = 1, FULL = 2 };
// Optional yes/no settings: 0 not set, 1 no, 2 yes.
enum class TJIXTriState : uint8_t { NOT_SET = 0, NO = 1, YES = 2 };

// ---------------------------------------------------------------------------
// Name tables (index = value).

using TJIXRadioIfcTypeName = const char16_t*;
using TJIXWireName = const char16_t*;

extern const std::array<const char16_t*, 5> JIXProxyTypeNames;
extern const std::array<const char16_t*, 3> JIXClientTypeNames;
extern const std::array<const char16_t*, 5> JIXAccessLevelNames;
extern const std::array<const char16_t*, 3> JIXVisibleStatusNames;
extern const std::array<const char16_t*, 3> JIXVisibleStatusShortNames;
extern const std::array<const char16_t*, 3> JIXPasswordKindNames;
extern const std::array<const char16_t*, 4> JIXProtoListFormatNames;
extern const std::array<const char16_t*, 3> JIXServerKindNames;
extern const std::array<const char16_t*, 3> JIXBackupServerModeNames;
extern const std::array<const char16_t*, 5> JIXWriterSubdirModeNames;
extern const std::array<const char16_t*, 3> JIXRecDirNames;
extern const std::array<const char16_t*, 2> JIXFileFormatNames;
extern const std::array<const char16_t*, 11> JIXSoundModeNames;
extern const std::array<TJIXRadioIfcTypeName, 5> JIXRadioIfcTypeNames;
extern const std::array<const char16_t*, 2> JIXRadioIfcWireModeNames;
extern const std::array<const char16_t*, JIX_SOUND_KIND_COUNT> JIXSoundKindNames;
extern const std::array<TJIXWireName, 4> JIXWireNames;
extern const std::array<const char16_t*, 3> JIXDynPassModeNames;
extern const std::array<const char16_t*, 4> JIXQualityNames;
extern const std::array<const char16_t*, 2> JIXInformerModeNames;
extern const std::array<const char16_t*, 3> JIXClientListShowModeNames;

// Bounds-checked lookups: the name of the value, empty when out of range.
UnicodeString ProxyTypeName(TJIXProxyType v);
UnicodeString ClientTypeName(TJIXClientType v);
UnicodeString AccessLevelName(TJIXAccessLevel v);
UnicodeString VisibleStatusName(TJIXVisibleStatus v);
UnicodeString VisibleStatusShortName(TJIXVisibleStatus v);
UnicodeString PasswordKindName(TJIXPasswordKind v);
UnicodeString ProtoListFormatName(TJIXProtoListFormat v);
UnicodeString ServerKindName(TJIXServerKind v);
UnicodeString BackupServerModeName(TJIXBackupServerMode v);
UnicodeString WriterSubdirModeName(TJIXWriterSubdirMode v);
UnicodeString RecDirName(TJIXRecDir v);
UnicodeString FileFormatName(TJIXFileFormat v);
UnicodeString SoundModeName(TJIXSoundMode v);
UnicodeString RadioIfcTypeName(TJIXRadioIfcType v);
UnicodeString WireModeName(TJIXRadioIfcWireMode v);
UnicodeString SoundKindName(TJIXSoundKind v);
UnicodeString WireName(TJIXWire v);
UnicodeString DynPassModeName(TJIXDynPassMode v);
UnicodeString QualityName(TJIXQuality v);
UnicodeString InformerModeName(TJIXInformerMode v);
UnicodeString ClientListShowModeName(TJIXClientListShowMode v);

// ---------------------------------------------------------------------------
// Alias tables: rows (upper-case text, value), scanned from the first row.

// Every row record is the same pair under its own name.
template <typename E>
struct TJIXAliasRow {
  const char16_t* Text;
  E Value;
};
using JIXProxyType_ConvertRec = TJIXAliasRow<TJIXProxyType>;
using JIXClientTypeCfg_ConvertRecord = TJIXAliasRow<TJIXClientType>;
using TCfgVisibleStatusRNameRec = TJIXAliasRow<TJIXVisibleStatus>;
using _CONV_REC = TJIXAliasRow<TJIXProtoListFormat>;  // client-list format
using TJIXBackupServerMode_ConvertRec = TJIXAliasRow<TJIXBackupServerMode>;
using TJIXQuality_ConvertRec = TJIXAliasRow<TJIXQuality>;
using TJIXWriterSubdirMode_ConvertRec = TJIXAliasRow<TJIXWriterSubdirMode>;
using TJIXRecDir_ConvRec = TJIXAliasRow<TJIXRecDir>;
using TJIXFileFormat_ConvertRec = TJIXAliasRow<TJIXFileFormat>;
using TJIXRadioIfcWireMode_ConvertRec = TJIXAliasRow<TJIXRadioIfcWireMode>;
using JIXDynPassModeCfg_ConvertRecord = TJIXAliasRow<TJIXDynPassMode>;
using JIXInformerMode_ConvertRec = TJIXAliasRow<TJIXInformerMode>;
using TJIXClientListShowMode_ConvertRec = TJIXAliasRow<TJIXClientListShowMode>;

extern const std::array<JIXProxyType_ConvertRec, 17> JIXProxyTypeAliases;
extern const std::array<JIXClientTypeCfg_ConvertRecord, 11> JIXClientTypeAliases;
extern const std::array<TCfgVisibleStatusRNameRec, 7> JIXVisibleStatusAliases;
extern const std::array<_CONV_REC, 8> JIXProtoListFormatAliases;
extern const std::array<TJIXBackupServerMode_ConvertRec, 10> JIXBackupServerModeAliases;
extern const std::array<TJIXQuality_ConvertRec, 12> JIXQualityAliases;
extern const std::array<TJIXWriterSubdirMode_ConvertRec, 23> JIXWriterSubdirModeAliases;
extern const std::array<TJIXRecDir_ConvRec, 6> JIXRecDirAliases;
extern const std::array<TJIXFileFormat_ConvertRec, 4> JIXFileFormatAliases;
extern const std::array<TJIXRadioIfcWireMode_ConvertRec, 8> JIXRadioIfcWireModeAliases;
extern const std::array<JIXDynPassModeCfg_ConvertRecord, 6> JIXDynPassModeAliases;
extern const std::array<JIXInformerMode_ConvertRec, 8> JIXInformerModeAliases;
extern const std::array<TJIXClientListShowMode_ConvertRec, 12> JIXClientListShowModeAliases;

// ---------------------------------------------------------------------------
// Text parsers. True and the value when a row matches; false otherwise, with
// the output untouched. "Not trimmed" parsers expect a trimmed input from
// their caller (a leading blank makes them fail).

bool ProxyTypeFromText(const UnicodeString& text, TJIXProxyType& value);    // not trimmed
bool ClientTypeFromText(const UnicodeString& text, TJIXClientType& value);  // not trimmed
TJIXVisibleStatus VisibleStatusFromText(const UnicodeString& text);         // AVAILABLE if none
// Trimmed; a decimal integer 0..3 is the value itself, any other integer fails.
bool ProtoListFormatFromText(const UnicodeString& text, TJIXProtoListFormat& value);
bool BackupServerModeFromText(const UnicodeString& text, TJIXBackupServerMode& value);  // trimmed
TJIXBackupServerMode BackupServerModeOrDefault(const UnicodeString& text,
                                               TJIXBackupServerMode deflt);
// Not trimmed; a decimal integer is accepted and limited to 0..3.
bool TryQualityFromText(const UnicodeString& text, TJIXQuality& value);
TJIXQuality QualityFromText(const UnicodeString& text, TJIXQuality deflt);
bool SubdirModeFromText(const UnicodeString& text, TJIXWriterSubdirMode& value);  // not trimmed
TJIXWriterSubdirMode SubdirModeOrDefault(const UnicodeString& text);              // Y/M/D if none
bool RecDirFromText(const UnicodeString& text, TJIXRecDir& value);                // not trimmed
TJIXRecDir RecDirOrDefault(const UnicodeString& text);                            // BOTH if none
bool FileFormatFromText(const UnicodeString& text, TJIXFileFormat& value);        // not trimmed
TJIXFileFormat FileFormatOrDefault(const UnicodeString& text);                    // LONG if none
// Trimmed; COM, VOX, FILE, GPIO. UNKNOWN and anything else fail.
bool RadioIfcTypeFromText(const UnicodeString& text, TJIXRadioIfcType& value);
// Trimmed; a 64-bit decimal integer gives INVERTED when non-zero, else NORMAL.
bool WireModeFromText(const UnicodeString& text, TJIXRadioIfcWireMode& value);
bool DynPassModeFromText(const UnicodeString& text, TJIXDynPassMode& value);  // not trimmed
bool InformerModeFromText(const UnicodeString& text, int32_t& value);         // not trimmed
// Trimmed; a decimal integer gives NO when zero and NUMBER otherwise.
bool ClientListShowModeFromText(const UnicodeString& text, TJIXClientListShowMode& value);

// ---------------------------------------------------------------------------
// Port texts: trimmed, a decimal integer 1..65535. Port untouched on failure.
bool StrToPort(const UnicodeString& text, int32_t& port);
bool AnsiStrToPort(const AnsiString& text, int32_t& port);

// ---------------------------------------------------------------------------
// Validators: "not set" (negative unless said) gives the default, the rest is
// clamped. Pure functions.

int32_t ClampReconnectCount(int32_t v) noexcept;       // 2..10
int32_t ClampReconnectInterval(int32_t v) noexcept;    // unsigned: 3000..300000 ms
int32_t ClampManagerLatency(int32_t v) noexcept;       // 0..60000
int32_t ClampCourtesyDelay(int32_t v) noexcept;        // 0..2000 ms
int32_t ClampConnectTimeout(int32_t v) noexcept;       // <=0: 10; 3..30 s
int32_t ClampProxyConnectTimeout(int32_t v) noexcept;  // <=0: 5; ..20 s
int32_t ClampCarrierTime(int32_t v) noexcept;          // 0..5000 ms
int32_t ClampSquelchSettlingTime(int32_t v) noexcept;  // 1..10000 ms
int32_t ClampCtcssWakeTime(int32_t v) noexcept;        // unsigned: ..1000 ms
int32_t ClampPreCapturedTime(int32_t v) noexcept;      // 0..1000 ms
int32_t ClampOutBufferLimitTime(int32_t v) noexcept;   // <0: 1200; 400..3000 ms
int32_t ClampAudioFactor(int32_t v) noexcept;          // <0: 2; 0: 1; ..5
int32_t ClampHpfOrder(int32_t v) noexcept;             // <0: 5; 2..10
int32_t CheckMeterMode(int32_t v) noexcept;            // 0..3, else 0

// The nine standard sample rates, in ascending order.
extern const std::array<int32_t, 9> JIXStandardSampleRates;
bool IsStandardSampleRate(int32_t rate) noexcept;
int32_t CheckSampleRate(int32_t rate) noexcept;  // the rate if standard, else 44100

// ---------------------------------------------------------------------------
// The settings of one automatic gain control, read from [Audio] with the key
// prefix "In" or "Out". Zero-filled by default; SetAGCDefaults (of the
// configuration readers) gives the "not set" values.
struct TAGCParams {
  int32_t Enabled = 0;   // -1 not set, 0 no, 1 yes
  int32_t Level = 0;     // percent
  float MaxGain = 0.0f;  // dB
  int32_t Mode = 0;
  int32_t TimeConst = 0;
  float Threshold = 0.0f;  // dB; 0.0 means not set
  bool operator==(const TAGCParams&) const = default;
};

bool AgcEnabledToBool(int32_t enabled) noexcept;  // true when above 0
int32_t ClampAgcLevel(int32_t v) noexcept;        // <0: 95; 50..100
// <0 (or NaN): 30.0; ..60.0
float ClampAgcMaxGain(float v) noexcept;
// <0: 2; low byte at most 7, bits 8..15 kept, higher bits dropped.
int32_t ClampAgcMode(int32_t v) noexcept;
int32_t ClampAgcTimeConst(int32_t v) noexcept;  // <0: 50; 5..500
// exactly 0.0 (or NaN): 72.0; 20.0..72.0
float ClampAgcThreshold(float v) noexcept;

// ---------------------------------------------------------------------------
// Further conversions.

// "\\" backslash, "\g" BEL, "\s" blank, "\t" tab; a backslash with any other
// character drops both; a trailing backslash is dropped.
UnicodeString UnescapeDeviceName(const UnicodeString& text);

// The INI reader's markers for a missing and an empty value.
extern const char16_t* const JIX_INI_SENTINEL_NOT_EXIST;  // "[<{$NOT@EXIST$}>]"
extern const char16_t* const JIX_INI_SENTINEL_IS_EMPTY;   // "[<{$IS@EMPTY$}>]"
// Empty text for either marker, the value otherwise.
UnicodeString StripIniSentinel(const UnicodeString& value);
