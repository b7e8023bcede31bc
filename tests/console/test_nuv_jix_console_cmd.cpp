// labels: unit
// The command words: the lookup of the first word with its value and the
// HELP fallbacks, the flags each word carries, the AUDIOLEVEL value and the
// meter line.
#include "console/nuv_jix_console_cmd.h"

#include <gtest/gtest.h>

#include "console/nuv_jix_run.h"
#include "foundation/nuv_ansi_unicode_converter.h"

namespace {

// Checks the path from a typed word to what the program does with it. The lookup gives a kind, the
// kind is the index of a row in the command table, and that row's flags are reduced to the bits
// the runner takes. Text after a colon becomes the value, which for AUDIOLEVEL is parsed into a
// bar width and a mode, and the width then shapes the meter line. The tables list accepted input
// together with input that has to fall back to a default.
std::string U8(const UnicodeString& s) { return UnicodeToUtf8(s); }

TEST(ConsoleCommands, LookupOfTheFirstWord) {
  struct TCase {
    const char16_t* first;
    const char16_t* second;
    // Kept apart from kind because HELP has two causes: with true the word exists but lacks its
    // argument, as "checkrate" alone does; with false there is no such word.
    bool known;
    TJIXConsoleCmd kind;
    // The text after the first colon, with its case kept, or the whole word as typed when there is
    // no colon. Thus "CheckInput:COM:/dev/ttyS0" gives "COM:/dev/ttyS0", and "CHECKINPUT:" gives
    // an empty value.
    const char16_t* value;
  };
  const TCase cases[] = {
      {u"", u"", true, TJIXConsoleCmd::DEBUG, u"DEBUG"},
      {u"debug", u"", true, TJIXConsoleCmd::DEBUG, u"debug"},
      {u"Debug", u"x.cfg", true, TJIXConsoleCmd::DEBUG, u"Debug"},
      {u"CheckInput:COM:/dev/ttyS0", u"", true, TJIXConsoleCmd::CHECKINPUT, u"COM:/dev/ttyS0"},
      {u"checkinput", u"", true, TJIXConsoleCmd::CHECKINPUT, u"checkinput"},
      {u"CHECKINPUT:", u"", true, TJIXConsoleCmd::CHECKINPUT, u""},
      {u"audiolevel:40/1", u"", true, TJIXConsoleCmd::AUDIOLEVEL, u"40/1"},
      // CHECKRATE needs its device name; CHECKRATECONFIG is a word of its own.
      {u"checkrate", u"", true, TJIXConsoleCmd::HELP, u"checkrate"},
      {u"checkrate", u"ALSA:pulse", true, TJIXConsoleCmd::CHECKRATE, u"checkrate"},
      {u"checkrateconfig", u"", true, TJIXConsoleCmd::CHECKRATECONFIG, u"checkrateconfig"},
      // Only the words with a value take a colon.
      {u"debug:x", u"", false, TJIXConsoleCmd::HELP, u"debug:x"},
      {u"audio", u"", true, TJIXConsoleCmd::AUDIO, u"audio"},
      {u"audioconfig", u"", true, TJIXConsoleCmd::AUDIOCONFIG, u"audioconfig"},
      {u"stop", u"", true, TJIXConsoleCmd::STOP, u"stop"},
      {u"REOPENLOG", u"", true, TJIXConsoleCmd::REOPENLOG, u"REOPENLOG"},
      {u"bogus", u"", false, TJIXConsoleCmd::HELP, u"bogus"},
      // Upper-casing is a..z only.
      {u"d\u00e9bug", u"", false, TJIXConsoleCmd::HELP, u"d\u00e9bug"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.first));
    const TJIXCommandMatch m = LookupCommand(c.first, c.second);
    EXPECT_EQ(m.Known, c.known);
    EXPECT_EQ(m.Kind, c.kind);
    EXPECT_EQ(U8(m.Value), U8(c.value));
    // The flags have to be those of the resulting kind, so a word that fell back to HELP carries
    // HELP's flags and not its own.
    EXPECT_EQ(m.Flags, JIXConsoleCommands[static_cast<size_t>(m.Kind)].Flags);
  }
}

TEST(ConsoleCommands, FlagsOfTheWords) {
  struct TCase {
    TJIXConsoleCmd kind;
    // The exact set of runner bits, compared as a whole, so an extra bit fails as well as a
    // missing one. The CMD_ bits are tested one by one.
    uint32_t runFlags;
    bool config, light, logFile, noServerCheck;
  };
  const TCase cases[] = {
      {TJIXConsoleCmd::CHECKRATE, RUN_NO_MANAGER | RUN_QUIET_END, false, false, false, false},
      {TJIXConsoleCmd::CHECKINPUT, RUN_QUIET_END, true, false, false, false},
      {TJIXConsoleCmd::AUDIOLEVEL, RUN_QUIET_END | RUN_NO_TIMERS, true, false, false, false},
      {TJIXConsoleCmd::NOSTDOUT, 0, true, false, true, false},
      {TJIXConsoleCmd::DAEMON, 0, true, false, true, false},
      {TJIXConsoleCmd::STOP, RUN_NO_AUDIO | RUN_NO_MANAGER | RUN_QUIET_END, true, true, false, true},
      {TJIXConsoleCmd::REGISTER, RUN_NO_AUDIO, true, false, false, false},
      {TJIXConsoleCmd::RADIO, 0, false, true, false, false},
      {TJIXConsoleCmd::AUDIO, RUN_NO_MANAGER, false, false, false, false},
      {TJIXConsoleCmd::DEBUG, 0, true, false, false, false},
  };
  for (const auto& c : cases) {
    // Indexing by kind is valid only while row i holds kind i, which the loop at the end of this
    // test checks. A new kind has to go to the same place in the enum and in the table.
    const uint32_t flags = JIXConsoleCommands[static_cast<size_t>(c.kind)].Flags;
    SCOPED_TRACE(U8(JIXConsoleCommands[static_cast<size_t>(c.kind)].Word));
    EXPECT_EQ(RunnerFlagsOf(flags), c.runFlags);
    EXPECT_EQ((flags & CMD_CONFIG) != 0, c.config);
    EXPECT_EQ((flags & CMD_LIGHT) != 0, c.light);
    EXPECT_EQ((flags & CMD_LOGFILE) != 0, c.logFile);
    EXPECT_EQ((flags & CMD_NO_SERVER_CHECK) != 0, c.noServerCheck);
  }
  // The table's order is the order of matching, each row naming its kind.
  for (size_t i = 0; i < JIXConsoleCommands.size(); ++i)
    EXPECT_EQ(static_cast<size_t>(JIXConsoleCommands[i].Kind), i);
}

TEST(ConsoleCommands, AudioLevelValue) {
  struct TCase {
    const char16_t* value;
    int32_t width, mode;
  };
  // The form is width/mode, with 66 and 0 as defaults for each part on its own. A width that is
  // zero, negative or no number becomes 66, and 5000 is cut to 1000. A leading blank is accepted,
  // one before the slash is not. "1/2/3" splits at the first slash, and "2/3" is no number, so the
  // mode is 0.
  const TCase cases[] = {
      {u"AUDIOLEVEL", 66, 0}, {u"", 66, 0},      {u"40", 40, 0},        {u"0/5", 66, 5},
      {u"40/x", 40, 0},       {u"x/2", 66, 2},   {u"-3/1", 66, 1},      {u"40/", 40, 0},
      {u"5000/1", 1000, 1},   {u" 12/3", 12, 3}, {u"12 /3", 66, 3}, {u"1/2/3", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.value));
    // No case expects -1, so an output that the parser left unset would show.
    int32_t width = -1;
    int32_t mode = -1;
    ParseAudioLevelValue(c.value, width, mode);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(mode, c.mode);
  }
}

TEST(ConsoleCommands, MeterLine) {
  // Full scale is 32768, so 16384 of it fills half of 66, which is 33 marks. The number is
  // right-aligned in seven places, followed by two blanks and the bar.
  EXPECT_EQ(U8(FormatMeterLine(16384, 66)),
            "  16384  |" + std::string(33, 'X') + std::string(33, ' ') + "|");
  EXPECT_EQ(U8(FormatMeterLine(0, 40)), "      0  |" + std::string(40, ' ') + "|");
  EXPECT_EQ(U8(FormatMeterLine(32768, 40)), "  32768  |" + std::string(40, 'X') + "|");
  // A level beyond full scale and an absurd width stay within the bar.
  EXPECT_EQ(U8(FormatMeterLine(1 << 23, 3)), "8388608  |XXX|");
  // The width is capped at 1000: seven places, two blanks and the opening bar make 10, then 1000
  // cells and the closing bar.
  EXPECT_EQ(FormatMeterLine(100, 100000).size(), 10u + 1000u + 1u);
  // A width of 0 is raised to 1, and 500 of 32768 is too little to fill that single cell.
  EXPECT_EQ(U8(FormatMeterLine(500, 0)), "    500  | |");
}

}  // namespace
