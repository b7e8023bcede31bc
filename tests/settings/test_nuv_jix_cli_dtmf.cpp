/*
 * Checks how a semicolon-separated list of DTMF definitions becomes a command table and how a
 * command is turned back into text. A definition is a code, a keyword and the arguments of that
 * keyword, divided by colons. Bad definitions are dropped one by one with a warning to an optional
 * handler, so the tests look at the kept commands and the warnings together. The text form uses
 * the long keywords and can be parsed again, which the round trip relies on.
 */
#include "settings/nuv_jix_cli_dtmf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<UnicodeString> TextsOf(const TJIXCLIDtmfCommands& commands) {
  std::vector<UnicodeString> texts;
  for (const auto& c : commands) texts.push_back(DtmfCommandToText(c));
  return texts;
}

struct TBuilt {
  TJIXCLIDtmfCommands Commands;
  std::vector<UnicodeString> Warnings;
};

// The handler holds a reference to the local b, so it is valid just for the duration of the
// BuildDtmfCommands call.
TBuilt Build(const UnicodeString& definitions) {
  TBuilt b;
  BuildDtmfCommands(definitions, b.Commands,
                    [&b](const UnicodeString& w) { b.Warnings.push_back(w); });
  return b;
}

}  // namespace

TEST(DtmfKeyword, EveryKeywordAndAliasInAnyCase) {
  const struct {
    const char16_t* Word;
    uint8_t Kind;
  } rows[] = {
      {u"RESET", DTMF_CMD_RESET},     {u"res", DTMF_CMD_RESET},       {u"r", DTMF_CMD_RESET},
      {u"Network", DTMF_CMD_NETWORK}, {u"NET", DTMF_CMD_NETWORK},     {u"n", DTMF_CMD_NETWORK},
      {u"execute", DTMF_CMD_EXECUTE}, {u"Exec", DTMF_CMD_EXECUTE},    {u"E", DTMF_CMD_EXECUTE},
      {u"CONNECT", DTMF_CMD_CONNECT}, {u"conn", DTMF_CMD_CONNECT},    {u"c", DTMF_CMD_CONNECT},
  };
  for (const auto& row : rows) {
    // 99 is none of the kinds expected in the rows, so a match shows that the function stored one.
    // In the loop of bad words it must remain, since a refusal leaves the output alone.
    uint8_t kind = 99;
    EXPECT_TRUE(DtmfKindFromKeyword(row.Word, kind)) << std::u16string(row.Word).size();
    EXPECT_EQ(kind, row.Kind);
  }
  // The function does not trim, so " R" is refused, and "CON" and "EX" show that a shortened
  // keyword counts just when it is a listed alias.
  for (const char16_t* bad : {u"", u" R", u"RESETX", u"JUMP", u"CON", u"EX"}) {
    uint8_t kind = 99;
    EXPECT_FALSE(DtmfKindFromKeyword(bad, kind));
    EXPECT_EQ(kind, 99);
  }
}

TEST(DtmfTable, ThreeDefinitionsWithAliasesListInLongForm) {
  // The blanks around "456", "net" and "Local" are removed while the definition is split, before
  // the keyword is looked up.
  const TBuilt b = Build(u"123:r; 456 : net : Local ;9:conn:host.example:5200:Test");
  ASSERT_EQ(b.Commands.size(), 3u);
  EXPECT_TRUE(b.Warnings.empty());
  EXPECT_EQ(b.Commands[0].Kind, DTMF_CMD_RESET);
  EXPECT_EQ(b.Commands[0].Code, "123");
  EXPECT_EQ(b.Commands[1].Network, u"Local");
  EXPECT_EQ(b.Commands[2].Kind, DTMF_CMD_CONNECT);
  EXPECT_EQ(b.Commands[2].Host, u"host.example");
  EXPECT_EQ(b.Commands[2].Port, 5200);
  EXPECT_EQ(b.Commands[2].Network, u"Test");
  EXPECT_EQ(TextsOf(b.Commands),
            (std::vector<UnicodeString>{u"123:RESET", u"456:NETWORK:Local",
                                        u"9:CONNECT:host.example:5200:Test"}));
}

TEST(DtmfTable, TextFormRoundTripsThroughTheParser) {
  const TBuilt b = Build(u"A1:e:/opt/run.sh arg;*7:N:Net 2;#0:C:10.0.0.1:65535:X;5:R:extra");
  ASSERT_EQ(b.Commands.size(), 4u);
  UnicodeString joined;
  // Leaves a semicolon at the end, and the empty piece after it is skipped without a warning.
  for (const auto& t : TextsOf(b.Commands)) joined += t + u";";
  const TBuilt again = Build(joined);
  EXPECT_EQ(TextsOf(again.Commands), TextsOf(b.Commands));
  // RESET takes no arguments, so "extra" is lost on the first parse and cannot come back in the
  // text.
  EXPECT_EQ(TextsOf(b.Commands)[3], u"5:RESET");
}

TEST(DtmfTable, BadDefinitionsAreDroppedWithAWarningAndTheRestIsRead) {
  // The earlier definition wins an overlap: 23 is the end of 123, 1234 begins with it, and an
  // equal code overlaps too. For CONNECT a missing host is reported first, so "9:C" says "no host"
  // although port and network are missing as well.
  const struct {
    const char16_t* Definitions;
    size_t Kept;
    const char16_t* WarningPart;
  } rows[] = {
      {u"123:R;23:R", 1, u"\"23:R\" is dropped: code overlaps the code \"123\""},
      {u"123:R;1234:R", 1, u"\"1234:R\""},
      {u"123:R;123:N:x", 1, u"overlaps"},
      {u"9:C:host:0:Net", 0, u"invalid port"},
      {u"9:C:host:65536:Net", 0, u"invalid port"},
      {u"9:C:host:x1:Net", 0, u"invalid port"},
      {u"9:C:host:5200", 0, u"no network"},
      {u"9:C::5200:Net", 0, u"no host"},
      {u"9:C", 0, u"no host"},
      {u"7:E:  ", 0, u"no command"},
      {u"7:E", 0, u"no command"},
      {u"6:N", 0, u"no network"},
      {u"55:JUMP;66:R", 1, u"\"55:JUMP\" is dropped: unknown command keyword"},
      {u"55", 0, u"unknown command keyword"},
      {u":R;66:R", 1, u"empty code"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.Definitions, row.Definitions + std::u16string(row.Definitions).size()));
    const TBuilt b = Build(row.Definitions);
    EXPECT_EQ(b.Commands.size(), row.Kept);
    // Must stop on a mismatch, because the checks below read the first warning. It also shows that
    // one bad definition gives exactly one warning.
    ASSERT_EQ(b.Warnings.size(), 1u);
    EXPECT_NE(b.Warnings[0].find(row.WarningPart), UnicodeString::npos);
    EXPECT_EQ(b.Warnings[0].rfind(u"DTMF command definition \"", 0), 0u);
  }
}

TEST(DtmfTable, EmptyPiecesAreSkippedSilentlyAndTheTableIsEmptiedFirst) {
  // Begins with two commands, so an empty table afterwards shows that building replaces the old
  // content and does not append to it.
  TJIXCLIDtmfCommands commands(2);
  int warnings = 0;
  BuildDtmfCommands(u" ; ;;  ", commands, [&warnings](const UnicodeString&) { ++warnings; });
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(warnings, 0);
  // Without a handler the bad ones are still dropped.
  BuildDtmfCommands(u"1:JUMP;2:R", commands);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].Code, "2");
}

TEST(DtmfTable, CodesAreUpperCasedAndExecuteStopsAtAColon) {
  // A colon always ends a field, so the command stops before "://x" and keeps "/bin/echo http".
  // The definition is still accepted in this shortened form.
  const TBuilt b = Build(u"a1:exec:/bin/echo http://x;b2:n:net");
  ASSERT_EQ(b.Commands.size(), 2u);
  EXPECT_EQ(b.Commands[0].Code, "A1");
  EXPECT_EQ(b.Commands[0].Command, u"/bin/echo http");
  EXPECT_EQ(DtmfCommandToText(b.Commands[0]), u"A1:EXECUTE:/bin/echo http");
  EXPECT_EQ(b.Commands[1].Code, "B2");
}

TEST(DtmfTable, UnusedFieldsStayEmpty) {
  // Fields beyond those a keyword uses are ignored. The 9 after "net" sits where CONNECT would
  // have its port or host, but for NETWORK neither is filled and Port stays 0.
  const TBuilt b = Build(u"1:R:a:2:b;3:N:net:9;4:E:cmd:x");
  ASSERT_EQ(b.Commands.size(), 3u);
  EXPECT_TRUE(b.Commands[0].Network.empty());
  EXPECT_EQ(b.Commands[1].Port, 0);
  EXPECT_TRUE(b.Commands[1].Host.empty());
  EXPECT_TRUE(b.Commands[2].Network.empty());
}

TEST(DtmfText, KindAboveThreeRaises) {
  TJIXCLIDtmfCommand c;
  c.Code = "1";
  // Set directly, since the parser yields kinds from known keywords and could not produce this
  // one.
  c.Kind = 4;
  try {
    (void)DtmfCommandToText(c);
    FAIL() << "no exception";
  } catch (const EInvalidDTMFCommandCode& e) {
    EXPECT_EQ(e.Message(), u"Invalid DTMF command code");
    EXPECT_STREQ(e.ClassName(), "EInvalidDTMFCommandCode");
  }
  EXPECT_THROW(RaiseInvalidDtmfCommandCode(), EInvalidDTMFCommandCode);
}
