/*
 * Compares the settings lookup tables, word parsers, clamps and small text conversions with
 * literal expectations. Alias parsers for different enum types are first wrapped into one callable
 * shape, so a single loop can hold each table against a handwritten row list and feed the same
 * words to its parser. Parsers that take numbers or fall back to a default have separate tests,
 * because their rules for odd input differ. The clamps run through lists of input and expected
 * output that sit on and just beyond the limits. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "settings/nuv_jix_cfg_tables.h"

namespace {

using Parse = std::function<std::optional<int>(const UnicodeString&)>;

// Gives parsers with different enum types one signature. A refusal becomes nullopt and v is thrown
// away, so a refused word cannot be mistaken for the enum value 0. E is deduced from the second
// parameter of the function passed in.
template <typename E>
Parse Wrap(bool (*fn)(const UnicodeString&, E&)) {
  return [fn](const UnicodeString& t) -> std::optional<int> {
    E v{};
    if (!fn(t, v)) return std::nullopt;
    return static_cast<int>(v);
  };
}

UnicodeString U(const std::string& s) {
  return AnsiToUnicodeRaw(s);
}

// Changes A to Z by hand, so the result does not depend on the C locale, and digits and separators
// such as '_' or '/' pass through unchanged.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The rows of an alias table as text: "TEXT=value" items in table order,
// separated by blanks.
std::vector<std::pair<std::string, int>> Rows(const std::string& text) {
  std::vector<std::pair<std::string, int>> out;
  size_t p = 0;
  while (p < text.size()) {
    // For "N=0 NO=0" the first blank is at 3, which gives "N=0" and moves p to 4. The second
    // search finds no blank, so e becomes 8, the item is "NO=0" and p = 9 ends the loop. Two
    // blanks in a row would give an empty item, on which std::stoi throws, so literals joined over
    // several source lines need exactly one blank at the joint.
    size_t e = text.find(' ', p);
    if (e == std::string::npos) e = text.size();
    const std::string item = text.substr(p, e - p);
    const size_t eq = item.rfind('=');
    out.emplace_back(item.substr(0, eq), std::stoi(item.substr(eq + 1)));
    p = e + 1;
  }
  return out;
}

// Pairs the expected rows, as text, with the rows read from the real table. The trims flag selects
// which expectation about surrounding blanks applies to the parser.
struct AliasCase {
  const char* name;
  Parse parse;
  bool trims;
  std::string rows;
  std::vector<std::pair<UnicodeString, int>> table;  // the table as built
};

// Works for any std::array whose elements have Text and Value. The enum values become int so that
// tables of different enums fit the same member of AliasCase.
template <typename Row, size_t N>
std::vector<std::pair<UnicodeString, int>> Table(const std::array<Row, N>& t) {
  std::vector<std::pair<UnicodeString, int>> out;
  for (const Row& r : t) out.emplace_back(r.Text, static_cast<int>(r.Value));
  return out;
}

// Lets the parser write to a local int32_t and copies it to v after success, so v keeps its value
// when the text is refused.
bool InformerWrap(const UnicodeString& t, int& v) {
  int32_t x = 0;
  if (!InformerModeFromText(t, x)) return false;
  v = x;
  return true;
}

// The expected words are literals and not derived from the tables, so a row that is added, moved,
// renamed or renumbered makes the comparison fail. A change to a table therefore needs the same
// change here, at the same position.
std::vector<AliasCase> AliasCases() {
  return {
      {"proxy type", Wrap(&ProxyTypeFromText), false,
       "N=0 NO=0 NOT=0 NON=0 NONE=0 S=1 SY=1 SYS=1 SYST=1 SYSTEM=1 H=2 HT=2 HTTP=2 SOCKS4=3 S4=3 "
       "SOCKS5=4 S5=4",
       Table(JIXProxyTypeAliases)},
      {"client type", Wrap(&ClientTypeFromText), false,
       "CROSSLINK=0 CROSS=0 CL=0 C=0 GATEWAY=1 GATE=1 GW=1 G=1 PC=2 PCONLY=2 P=2",
       Table(JIXClientTypeAliases)},
      {"client-list format", Wrap(&ProtoListFormatFromText), true,
       "JIX=0 J=0 NOLIST=1 N=1 COUNT=2 C=2 DIFF=3 D=3", Table(JIXProtoListFormatAliases)},
      {"backup server mode", Wrap(&BackupServerModeFromText), true,
       "Y=0 YES=0 N=1 NO=1 NOT=1 NON=1 NONE=1 F=2 FORCE=2 FORCED=2",
       Table(JIXBackupServerModeAliases)},
      {"quality", Wrap(&TryQualityFromText), false,
       "NONE=0 NO=0 N=0 LOW=1 L=1 LO=1 MEDIUM=2 MED=2 M=2 HIGH=3 H=3 HI=3",
       Table(JIXQualityAliases)},
      {"subdirectory mode", Wrap(&SubdirModeFromText), false,
       "NONE=0 NO=0 N=0 YYYY_MM_DD=1 YYYY-MM-DD=1 YYYY/MM/DD=1 Y_M_D=1 Y-M-D=1 Y/M/D=1 "
       "YYYYMM_DD=2 YYYYMM-DD=2 YYYYMM/DD=2 YM_D=2 YM-D=2 YM/D=2 YYYYMMDD=3 YMD=3 YYYY_MMDD=4 "
       "YYYY-MMDD=4 YYYY/MMDD=4 Y_MD=4 Y-MD=4 Y/MD=4",
       Table(JIXWriterSubdirModeAliases)},
      {"recorder direction", Wrap(&RecDirFromText), false, "B=0 BOTH=0 S=1 SERVER=1 R=2 RADIO=2",
       Table(JIXRecDirAliases)},
      {"file-name format", Wrap(&FileFormatFromText), false, "L=0 LONG=0 S=1 SHORT=1",
       Table(JIXFileFormatAliases)},
      {"wire mode", Wrap(&WireModeFromText), true,
       "N=0 NOR=0 NORM=0 NORMAL=0 I=1 INV=1 INVER=1 INVERTED=1", Table(JIXRadioIfcWireModeAliases)},
      {"dynamic password mode", Wrap(&DynPassModeFromText), false, "NO=0 N=0 SOFT=1 S=1 YES=2 Y=2",
       Table(JIXDynPassModeAliases)},
      {"informer mode", Wrap(&InformerWrap), false,
       "SEQUENCE=0 SEQ=0 S=0 RANDOM=1 RAND=1 RND=1 RAN=1 R=1", Table(JIXInformerModeAliases)},
      {"client-list log mode", Wrap(&ClientListShowModeFromText), true,
       "N=0 NO=0 OFF=0 Y=1 YES=1 ON=1 NUM=1 NUMBER=1 F=2 FU=2 FUL=2 FULL=2",
       Table(JIXClientListShowModeAliases)},
  };
}

}  // namespace

// Each alias table holds exactly the rows listed above, in that order. Its
// parser takes each row's text in any ASCII case; a parser that trims takes it
// with blanks and tabs around it too, the others refuse a surrounding blank;
// an unknown word and the empty text are refused.
TEST(CfgAliasTables, EveryRowInOrderInAnyCaseTrimmedWhereTheParserTrims) {
  for (const AliasCase& c : AliasCases()) {
    SCOPED_TRACE(c.name);
    const auto rows = Rows(c.rows);
    // The loop below indexes both lists with i, so a size mismatch must stop here. ASSERT leaves
    // the whole test, which means the tables after the failing one are not checked in that run.
    ASSERT_EQ(c.table.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& [text, value] = rows[i];
      SCOPED_TRACE(text);
      EXPECT_EQ(c.table[i].first, U(text));
      EXPECT_EQ(c.table[i].second, value);
      EXPECT_EQ(c.parse(U(text)), value);
      EXPECT_EQ(c.parse(U(Lower(text))), value);
      if (c.trims) {
        EXPECT_EQ(c.parse(U("  " + Lower(text) + "\t")), value);
      } else {
        // The leading and the trailing blank are tried separately, because a parser that trimmed
        // just one side would pass a combined check.
        EXPECT_EQ(c.parse(U(" " + text)), std::nullopt);
        EXPECT_EQ(c.parse(U(text + " ")), std::nullopt);
      }
    }
    // Begins with "NO", an alias in several of the tables, so a parser that matched just the start
    // of a text would wrongly accept it.
    EXPECT_EQ(c.parse(u"NO SUCH WORD"), std::nullopt);
    EXPECT_EQ(c.parse(u""), std::nullopt);
  }
}

// VisibleStatusFromText returns the value itself and has no way to report a refusal, so it does
// not fit Wrap. An unknown word gives the same result as the word AVAILABLE.
TEST(CfgAliasTables, VisibleStatusHasSevenRowsAndFallsBackToAvailable) {
  const auto rows = Rows("AVAILABLE=0 AV=0 NOTAVAILABLE=1 NA=1 ABSENT=2 AB=2 AS=2");
  ASSERT_EQ(JIXVisibleStatusAliases.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(UnicodeString(JIXVisibleStatusAliases[i].Text), U(rows[i].first));
    EXPECT_EQ(static_cast<int>(VisibleStatusFromText(U(Lower(rows[i].first)))), rows[i].second);
  }
  EXPECT_EQ(VisibleStatusFromText(u"gone"), TJIXVisibleStatus::AVAILABLE);
  // With trimming this would be ABSENT, so the fallback value shows that the blank counts as part
  // of the word.
  EXPECT_EQ(VisibleStatusFromText(u" AB"), TJIXVisibleStatus::AVAILABLE);  // caller trims
}

// The parsers treat numbers differently. The list format refuses a number outside 0 to 3, quality
// pulls it to the nearest end, wire mode takes 5 as INVERTED, and the log mode turns 2 into
// NUMBER.
TEST(CfgAliasTables, NumbersWhereParsersTakeThem) {
  TJIXProtoListFormat lf = TJIXProtoListFormat::JIX;
  EXPECT_TRUE(ProtoListFormatFromText(u"3", lf));
  EXPECT_EQ(lf, TJIXProtoListFormat::DIFF);
  // lf still holds DIFF from the call before, so reading JIX afterwards proves that the parser
  // stored a value.
  EXPECT_TRUE(ProtoListFormatFromText(u" 0 ", lf));
  EXPECT_EQ(lf, TJIXProtoListFormat::JIX);
  EXPECT_FALSE(ProtoListFormatFromText(u"4", lf));
  EXPECT_FALSE(ProtoListFormatFromText(u"-1", lf));
  EXPECT_EQ(lf, TJIXProtoListFormat::JIX);  // untouched

  struct Q {
    const char16_t* text;
    TJIXQuality q;
  };
  // 9 is above the range and ends at HIGH, -2 is below it and ends at NONE. None of the rows
  // expects LOW, the start value of v, so a parser that returned true without storing anything
  // would fail.
  for (const Q& q : {Q{u"9", TJIXQuality::HIGH}, Q{u"-2", TJIXQuality::NONE},
                     Q{u"med", TJIXQuality::MEDIUM}, Q{u"2", TJIXQuality::MEDIUM}}) {
    TJIXQuality v = TJIXQuality::LOW;
    // The iterator pair covers one character, so a failure message shows just the start of the
    // text, for example "-" for "-2".
    EXPECT_TRUE(TryQualityFromText(q.text, v)) << std::string(q.text, q.text + 1);
    EXPECT_EQ(v, q.q);
  }
  EXPECT_EQ(QualityFromText(u"best", TJIXQuality::LOW), TJIXQuality::LOW);

  TJIXRadioIfcWireMode wm = TJIXRadioIfcWireMode::INVERTED;
  EXPECT_TRUE(WireModeFromText(u"0", wm));
  EXPECT_EQ(wm, TJIXRadioIfcWireMode::NORMAL);
  EXPECT_TRUE(WireModeFromText(u"5", wm));
  EXPECT_EQ(wm, TJIXRadioIfcWireMode::INVERTED);
  // The lowest signed 64-bit number must still be accepted as a number and not fail as an
  // overflow. The mode it selects is not checked.
  EXPECT_TRUE(WireModeFromText(u"-9223372036854775808", wm));
  EXPECT_FALSE(WireModeFromText(u"X", wm));

  // Starts at FULL so that the result NUMBER for "2" must come from the parser.
  TJIXClientListShowMode sm = TJIXClientListShowMode::FULL;
  EXPECT_TRUE(ClientListShowModeFromText(u"2", sm));
  EXPECT_EQ(sm, TJIXClientListShowMode::NUMBER);  // a number never selects FULL
  EXPECT_TRUE(ClientListShowModeFromText(u"0", sm));
  EXPECT_EQ(sm, TJIXClientListShowMode::NO);

  // The proxy parser does not take numbers, nor trims.
  TJIXProxyType pt = TJIXProxyType::NONE;
  EXPECT_TRUE(ProxyTypeFromText(u"Socks5", pt));
  EXPECT_EQ(pt, TJIXProxyType::SOCKS5);
  // HTTP has the value 2 in the alias table, yet the digit is refused because just the listed
  // words count. "SOCKS" is refused too, being the start of two aliases but not a row itself.
  EXPECT_FALSE(ProxyTypeFromText(u"2", pt));
  EXPECT_FALSE(ProxyTypeFromText(u"SOCKS", pt));
}

// Each parser gets an unknown word and then a known one whose value differs from the default, so
// returning the default for everything would fail. The first three carry a fixed default, while
// BackupServerModeOrDefault takes it from the caller.
TEST(CfgAliasTables, DefaultsOfTheOrDefaultParsers) {
  EXPECT_EQ(SubdirModeOrDefault(u"whatever"), TJIXWriterSubdirMode::Y_M_D);
  EXPECT_EQ(SubdirModeOrDefault(u"ymd"), TJIXWriterSubdirMode::YMD);
  EXPECT_EQ(RecDirOrDefault(u"up"), TJIXRecDir::BOTH);
  EXPECT_EQ(RecDirOrDefault(u"r"), TJIXRecDir::RADIO);
  EXPECT_EQ(FileFormatOrDefault(u"tiny"), TJIXFileFormat::LONG);
  EXPECT_EQ(FileFormatOrDefault(u"s"), TJIXFileFormat::SHORT);
  EXPECT_EQ(BackupServerModeOrDefault(u"maybe", TJIXBackupServerMode::FORCED),
            TJIXBackupServerMode::FORCED);
  // The default passed is YES, so the result NO shows that the padded word was trimmed and
  // recognised.
  EXPECT_EQ(BackupServerModeOrDefault(u" no ", TJIXBackupServerMode::YES),
            TJIXBackupServerMode::NO);
}

TEST(CfgNameTables, NamesAndRadioInterfaceTypes) {
  EXPECT_EQ(ProxyTypeName(TJIXProxyType::SOCKS4), u"SOCKS4");
  EXPECT_EQ(ServerKindName(TJIXServerKind::FORCED), u"FORCED SERVER");
  EXPECT_EQ(PasswordKindName(TJIXPasswordKind::DYNAMIC_SERVER), u"Dynamic/Server");
  // The display names are texts of their own and can differ from the enumerator's spelling, so
  // they cannot be replaced by generated names.
  EXPECT_EQ(SoundKindName(TJIXSoundKind::Roger), u"ROGER (RADIO EOT)");
  EXPECT_EQ(SoundKindName(TJIXSoundKind::CourtesyEmptyNet), u"COURTESY EMPTY NETWORK");
  EXPECT_EQ(SoundModeName(TJIXSoundMode::TRANSIT), u"TRANSIT");
  EXPECT_EQ(WriterSubdirModeName(TJIXWriterSubdirMode::Y_MD), u"Y/MD");
  EXPECT_EQ(VisibleStatusShortName(TJIXVisibleStatus::ABSENT), u"AB");
  EXPECT_EQ(AccessLevelName(TJIXAccessLevel::NETOWNER), u"NETOWNER");
  EXPECT_EQ(WireName(TJIXWire::STATIC), u"STATIC");
  EXPECT_EQ(ClientListShowModeName(TJIXClientListShowMode::FULL), u"FULL");
  // Values from outside the enumeration give no name instead of reading past a table.
  EXPECT_EQ(ProxyTypeName(static_cast<TJIXProxyType>(200)), u"");
  EXPECT_EQ(SoundKindName(static_cast<TJIXSoundKind>(10)), u"");

  TJIXRadioIfcType t = TJIXRadioIfcType::UNKNOWN;
  struct R {
    const char16_t* text;
    TJIXRadioIfcType type;
  };
  // Blanks around the word and its letter case do not matter here, unlike in the alias parsers
  // that refuse a blank.
  for (const R& r : {R{u"com", TJIXRadioIfcType::COM}, R{u" Vox ", TJIXRadioIfcType::VOX},
                     R{u"FILE", TJIXRadioIfcType::FILE}, R{u"gpio", TJIXRadioIfcType::GPIO}}) {
    EXPECT_TRUE(RadioIfcTypeFromText(r.text, t));
    EXPECT_EQ(t, r.type);
  }
  // UNKNOWN exists as an enumerator but is not accepted as a word, so a caller sees it as a
  // refusal. Numbers are refused as well.
  EXPECT_FALSE(RadioIfcTypeFromText(u"UNKNOWN", t));
  EXPECT_FALSE(RadioIfcTypeFromText(u"1", t));
}

// Runs the same texts through the wide and the narrow parser, which must agree. Blanks around the
// number and a plus sign are accepted, a blank between digits is not.
TEST(CfgPorts, PortTexts) {
  struct P {
    const char* text;
    // Zero can mark failure because port 0 is itself refused, so it never occurs as a successful
    // result.
    int expect;  // 0 = fails
  };
  for (const P& p : {P{"1", 1}, P{"65535", 65535}, P{" 8080 ", 8080}, P{"+80", 80}, P{"0", 0},
                     P{"65536", 0}, P{"-5", 0}, P{"", 0}, P{"  ", 0}, P{"80a", 0}, P{"8 0", 0}}) {
    SCOPED_TRACE(p.text);
    int32_t port = -1;
    EXPECT_EQ(StrToPort(U(p.text), port), p.expect != 0);
    // The start value -1 must survive a refusal, which shows that the parser writes the port on
    // success and otherwise leaves it alone.
    EXPECT_EQ(port, p.expect != 0 ? p.expect : -1);
    int32_t aport = -1;
    EXPECT_EQ(AnsiStrToPort(p.text, aport), p.expect != 0);
    EXPECT_EQ(aport, p.expect != 0 ? p.expect : -1);
  }
  int32_t port = -1;
  // The explicit length 4 keeps the NUL and the 1 after it in the string. A parser that stopped at
  // the NUL would see "80" and accept it. The literal is split because "\01" in one piece would be
  // read as a single octal escape.
  EXPECT_FALSE(AnsiStrToPort(AnsiString("80\0"
                                        "1",
                                        4),
                             port));
}

namespace {
struct IntCase {
  int32_t in;
  int32_t out;
};
// The noexcept in the pointer type is part of the function type since C++17, so a clamp that loses
// its noexcept no longer compiles here. EXPECT lets the remaining cases run after a mismatch, and
// the message names the function and the input.
void CheckClamp(const char* name, int32_t (*fn)(int32_t) noexcept,
                std::initializer_list<IntCase> cases) {
  for (const IntCase& c : cases) {
    EXPECT_EQ(fn(c.in), c.out) << name << "(" << c.in << ")";
  }
}
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
}  // namespace

// A negative input does not always end at the lower limit. Several clamps answer it with a
// separate default, as ReconnectInterval does: -1 gives 300000, while 0 gives the lower limit
// 3000. Both kinds of input need a case when a clamp is added or changed.
TEST(CfgValidators, IntegerClampsAtTheirBoundaries) {
  CheckClamp("ReconnectCount", ClampReconnectCount,
             {{-1, 2}, {1, 2}, {2, 2}, {10, 10}, {11, 10}, {kMin, 2}, {kMax, 10}});
  CheckClamp("ReconnectInterval", ClampReconnectInterval,
             {{-1, 300000},
              {2999, 3000},
              {3000, 3000},
              {300000, 300000},
              {300001, 300000},
              {0, 3000},
              {kMin, 300000}});
  CheckClamp("ManagerLatency", ClampManagerLatency,
             {{-1, 0}, {0, 0}, {60000, 60000}, {60001, 60000}});
  CheckClamp("CourtesyDelay", ClampCourtesyDelay, {{-1, 0}, {0, 0}, {2000, 2000}, {2001, 2000}});
  // Zero belongs with the negative inputs here and gives 10, while 1 and 2 are raised to the lower
  // limit 3. ProxyConnectTimeout treats zero the same way with its default 5.
  CheckClamp("ConnectTimeout", ClampConnectTimeout,
             {{-1, 10}, {0, 10}, {1, 3}, {2, 3}, {3, 3}, {30, 30}, {31, 30}});
  CheckClamp("ProxyConnectTimeout", ClampProxyConnectTimeout,
             {{-1, 5}, {0, 5}, {1, 1}, {20, 20}, {21, 20}});
  CheckClamp("CarrierTime", ClampCarrierTime, {{-1, 0}, {0, 0}, {5000, 5000}, {5001, 5000}});
  CheckClamp("SquelchSettlingTime", ClampSquelchSettlingTime,
             {{-1, 1}, {0, 1}, {1, 1}, {10000, 10000}, {10001, 10000}});
  // Zero is a valid value and stays, but -1 gives the upper limit 1000.
  CheckClamp("CtcssWakeTime", ClampCtcssWakeTime, {{-1, 1000}, {0, 0}, {1000, 1000}, {1001, 1000}});
  CheckClamp("PreCapturedTime", ClampPreCapturedTime,
             {{-1, 0}, {0, 0}, {1000, 1000}, {1001, 1000}});
  CheckClamp("OutBufferLimitTime", ClampOutBufferLimitTime,
             {{-1, 1200}, {0, 400}, {399, 400}, {400, 400}, {3000, 3000}, {3001, 3000}});
  CheckClamp("AudioFactor", ClampAudioFactor, {{-1, 2}, {0, 1}, {1, 1}, {5, 5}, {6, 5}});
  CheckClamp("HpfOrder", ClampHpfOrder, {{-1, 5}, {0, 2}, {1, 2}, {2, 2}, {10, 10}, {11, 10}});
  // A value above the range goes back to 0 and not to the upper limit 3, unlike in the clamps
  // around it.
  CheckClamp("MeterMode", CheckMeterMode, {{-1, 0}, {0, 0}, {3, 3}, {4, 0}});
  CheckClamp("AgcLevel", ClampAgcLevel,
             {{-1, 95}, {0, 50}, {49, 50}, {50, 50}, {100, 100}, {101, 100}});
  CheckClamp("AgcTimeConst", ClampAgcTimeConst, {{-1, 50}, {4, 5}, {5, 5}, {500, 500}, {501, 500}});
  // The low byte is capped at 7 and the byte above it is kept: 271 is 0x10F and becomes 0x107,
  // which is 263. Bits above the lowest 16 are dropped, so 0x10005 gives 5. A negative input gives
  // 2 without any of this masking.
  CheckClamp("AgcMode", ClampAgcMode,
             {{-1, 2},
              {0, 0},
              {7, 7},
              {8, 7},
              {271, 263},
              {0x10005, 5},
              {0xFF07, 0xFF07},
              {0xFFFF, 0xFF07},
              {kMax, 0xFF07}});
  // The flag is on for 1 but off for -1, so a plain test for nonzero would give the wrong answer.
  EXPECT_FALSE(AgcEnabledToBool(-1));
  EXPECT_FALSE(AgcEnabledToBool(0));
  EXPECT_TRUE(AgcEnabledToBool(1));
}

TEST(CfgValidators, FloatClampsIncludingNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct F {
    float in;
    float out;
  };
  // Negative input, even -0.5 or minus infinity, gives the default 30, while 0 is a valid gain.
  // NaN compares false with every limit, so it would slip through plain range checks, and it must
  // give the default too.
  for (const F& f : {F{-1.0f, 30.0f}, F{-0.5f, 30.0f}, F{0.0f, 0.0f}, F{60.0f, 60.0f},
                     F{60.5f, 60.0f}, F{nan, 30.0f}, F{inf, 60.0f}, F{-inf, 30.0f}}) {
    EXPECT_EQ(ClampAgcMaxGain(f.in), f.out) << f.in;
  }
  // Zero selects the default 72 here, whereas negative input is merely below the range and is
  // raised to 20. NaN also gives 72, and minus infinity gives 20.
  for (const F& f :
       {F{0.0f, 72.0f}, F{-5.0f, 20.0f}, F{19.9f, 20.0f}, F{20.0f, 20.0f}, F{72.0f, 72.0f},
        F{72.5f, 72.0f}, F{nan, 72.0f}, F{inf, 72.0f}, F{-inf, 20.0f}}) {
    EXPECT_EQ(ClampAgcThreshold(f.in), f.out) << f.in;
  }
}

TEST(CfgValidators, SampleRates) {
  const std::vector<int32_t> rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  EXPECT_EQ(std::vector<int32_t>(JIXStandardSampleRates.begin(), JIXStandardSampleRates.end()),
            rates);
  for (int32_t r : rates) {
    EXPECT_TRUE(IsStandardSampleRate(r));
    EXPECT_EQ(CheckSampleRate(r), r);
  }
  // 7999 and 22000 lie close to standard rates but are not rounded to them. A rate that is not in
  // the list becomes 44100.
  for (int32_t r : {-1, 0, 22000, 96000, 7999}) {
    EXPECT_FALSE(IsStandardSampleRate(r));
    EXPECT_EQ(CheckSampleRate(r), 44100);
  }
}

TEST(CfgConversions, UnescapeDeviceName) {
  struct D {
    UnicodeString in;
    UnicodeString out;
  };
  for (const D& d : {D{u"", u""}, D{u"plughw:1\\s\\x", u"plughw:1 "}, D{u"a\\\\b", u"a\\b"},
                     D{u"\\g\\t", u"\a\t"}, D{u"end\\", u"end"}, D{u"\\S\\G", u""},
                     D{u"plain name", u"plain name"}}) {
    EXPECT_EQ(UnescapeDeviceName(d.in), d.out);
  }
}

TEST(CfgConversions, StripIniSentinel) {
  EXPECT_EQ(StripIniSentinel(u"[<{$NOT@EXIST$}>]"), u"");
  EXPECT_EQ(StripIniSentinel(u"[<{$IS@EMPTY$}>]"), u"");
  EXPECT_EQ(StripIniSentinel(u"value"), u"value");
  // The marker counts just when it is the whole text. With a blank in front it is an ordinary
  // value and comes back unchanged.
  EXPECT_EQ(StripIniSentinel(u" [<{$IS@EMPTY$}>]"), u" [<{$IS@EMPTY$}>]");
}
