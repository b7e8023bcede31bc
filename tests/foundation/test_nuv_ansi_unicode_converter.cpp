// Charset conversion: round trips against python3's codecs, the system charset,
// the environment and the converter object.
// labels: unit real-peer
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "support/jix_test_env.h"

namespace {

// Writes two lower-case digits per byte, high half first, so 0xE9 becomes "e9". The loop variable
// is unsigned because a negative char would index outside the digit table.
std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads digits in pairs, so "c3a9" gives the two bytes C3 A9. An odd digit left at the end is
// dropped, and std::stoi throws on a pair that does not start with a hex digit.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Encodes UTF-8 text into a charset with python3's codecs, a character the
// charset lacks becoming "?". Returns the bytes.
std::string PythonEncode(const std::string& pythonCodec, const std::string& utf8) {
  // The text crosses the shell as hex, so no byte of it needs quoting. An empty text is passed as
  // '' to keep sys.argv[2] present. The codec name goes in unquoted and must be a plain shell
  // word.
  std::string cmd =
      "python3 -c 'import sys; print(bytes.fromhex(sys.argv[2]).decode(\"utf-8\")"
      ".encode(sys.argv[1], \"replace\").hex())' " +
      pythonCodec + " " + (utf8.empty() ? "''" : ToHex(utf8)) + " </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "<popen failed>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The status is non-zero when python3 is not found or raises, for example on a codec it does not
  // know. The failure texts returned here are what MatchesPythonCodecsBothWays asserts against
  // before it compares bytes.
  int rc = pclose(p);
  if (rc != 0) return "<python3 failed>";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return FromHex(out);
}

// Puts the environment variables the tests change back, and detects the
// system charset from them again.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) : f_Env(std::move(names)) {}
  // Restore() is called by hand because f_Env is destroyed only after this body. Without it,
  // DetectSysCharset() would still read the values the test had set, and the wrong charset would
  // carry over into later tests.
  ~EnvGuard() {
    f_Env.Restore();
    DetectSysCharset();
  }

 private:
  jix_test::TEnvGuard f_Env;
};

}  // namespace

// One charset under its iconv and its python3 name, with a UTF-8 sample. fullyEncodable is false
// where the sample holds a character the charset lacks: a "?" cannot be turned back, so only the
// encoding direction is checked then.
struct CodecCase {
  const char* iconvName;
  const char* pythonName;
  const char* utf8;
  bool fullyEncodable;
};

class CharsetRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CharsetRoundTrip, MatchesPythonCodecsBothWays) {
  const CodecCase& c = GetParam();
  const std::string expected = PythonEncode(c.pythonName, c.utf8);
  ASSERT_NE(expected, "<python3 failed>");
  ASSERT_NE(expected, "<popen failed>");

  const UnicodeString text = Utf8ToUnicode(c.utf8);
  AnsiString encoded;
  // The result is 0 even for samples that are not fully encodable: replacing a character by "?"
  // does not count as an error.
  EXPECT_EQ(UnicodeToCharset(text, c.iconvName, encoded), 0);
  EXPECT_EQ(ToHex(encoded), ToHex(expected));

  TAnsiUnicodeConverter conv;
  conv.SetCharset(WidenToUnicode(c.iconvName));
  EXPECT_EQ(ToHex(conv.UnicodeToAnsi(text)), ToHex(expected));

  if (c.fullyEncodable) {
    UnicodeString decoded;
    EXPECT_EQ(CharsetToUnicode(expected, c.iconvName, decoded), 0);
    EXPECT_EQ(decoded, text);
    EXPECT_EQ(conv.AnsiToUnicode(expected), text);
    // The same bytes by pointer and length, which must agree with the string overload above.
    EXPECT_EQ(conv.BufToUnicode(expected.data(), static_cast<ptrdiff_t>(expected.size())), text);
  }
}

// The literal "A\xE2\x82\xAC" "B" is split because a hex escape takes every hex digit that
// follows, and B is one: unsplit, it would read as \xACB. GB18030 can encode the character outside
// the BMP, so its case goes both ways, while Shift_JIS cannot.
INSTANTIATE_TEST_SUITE_P(
    Codecs, CharsetRoundTrip,
    ::testing::Values(
        CodecCase{"UTF-8", "utf-8", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 end", true},
        CodecCase{"ISO-8859-1", "latin-1",
                  "A\xE2\x82\xAC"
                  "B",
                  false},
        CodecCase{"ISO-8859-1", "latin-1", "caf\xC3\xA9", true},
        // A character outside the BMP is one character: one "?".
        CodecCase{"ISO-8859-1", "latin-1", "x\xF0\x9F\x98\x80y", false},
        CodecCase{"CP1252", "cp1252", "\xE2\x82\xAC\xF0\x9F\x98\x80", false},
        CodecCase{"ISO-8859-15", "iso8859-15", "\xE2\x82\xAC", true},
        CodecCase{"CP1251", "cp1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
        CodecCase{"KOI8-R", "koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
        CodecCase{"GB18030", "gb18030", "\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80", true},
        CodecCase{"SHIFT_JIS", "shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80", false}));

// In UTF-16 each of these characters is a surrogate pair, for example D83D DE00 for U+1F600, and
// must become one four-byte UTF-8 sequence rather than two three-byte ones.
TEST(CharsetConversion, Utf8KeepsCharactersOutsideTheBmp) {
  const UnicodeString text = u"a\U0001F600b\U00010348";
  EXPECT_EQ(Utf8ToUnicode(UnicodeToUtf8(text)), text);
  EXPECT_EQ(UnicodeToUtf8(text),
            "a\xF0\x9F\x98\x80"
            "b\xF0\x90\x8D\x88");
  EXPECT_EQ(Utf8BufToUnicode("\xF0\x9F\x98\x80", 4), u"\U0001F600");
}

TEST(CharsetConversion, InvalidUtf8IsWidenedWhole) {
  EXPECT_EQ(Utf8ToUnicode("A\xC3(B"), UnicodeString(u"A\u00C3(B"));
  EXPECT_EQ(Utf8ToUnicode("\xFF\xFE"), UnicodeString(u"\u00FF\u00FE"));
  // A sequence cut off at the end is invalid too.
  EXPECT_EQ(Utf8ToUnicode("ok\xE2\x82"), UnicodeString(u"ok\u00E2\u0082"));
  UnicodeString r;
  // The two error codes tell a wrong byte from a missing one. C3 followed by "(" can never be
  // valid and gives EILSEQ; E2 82 at the end only lacks its third byte and gives EINVAL. The
  // output is filled in despite the error.
  EXPECT_EQ(CharsetToUnicode("A\xC3(B", "UTF-8", r), EILSEQ);
  EXPECT_EQ(r, UnicodeString(u"A\u00C3(B"));
  EXPECT_EQ(CharsetToUnicode("ok\xE2\x82", "UTF-8", r), EINVAL);
}

TEST(CharsetConversion, FailedConversionDoesNotSpoilTheNext) {
  // The descriptors stay open between calls; a failure must reset them.
  UnicodeString r;
  // Failure and success alternate. ESC $ B switches ISO-2022-JP to two-byte characters and the
  // lone 0x30 is half of one. If that shift state survived, "plain" would be read as byte pairs in
  // the next call.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(CharsetToUnicode("\x1B$B\x30", "ISO-2022-JP", r), 0);
    EXPECT_EQ(CharsetToUnicode("plain", "ISO-2022-JP", r), 0);
    EXPECT_EQ(r, u"plain");
    EXPECT_EQ(Utf8ToUnicode("\xE2\x82"), UnicodeString(u"\u00E2\u0082"));
    EXPECT_EQ(Utf8ToUnicode("\xE2\x82\xAC"), u"\u20AC");
  }
  // A stateful target gets its shift back to ASCII before a "?" and at the end.
  AnsiString a;
  // The charset has no U+00E9, so the output runs: shift to two-byte mode, first character, shift
  // to ASCII, "?x", shift to two-byte mode, last character, shift to ASCII.
  EXPECT_EQ(UnicodeToCharset(u"\u65E5\u00E9x\u65E5", "ISO-2022-JP", a), 0);
  EXPECT_EQ(ToHex(a), ToHex(PythonEncode("iso2022_jp", "\xE6\x97\xA5\xC3\xA9x\xE6\x97\xA5")));
}

TEST(CharsetConversion, LoneSurrogatesBecomeQuestionMarks) {
  AnsiString a;
  EXPECT_EQ(UnicodeToCharset(UnicodeString(u"a") + char16_t(0xD800) + u"b", "UTF-8", a), 0);
  EXPECT_EQ(a, "a?b");
  EXPECT_EQ(UnicodeToCharset(UnicodeString(u"a") + char16_t(0xD83D), "UTF-8", a), 0);
  EXPECT_EQ(a, "a?");
  EXPECT_EQ(UnicodeToCharset(UnicodeString(u"a") + char16_t(0xDE00) + u"b", "ISO-8859-1", a), 0);
  EXPECT_EQ(a, "a?b");
}

// With an unknown charset the output is still usable: characters up to U+00FF map to the byte of
// the same value and higher ones become "?". Callers learn of the fallback only from the non-zero
// result.
TEST(CharsetConversion, UnknownCharsetFallsBackAndReportsTheError) {
  AnsiString a;
  EXPECT_NE(UnicodeToCharset(u"A\u00E9\u20AC", "NO-SUCH-CHARSET", a), 0);
  EXPECT_EQ(a, "A\xE9?");
  UnicodeString u;
  EXPECT_NE(CharsetToUnicode("A\xE9", "NO-SUCH-CHARSET", u), 0);
  EXPECT_EQ(u, u"A\u00E9");
  EXPECT_NE(CharsetBufToUnicode("\xE9", 1, "NO-SUCH-CHARSET", u), 0);
  EXPECT_EQ(u, u"\u00E9");
}

// Empty input succeeds even with a charset name that fails for other text. The "junk" values show
// that the output is cleared and not left as it was. A negative length counts as empty.
TEST(CharsetConversion, EmptyInputsGiveEmptyOutputs) {
  AnsiString a = "junk";
  UnicodeString u = u"junk";
  EXPECT_EQ(UnicodeToCharset(u"", "NO-SUCH-CHARSET", a), 0);
  EXPECT_EQ(a, "");
  EXPECT_EQ(CharsetToUnicode("", "NO-SUCH-CHARSET", u), 0);
  EXPECT_EQ(u, u"");
  EXPECT_EQ(CharsetBufToUnicode("x", 0, "UTF-8", u), 0);
  EXPECT_EQ(Utf8BufToUnicode("x", -1), u"");
  EXPECT_EQ(UnicodeToUtf8(u""), "");
}

TEST(CharsetConversion, LongTextsGrowTheOutput) {
  UnicodeString big;
  // Each round adds five UTF-16 units but ten UTF-8 bytes, so 25000 units become 50000 bytes and
  // an output buffer sized by the unit count would be too small.
  for (int i = 0; i < 5000; ++i) big += u"\U0001F600\u20AC\u00E9a";
  const AnsiString utf8 = UnicodeToUtf8(big);
  EXPECT_EQ(utf8.size(), 5000u * (4 + 3 + 2 + 1));
  EXPECT_EQ(Utf8ToUnicode(utf8), big);
}

TEST(CharsetConversion, PlainConversions) {
  // The surrogate pair counts as one character, so the euro sign and U+1F600 give one "?" each.
  EXPECT_EQ(NarrowToAnsi(u"A\u00E9\u20AC\U0001F600B"), "A\xE9??B");
  EXPECT_EQ(WidenToUnicode("A\xE9"), u"A\u00E9");
  EXPECT_EQ(WidenBufToUnicode("\x00\xFF", 2), UnicodeString(u"\u0000\u00FF", 2));
}

TEST(CharsetConversion, ReentrantAcrossThreads) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the counts are read after
  // the joins. The Latin charsets lack U+1F600, yet the conversion must still return 0.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 500; ++i) {
        UnicodeString s = u"x\u00E9\U0001F600" + WidenToUnicode(std::to_string(i * t));
        if (Utf8ToUnicode(UnicodeToUtf8(s)) != s) ++bad[t];
        AnsiString l;
        if (UnicodeToCharset(s, t % 2 ? "ISO-8859-1" : "CP1252", l) != 0) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

namespace {
// An atexit handler takes no arguments, so the pipe's write end reaches it through this global,
// set in the forked child only.
int g_AtExitPipe = -1;
void ConvertAtExit() {
  // Runs after the thread's own objects have gone away (thread_local
  // destructors of the main thread run before atexit handlers).
  const bool ok =
      UnicodeToUtf8(u"caf\u00E9") == "caf\xC3\xA9" && Utf8ToUnicode("\xE2\x82\xAC") == u"\u20AC";
  const char c = ok ? 'y' : 'n';
  (void)!write(g_AtExitPipe, &c, 1);
}
}  // namespace

// The child converts once, then ends through std::exit, and the handler converts again during the
// shutdown. Its verdict comes back as one byte in the pipe, since a failed expectation in the
// child would not be seen by the parent.
TEST(CharsetConversion, WorksWhileTheProgramEnds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_AtExitPipe = fds[1];
    // The descriptors this thread keeps are open now.
    if (UnicodeToUtf8(u"x") != "x" || Utf8ToUnicode("y") != u"y") _exit(2);
    std::atexit(ConvertAtExit);
    // Not _exit, which would skip the atexit handler: nothing would be written and the parent
    // would read 0 bytes.
    std::exit(0);
  }
  // The parent must drop its own write end before reading. Otherwise a child that died without
  // writing would leave read() waiting for ever instead of returning 0.
  close(fds[1]);
  char c = 0;
  const ssize_t n = read(fds[0], &c, 1);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(n, 1);
  EXPECT_EQ(c, 'y');
}

// --- system charset and environment --------------------------------------

struct LangCase {
  const char* lang;       // nullptr: unset
  const char* mmCharset;  // nullptr: unset
  const char* expected;
};

class DetectSysCharsetCases : public ::testing::TestWithParam<LangCase> {};

TEST_P(DetectSysCharsetCases, TakesTheCodesetFromTheEnvironment) {
  EnvGuard guard({"LANG", "MM_CHARSET"});
  const LangCase& c = GetParam();
  if (c.lang)
    setenv("LANG", c.lang, 1);
  else
    unsetenv("LANG");
  if (c.mmCharset)
    setenv("MM_CHARSET", c.mmCharset, 1);
  else
    unsetenv("MM_CHARSET");
  // The environment is looked at here, not in GetSysCharset(), so this call must follow the
  // changes above.
  DetectSysCharset();
  EXPECT_EQ(GetSysCharset(), c.expected);
}

// The codeset is what follows the first dot, up to an "@": "xx.a.b" gives "a.b". A value without a
// dot is taken whole, as with "C". MM_CHARSET counts only when LANG is unset or empty, and UTF-8
// is the default when no name is found, as for "de_DE.".
INSTANTIATE_TEST_SUITE_P(
    Env, DetectSysCharsetCases,
    ::testing::Values(LangCase{"de_DE.ISO-8859-1", nullptr, "ISO-8859-1"},
                      LangCase{"C", nullptr, "C"}, LangCase{nullptr, nullptr, "UTF-8"},
                      LangCase{"", "", "UTF-8"}, LangCase{"", "KOI8-R", "KOI8-R"},
                      LangCase{nullptr, "x.CP1251", "CP1251"},
                      LangCase{"en_US.UTF-8", "KOI8-R", "UTF-8"},
                      LangCase{"de_DE.ISO-8859-15@euro", nullptr, "ISO-8859-15"},
                      LangCase{"xx.a.b", nullptr, "a.b"}, LangCase{"de_DE.", nullptr, "UTF-8"}));

TEST(SysCharset, SetSysCharsetTakesOnlyNamesIconvKnows) {
  EnvGuard guard({"LANG", "MM_CHARSET"});
  setenv("LANG", "en_US.UTF-8", 1);
  DetectSysCharset();
  SetSysCharset(u"no-such-charset");
  EXPECT_EQ(GetSysCharset(), "UTF-8");
  SetSysCharset(u"iso-8859-1");
  EXPECT_EQ(GetSysCharset(), "ISO-8859-1");
  EXPECT_EQ(UnicodeToSysCharset(u"\u00E9\u20AC"), "\xE9?");
  EXPECT_EQ(SysCharsetToUnicode("\xE9"), u"\u00E9");
  EXPECT_EQ(UnicodeToSysProc(u"\u00E9"), "\xE9");
  EXPECT_EQ(SysToUnicodeProc("\xE9"), u"\u00E9");
  // A refused name keeps the last accepted charset; it does not go back to the one detected from
  // LANG.
  SetSysCharset(u"no-such-charset");
  EXPECT_EQ(GetSysCharset(), "ISO-8859-1");
  SetSysCharset(u"utf-8");
  EXPECT_EQ(GetSysCharset(), "UTF-8");
  EXPECT_EQ(UnicodeToSysCharset(u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(AnsiToSysProc("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(SysToAnsiProc("abc"), "abc");
}

// The value starts after the first "=", so later ones belong to it. The whole name has to match:
// NUV_TEST_VA is only a prefix of a variable that is set and gives the empty string, as an unset
// one does.
TEST(SysCharset, GetEnvVarIgnoresAsciiCase) {
  EnvGuard guard({"NUV_TEST_VAR", "nuv_test_var2"});
  unsetenv("NUV_TEST_VAR");
  EXPECT_EQ(GetEnvVar("NUV_TEST_VAR"), "");
  setenv("NUV_TEST_VAR", "value=with=eq", 1);
  EXPECT_EQ(GetEnvVar("nuv_Test_var"), "value=with=eq");
  setenv("nuv_test_var2", "low", 1);
  EXPECT_EQ(GetEnvVar("NUV_TEST_VAR2"), "low");
  EXPECT_EQ(GetEnvVar("NUV_TEST_VA"), "");
}

// --- TAnsiUnicodeConverter -------------------------------------------------

TEST(AnsiUnicodeConverter, StartsClosedAndWidens) {
  TAnsiUnicodeConverter c;
  EXPECT_FALSE(c.Opened());
  EXPECT_FALSE(c.IsBin());
  EXPECT_EQ(c.CharsetName(), "");
  EXPECT_EQ(c.AnsiToUnicode("\xE9"), u"\u00E9");
  EXPECT_EQ(c.UnicodeToAnsi(u"\u00E9\u20AC"), "\xE9?");
  EXPECT_EQ(c.BufToUnicode("abc", 0), u"");
}

TEST(AnsiUnicodeConverter, TrimsAndUpperCasesTheName) {
  TAnsiUnicodeConverter c;
  c.SetCharset(u"  utf-8 \t");
  EXPECT_EQ(c.CharsetName(), "UTF-8");
  EXPECT_TRUE(c.Opened());
  EXPECT_EQ(c.UnicodeToAnsi(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  // A code page number does not replace the charset already chosen by name.
  c.SetCodePage(1251);
  EXPECT_EQ(c.CharsetName(), "UTF-8");
}

TEST(AnsiUnicodeConverter, BinIsByteMode) {
  TAnsiUnicodeConverter c;
  c.SetCharset(u"bin");
  EXPECT_TRUE(c.IsBin());
  EXPECT_FALSE(c.Opened());
  // The literal is taken as a C string and ends at its zero byte, leaving one character. The next
  // check passes the length 3 and keeps the zero byte and what follows.
  EXPECT_EQ(c.AnsiToUnicode("\xE9\x00\xFF"), UnicodeString(u"\u00E9"));
  EXPECT_EQ(c.AnsiToUnicode(AnsiString("\xE9\x00\xFF", 3)),
            UnicodeString(u"\u00E9\u0000\u00FF", 3));
  EXPECT_EQ(c.UnicodeToAnsi(u"\u00E9\u0100x"), "\xE9?x");
  // From byte mode to a real charset.
  c.SetCharset(u"UTF-8");
  EXPECT_FALSE(c.IsBin());
  EXPECT_TRUE(c.Opened());
  EXPECT_EQ(c.AnsiToUnicode("\xC3\xA9"), u"\u00E9");
}

// The refused name is stored although the call throws, and the UTF-8 conversion that was open
// before is gone. The object then works byte by byte: C3 A9 becomes two characters.
TEST(AnsiUnicodeConverter, UnknownNameRaisesAndLeavesItClosed) {
  TAnsiUnicodeConverter c;
  c.SetCharset(u"UTF-8");
  try {
    c.SetCharset(u"klingon-8");
    FAIL() << "no exception";
  } catch (const EAnsiUnicodeConverterInvalidCharsetName& e) {
    EXPECT_EQ(e.Message(), u"Invalid or unknown charset name: klingon-8");
    EXPECT_STREQ(e.ClassName(), "EAnsiUnicodeConverterInvalidCharsetName");
  }
  EXPECT_EQ(c.CharsetName(), "KLINGON-8");
  EXPECT_FALSE(c.Opened());
  // The comparison ignores case, because the stored name is in upper case. A caller that sets a
  // bad name again therefore gets no second exception.
  EXPECT_NO_THROW(c.SetCharset(u"Klingon-8"));  // same name: nothing happens
  EXPECT_EQ(c.AnsiToUnicode("\xC3\xA9"), u"\u00C3\u00A9");
  EXPECT_EQ(c.UnicodeToAnsi(u"\u00E9\u20AC"), "\xE9?");
  // Caught through the base class of the converter's errors too.
  EXPECT_THROW(c.SetCharset(u"other-unknown"), EAnsiUnicodeConverterError);
}

// Only the offending bytes are widened, in place, and decoding goes on after them: FF becomes
// U+00FF while the later C3 A9 is still read as one character. The literals are split because "c"
// would extend the hex escape before it.
TEST(AnsiUnicodeConverter, InvalidInputKeepsTheConvertedParts) {
  TAnsiUnicodeConverter c;
  c.SetCharset(u"UTF-8");
  EXPECT_EQ(c.AnsiToUnicode("ab\xFF"
                            "cd\xC3\xA9"),
            u"ab\u00FF"
            u"cd\u00E9");
  EXPECT_EQ(c.AnsiToUnicode("ab\xE2\x82"), u"ab\u00E2\u0082");
  // The descriptor is usable afterwards.
  EXPECT_EQ(c.AnsiToUnicode("\xE2\x82\xAC"), u"\u20AC");
}
