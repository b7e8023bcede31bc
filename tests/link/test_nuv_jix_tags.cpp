// Tagged fields, hex length prefixes, TLV elements and the small text helpers.
#include <gtest/gtest.h>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_tags.h"

namespace {

// These tests check text formats used in lines: named tags around a value, lengths written as hex
// digits, and elements made of a type character, such a length and the data. Writers and readers
// are run against each other as well as against fixed strings, so a change to one side alone shows
// up. The remaining tests cover number parsing, display-name lookup, trimming and cutting text to
// a byte limit.
struct TagCase {
  const char* name;
  const char* line;
  bool found;
  const char* value;
};

TEST(JixTags, ExtractTagTable) {
  const TagCase cases[] = {
      {"AL", "<VX>3</VX><AL>OK</AL>", true, "OK"},
      {"AL", "<AL></AL>", true, ""},
      {"AL", "<AL>OK", false, ""},
      {"AL", "</AL>x<AL>OK", false, ""},
      {"AL", "", false, ""},
      {"", "<AL>OK</AL>", false, ""},
      {"al", "<AL>OK</AL>", false, ""},
      // No nesting: the first opening and the first closing tag after it.
      {"A", "<A>1<A>2</A>3</A>", true, "1<A>2"},
      // A tag inside another field's value is found there when it comes first.
      {"KP", "<X><KP>1</KP></X><KP>2</KP>", true, "1"},
      {"U8TF", "<U8TF>\x01\xff</U8TF>", true, "\x01\xff"},
  };
  for (const auto& c : cases) {
    // The old content makes the empty-value row meaningful: v must be overwritten with an empty
    // string. After a miss v is not checked.
    AnsiString v = "junk";
    EXPECT_EQ(ExtractTag(c.name, c.line, v), c.found) << c.name << " in " << c.line;
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.name << " in " << c.line;
    }
  }
}

TEST(JixTags, MakeTagRoundTripsThroughExtract) {
  EXPECT_EQ(MakeTag("VX", "2012000"), "<VX>2012000</VX>");
  EXPECT_EQ(MakeTag("CEF", ""), "<CEF></CEF>");
  // An empty name yields no text at all, not a pair of empty brackets.
  EXPECT_EQ(MakeTag("", "x"), "");
  const AnsiString line = MakeTag("VX", "1") + MakeTag("CEF", "a b") + MakeTag("U8TF", "");
  AnsiString v;
  ASSERT_TRUE(ExtractTag("CEF", line, v));
  EXPECT_EQ(v, "a b");
  ASSERT_TRUE(ExtractTag("U8TF", line, v));
  // v still held "a b" from the previous call, so this also shows that an empty field replaces the
  // old value.
  EXPECT_EQ(v, "");
}

// Lengths up to 127 take two hex digits. Above that, the first pair is 80 hex plus the number of
// length bytes that follow: 300 is 12C hex, which needs two bytes, so the prefix is 82 and then
// 012C.
TEST(JixTags, HexLenEncodeTable) {
  const struct {
    size_t len;
    const char* prefix;
  } cases[] = {
      {0, "00"},       {5, "05"},         {127, "7F"},         {128, "8180"},
      {255, "81FF"},   {256, "820100"},   {300, "82012C"},     {65535, "82FFFF"},
      {65536, "83010000"}, {16777216, "8401000000"},
  };
  for (const auto& c : cases) {
    // The fill character is no hex digit, so a decoder that read beyond the prefix would fail
    // here.
    const AnsiString data(c.len, 'x');
    const AnsiString enc = HexLenEncode(data);
    const size_t plen = strlen(c.prefix);
    ASSERT_EQ(enc.size(), c.len + plen) << c.len;
    EXPECT_EQ(enc.substr(0, plen), c.prefix) << c.len;
    // Comparing inside EXPECT_TRUE keeps a failure from printing the data, which reaches 16 MB in
    // the last row.
    EXPECT_TRUE(enc.compare(plen, AnsiString::npos, data) == 0) << c.len;
    // And back.
    const char* cur = enc.data();
    uint32_t len = 0;
    ASSERT_TRUE(HexLenDecode(cur, enc.data() + enc.size(), len)) << c.len;
    EXPECT_EQ(len, c.len);
    // The cursor must end on the first data byte, where a caller goes on reading.
    EXPECT_EQ(cur, enc.data() + plen);
  }
}

TEST(JixTags, HexLenDecodeTable) {
  const struct {
    const char* text;
    bool ok;
    uint32_t len;
    // Characters consumed from the start of text; "00rest" uses 2 and leaves the rest unread.
    size_t used;
  } cases[] = {
      {"7F", true, 127, 2},
      {"8180", true, 128, 4},
      {"82012C", true, 300, 6},
      {"82012c", true, 300, 6},   // lower case accepted
      {"7f", true, 127, 2},
      {"80", true, 128, 2},       // never written, read as 128
      {"00rest", true, 0, 2},
      {"84FFFFFFFF", true, 0xFFFFFFFFu, 10},
      {"G0", false, 0, 0},
      {"0G", false, 0, 0},
      {"7", false, 0, 0},         // cut off
      {"", false, 0, 0},
      {"8201", false, 0, 0},      // two length bytes announced, one present
      {"82012G", false, 0, 0},
      {"850000000001", false, 0, 0},  // five length bytes: more than a length can hold
      {"FF", false, 0, 0},
  };
  for (const auto& c : cases) {
    const AnsiString s = c.text;
    const char* cur = s.data();
    // A start value that no row expects shows that a successful decode really stores the length,
    // even when it is 0.
    uint32_t len = 12345;
    EXPECT_EQ(HexLenDecode(cur, s.data() + s.size(), len), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(len, c.len) << c.text;
      EXPECT_EQ(static_cast<size_t>(cur - s.data()), c.used) << c.text;
    } else {
      EXPECT_EQ(cur, s.data()) << "cursor must stay on failure: " << c.text;
    }
  }
}

TEST(JixTags, TlvElements) {
  // An empty value produces no element, rather than a type with length 00.
  EXPECT_EQ(MakeTlv('0', ""), "");
  EXPECT_EQ(MakeTlv('3', "abc"), "303abc");
  EXPECT_EQ(MakeUtf8Tlv('2', u""), "");
  // U+00E9 is two bytes in UTF-8.
  EXPECT_EQ(MakeUtf8Tlv('5', u"A\u00e9"), "503A\xc3\xa9");
  const AnsiString big(200, 'z');
  // 200 is C8 hex and above 127, so the type 8 is followed by 81 and C8.
  EXPECT_EQ(MakeTlv('8', big), "881C8" + big);
}

TEST(JixTags, HexToIntChecked) {
  uint32_t v = 0;
  EXPECT_TRUE(HexToIntChecked("FFFFFFFF", 8, v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_TRUE(HexToIntChecked("00ff", 4, v));
  EXPECT_EQ(v, 255u);
  EXPECT_TRUE(HexToIntChecked("12345", 2, v));  // only Count digits
  EXPECT_EQ(v, 0x12u);
  EXPECT_FALSE(HexToIntChecked("12G4", 4, v));
  EXPECT_FALSE(HexToIntChecked("12", 4, v));  // shorter than Count
  EXPECT_TRUE(HexToIntChecked("000000000001", 12, v));  // leading zeros are free
  EXPECT_EQ(v, 1u);
  // Nine digits are not the problem, since twelve passed above with leading zeros. The value
  // itself exceeds 32 bits, and that raises an exception where a bad digit only returns false.
  try {
    (void)HexToIntChecked("1FFFFFFFF", 9, v);
    FAIL() << "no overflow";
  } catch (const EOverflow& e) {
    EXPECT_STREQ(e.what(), "Integer overflow");
  }
}

TEST(JixTags, SmallTextHelpers) {
  EXPECT_EQ(FormatQuotedValue(u"Unknown access level", "x\xe9"), u"Unknown access level: \"x\u00e9\"");
  EXPECT_EQ(DigitStr(0), "0");
  EXPECT_EQ(DigitStr(9), "9");
  int n = -1;
  EXPECT_TRUE(TryParseDigit0To2('2', n));
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(TryParseDigit0To2('3', n));
  EXPECT_FALSE(TryParseDigit0To2('a', n));
  EXPECT_EQ(ClientTypeFromDisplayName("Crosslink"), 0);
  EXPECT_EQ(ClientTypeFromDisplayName("PC Only"), 2);
  // Names must match exactly: a different case or a trailing space gives 1, not the number of the
  // similar name.
  EXPECT_EQ(ClientTypeFromDisplayName("crosslink"), 1);
  EXPECT_EQ(ClientTypeFromDisplayName("PC Only "), 1);
  // The text is trimmed before and after the cut: "abc def" cut to 4 is "abc ", which loses its
  // last space. Cutting first would leave only "ab".
  EXPECT_EQ(TrimCut(u"  abc def  ", 4), u"abc");
  EXPECT_EQ(TrimCut(u" abcdef ", 10), u"abcdef");
  EXPECT_EQ(TrimCut(u"abc", 0), u"");
}

TEST(JixTags, FitToByteLimitCutsBetweenCharacters) {
  TAnsiUnicodeConverter latin;
  latin.SetCharset(u"ISO-8859-1");
  const UnicodeString thirty = u"abcdefghijklmnopqrstuvwxyz0123";
  // In this charset each letter takes one byte, so 22 bytes hold a to v.
  EXPECT_EQ(FitToByteLimit(latin, 22, thirty), "abcdefghijklmnopqrstuv");

  TAnsiUnicodeConverter utf8;
  utf8.SetCharset(u"UTF-8");
  // Each U+00E9 takes two bytes: 10 of them are 20 bytes, the 11th would cross.
  const UnicodeString accents(15, u'\u00e9');
  const AnsiString fit = FitToByteLimit(utf8, 21, accents);
  EXPECT_EQ(fit.size(), 20u);
  // Converting back shows that no half character was left at the end.
  EXPECT_EQ(Utf8ToUnicode(fit), UnicodeString(10, u'\u00e9'));
  EXPECT_EQ(FitToByteLimit(utf8, 0, accents), "");
}

}  // namespace
