// labels: unit
// The login record and the login line: field layout, CEF and U8TF presence,
// byte-limit cuts at character boundaries, refused values, the masked form.
#include <gtest/gtest.h>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_link_attr.h"
#include "link/nuv_jix_logininfo.h"
#include "link/nuv_jix_tags.h"

namespace {

// The callsign carries blanks on both sides, yet the expected texts read "DL1ABC, Hans", so the
// record has to trim it. The static, dynamic and login passwords differ, which lets a test tell
// which one came out.
TJIXAccount SampleAccount() {
  TJIXAccount a;
  a.Callsign = u" DL1ABC ";
  a.OperatorName = u"Hans";
  a.EMailAddress = u"h@x.de";
  a.City = u"Berlin";
  a.CityPart = u"Mitte";
  a.Country = u"Germany";
  a.Password = u"static-pw";
  a.DynamicPassword = u"dyn-pw";
  a.Description = u"Gateway";
  a.BandChannel = u"2m";
  a.CharsetName = u"ISO-8859-1";
  a.ClientType = TJIXClientType::GATEWAY;
  return a;
}

TJIXLoginInfo SampleInfo() {
  TJIXLoginInfo info(SampleAccount());
  info.LoginPassword = u"secret";
  return info;
}

// The sample's line without extension flags. CEF, U8TF and the line end are left off so that a
// test can append the tail it expects. CL is 1 for the GATEWAY client type.
const char kPlainLine[] =
    "CT:<VX>2014004</VX><EA>h@x.de</EA><PW>secret</PW><ON>DL1ABC, Hans</ON><CL>1</CL>"
    "<BC>2m</BC><DS>Gateway</DS><NN>Germany</NN><CT>Berlin - Mitte</CT><NT>NET</NT>";

// The U8TF block of the sample with the password element given.
AnsiString SampleU8TF(const char* passwordElement) {
  // After the client type digit, an element is one tag digit, the length in two hex digits and the
  // value: "20CDL1ABC, Hans" is tag 2, length 0C = 12, then 12 characters. Changing a sample text
  // means changing its length here too.
  return AnsiString("1") + "006h@x.de" + passwordElement + "20CDL1ABC, Hans" + "3022m" +
         "407Gateway" + "507Germany" + "60EBerlin - Mitte" + "703NET";
}

// A missing tag is recorded as a failure and the test goes on. ASSERT_TRUE cannot be used, because
// the fatal googletest checks need a function that returns void.
AnsiString Value(const AnsiString& line, const char* tag) {
  AnsiString v;
  EXPECT_TRUE(ExtractTag(tag, line, v)) << tag;
  return v;
}

TEST(JixLoginInfo, RecordTextsAndPasswords) {
  TJIXLoginInfo info = SampleInfo();
  EXPECT_EQ(info.OperatorText, u"DL1ABC, Hans");
  EXPECT_EQ(info.CityText, u"Berlin - Mitte");
  UnicodeString t;
  info.GetBandAndChannel(t);
  EXPECT_EQ(t, u"2m");
  // DynamicPassword1 is not set yet, so the getter falls back to the account's dynamic password.
  // Once set it wins, while the second getter still gives the account's value.
  info.GetDynamicPassword1(t);
  EXPECT_EQ(t, u"dyn-pw");
  info.DynamicPassword1 = u"first";
  info.GetDynamicPassword1(t);
  EXPECT_EQ(t, u"first");
  info.GetDynamicPassword2(t);
  EXPECT_EQ(t, u"dyn-pw");

  info.LoadPlaceholders();
  EXPECT_EQ(info.LoginPassword, u"Password");
  EXPECT_EQ(info.Account.Password, u"Password");
  EXPECT_EQ(info.OperatorText, u"Callsign, Operator");
  EXPECT_EQ(info.CityText, u"City - CityPart");
  EXPECT_EQ(info.Account.EMailAddress, u"@");
  EXPECT_EQ(info.Account.ClientType, TJIXClientType::PC);
  info.GetBandAndChannel(t);
  EXPECT_EQ(t, u"PC Only");
}

// Flags of 0 leave CEF out, so the line ends right after NT; without bit 8 there is a CEF field
// but no U8TF block. The network goes in as " NET " and is expected trimmed.
TEST(JixLoginInfo, LineLayoutByExtensionFlags) {
  TAnsiUnicodeConverter conv;
  conv.SetCharset(u"ISO-8859-1");
  const TJIXLoginInfo info = SampleInfo();
  const struct {
    uint8_t flags;
    const char* tail;
  } cases[] = {
      {0, ""},
      {4, "<CEF>4</CEF>"},
      {3, "<CEF>3</CEF>"},
      {16, "<CEF>16</CEF>"},
  };
  for (const auto& c : cases) {
    AnsiString line;
    BuildLoginLine(line, 2014004, info, u" NET ", c.flags, conv);
    EXPECT_EQ(line, AnsiString(kPlainLine) + c.tail + "\r\n") << int(c.flags);
    EXPECT_EQ(line.find("U8TF"), AnsiString::npos);
  }
  AnsiString line;
  BuildLoginLine(line, 2014004, info, u"NET", 8, conv);
  EXPECT_EQ(line, AnsiString(kPlainLine) + "<CEF>8</CEF><U8TF>" + SampleU8TF("106secret") +
                      "</U8TF>\r\n");
  BuildLoginLine(line, 2014004, info, u"NET", 8 | 16 | 2, conv);
  EXPECT_EQ(Value(line, "CEF"), "26");
  EXPECT_NE(line.find("<U8TF>"), AnsiString::npos);
}

// An empty value drops its element whole instead of leaving a tag with length 00. With no band
// channel set, a PC client still gets the band text, 7 characters under tag 3.
TEST(JixLoginInfo, U8TFLeavesEmptyValuesOut) {
  TJIXAccount a;
  a.ClientType = TJIXClientType::PC;
  a.EMailAddress = u"e@x";
  TJIXLoginInfo info(a);
  // Only the type digit, the e-mail and the band text ("PC Only").
  EXPECT_EQ(BuildU8TFBlock(info, u"", u""), "2" "003e@x" "307PC Only");
}

// Two limits act apart: the DS field is cut to 50 bytes, counted after conversion to the line's
// charset, while the block counts characters. 30 umlauts are 60 bytes in UTF-8 and shrink to 25 in
// DS, yet 30 stay in the block.
TEST(JixLoginInfo, ByteLimitsCutAtCharacterBoundaries) {
  const UnicodeString sixty(60, u'd');
  UnicodeString umlauts;  // 30 characters of two UTF-8 bytes each
  for (int i = 0; i < 30; ++i) umlauts += u'\u00E4';
  UnicodeString euros = u"a";  // one byte, then three-byte characters
  for (int i = 0; i < 20; ++i) euros += u'\u20AC';
  UnicodeString cyrillic;  // 60 single bytes in CP1251
  for (int i = 0; i < 60; ++i) cyrillic += u'\u0436';

  const struct {
    const char16_t* charset;
    UnicodeString description;
    size_t bytes;  // of the DS field
    size_t u8Chars;  // of the description in the U8TF block
  } cases[] = {
      {u"ISO-8859-1", sixty, 50, 60},
      {u"UTF-8", umlauts, 50, 30},
      {u"UTF-8", euros, 49, 21},  // "a" + 16 euros; a 17th would need 52 bytes
      {u"CP1251", cyrillic, 50, 60},
  };
  for (const auto& c : cases) {
    TAnsiUnicodeConverter conv;
    conv.SetCharset(c.charset);
    TJIXLoginInfo info = SampleInfo();
    info.Account.Description = c.description;
    AnsiString line;
    BuildLoginLine(line, 1, info, u"NET", 8, conv);
    const AnsiString ds = Value(line, "DS");
    EXPECT_EQ(ds.size(), c.bytes);
    // The cut leaves whole characters: converting back gives a prefix.
    const UnicodeString back = conv.AnsiToUnicode(ds);
    EXPECT_EQ(back, c.description.substr(0, back.size()));
    // The U8TF block keeps up to 80 characters of it.
    const AnsiString u8 = Value(line, "U8TF");
    const AnsiString expected = MakeUtf8Tlv('4', c.description.substr(0, c.u8Chars));
    EXPECT_NE(u8.find(expected), AnsiString::npos);
  }
}

// These limits count bytes too: 22 bytes leave 11 of the 30 two-byte letters in BC. CT stops at 43
// and NT at 20, while the U8TF block keeps 30, 50 and 25 characters.
TEST(JixLoginInfo, OtherFieldLimits) {
  TAnsiUnicodeConverter conv;
  conv.SetCharset(u"UTF-8");
  TJIXLoginInfo info = SampleInfo();
  info.Account.BandChannel = UnicodeString(30, u'\u00E9');  // 2 bytes each
  info.Account.City = UnicodeString(50, u'c');
  info.Account.CityPart = u"";
  // CityText was joined when the record was built, so the new city needs this call to reach the
  // line. With CityPart empty the separator goes too, and CT holds nothing but the letter c.
  info.RebuildTexts();
  AnsiString line;
  BuildLoginLine(line, 1, info, UnicodeString(25, u'n'), 8, conv);
  EXPECT_EQ(Value(line, "BC").size(), 22u);
  EXPECT_EQ(Value(line, "CT"), AnsiString(43, 'c'));
  EXPECT_EQ(Value(line, "NT"), AnsiString(20, 'n'));
  const AnsiString u8 = Value(line, "U8TF");
  EXPECT_NE(u8.find(MakeUtf8Tlv('3', UnicodeString(30, u'\u00E9'))), AnsiString::npos);
  EXPECT_NE(u8.find(MakeUtf8Tlv('6', UnicodeString(50, u'c'))), AnsiString::npos);
  EXPECT_NE(u8.find(MakeUtf8Tlv('7', UnicodeString(25, u'n'))), AnsiString::npos);
}

// A line break would end the login line early, and a tag inside a value would read as a field of
// its own. The builder therefore throws for such values in these eight texts and leaves the output
// string as it was.
TEST(JixLoginInfo, ValuesThatWouldForgeFieldsAreRefused) {
  TAnsiUnicodeConverter conv;
  conv.SetCharset(u"UTF-8");
  using TSet = void (*)(TJIXLoginInfo&, UnicodeString&, const UnicodeString&);
  const struct {
    const char16_t* field;
    TSet set;
  } fields[] = {
      {u"EMailAddress", [](TJIXLoginInfo& i, UnicodeString&, const UnicodeString& v) { i.Account.EMailAddress = v; }},
      {u"Password", [](TJIXLoginInfo& i, UnicodeString&, const UnicodeString& v) { i.LoginPassword = v; }},
      {u"Callsign/OperatorName", [](TJIXLoginInfo& i, UnicodeString&, const UnicodeString& v) { i.Account.OperatorName = v; i.RebuildTexts(); }},
      {u"BandChannel", [](TJIXLoginInfo& i, UnicodeString&, const UnicodeString& v) { i.Account.BandChannel = v; }},
      {u"Description", [](TJIXLoginInfo& i, UnicodeString&, const UnicodeString& v) { i.Account.Description = v; }},
      {u"Country", [](TJIXLoginInfo& i, UnicodeString&, const UnicodeString& v) { i.Account.Country = v; }},
      {u"City/CityPart", [](TJIXLoginInfo& i, UnicodeString&, const UnicodeString& v) { i.Account.CityPart = v; i.RebuildTexts(); }},
      {u"Network", [](TJIXLoginInfo&, UnicodeString& n, const UnicodeString& v) { n = v; }},
  };
  const UnicodeString bad[] = {u"ab\rcd", u"ab\ncd", u"x</DS>y", u"<ON>x</ON>"};
  for (const auto& f : fields) {
    for (const auto& v : bad) {
      TJIXLoginInfo info = SampleInfo();
      UnicodeString network = u"NET";
      f.set(info, network, v);
      AnsiString line = "untouched";
      try {
        BuildLoginLine(line, 1, info, network, 8, conv);
        ADD_FAILURE() << "accepted a bad value";
      } catch (const EJIXErrorInvalidLoginField& e) {
        // The message has to name the field and keep the value out, since that value may be a
        // password. Searching for "cd" also catches a message that quotes just the part after the
        // line break.
        const UnicodeString& m = e.Message();
        EXPECT_NE(m.find(f.field), UnicodeString::npos);
        EXPECT_EQ(m.find(v), UnicodeString::npos);
        EXPECT_EQ(m.find(u"cd"), UnicodeString::npos);
      }
      EXPECT_EQ(line, "untouched");
    }
    // A plain "<" (and a lone "/") stays allowed.
    TJIXLoginInfo info = SampleInfo();
    UnicodeString network = u"NET";
    f.set(info, network, u"a<b/c");
    AnsiString line;
    EXPECT_NO_THROW(BuildLoginLine(line, 1, info, network, 0, conv));
  }
}

// With flag 8 the password stands in two places, the PW field and element 1 of the block. Both
// become three asterisks, although "secret" has six letters, so its length does not show either.
TEST(JixLoginInfo, MaskedLineHoldsNoPassword) {
  TAnsiUnicodeConverter conv;
  conv.SetCharset(u"ISO-8859-1");
  const TJIXLoginInfo info = SampleInfo();
  AnsiString masked;
  BuildMaskedLoginLine(masked, 2014004, info, u"NET", 8, conv);
  EXPECT_EQ(masked.find("secret"), AnsiString::npos);
  EXPECT_EQ(masked, "CT:<VX>2014004</VX><EA>h@x.de</EA><PW>***</PW><ON>DL1ABC, Hans</ON><CL>1</CL>"
                    "<BC>2m</BC><DS>Gateway</DS><NN>Germany</NN><CT>Berlin - Mitte</CT><NT>NET</NT>"
                    "<CEF>8</CEF><U8TF>" +
                        SampleU8TF("103***") + "</U8TF>\r\n");
  // An empty password stays empty in PW and has no element in the block, so the masked line still
  // shows whether one was set.
  TJIXLoginInfo empty = info;
  empty.LoginPassword.clear();
  BuildMaskedLoginLine(masked, 2014004, empty, u"NET", 8, conv);
  EXPECT_EQ(Value(masked, "PW"), "");
  EXPECT_EQ(masked.find("103***"), AnsiString::npos);
}

// The setters share one byte: the list format in the two low bits, sound acknowledgement 4,
// Unicode 8 and short frames 16, together 3 + 4 + 8 + 16 = 31.
TEST(JixLinkAttr, FlagsCharsetAndLogin) {
  TJIXLinkAttr la;
  la.SetListFormat(3);
  la.SetSoundAck(true);
  la.SetUnicode(true);
  la.SetShortFrames(true);
  EXPECT_EQ(la.ExtensionFlags, 31);
  // Format 1 replaces format 3 instead of being or-ed in; with 4 and 16 gone, 1 + 8 = 9 remains.
  la.SetListFormat(1);
  la.SetSoundAck(false);
  la.SetShortFrames(false);
  EXPECT_EQ(la.ExtensionFlags, 9);
  la.SetUnicode(false);
  EXPECT_EQ(la.ExtensionFlags, 1);

  TJIXAccount a = SampleAccount();
  a.CharsetName = u"cp1251";
  a.Country = u"\u0416";
  TJIXLoginInfo info(a);
  info.LoginPassword = u"pw";
  // Assigning the record also sets the converter from the account's charset name. U+0416 therefore
  // goes out as the single CP1251 byte C6.
  la.AssignLoginInfo(info);
  EXPECT_EQ(la.Converter.CharsetName(), "CP1251");
  la.ClientVersion = 2011002;
  la.SetListFormat(0);
  AnsiString line, masked;
  la.BuildLogin(line, u"NET");
  la.BuildMaskedLogin(masked, u"NET");
  EXPECT_EQ(Value(line, "VX"), "2011002");
  EXPECT_EQ(Value(line, "NN"), "\xC6");
  EXPECT_EQ(Value(line, "PW"), "pw");
  EXPECT_EQ(Value(masked, "PW"), "***");
  EXPECT_EQ(line.find("CEF"), AnsiString::npos);
}

}  // namespace
