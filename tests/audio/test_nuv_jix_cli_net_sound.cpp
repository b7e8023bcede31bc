// labels: unit
// The connect-sound table: line rules, matching, bounds, and the table file
// read again when it changes on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio/nuv_jix_cli_net_sound.h"
#include "audio/nuv_jix_cli_net_sound_obj.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "support/jix_test_net.h"

namespace {

using jix_test::TTempDir;

UnicodeString U(const std::string& s) {
  return Utf8ToUnicode(s);
}
std::string A(const UnicodeString& s) {
  return UnicodeToUtf8(s);
}

// Expects the parser to accept the whole text, so it suits only texts within the line limit. The
// test that goes past the limit calls ParseConnectSounds itself.
TJIXConnectSoundArray Parse(const std::string& text) {
  TJIXConnectSoundArray t;
  EXPECT_TRUE(ParseConnectSounds(text.data(), text.size(), t));
  return t;
}

// The server is taken as given, so a case writes it in upper case, the form the parser stores. The
// network is held twice, as written and in upper case. The braces fill the record by position and
// depend on the order of its fields.
TJIXConnectSoundRec Rule(const std::string& server, int32_t port, const std::string& network,
                         const std::string& sound) {
  return {U(server), port, U(network), UpperCaseU(U(network)), U(sound)};
}

TEST(ConnectSoundTable, LinesAndFields) {
  struct TCase {
    const char* Name;
    std::string Text;
    TJIXConnectSoundArray Want;
  };
  // A written port 0 drops the line, while an empty port field is stored as 0 and means any port.
  // A byte order mark is removed only at the start of the text; on the second line it stays part
  // of the server name. Some literals are split because \x takes all hex digits that follow
  // (\xA4dio would swallow the d) and \0 before a 2 would read as octal. The NUL case passes its
  // length, 14, since a plain C string would end at the NUL.
  const TCase cases[] = {
      {"comments_empty_and_port_0", "# a|1|n|x.wav\n\n   \n; b|2|n|y.wav\nsrv|0|net|z.wav\n", {}},
      {"any_server_and_port", "|  |net1|a.wav|\n", {Rule("", 0, "net1", "a.wav")}},
      {"trimmed_and_upper_cased",
       "  \tjix.Example.org | 5200 |  Net One | sounds/c o.wav \t\r\n",
       {Rule("JIX.EXAMPLE.ORG", 5200, "Net One", "sounds/c o.wav")}},
      {"port_not_a_number",
       "s|52x|n|a.wav\ns|-1|n|b.wav\ns|65536|n|c.wav\ns|65535|n|d.wav\n",
       {Rule("S", 65535, "n", "d.wav")}},
      {"fewer_than_four_fields", "s|1|n\ns|1\n|||\n", {}},
      {"empty_sound", "s|1|n|  \n", {}},
      {"more_fields_ignored", "s|1|n|a.wav|b.wav|c\n", {Rule("S", 1, "n", "a.wav")}},
      {"bom_first_line",
       "\xEF\xBB\xBF"
       "srv|1||a.wav\r\n\xEF\xBB\xBF"
       "srv|2||b.wav",
       {Rule("SRV", 1, "", "a.wav"), Rule("\xEF\xBB\xBF"
                                          "SRV",
                                          2, "", "b.wav")}},
      {"cr_lf_and_cr",
       "a|1||x\rb|2||y\r\n\r\nc|3||z",
       {Rule("A", 1, "", "x"), Rule("B", 2, "", "y"), Rule("C", 3, "", "z")}},
      {"utf8_texts",
       "r\xC3\xA4"
       "dio|1|N\xC3\xA9"
       "t|s\xC3\xB6"
       "und.wav\n",
       {Rule("R\xC3\xA4"
             "DIO",
             1,
             "N\xC3\xA9"
             "t",
             "s\xC3\xB6"
             "und.wav")}},
      {"nul_in_port",
       std::string("s|1\0"
                   "2|n|a.wav\n",
                   14),
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Parse(c.Text), c.Want);
  }
}

TEST(ConnectSoundTable, LongLinesAndManyLinesAreBounded) {
  // Without its line end this is 6 + limit + 4 bytes, so 10 too many. It is dropped whole, not
  // cut, and the line after it is still read.
  const std::string longLine = "s|1|n|" + std::string(JIX_CONNECT_SOUND_MAX_LINE, 'x') + ".wav\n";
  EXPECT_EQ(Parse(longLine + "t|2|n|ok.wav\n"),
            (TJIXConnectSoundArray{Rule("T", 2, "n", "ok.wav")}));
  // The prefix has 6 bytes, so the line is exactly as long as the limit, which is still accepted.
  const std::string fits = "s|1|n|" + std::string(JIX_CONNECT_SOUND_MAX_LINE - 6, 'y');
  EXPECT_EQ(Parse(fits).size(), 1u);

  std::string many;
  // The modulo keeps the ports within 1 to 60000. No line is lost to the port check, so the table
  // size equals the number of lines read.
  for (int i = 0; i < JIX_CONNECT_SOUND_MAX_LINES + 10; ++i)
    many += "s|" + std::to_string(i % 60000 + 1) + "|n|a.wav\n";
  TJIXConnectSoundArray t;
  EXPECT_FALSE(ParseConnectSounds(many.data(), many.size(), t));
  EXPECT_EQ(t.size(), static_cast<size_t>(JIX_CONNECT_SOUND_MAX_LINES));
}

TEST(ConnectSoundTable, TheFirstMatchingRuleGivesTheSound) {
  // Order decides. "other", 5000, "NET" fails the first rule on the server and takes the second
  // through the network, whatever its case; "server1" on 5001 fails the first on the port and gets
  // y.wav as well. Empty fields are wildcards in a rule only: a lookup with an empty server, port
  // 0 and no network matches nothing here.
  const TJIXConnectSoundArray table = Parse(
      "SERVER1|5000||x.wav\n"
      "||Net|y.wav\n"
      "server2|||z.wav\n"
      "|6000||p.wav\n");
  struct TCase {
    const char* Server;
    int32_t Port;
    const char* Network;
    const char* Want;  // nullptr: no match
  };
  const TCase cases[] = {
      {"server1", 5000, "anything", "x.wav"},
      {"Server1", 5000, "", "x.wav"},
      {"other", 5000, "NET", "y.wav"},
      {"other", 1, "Net", "y.wav"},
      {"server1", 5001, "net", "y.wav"},
      {"SERVER2", 7, "", "z.wav"},
      {"other", 6000, "", "p.wav"},
      {"other", 5000, "Nett", nullptr},
      {"", 0, "", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Server) + ":" + std::to_string(c.Port) + "/" + c.Network);
    // The preset text shows that a miss leaves the caller's string untouched.
    UnicodeString sound = u"unchanged";
    EXPECT_EQ(FindConnectSound(U(c.Server), c.Port, U(c.Network), sound, table), c.Want != nullptr);
    EXPECT_EQ(A(sound), c.Want != nullptr ? c.Want : "unchanged");
  }
}

class ConnectSoundsFile : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    ASSERT_TRUE(jix_test::WriteTextFile(f_Name, text));
    // A new modification time even within the file system's time grain.
    struct timespec t[2] = {{0, UTIME_OMIT}, {++f_Stamp, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f_Name.c_str(), t, 0), 0);
  }
  // Port 1 and network "n" are fixed to suit the rules these tests write; "-" stands for no match.
  std::string Find(TJIXConnectSounds& sounds, const std::string& server = "s") {
    UnicodeString f;
    return sounds.FindSound(U(server), 1, u"n", f) ? A(f) : "-";
  }
  std::vector<std::string> Errors;
  TJIXConnectSounds Make() {
    TJIXConnectSounds s(U(f_Name));
    return s;
  }
  // The handler keeps a pointer to the fixture. That holds because the tests watch local objects,
  // which are gone before the fixture is.
  void Watch(TJIXConnectSounds& s) {
    s.OnError = [this](const UnicodeString& m) { Errors.push_back(A(m)); };
  }

  // Must stay declared before f_Name, whose initializer uses it.
  TTempDir f_Dir;
  std::string f_Name = f_Dir / "connsounds.cfg";
  time_t f_Stamp = 1700000000;
};

TEST_F(ConnectSoundsFile, AnEditedFileIsReadAgain) {
  Write("s|1|n|first.wav\n");
  TJIXConnectSounds sounds(U(f_Name));
  Watch(sounds);
  EXPECT_EQ(Find(sounds), "first.wav");
  Write("s|1|n|second.wav\n");  // same size, new time
  EXPECT_EQ(Find(sounds), "second.wav");
  Write("x|1|n|other.wav\n# longer now\n");
  EXPECT_EQ(Find(sounds), "-");
  EXPECT_EQ(Find(sounds, "x"), "other.wav");
  // Replaced by another file of the same size and time.
  const std::string other = f_Dir / "other.cfg";
  ASSERT_TRUE(jix_test::WriteTextFile(other, "x|1|n|renamed.wa\n# longer now\n"));
  // f_Stamp is not raised here, so the replacement has the modification time of the file it
  // replaces, and the time alone cannot reveal the change.
  struct timespec t[2] = {{0, UTIME_OMIT}, {f_Stamp, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), t, 0), 0);
  ASSERT_EQ(::rename(other.c_str(), f_Name.c_str()), 0);
  EXPECT_EQ(Find(sounds, "x"), "renamed.wa");
  EXPECT_TRUE(Errors.empty());
  sounds.Clear();
  EXPECT_TRUE(sounds.Table().empty());
  // The file has not changed since the last lookup, so Clear must also forget which file state was
  // read; otherwise the table would stay empty.
  EXPECT_EQ(Find(sounds, "x"), "renamed.wa");
}

TEST_F(ConnectSoundsFile, AMissingFileIsReportedOnEachLookup) {
  TJIXConnectSounds sounds(U(f_Name));
  Watch(sounds);
  EXPECT_EQ(Find(sounds), "-");
  EXPECT_EQ(Find(sounds), "-");
  const std::string text =
      "error [2] of opening file \"" + f_Name + "\": No such file or directory";
  EXPECT_EQ(Errors, (std::vector<std::string>{text, text}));
  // Once it appears it is read; gone again, the last table stays.
  Errors.clear();
  Write("s|1|n|a.wav\n");
  EXPECT_EQ(Find(sounds), "a.wav");
  ASSERT_EQ(::unlink(f_Name.c_str()), 0);
  EXPECT_EQ(Find(sounds), "a.wav");
  EXPECT_EQ(Errors, (std::vector<std::string>{text}));
  // A directory in its place is no table either.
  Errors.clear();
  ASSERT_EQ(::mkdir(f_Name.c_str(), 0755), 0);
  EXPECT_EQ(Find(sounds), "a.wav");
  EXPECT_EQ(Errors, (std::vector<std::string>{"error [21] of opening file \"" + f_Name +
                                              "\": Is a directory"}));
}

TEST_F(ConnectSoundsFile, ABrokenFileIsReportedOnceAndAFixedOneReadAgain) {
  // Too many lines: the first ones count, the failure is reported once and
  // not on every lookup while the file stays as it is.
  std::string big = "s|1|n|big.wav\n";
  // With the rule in front this makes one line more than the limit. Comment lines count towards it
  // too.
  for (int i = 0; i < JIX_CONNECT_SOUND_MAX_LINES; ++i) big += "#\n";
  Write(big);
  TJIXConnectSounds sounds(U(f_Name));
  Watch(sounds);
  EXPECT_EQ(Find(sounds), "big.wav");
  EXPECT_EQ(Find(sounds), "big.wav");
  EXPECT_EQ(Errors, (std::vector<std::string>{"connect sound table \"" + f_Name +
                                              "\": only the first 4096 lines are read"}));
  Errors.clear();
  Write("s|1|n|fixed.wav\n");
  EXPECT_EQ(Find(sounds), "fixed.wav");
  EXPECT_TRUE(Errors.empty());
}

}  // namespace
