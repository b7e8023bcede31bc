// The command words of the jixconsole program: the table of the 17 words
// with their flags, the lookup of the first command-line word, and the
// parsing of the AUDIOLEVEL value.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/nuv_types.h"

// What a command word does; the value is the word's row in the table.
enum class TJIXConsoleCmd : uint8_t {
  CHECKRATE = 0,
  CHECKRATECONFIG,
  CHECKINPUT,
  AUDIOLEVEL,
  NOSTDOUT,
  DAEMON,
  PIDFILENAME,
  STOP,
  DELETEPIDFILE,
  REOPENLOG,
  LOGFILENAME,
  REGISTER,
  RADIO,
  AUDIO,
  AUDIOCONFIG,
  HELP,
  DEBUG
};

// Command flags.
constexpr uint32_t CMD_VALUE = 0x001;      // the word may carry ":" and a value
constexpr uint32_t CMD_CONFIG = 0x002;     // the second word names the configuration file
constexpr uint32_t CMD_LIGHT = 0x004;      // the runner owns neither audio nor engine
constexpr uint32_t CMD_RUN_NO_AUDIO = 0x008;
constexpr uint32_t CMD_LOGFILE = 0x010;    // output and errors go to the log file
constexpr uint32_t CMD_NEEDS_ARG = 0x020;  // without a second word the command is HELP
constexpr uint32_t CMD_RUN_NO_MANAGER = 0x040;
constexpr uint32_t CMD_RUN_QUIET_END = 0x080;
constexpr uint32_t CMD_RUN_NO_TIMERS = 0x100;
constexpr uint32_t CMD_NO_SERVER_CHECK = 0x200;  // no required-setting or write checks

// Runner flags, also the engine's options.
constexpr uint32_t RUN_NO_AUDIO = 1;    // no audio device lists, no audio thread
constexpr uint32_t RUN_NO_MANAGER = 2;  // no engine
constexpr uint32_t RUN_QUIET_END = 4;   // no "Aborting ..." line when the engine ends
constexpr uint32_t RUN_NO_TIMERS = 8;   // no hour announcements, no informer

struct TJIXConsoleCmdRec {
  const char16_t* Word;
  TJIXConsoleCmd Kind;
  uint32_t Flags;
};

constexpr size_t JIX_CONSOLE_CMD_COUNT = 17;
extern const std::array<TJIXConsoleCmdRec, JIX_CONSOLE_CMD_COUNT> JIXConsoleCommands;

// The runner flags carried by a set of command flags.
uint32_t RunnerFlagsOf(uint32_t cmdFlags) noexcept;

// The result of looking up the first word.
struct TJIXCommandMatch {
  bool Known = false;  // false: the word matched no entry and HELP stands in
  TJIXConsoleCmd Kind = TJIXConsoleCmd::HELP;
  uint32_t Flags = 0;
  UnicodeString Value;  // after the colon, or the first word itself
};

// Matches the (trimmed) first word against the table in order: the word is
// compared upper-cased in a..z only; an entry with CMD_VALUE first takes the
// form WORD ":" value. A matching entry with CMD_NEEDS_ARG and an empty second
// word becomes HELP. An empty first word is DEBUG.
TJIXCommandMatch LookupCommand(const UnicodeString& firstWord, const UnicodeString& secondWord);

// The AUDIOLEVEL value "a[/b]": a is the bar width (66 when not an integer
// or below 1, at most 1000), b the meter mode (0 when not an integer or absent).
void ParseAudioLevelValue(const UnicodeString& value, int32_t& width, int32_t& mode);
