// Punycode and host-name conversion.
#include "link/nuv_idna.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks two layers of name conversion. The lower one, PunycodeEncode and PunycodeDecode, returns
// a status and fills an output argument; it is run over a table in both directions, then on
// malformed, oversized and surrogate input. The upper one, HostNameToAscii and HostNameToUnicode,
// returns the text directly and works label by label between dots, so its tests look at which
// labels change and which come back as they were.
struct TPunyCase {
  const char* Name;
  const char16_t* Text;
  const char* Encoded;
};

// The sample strings of RFC 3492, section 7.1. The RFC shows some samples
// with upper-case digits to mark case flags; without case flags the digits
// come out in lower case, as listed here (sample I).
const TPunyCase kRfcSamples[] = {
    {"A_Arabic", u"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
     "egbpdaj6bu4bxfgehfvwxn"},
    {"B_ChineseSimplified", u"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
    {"C_ChineseTraditional", u"\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587", "ihqwctvzc91f659drss3x8bo0yb"},
    {"D_Czech", u"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
    {"E_Hebrew",
     u"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1\u05E8\u05D9\u05DD\u05E2"
     u"\u05D1\u05E8\u05D9\u05EA",
     "4dbcagdahymbxekheh6e0a7fei0b"},
    {"F_Hindi",
     u"\u092F\u0939\u0932\u094B\u0917\u0939\u093F\u0928\u094D\u0926\u0940\u0915\u094D\u092F\u094B\u0902\u0928\u0939"
     u"\u0940\u0902\u092C\u094B\u0932\u0938\u0915\u0924\u0947\u0939\u0948\u0902",
     "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
    {"G_Japanese",
     u"\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066\u304F\u308C\u306A\u3044\u306E\u304B",
     "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
    {"H_Korean",
     u"\uC138\uACC4\uC758\uBAA8\uB4E0\uC0AC\uB78C\uB4E4\uC774\uD55C\uAD6D\uC5B4\uB97C\uC774\uD574\uD55C\uB2E4\uBA74"
     u"\uC5BC\uB9C8\uB098\uC88B\uC744\uAE4C",
     "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
    {"I_Russian",
     u"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433\u043E\u0432\u043E\u0440"
     u"\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438",
     "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
    {"J_Spanish", u"Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol", "PorqunopuedensimplementehablarenEspaol-fmd56a"},
    {"K_Vietnamese", u"T\u1EA1isaoh\u1ECDkh\u00F4ngth\u1EC3ch\u1EC9n\u00F3iti\u1EBFngVi\u1EC7t",
     "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
    {"L_3nenBgumi", u"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
    {"M_SuperMonkeys", u"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {"N_HelloAnotherWay", u"Hello-Another-Way-\u305D\u308C\u305E\u308C\u306E\u5834\u6240",
     "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
    {"O_Hitotsu", u"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B" u"2", "2-u9tlzr9756bt3uc0v"},
    {"P_MajiKoi", u"Maji\u3067Koi\u3059\u308B" u"5\u79D2\u524D", "MajiKoi5-783gue6qz075azm5e"},
    {"Q_Pafii", u"\u30D1\u30D5\u30A3\u30FC" u"de\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
    {"R_Sono", u"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
    {"S_Dollar", u"-> $1.00 <-", "-> $1.00 <--"},
};

class RfcSample : public ::testing::TestWithParam<TPunyCase> {};

// Basic characters are copied first, then a delimiter, then the digits for the rest. Sample S has
// nothing but basic characters and still gets the delimiter, so "-> $1.00 <-" gains one more
// hyphen at its end.
TEST_P(RfcSample, EncodesAndDecodes) {
  const TPunyCase& c = GetParam();
  AnsiString encoded;
  ASSERT_EQ(PunycodeEncode(c.Text, encoded), PUNYCODE_SUCCESS);
  EXPECT_EQ(encoded, c.Encoded);
  UnicodeString decoded;
  ASSERT_EQ(PunycodeDecode(c.Encoded, decoded), PUNYCODE_SUCCESS);
  EXPECT_EQ(decoded, UnicodeString(c.Text));
}

// The row's Name becomes the test's suffix, so it must be unique and may hold only letters, digits
// and underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(Rfc3492, RfcSample, ::testing::ValuesIn(kRfcSamples),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Punycode, DecoderAcceptsUpperCaseDigits) {
  // Sample I as printed in the RFC, with case-flag capitals among the digits.
  UnicodeString decoded;
  ASSERT_EQ(PunycodeDecode("b1abfaaepdrnnbgefbaDotcwatmq2g4l", decoded), PUNYCODE_SUCCESS);
  // Index 8 is the ninth row, sample I; a row inserted before it would shift this lookup.
  EXPECT_EQ(decoded, UnicodeString(kRfcSamples[8].Text));
}

// Each input breaks a different rule. In "bcher-k" the digit k is worth 10, above the first
// threshold of 1, so another digit must follow and none does. In the last case 9 is worth 35, more
// than the highest threshold of 26, so the number never ends: it grows 35, 1260, 44135, 472885 and
// is past 65535 at the fourth digit.
TEST(Punycode, DecoderRejectsBadInput) {
  UnicodeString out;
  EXPECT_EQ(PunycodeDecode("abc\xC3\xA9-kva", out), PUNYCODE_BAD_INPUT);  // non-basic byte before the delimiter
  EXPECT_EQ(PunycodeDecode("bcher-kv!", out), PUNYCODE_BAD_INPUT);        // not a digit
  EXPECT_EQ(PunycodeDecode("bcher-k", out), PUNYCODE_BAD_INPUT);          // digits end inside a number
  // A value beyond the largest code unit.
  EXPECT_EQ(PunycodeDecode("99999999", out), PUNYCODE_OVERFLOW);
}

// The third argument caps the output length; 100 plain letters exceed 50 before any digit is
// involved.
TEST(Punycode, OutputLimit) {
  AnsiString encoded;
  EXPECT_EQ(PunycodeEncode(UnicodeString(100, u'a'), encoded, 50), PUNYCODE_BIG_OUTPUT);
  UnicodeString decoded;
  // The trailing delimiter makes the hundred letters the literal part; without it they would be
  // read as digits.
  EXPECT_EQ(PunycodeDecode(AnsiString(100, 'a') + "-", decoded, 50), PUNYCODE_BIG_OUTPUT);
}

TEST(Punycode, SurrogateHalvesAreEncodedAsCodeUnits) {
  // U+1F600 is two code units; each is encoded and they come back unchanged.
  const UnicodeString smiley = u"a\U0001F600";
  // One unit for the letter and two for the surrogate pair; an encoder working on whole code
  // points would see two characters here.
  ASSERT_EQ(smiley.size(), 3u);
  AnsiString encoded;
  ASSERT_EQ(PunycodeEncode(smiley, encoded), PUNYCODE_SUCCESS);
  UnicodeString decoded;
  ASSERT_EQ(PunycodeDecode(encoded, decoded), PUNYCODE_SUCCESS);
  EXPECT_EQ(decoded, smiley);
}

struct THostCase {
  const char16_t* Unicode;
  const char* Ascii;
};

// Lower-case BMP names; the ASCII forms were cross-checked once with
// "idn2 --no-tr46".
const THostCase kHostCases[] = {
    {u"b\u00FCcher.example", "xn--bcher-kva.example"},
    {u"m\u00FCnchen.de", "xn--mnchen-3ya.de"},
    {u"\u03C0\u03B1\u03C1\u03AC\u03B4\u03B5\u03B9\u03B3\u03BC\u03B1.\u03B4\u03BF\u03BA\u03B9\u03BC\u03AE",
     "xn--hxajbheg2az3al.xn--jxalpdlp"},
    {u"\u043F\u0440\u0438\u043C\u0435\u0440.\u0438\u0441\u043F\u044B\u0442\u0430\u043D\u0438\u0435",
     "xn--e1afmkfd.xn--80akhbyknj4f"},
    {u"\u4F8B\u3048.\u30C6\u30B9\u30C8", "xn--r8jz45g.xn--zckzah"},
    {u"fa\u00DF.de", "xn--fa-hia.de"},
    {u"\u00F1and\u00FA.ar", "xn--and-6ma2c.ar"},
    {u"www.\u017C\u00F3\u0142w.pl", "www.xn--w-uga1v8h.pl"},
    {u"server.example.org", "server.example.org"},
    {u"Jix-Server.Example", "Jix-Server.Example"},
    {u"10.0.0.1", "10.0.0.1"},
    {u"b\u00FCcher.example.", "xn--bcher-kva.example."},
};

TEST(HostName, ToAsciiAndBack) {
  for (const THostCase& c : kHostCases) {
    SCOPED_TRACE(c.Ascii);
    EXPECT_EQ(HostNameToAscii(c.Unicode), c.Ascii);
    EXPECT_EQ(HostNameToUnicode(c.Ascii), UnicodeString(c.Unicode));
  }
}

// Nothing here needs encoding, so the text must come back exactly: the colons and brackets of an
// address, and the empty label between the two dots of "a..b".
TEST(HostName, IPv6TextsAndEmptyLabelsPassUnchanged) {
  EXPECT_EQ(HostNameToAscii(u"::1"), "::1");
  EXPECT_EQ(HostNameToAscii(u"[::ffff:10.0.0.1]"), "[::ffff:10.0.0.1]");
  EXPECT_EQ(HostNameToAscii(u""), "");
  EXPECT_EQ(HostNameToAscii(u"a..b"), "a..b");
  EXPECT_EQ(HostNameToUnicode("::1"), u"::1");
}

// The prefix is matched case-sensitively, so "XN--" and "Xn--" count as ordinary text. A bare
// "xn--" has no digits after it and stays as it is instead of turning into an empty label.
TEST(HostName, OnlyLowerCasePrefixIsDecoded) {
  EXPECT_EQ(HostNameToUnicode("XN--bcher-kva.example"), u"XN--bcher-kva.example");
  EXPECT_EQ(HostNameToUnicode("Xn--bcher-kva"), u"Xn--bcher-kva");
  EXPECT_EQ(HostNameToUnicode("xn--"), u"xn--");
}

// A failed decode gives no error to the caller: the label comes back whole, prefix included. Bytes
// above 0x7F become the code unit of the same value, so 0xE9 turns into U+00E9, with no UTF-8
// decoding.
TEST(HostName, UndecodableLabelIsWidenedByteByByte) {
  EXPECT_EQ(HostNameToUnicode("xn--bcher-kv!.de"), u"xn--bcher-kv!.de");
  EXPECT_EQ(HostNameToUnicode("caf\xE9.fr"), u"caf\u00E9.fr");
}

}  // namespace
