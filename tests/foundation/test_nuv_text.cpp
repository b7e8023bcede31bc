// Text, number and memory helpers, CRC-32, hex parsing and the text list.
// labels: unit real-peer
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "foundation/nuv_hex.h"
#include "foundation/nuv_types.h"
#include "foundation/nuv_unicodestringlist.h"

// Field numbers start at 1. An empty field inside the text is found and gives "", while a number
// past the last field returns false. A trailing separator opens one more empty field, so "h|p|"
// has three, yet an empty text has none and even field 1 fails.
TEST(Fields, SplitCountsEmptyFields) {
  AnsiString f = "x";
  EXPECT_TRUE(GetFieldA("a;;c", 1, ';', f));
  EXPECT_EQ(f, "a");
  EXPECT_TRUE(GetFieldA("a;;c", 2, ';', f));
  EXPECT_EQ(f, "");
  EXPECT_TRUE(GetFieldA("a;;c", 3, ';', f));
  EXPECT_EQ(f, "c");
  // Refilled with "x" so that the next check proves a failed lookup clears the output instead of
  // leaving the old value.
  f = "x";
  EXPECT_FALSE(GetFieldA("a;;c", 4, ';', f));
  EXPECT_EQ(f, "");
  EXPECT_FALSE(GetFieldA("", 1, ';', f));
  EXPECT_EQ(FieldCountA("a;;c", ';'), 3);
  EXPECT_EQ(FieldCountA("", ';'), 0);
  UnicodeString u;
  EXPECT_TRUE(GetFieldU(u"h|p|", 3, u'|', u));
  EXPECT_EQ(u, u"");
  EXPECT_EQ(FieldCountU(u"h|p|", u'|'), 3);
}

TEST(Text, CutTrimAndCase) {
  EXPECT_EQ(RightStrA("abcdef", 2), "ef");
  EXPECT_EQ(RightStrA("ab", 5), "ab");
  EXPECT_EQ(RightStrU(u"ab", 0), u"");
  // Positions count from 1: start 3 drops "ab", start 0 behaves like 1, and a start just past the
  // end gives an empty text.
  EXPECT_EQ(CopyFromA("abcdef", 3), "cdef");
  EXPECT_EQ(CopyFromA("abc", 0), "abc");
  EXPECT_EQ(CopyFromU(u"abc", 4), u"");
  EXPECT_EQ(PosCharU(u'c', u"abc"), 3);
  EXPECT_EQ(PosU(u"x", u"abc"), 0);
  EXPECT_EQ(PosU(u"bc", u"abc"), 2);
  // The wide trim also removes the no-break space U+00A0 and the ideographic space U+3000. The
  // byte version strips control characters and blanks but keeps 0x7f.
  EXPECT_EQ(TrimU(u"\u00a0\t x y \u3000\r\n"), u"x y");
  EXPECT_EQ(TrimLeftU(u" \x01x \u00a0"), u"x \u00a0");
  EXPECT_EQ(TrimA("\x01 a b \x7f"), "a b \x7f");
  EXPECT_EQ(TrimLeftA("  a "), "a ");
  EXPECT_EQ(TrimRightA("  a \t"), "  a");
  EXPECT_EQ(UpperCaseA("ab\xe9z1"), "AB\xe9Z1");
  EXPECT_EQ(UpperCaseU(u"ab\u00e9z"), u"AB\u00e9Z");
  EXPECT_TRUE(SameTextU(u"Key", u"kEY"));
  EXPECT_FALSE(SameTextU(u"\u00e9", u"\u00c9"));
  // Each unit is cut to its low byte, so U+0141 becomes 0x41 and the result is "AA"; the
  // conversion loses data without reporting it.
  EXPECT_EQ(UnicodeToAnsiRaw(u"A\u0141"), AnsiString("A\x41"));
  EXPECT_EQ(AnsiToUnicodeRaw("\xe9"), u"\u00e9");
}

// The value is compared only for accepted texts; the 0 in refused rows is a filler.
struct IntCase {
  const char16_t* text;
  bool ok;
  int32_t value;
};

TEST(Numbers, StrictDecimal32) {
  const IntCase cases[] = {
      {u"42", true, 42},          {u"   42", true, 42},          {u"+42", true, 42},
      {u"\t\x01-7", true, -7},    {u"2147483647", true, 2147483647},
      {u"-2147483648", true, INT32_MIN},
      {u"42 ", false, 0},         {u"4 2", false, 0},            {u"-", false, 0},
      {u"+", false, 0},           {u"", false, 0},               {u"2147483648", false, 0},
      {u"-2147483649", false, 0}, {u"0x10", false, 0},           {u"12a", false, 0},
      {u"99999999999", false, 0}, {u"+-1", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToIntU(c.text, v), c.ok) << AnsiString(UnicodeToAnsiRaw(c.text));
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(Numbers, OtherParserForms) {
  int32_t v = 0;
  EXPECT_TRUE(TryPCharToInt(" 12", v));
  EXPECT_EQ(v, 12);
  EXPECT_FALSE(TryPCharToInt("12 ", v));
  // There is no terminator here, so the parser must stop at the given size.
  const char buf[] = {'\0', ' ', '3', '4'};
  EXPECT_TRUE(TryBufToInt(buf, sizeof buf, v));  // the buffer form also skips NUL
  EXPECT_EQ(v, 34);
  EXPECT_FALSE(TryBufToInt("12", 0, v));
  int64_t w = 0;
  EXPECT_TRUE(TryStrToInt64U(u"-9223372036854775808", w));
  EXPECT_EQ(w, INT64_MIN);
  EXPECT_TRUE(TryPCharToInt64("9223372036854775807", w));
  EXPECT_EQ(w, INT64_MAX);
  EXPECT_FALSE(TryStrToInt64U(u"9223372036854775808", w));
}

TEST(Numbers, BooleanWords) {
  // 1 and 0 are the accepted results and -1 means refused. Any non-zero number is true, "t" and
  // "y" are accepted but "f" and "n" are not, and surrounding blanks are refused.
  const std::pair<const char16_t*, int> cases[] = {
      {u"on", 1},  {u"y", 1},   {u"5", 1},   {u"TRUE", 1}, {u"Yes", 1}, {u"t", 1},
      {u"-7", 1},  {u"off", 0}, {u"0", 0},   {u"No", 0},   {u"false", 0},
      {u"f", -1},  {u"n", -1},  {u" yes", -1}, {u"", -1},  {u"yes ", -1},
  };
  for (const auto& [text, expected] : cases) {
    bool b = false;
    const bool ok = TryStrToBoolU(text, b);
    EXPECT_EQ(ok, expected >= 0) << UnicodeToAnsiRaw(text);
    if (ok) {
      EXPECT_EQ(b, expected == 1) << UnicodeToAnsiRaw(text);
    }
  }
}

TEST(Numbers, HexValue) {
  uint32_t v = 0;
  EXPECT_TRUE(TryHexToUInt32(u"  ff", v));
  EXPECT_EQ(v, 255u);
  // Nine digits pass because leading zeros add nothing; 123456789 below is refused since its value
  // needs more than 32 bits.
  EXPECT_TRUE(TryHexToUInt32(u"000000001", v));
  EXPECT_EQ(v, 1u);
  EXPECT_TRUE(TryHexToUInt32(u"FFFFFFFF", v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_FALSE(TryHexToUInt32(u"123456789", v));
  EXPECT_FALSE(TryHexToUInt32(u"fg", v));
  EXPECT_FALSE(TryHexToUInt32(u"   ", v));
}

TEST(Numbers, ZeroPaddedAndDecimalBuffers) {
  EXPECT_EQ(ZeroPaddedStrU(7, 3), u"007");
  // The width is exact: the sign is dropped and only the low three digits of 12345 remain.
  EXPECT_EQ(ZeroPaddedStrU(-12345, 3), u"345");
  EXPECT_EQ(ZeroPaddedStrA(2014, 4), "2014");
  for (size_t small : {size_t{1}, size_t{2}}) {
    char b[2];
    size_t size = small;
    EXPECT_THROW(IntToDecBuf(b, 0, size), Exception);
  }
  char buf[16];
  // The size goes in as capacity and comes back as text length, so it must be set again before
  // each call. The digits are placed at the end of the buffer: 11 characters and the terminator
  // fill buf[4] to buf[15], and the returned pointer is buf + 4.
  size_t size = sizeof buf;
  const char* text = IntToDecBuf(buf, INT32_MIN, size);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(AnsiString(text), "-2147483648");
  EXPECT_EQ(text + size, buf + 15);
  EXPECT_EQ(buf[15], '\0');
  size = 3;  // n digits need n + 2 bytes
  EXPECT_THROW(IntToDecBuf(buf, 10, size), Exception);
  EXPECT_EQ(DecDigitsToInt("0042", 4), 42);
  try {
    DecDigitsToInt("4a", 2);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Not digit character");
  }
}

// Text decoded before a bad or cut sequence is kept and everything after it is dropped, so 41 80
// 42 gives just "A". A four-byte sequence yields one unit, not a surrogate pair: U+1F600 keeps its
// low 16 bits, 0xF600.
TEST(Utf8, OwnDecoderStopsAtTheFirstBadByte) {
  const struct {
    const char* bytes;
    UnicodeString expected;
  } cases[] = {
      {"\x41\xC3\xA9\x42", u"A\u00e9B"},
      {"\x41\xC3", u"A"},
      {"\x41\x80\x42", u"A"},
      {"\xE2\x82\xAC!", u"\u20ac!"},
      {"\xF0\x9F\x98\x80", UnicodeString(1, static_cast<char16_t>(0xF600))},
      {"a\xC3(b", u"a"},
      {"\xF8\x88", u""},
      {"", u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeUtf8ToUnicode(c.bytes, strlen(c.bytes)), c.expected) << c.bytes;
}

TEST(Memory, SearchCountCompare) {
  const char data[] = "abcabc";
  EXPECT_EQ(MemSearch(data, 6, "ca", 2), data + 2);
  // An empty pattern counts as not found, unlike strstr, which would return the start.
  EXPECT_EQ(MemSearch(data, 6, "", 0), nullptr);
  EXPECT_EQ(MemSearch(data, 6, "abcabcd", 7), nullptr);
  EXPECT_EQ(MemCountByte('a', data, 6), 2u);
  EXPECT_EQ(MemScanByte('c', data, 6), data + 2);
  EXPECT_EQ(MemScanByte('z', data, 6), nullptr);
  const uint16_t words[] = {1, 2, 3, 2};
  EXPECT_EQ(MemScanWord(3, words, 4), words + 2);
  EXPECT_EQ(MemCountWord(2, words, 4), 2u);
  EXPECT_TRUE(MemEqual("a", "b", 0));
  EXPECT_LT(MemCompare("ab", "ac", 2), 0);
  EXPECT_EQ(MemCompare("ab", "ab", 2), 0);
  const char zeros[4] = {0, 0, 0, 1};
  EXPECT_FALSE(MemHasNonZero(zeros, 3));
  EXPECT_TRUE(MemHasNonZero(zeros, 4));
  const int16_t samples[] = {3, -32768, 100};
  // The magnitude of -32768 does not fit in int16_t, so the peak has to be computed in a wider
  // type.
  EXPECT_EQ(PeakLevel(samples, 3), 32768u);
  EXPECT_EQ(PeakLevel(samples, 0), 0u);
}

namespace {
// Gets an independent reference value by passing the bytes through a temporary file to python3,
// which must be installed. mkstemp fills in the path, so the command can only be built afterwards.
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
uint32_t PythonZlibCrc(const std::string& bytes) {
  char path[] = "/tmp/jix-crc-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  const std::string cmd = std::string("python3 -c \"import zlib,sys;print(zlib.crc32(open('") +
                          path + "','rb').read()))\"";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  unsigned long value = 0;
  EXPECT_EQ(fscanf(p, "%lu", &value), 1);
  EXPECT_EQ(pclose(p), 0);
  unlink(path);
  return static_cast<uint32_t>(value);
}
}  // namespace

TEST(Crc32, CheckValue) { EXPECT_EQ(Crc32UpdateA(0, "123456789"), 0xCBF43926u); }

TEST(Crc32, MatchesZlibForRandomBuffersAndChainedUpdates) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(1234);
  for (size_t length : {size_t{1}, size_t{255}, size_t{4096}, size_t{70001}}) {
    std::string bytes(length, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    const uint32_t expected = PythonZlibCrc(bytes);
    EXPECT_EQ(Crc32Update(0, bytes.data(), bytes.size()), expected) << length;
    // Feeding the first result in as the start value must equal one pass over the whole buffer.
    // With length 1 the cut is 0, which also covers an empty first update.
    const size_t cut = length / 3;
    const uint32_t first = Crc32Update(0, bytes.data(), cut);
    EXPECT_EQ(Crc32Update(first, bytes.data() + cut, length - cut), expected) << length;
  }
  // The wide form hashes the units as little-endian bytes: 41 00 for "A", then 00 01 for U+0100.
  EXPECT_EQ(Crc32UpdateU(0, u"A\u0100"), Crc32Update(0, "A\0\0\1", 4));
}

TEST(UnicodeStringList, KeepsOrderAndFindsIgnoringAsciiCase) {
  TUnicodeStringList list;
  int a = 1, b = 2;
  EXPECT_EQ(list.AddObjectU(u"Alpha", &a), 0);
  EXPECT_EQ(list.AddObjectU(u"\U0001F600beta", &b), 1);
  EXPECT_EQ(list.IndexOfU(u"ALPHA"), 0);
  EXPECT_EQ(list.IndexOfExactU(u"ALPHA"), -1);
  EXPECT_EQ(list.IndexOfU(u"\U0001F600BETA"), 1);
  EXPECT_EQ(list.GetStringU(1), u"\U0001F600beta");
  EXPECT_EQ(list.GetObjectAs<int>(1), &b);
  EXPECT_THROW(list.GetStringU(2), Exception);
  // Later entries move down, so the second text is now at index 0.
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.IndexOfU(u"alpha"), -1);
}
