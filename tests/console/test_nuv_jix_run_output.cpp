// labels: unit
// The console's log lines in their safe form: every control character of a
// text (C0 but TAB, DEL, C1) shows as "\x" and two hex digits, so that a text
// from the network can neither drive the terminal nor end its line and forge
// the next one; every other character, our own texts whole, stays as it is.
#include "console/nuv_jix_run_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "support/jix_state_files_support.h"

using namespace jix_test;

namespace {

std::string U8(const UnicodeString& s) { return UnicodeToUtf8(s); }

TEST(ConsoleSafeLogText, ControlCharactersBecomeVisibleEscapes) {
  struct TCase {
    UnicodeString in;
    std::string out;
  };
  const TCase cases[] = {
      {u"plain text, ours: [::1]:5200 \\ C:\\path", "plain text, ours: [::1]:5200 \\ C:\\path"},
      {u"tab\tstays", "tab\tstays"},
      {u"\x1B[2J\x1B[31mred", "\\x1B[2J\\x1B[31mred"},
      {u"bell\a back\b\b", "bell\\x07 back\\x08\\x08"},
      {UnicodeString(u"nul\0end", 7), "nul\\x00end"},
      {u"a\rb\nc\r\n", "a\\x0Db\\x0Ac\\x0D\\x0A"},
      {u"\x01\x1F\x7F", "\\x01\\x1F\\x7F"},
      // C1: the 8-bit CSI and NEL, and both ends of the block.
      {u"\u009B2J\u0085\u0080\u009F", "\\x9B2J\\x85\\x80\\x9F"},
      // Letters of other scripts and characters beyond the BMP stay.
      {u"\u00A0\u00FF Привет \U0001F4FB", "\xC2\xA0\xC3\xBF Привет \xF0\x9F\x93\xBB"},
      {u"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(U8(SafeLogText(c.in)), c.out);
  }
}

class ConsoleOutputBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    f_Path = f_Dir / "out.txt";
    f_Fd = ::open(f_Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(f_Fd, 0);
  }
  void TearDown() override {
    if (f_Fd >= 0) ::close(f_Fd);
  }
  static TDateTimeSource Clock() {
    return [] { return TNuvDateTime{2031, 5, 6, 7, 8, 9, 10}; };
  }

  TTempDir f_Dir;
  std::string f_Path;
  int f_Fd = -1;
};

// A server text that tries to clear the screen and to forge a log line of its
// own after a carriage return or a line feed stays inside its one line.
TEST_F(ConsoleOutputBytes, LogLinesCarryNoControlByteButTheirLineEnd) {
  const UnicodeString forged =
      u"Welcome\x1B[2J\r2026-01-01 00:00:00.000: Connected to JIX Server: FORGED\n"
      u"2026-01-01 00:00:00.001: Logged in at phase 3\a";
  {
    TJIXRunOutput out(f_Fd, Clock());
    out.LogLine(u"Access information: " + forged);
    const UnicodeString stamp = out.Stamp();
    out.LogLineNoFlush(stamp, u"Client: 1;Evil\x1B]0;title\a;Op");
    out.LogLineNoFlush(stamp, u"Client: 2;Two");
    out.Flush();
    // Plain lines are our own texts (the banner, the listings): as given.
    out.WriteLine(u"Site: x");
  }
  EXPECT_EQ(ReadAll(f_Path),
            "2031-05-06 07:08:09.010: Access information: Welcome\\x1B[2J\\x0D"
            "2026-01-01 00:00:00.000: Connected to JIX Server: FORGED\\x0A"
            "2026-01-01 00:00:00.001: Logged in at phase 3\\x07\n"
            "2031-05-06 07:08:09.010: Client: 1;Evil\\x1B]0;title\\x07;Op\n"
            "2031-05-06 07:08:09.010: Client: 2;Two\n"
            "Site: x\n");
}

}  // namespace
