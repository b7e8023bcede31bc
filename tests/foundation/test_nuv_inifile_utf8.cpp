/*
 * Checks how TIniFileUTF8 parses configuration text and how its readers turn stored values into
 * strings, numbers and booleans. A test builds its own object from a fixture or from a file
 * written into a temporary directory, then asks for values by section and key. The constructor
 * does the loading, so a file must be complete and closed before the object is made. Fallback
 * arguments are chosen to differ from the stored value, so a result shows whether the value or a
 * fallback was used. The later tests cover opening: missing, unreadable, irregular and oversized
 * files, and what ForceOpen changes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "foundation/nuv_inifile_utf8.h"
#include "support/jix_state_files_support.h"

namespace {

using jix_test::TTempDir;

// JIX_FIXTURES_DIR has to come from the build as a string without a trailing slash, since "/ini/"
// is appended to it.
std::string Fixture(const std::string& name) {
  return std::string(JIX_FIXTURES_DIR) + "/ini/" + name;
}

// Gives a byte string that can be compared with plain literals and streamed into a failure
// message.
std::string U8(const UnicodeString& s) {
  return UnicodeToUtf8(s);
}

// Keeps the order of Sections(), so comparing the result checks order, count and spelling at once,
// and an unexpected extra section fails too.
std::vector<std::string> SectionNames(const TIniFileUTF8& ini) {
  std::vector<std::string> out;
  for (int i = 0; i < ini.Sections().Count(); ++i) out.push_back(U8(ini.Sections().GetStringU(i)));
  return out;
}

}  // namespace

// The parameter is a file name inside the ini fixture folder, not a path.
class IniLineEnds : public ::testing::TestWithParam<const char*> {};

TEST_P(IniLineEnds, EveryLayoutReadsTheSame) {
  TIniFileUTF8 ini(Fixture(GetParam()), false);
  EXPECT_TRUE(ini.Loaded());
  EXPECT_EQ(SectionNames(ini), (std::vector<std::string>{"Main", "Second"}));
  EXPECT_EQ(ini.ReadString(u"Main", u"Name", u"x"), u"Gateway");
  // Section and key lookups both ignore ASCII case.
  EXPECT_EQ(ini.ReadString(u"main", u"NAME", u"x"), u"Gateway");
  EXPECT_EQ(ini.ReadString(u"Second", u"Key", u"x"), u"two");
  // "Port = 5 ": the key loses its trailing blank, the value keeps both.
  EXPECT_EQ(ini.ReadRawValue(u"Main", u"Port", u"x"), u" 5 ");
  EXPECT_EQ(ini.ReadInteger(u"Main", u"Port", -1), 5);
  // The three numbers are the results for a missing key, an empty value and a malformed number, in
  // that order. They differ, so 5 can only be the parsed value.
  EXPECT_EQ(ini.ReadIntegerEx(u"Main", u"Port", -1, -2, -3), 5);
  // "Empty=": an empty value.
  EXPECT_TRUE(ini.ValueExists(u"Main", u"Empty"));
  // The default stands in for a missing key only; a key that is present but empty yields the empty
  // string.
  EXPECT_EQ(ini.ReadString(u"Main", u"Empty", u"def"), u"");
  EXPECT_EQ(ini.ReadStringNonEmpty(u"Main", u"Empty", u"missing", u"empty"), u"empty");
  EXPECT_EQ(ini.ReadIntegerEx(u"Main", u"Empty", -1, -2, -3), -2);
  // Unlike ReadIntegerEx, this reader has one fallback, so an empty value gives 77 just as a
  // missing key would.
  EXPECT_EQ(ini.ReadInteger(u"Main", u"Empty", 77), 77);
  // Comments are not keys.
  EXPECT_FALSE(ini.ValueExists(u"Main", u"; a comment"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IniLineEnds,
                         ::testing::Values("plain_lf.ini", "crlf.ini", "cr_only.ini",
                                           "no_final_newline.ini", "bom.ini"));

TEST(IniFile, ByteOrderMarkOnALaterLineIsPartOfIt) {
  TIniFileUTF8 ini(Fixture("bom_later_line.ini"), false);
  // The mark is stripped only at the very start of a file. Further down it stays as U+FEFF, the
  // first character of the key, so the plain name is not found.
  EXPECT_FALSE(ini.ValueExists(u"Main", u"Key"));
  EXPECT_EQ(ini.ReadString(u"Main", u"\uFEFFKey", u"x"), u"1");
  EXPECT_EQ(ini.ReadString(u"Main", u"Other", u"x"), u"2");
}

TEST(IniFile, SectionHeadersAndKeyLines) {
  TIniFileUTF8 ini(Fixture("structure.ini"), false);
  // The exact list also shows that "[A]" added no second entry and that refused headers left no
  // section behind.
  EXPECT_EQ(SectionNames(ini), (std::vector<std::string>{"a", "Indented", " Spaced "}));
  // Keys before the first section and lines starting with "=" are dropped.
  EXPECT_FALSE(ini.ValueExists(u"", u"Orphan"));
  // "[a]b]" opens section "a"; "[A]" continues it.
  EXPECT_EQ(ini.ReadString(u"a", u"InA", u""), u"1");
  EXPECT_EQ(ini.ReadString(u"A", u"InA2", u""), u"2");
  EXPECT_EQ(ini.ReadString(u"a", u"Tabbed", u""), u"v");
  // A line is split at its first "=" only, so later ones belong to the value: "Twice==x=y" gives
  // the key "Twice" and the value "=x=y".
  EXPECT_EQ(ini.ReadRawValue(u"a", u"Twice", u""), u"=x=y");
  EXPECT_FALSE(ini.ValueExists(u"a", u"NoEquals line"));
  // "=x" has no key: nothing is stored under an empty name, and "x" is no key.
  EXPECT_FALSE(ini.ValueExists(u"a", u""));
  EXPECT_FALSE(ini.ValueExists(u"a", u"x"));
  for (int i = 0; i < ini.Sections().Count(); ++i)
    EXPECT_FALSE(ini.ValueExists(ini.Sections().GetStringU(i), u"Orphan"));
  // An indented header opens its section; one without "]" and "[]" do not.
  EXPECT_EQ(ini.ReadString(u"Indented", u"InIndented", u""), u"yes");
  // A refused header does not close the current section, so keys after it still land in
  // "Indented".
  EXPECT_EQ(ini.ReadString(u"Indented", u"AfterNoClose", u""), u"still indented");
  EXPECT_EQ(ini.ReadString(u"Indented", u"AfterEmpty", u""), u"still indented");
  EXPECT_FALSE(ini.SectionExists(u"NoClose"));
  // Blanks inside the brackets are part of the name.
  EXPECT_FALSE(ini.ValueExists(u"Spaced", u"InSpaced"));
  EXPECT_EQ(ini.ReadString(u" Spaced ", u"InSpaced", u""), u"1");
}

TEST(IniFile, LastOfDuplicateKeysWinsAndSectionsJoin) {
  TIniFileUTF8 ini(Fixture("duplicates.ini"), false);
  EXPECT_EQ(SectionNames(ini), (std::vector<std::string>{"Dup", "Other"}));
  // Four spellings must reach one entry; if case made separate keys, some of them would return an
  // earlier value or the default.
  for (const char16_t* key : {u"key", u"KEY", u"Key", u"kEy"})
    EXPECT_EQ(ini.ReadString(u"dUP", key, u""), u"third");
  EXPECT_EQ(ini.ReadString(u"Dup", u"Extra", u""), u"more");
  EXPECT_EQ(ini.ReadString(u"Other", u"K", u""), u"1");
}

TEST(IniFile, Utf8NamesAndValuesIncludingNonBmp) {
  TIniFileUTF8 ini(Fixture("unicode.ini"), false);
  // U+1F600 lies outside the BMP and takes two UTF-16 units, so the decoder has to produce a
  // surrogate pair.
  EXPECT_EQ(ini.ReadString(u"\u00dcbersicht", u"Emoji", u""), u"smile \U0001F600 end");
  EXPECT_EQ(ini.ReadString(u"\u00dcbersicht", u"\u041a\u043b\u044e\u0447", u""),
            u"\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u0435");
  EXPECT_EQ(ini.ReadString(u"\u00dcbersicht", u"Mixed", u""), u"\u65e5\u672c\U00010348");
  // Only ASCII letters are folded.
  EXPECT_FALSE(ini.SectionExists(u"\u00fcbersicht"));
  // The first letter must match exactly while the ASCII rest may differ in case.
  EXPECT_TRUE(ini.SectionExists(u"\u00dcBERSICHT"));
  EXPECT_EQ(ini.ReadString(u"\u00dcbersicht", u"Broken", u""), u"a\u00ffb");
}

TEST(IniFile, TypedReaders) {
  TIniFileUTF8 ini(Fixture("values.ini"), false);
  const char16_t* S = u"Values";
  struct IntCase {
    const char16_t* key;
    int32_t plain;
    int32_t ex;
  };
  // Columns are the key, the result of ReadInteger and the result of ReadIntegerEx. The plain
  // reader gives -1 for any failure, while the other separates -2 (empty), -3 (malformed or out of
  // range) and -4 (missing).
  const IntCase ints[] = {
      {u"Int", 42, 42},    {u"IntBlanks", 42, 42}, {u"IntPlus", 7, 7},
      {u"IntBad", -1, -3}, {u"IntHuge", -1, -3},   {u"IntMin", INT32_MIN, INT32_MIN},
      {u"Blank", -1, -2},  {u"Missing", -1, -4},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(ini.ReadInteger(S, c.key, -1), c.plain) << U8(c.key);
    EXPECT_EQ(ini.ReadIntegerEx(S, c.key, -4, -2, -3), c.ex) << U8(c.key);
  }
  EXPECT_EQ(ini.ReadInt64(S, u"Int64", 0), INT64_MIN);
  // 2147483648 is INT32_MAX + 1: the 32-bit readers reject it, the 64-bit one returns it whole.
  EXPECT_EQ(ini.ReadInt64(S, u"IntHuge", 0), 2147483648LL);
  EXPECT_EQ(ini.ReadInt64(S, u"IntBad", 9), 9);

  EXPECT_EQ(ini.ReadRawValue(S, u"Raw", u""), u"  left and right  ");
  EXPECT_EQ(ini.ReadString(S, u"Raw", u""), u"left and right");
  EXPECT_EQ(ini.ReadStringTrimLeft(S, u"Raw", u""), u"left and right  ");
  // Defaults go through the same trimming as stored values: both ends here, the left end only in
  // ReadStringTrimLeft, none in ReadRawValue.
  EXPECT_EQ(ini.ReadString(S, u"Missing", u"  def  "), u"def");
  EXPECT_EQ(ini.ReadStringTrimLeft(S, u"Missing", u"  def  "), u"def  ");
  EXPECT_EQ(ini.ReadRawValue(u"NoSection", u"Int", u" raw "), u" raw ");
  EXPECT_EQ(ini.ReadStringNonEmpty(S, u"Missing", u"missing", u"empty"), u"missing");
  EXPECT_EQ(ini.ReadStringNonEmpty(S, u"Blank", u"missing", u"empty"), u"empty");
  EXPECT_EQ(ini.ReadStringNonEmpty(S, u"Raw", u"missing", u"empty"), u"left and right");

  struct BoolCase {
    const char16_t* key;
    int expected;
  };  // -1: the default
  const BoolCase bools[] = {
      {u"BoolYes", 1},    {u"BoolON", 1},   {u"Boolt", 1}, {u"Bool1", 1},  {u"BoolMinus7", 1},
      {u"BoolNo", 0},     {u"BoolOff", 0},  {u"Bool0", 0}, {u"Boolf", -1}, {u"Booln", -1},
      {u"BoolSpaced", 1}, {u"Missing", -1}, {u"Raw", -1}};
  for (const BoolCase& c : bools) {
    // Each key is read with both defaults. A recognised value must ignore them, an unrecognised
    // one must return whichever was passed: expected 0 wants false twice, expected -1 wants true
    // and then false.
    const bool wantTrueDef = c.expected == -1 ? true : c.expected == 1;
    const bool wantFalseDef = c.expected == -1 ? false : c.expected == 1;
    EXPECT_EQ(ini.ReadBool(S, c.key, true), wantTrueDef) << U8(c.key);
    EXPECT_EQ(ini.ReadBool(S, c.key, false), wantFalseDef) << U8(c.key);
    EXPECT_EQ(ini.ReadBoolOrInt(S, c.key, -1), c.expected) << U8(c.key);
  }
  // Any nonzero integer collapses to 1, so 42 does not come back as 42.
  EXPECT_EQ(ini.ReadBoolOrInt(S, u"Int", -1), 1);
  EXPECT_EQ(ini.ReadBoolOrInt(S, u"IntBlanks", -1), 1);

  EXPECT_FLOAT_EQ(ini.ReadFloat(S, u"Float", 0), 3.25f);
  // Without explicit format settings the comma is not a decimal separator, so the whole text is
  // rejected and the default 9 returned, not a partial 3.
  EXPECT_FLOAT_EQ(ini.ReadFloat(S, u"FloatComma", 9), 9);
  TFormatSettings comma;
  comma.DecimalSeparator = u',';
  EXPECT_FLOAT_EQ(ini.ReadFloat(S, u"FloatComma", 9, comma), 3.25f);
  EXPECT_FLOAT_EQ(ini.ReadFloat(S, u"FloatExp", 0), -1500.0f);
  EXPECT_FLOAT_EQ(ini.ReadFloat(S, u"FloatBad", 9), 9);
  EXPECT_FLOAT_EQ(ini.ReadFloat(S, u"FloatInf", 9), 9);
  EXPECT_FLOAT_EQ(ini.ReadFloat(S, u"Int", 0), 42.0f);
  EXPECT_FLOAT_EQ(ini.ReadFloat(S, u"Missing", 1.5f), 1.5f);
  EXPECT_FLOAT_EQ(ini.ReadFloat(S, u"Blank", 1.5f), 1.5f);
}

TEST(IniFile, MissingFileAndForceOpen) {
  TTempDir dir;
  const std::string missing = dir / "missing.cfg";
  // Without ForceOpen a missing file is no error: the object stays usable, has no sections and
  // answers with defaults.
  TIniFileUTF8 empty(missing, false);
  EXPECT_FALSE(empty.Loaded());
  EXPECT_EQ(empty.FileName(), missing);
  EXPECT_FALSE(empty.ForceOpen());
  EXPECT_EQ(empty.Sections().Count(), 0);
  EXPECT_EQ(empty.ReadString(u"Main", u"Name", u"def"), u"def");
  EXPECT_EQ(empty.ReadInteger(u"Main", u"Port", 5), 5);

  try {
    TIniFileUTF8 ini(missing, true);
    // FAIL returns from the test, so nothing below runs if the constructor does not throw.
    FAIL();
  } catch (const EFileExceptionOpenError& e) {
    EXPECT_EQ(e.what(), "error [2] of opening file \"" + missing + "\": " + std::strerror(ENOENT));
  }
  // A directory is no file: empty without ForceOpen, an open error with it.
  TIniFileUTF8 fromDir(dir.Path(), false);
  EXPECT_FALSE(fromDir.Loaded());
  EXPECT_THROW(TIniFileUTF8(dir.Path(), true), EFileExceptionOpenError);

  std::ofstream(dir / "empty.cfg").close();
  TIniFileUTF8 emptyFile(dir / "empty.cfg", false);
  // Loaded tells that the file was read, not that it held anything.
  EXPECT_TRUE(emptyFile.Loaded());
  EXPECT_TRUE(emptyFile.ForceOpen() == false);
  EXPECT_EQ(emptyFile.Sections().Count(), 0);
}

TEST(IniFile, UnreadableFileRaisesTheOpenError) {
  TTempDir dir;
  // The directory must stay searchable without special rights, so that the refusal comes from the
  // file's own mode.
  chmod(dir.Path().c_str(), 0755);
  const std::string name = dir / "secret.cfg";
  std::ofstream(name) << "[A]\nB=1\n";
  // The mode is removed after writing, because an unprivileged process could not open the file for
  // writing afterwards.
  chmod(name.c_str(), 0000);
  // The callback reports by number: 0 is the expected message, 1 no exception, 2 another message,
  // 3 another exception type. ForceOpen is false here, so only absence is tolerated, not a denied
  // read.
  EXPECT_EQ(jix_test::RunWithoutFileRights([&] {
              try {
                TIniFileUTF8 ini(name, false);
                return 1;
              } catch (const EFileExceptionOpenError& e) {
                const std::string want =
                    "error [13] of opening file \"" + name + "\": " + std::strerror(EACCES);
                return want == e.what() ? 0 : 2;
              } catch (...) {
                return 3;
              }
            }),
            0);
}

TEST(IniFile, LongLinesAcrossTheReadBuffer) {
  TTempDir dir;
  const std::string big(300000, 'v');
  {
    // Binary mode keeps "\r\n" as written, and the enclosing block closes the stream so that all
    // data is on disk before it is read.
    std::ofstream out(dir / "big.cfg", std::ios::binary);
    out << "[S]\r\n";
    for (int i = 0; i < 2000; ++i) out << "K" << i << "=" << i << "\r\n";
    // The last line has no line end, so "After" is found only if the end of the file also ends a
    // line.
    out << "Big=" << big << "\r\nAfter=1";
  }
  TIniFileUTF8 ini(dir / "big.cfg", false);
  EXPECT_EQ(ini.ReadInteger(u"S", u"K1999", -1), 1999);
  EXPECT_EQ(ini.ReadInteger(u"s", u"k0", -1), 0);
  // The exact size matters: a carriage return left on the value would make it 300001.
  EXPECT_EQ(ini.ReadRawValue(u"S", u"Big", u"").size(), big.size());
  EXPECT_EQ(ini.ReadInteger(u"S", u"After", -1), 1);
}

// Only a regular file is read, and only one of at most 16 MiB: a device or a
// FIFO named as the configuration is refused at once (a FIFO would block
// until a writer comes, /dev/zero would fill the memory), so is a file larger
// than any configuration, however little of it is on the disk.
TEST(IniFile, OnlyARegularFileOfAtMostTheLimitIsRead) {
  TTempDir dir;
  const std::string fifo = dir / "fifo.cfg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir / "big.cfg";
  const std::string limit = dir / "limit.cfg";
  // One file is a single byte over the limit and the other exactly at it, which pins the
  // comparison from both sides.
  for (const auto& [name, size] :
       {std::pair{big, kIniFileMaxBytes + 1}, std::pair{limit, kIniFileMaxBytes}}) {
    std::ofstream(name, std::ios::binary) << "[S]\nK=1\n";
    // Truncating upwards pads the file with zero bytes, without writing 16 MiB of data.
    ASSERT_EQ(truncate(name.c_str(), static_cast<off_t>(size)), 0);
  }
  struct TCase {
    std::string name;
    std::string error;
  };
  // These messages carry no bracketed error number, unlike those for a failed open.
  const TCase cases[] = {
      {fifo, "error of opening file \"" + fifo + "\": not a regular file"},
      {"/dev/zero", "error of opening file \"/dev/zero\": not a regular file"},
      {big, "error of opening file \"" + big + "\": larger than 16 MiB"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // ForceOpen makes no difference here: these files are refused either way, never treated as
    // empty.
    for (const bool forceOpen : {false, true}) {
      try {
        TIniFileUTF8 ini(c.name, forceOpen);
        // ADD_FAILURE does not return, so the remaining cases still run.
        ADD_FAILURE() << "read";
      } catch (const EFileExceptionOpenError& e) {
        EXPECT_EQ(e.what(), c.error);
      }
    }
  }
  // The limit itself is read: its zeros are one line of blanks.
  TIniFileUTF8 ini(limit, false);
  EXPECT_TRUE(ini.Loaded());
  EXPECT_EQ(ini.ReadInteger(u"S", u"K", -1), 1);
  EXPECT_EQ(SectionNames(ini), std::vector<std::string>{"S"});
}

TEST(IniFile, BoolTexts) {
  EXPECT_EQ(BoolToStrU(true), u"TRUE");
  EXPECT_EQ(BoolToStrU(false), u"FALSE");
  EXPECT_EQ(BoolToYesNo(true), u"Yes");
  EXPECT_EQ(BoolToYesNo(false), u"No");
}
