// labels: unit
// The handshake answer: line 1, the server version, SEF, the message text,
// the access level and its refusals, NT, the backup server, KP and the
// choice of the login variant.
#include <gtest/gtest.h>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_exception.h"
#include "link/nuv_jix_link_attr.h"

namespace {

// ISO-8859-1 is set so that a single byte such as E4 decodes to U+00E4, which differs visibly from
// the UTF-8 pair C3 A4 used in other rows.
class HandshakeTest : public ::testing::Test {
 protected:
  HandshakeTest() { conv.SetCharset(u"ISO-8859-1"); }

  // When the parser throws, the partly filled answer is lost with this local variable. A test that
  // inspects it after a refusal has to call ParseLoginAnswer itself.
  TJIXLoginAnswer Parse(const AnsiString& line2) {
    TJIXLoginAnswer a;
    ParseLoginAnswer(line2, conv, u"refused-pw", a);
    return a;
  }

  TAnsiUnicodeConverter conv;
};

TEST_F(HandshakeTest, Line1AndServerVersion) {
  EXPECT_EQ(ParseHandshakeLine1("2014004"), 2014004);
  EXPECT_EQ(ParseHandshakeLine1(" 2012000"), 2012000);
  // Text that is not a number, or no text, gives 9999999 instead of an exception.
  // ParseServerVersion is stricter: a missing tag and an unreadable value raise two different
  // errors.
  EXPECT_EQ(ParseHandshakeLine1("20a4004"), 9999999);
  EXPECT_EQ(ParseHandshakeLine1(""), 9999999);

  EXPECT_EQ(ParseServerVersion("<SV>2013002</SV><AL>OK</AL>"), 2013002);
  try {
    ParseServerVersion("<AL>OK</AL>");
    ADD_FAILURE();
  } catch (const EJIXErrorInvalidServerResponse& e) {
    EXPECT_EQ(e.Message(), u"Invalid server response: No server version tag: \"<AL>OK</AL>\"");
  }
  try {
    ParseServerVersion("<SV>20x</SV>");
    ADD_FAILURE();
  } catch (const EJIXErrorInvalidServerVersion& e) {
    EXPECT_EQ(e.Message(), u"Invalid server version: \"20x\"");
  }
  EXPECT_THROW(ParseServerVersion("<SV></SV>"), EJIXErrorInvalidServerVersion);
}

// A value that is not a number or lies outside 0 to 4294967295 counts as no features and does not
// refuse the login. 4294967296 is one past the 32-bit range and gives 0.
TEST_F(HandshakeTest, FeatureFlags) {
  const struct {
    const char* line;
    uint32_t sef;
  } cases[] = {
      {"<AL>OK</AL>", 0},
      {"<SEF>abc</SEF><AL>OK</AL>", 0},
      {"<SEF>-1</SEF><AL>OK</AL>", 0},
      {"<SEF>4294967296</SEF><AL>OK</AL>", 0},
      {"<SEF>4294967295</SEF><AL>OK</AL>", 4294967295u},
      {"<SEF>24</SEF><AL>OK</AL>", 24},
      {"<SEF>3</SEF><AL>OK</AL>", 3},
  };
  for (const auto& c : cases) {
    const TJIXLoginAnswer a = Parse(c.line);
    EXPECT_EQ(a.ServerFeatures, c.sef) << c.line;
    // Short frames hang on the bit worth 16: 24 is 16 + 8 and has it, 3 is 2 + 1 and does not.
    EXPECT_EQ(a.ShortFrames(), (c.sef & 16) != 0) << c.line;
  }
}

TEST_F(HandshakeTest, MessageTextAndNetwork) {
  // The bit worth 8 also selects how NT is decoded: UTF-8 when set, the converter's charset when
  // clear. With the bit set but no MTU, the MT text is used, as the "plain" row shows.
  const struct {
    const char* line;
    bool has;
    const char16_t* text;
    const char16_t* network;
  } cases[] = {
      // MTU only counts with SEF bit 3.
      {"<SEF>8</SEF><MT>x</MT><MTU>\xC3\xA4</MTU><AL>OK</AL><NT>N\xC3\xA4</NT>", true, u"\u00E4", u"N\u00E4"},
      {"<SEF>0</SEF><MT>\xE4</MT><MTU>\xC3\xA4</MTU><AL>OK</AL><NT>N\xE4</NT>", true, u"\u00E4", u"N\u00E4"},
      {"<SEF>8</SEF><MT>plain</MT><AL>OK</AL>", true, u"plain", u""},
      {"<AL>OK</AL><NT></NT>", false, u"", u""},
  };
  for (const auto& c : cases) {
    const TJIXLoginAnswer a = Parse(c.line);
    EXPECT_EQ(a.HasAccessInformation, c.has) << c.line;
    EXPECT_EQ(a.AccessInformation, c.text) << c.line;
    EXPECT_EQ(a.Network, c.network) << c.line;
  }
}

TEST_F(HandshakeTest, AccessLevels) {
  const struct {
    const char* al;
    uint8_t level;
  } ok[] = {{"OK", 1}, {"ADMIN", 2}, {"NETOWNER", 3}, {"OWNER", 4}};
  for (const auto& c : ok)
    EXPECT_EQ(Parse(AnsiString("<MT>m</MT><AL>") + c.al + "</AL>").AccessLevel, c.level) << c.al;

  // Declared outside the try block so that its contents can be checked after the exception.
  TJIXLoginAnswer a;
  try {
    ParseLoginAnswer("<MT>bad pw</MT><AL>WRONG</AL>", conv, u"refused-pw", a);
    ADD_FAILURE();
  } catch (const EJIXErrorProtocolAnswerWrong& e) {
    EXPECT_EQ(e.Message(), u"INVALID PASSWORD");
    // For WRONG the info is the password passed in by the caller and the server's text goes to
    // AnswerMessage. The other refusals below carry the server's text as their info.
    EXPECT_EQ(e.AnswerInfo, u"refused-pw");
    EXPECT_EQ(e.AnswerMessage, u"bad pw");
  }
  EXPECT_EQ(a.AccessInformation, u"bad pw");  // filled before the refusal

  // The prefix records which handler caught the error, so one comparison covers type, message and
  // info. An accepted login returns an empty pair, which matches none of the expectations.
  const auto refusal = [&](const char* al) -> std::pair<UnicodeString, UnicodeString> {
    try {
      Parse(AnsiString("<MT>why</MT><AL>") + al + "</AL>");
    } catch (const EJIXErrorProtocolAnswerBlocked& e) {
      return {u"BLOCK " + e.Message(), e.AnswerInfo};
    } catch (const EJIXErrorProtocolAnswerDupl& e) {
      return {u"DUPL " + e.Message(), e.AnswerInfo};
    } catch (const EJIXErrorProtocolAnswerError& e) {
      return {u"ERROR " + e.Message(), e.AnswerInfo};
    }
    return {};
  };
  EXPECT_EQ(refusal("BLOCK"), std::make_pair(UnicodeString(u"BLOCK ACCOUNT IS BLOCKED"), UnicodeString(u"why")));
  EXPECT_EQ(refusal("DUPL"), std::make_pair(UnicodeString(u"DUPL ACCOUNT IS ALREADY CONNECTED"), UnicodeString(u"why")));
  EXPECT_EQ(refusal("ERROR"), std::make_pair(UnicodeString(u"ERROR UNKNOWN SERVER ERROR"), UnicodeString(u"why")));

  // Level names are case-sensitive, and a tag without its closing part counts as missing. An empty
  // level is reported as unknown, not as missing.
  const struct {
    const char* line;
    const char16_t* message;
  } bad[] = {
      {"<AL>ok</AL>",
       u"Invalid server response: Unknown access level: \"ok\": \"<AL>ok</AL>\""},
      {"<AL></AL>", u"Invalid server response: Unknown access level: \"\": \"<AL></AL>\""},
      {"<MT>x</MT>", u"Invalid server response: No access level tag: \"<MT>x</MT>\""},
      {"<AL>OK", u"Invalid server response: No access level tag: \"<AL>OK\""},
  };
  for (const auto& c : bad) {
    try {
      Parse(c.line);
      ADD_FAILURE() << c.line;
    } catch (const EJIXErrorInvalidServerResponse& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(HandshakeTest, BackupServer) {
  // Host and port are accepted together or not at all, with ports from 1 to 65535. An accepted
  // host may come out changed: punycode is decoded to Unicode and the brackets around an IPv6
  // address are removed. A text with colons must be a real IPv6 address, so "1:2:3" fails.
  const struct {
    const char* line;
    bool ok;
    const char16_t* host;
    int32_t port;
  } cases[] = {
      {"<BN>backup.example.org</BN><BP>5200</BP>", true, u"backup.example.org", 5200},
      {"<BN>xn--bcher-kva.example</BN><BP>1</BP>", true, u"b\u00FCcher.example", 1},
      {"<BN>192.0.2.7</BN><BP>65535</BP>", true, u"192.0.2.7", 65535},
      {"<BN>2001:db8::1</BN><BP>5200</BP>", true, u"2001:db8::1", 5200},
      {"<BN>[::1]</BN><BP>5200</BP>", true, u"::1", 5200},
      {"<BN>host_1.example.</BN><BP>5200</BP>", true, u"host_1.example.", 5200},
      {"<BN>backup.example.org</BN><BP>0</BP>", false, u"", 0},
      {"<BN>backup.example.org</BN><BP>70000</BP>", false, u"", 0},
      {"<BN>backup.example.org</BN><BP>52x</BP>", false, u"", 0},
      {"<BN>backup.example.org</BN>", false, u"", 0},
      {"<BP>5200</BP>", false, u"", 0},
      {"<BN></BN><BP>5200</BP>", false, u"", 0},
      {"<BN>a b</BN><BP>5200</BP>", false, u"", 0},
      {"<BN>evil\r\nHost: x</BN><BP>5200</BP>", false, u"", 0},
      {"<BN>tab\there</BN><BP>5200</BP>", false, u"", 0},
      {"<BN>h\xC3\xA9llo</BN><BP>5200</BP>", false, u"", 0},
      {"<BN>-bad.example</BN><BP>5200</BP>", false, u"", 0},
      {"<BN>a..b</BN><BP>5200</BP>", false, u"", 0},
      {"<BN>a/b</BN><BP>5200</BP>", false, u"", 0},
      {"<BN>1:2:3</BN><BP>5200</BP>", false, u"", 0},
  };
  for (const auto& c : cases) {
    // Starting from junk values shows that a refusal resets both outputs to empty and 0 and does
    // not just leave them alone.
    UnicodeString host = u"junk";
    int32_t port = 7;
    EXPECT_EQ(ParseBackupServer(c.line, host, port), c.ok) << c.line;
    EXPECT_EQ(host, c.host) << c.line;
    EXPECT_EQ(port, c.port) << c.line;
  }
  // A host label may have 63 characters at most, so 63 passes and 64 fails.
  EXPECT_TRUE(IsValidHostText(AnsiString(63, 'a') + ".b"));
  EXPECT_FALSE(IsValidHostText(AnsiString(64, 'a') + ".b"));
  EXPECT_FALSE(IsValidHostText(AnsiString(300, 'a')));
  // A NUL inside a bracketed address must not hide what follows it.
  EXPECT_FALSE(IsValidHostText(AnsiString("[1000:db8::1\0\0evil]", 19)));
  // The same address without the tail is accepted, so the tail alone caused the refusal above.
  EXPECT_TRUE(IsValidHostText("[1000:db8::1]"));
}

// The backup server is stored before the message tag is looked for. A line without MT therefore
// throws, yet its backup address has already taken effect.
TEST_F(HandshakeTest, CommonAnswerSetsBackupThenNeedsMessageTag) {
  TJIXServer server;
  int changes = 0;
  server.OnBackupServerChanged = [&](const UnicodeString&, const UnicodeString&, int32_t, int32_t) {
    ++changes;
  };
  ParseCommonAnswer("<MT>hi</MT><BN>b.example</BN><BP>5300</BP>", &server);
  EXPECT_EQ(server.BackupAddress, u"b.example");
  EXPECT_EQ(server.BackupPort, 5300);
  // BP 0 and 70000 change nothing.
  ParseCommonAnswer("<MT>hi</MT><BN>c.example</BN><BP>0</BP>", &server);
  ParseCommonAnswer("<MT>hi</MT><BN>c.example</BN><BP>70000</BP>", &server);
  EXPECT_EQ(server.BackupAddress, u"b.example");
  // Three answers were parsed but one change was reported, so an unusable port neither alters the
  // stored server nor fires the callback.
  EXPECT_EQ(changes, 1);
  try {
    ParseCommonAnswer("<BN>d.example</BN><BP>5400</BP>", &server);
    ADD_FAILURE();
  } catch (const EJIXErrorInvalidServerResponse& e) {
    EXPECT_NE(e.Message().find(u"No access info tag"), UnicodeString::npos);
  }
  EXPECT_EQ(server.BackupAddress, u"d.example");
  // The server pointer may be null when the line names no backup, and an empty MT tag is enough to
  // satisfy the check.
  EXPECT_NO_THROW(ParseCommonAnswer("<MT></MT>", nullptr));
}

// The value must be exactly six digits; five or seven are refused. Leading zeros are allowed and
// the number is read as decimal, so 000042 is 42.
TEST_F(HandshakeTest, ControlValue) {
  EXPECT_EQ(ParseControlValue("<KP>123456</KP>"), 123456u);
  EXPECT_EQ(ParseControlValue("<KP>000042</KP>"), 42u);
  const struct {
    const char* line;
    const char16_t* message;
  } bad[] = {
      {"<KP>12345</KP>", u"Invalid server response: Invalid control value: \"12345\": \"<KP>12345</KP>\""},
      {"<KP>12a456</KP>", u"Invalid server response: Invalid control value: \"12a456\": \"<KP>12a456</KP>\""},
      {"<KP>1234567</KP>", u"Invalid server response: Invalid control value: \"1234567\": \"<KP>1234567</KP>\""},
      {"<AL>OK</AL>", u"Invalid server response: No control value tag: \"<AL>OK</AL>\""},
  };
  for (const auto& c : bad) {
    try {
      ParseControlValue(c.line);
      ADD_FAILURE() << c.line;
    } catch (const EJIXErrorInvalidServerResponse& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// This is no single threshold: 2012000 gets the newer variant and 2012001 the older one. The
// client version matters too, since server 2013002 gets the newer variant with client 2014004 but
// the older with 2011002. The rows from 2014000 upward all get the newer one, including 9999999,
// the value ParseHandshakeLine1 returns for an unreadable line.
TEST(JixLoginVariant, ChosenByServerVersion) {
  const struct {
    int32_t sv;
    uint32_t client;
    bool older;
  } cases[] = {
      {2010002, 2014004, true},  {2011999, 2014004, true},  {2012000, 2014004, false},
      {2012001, 2014004, true},  {2013002, 2014004, false}, {2013002, 2011002, true},
      {2013999, 2014004, true},  {2014000, 2014004, false}, {2014001, 2014004, false},
      {9999999, 2011002, false}, {-5, 2014004, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UseOlderLoginVariant(c.sv, c.client), c.older) << c.sv << " " << c.client;
}

}  // namespace
