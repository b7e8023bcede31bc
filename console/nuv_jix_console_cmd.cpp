/*
 * Turns the command line's first word into a command kind, flag set and value by scanning one
 * constant table, with HELP standing in when nothing fits. The start-up code keeps the returned
 * flags and passes them through the runner-flag translation. The value text is parsed separately,
 * once AUDIOLEVEL is dispatched.
 */
#include "console/nuv_jix_console_cmd.h"

// Rows must stay in enum order, because HelpEntry indexes the table by enum value. Flags are ORed
// CMD_ bits: 0x0e0 is CMD_NEEDS_ARG, CMD_RUN_NO_MANAGER and CMD_RUN_QUIET_END.
const std::array<TJIXConsoleCmdRec, JIX_CONSOLE_CMD_COUNT> JIXConsoleCommands = {{
    {u"CHECKRATE", TJIXConsoleCmd::CHECKRATE, 0x0e0},
    {u"CHECKRATECONFIG", TJIXConsoleCmd::CHECKRATECONFIG, 0x0c2},
    {u"CHECKINPUT", TJIXConsoleCmd::CHECKINPUT, 0x083},
    {u"AUDIOLEVEL", TJIXConsoleCmd::AUDIOLEVEL, 0x183},
    {u"NOSTDOUT", TJIXConsoleCmd::NOSTDOUT, 0x012},
    {u"DAEMON", TJIXConsoleCmd::DAEMON, 0x012},
    {u"PIDFILENAME", TJIXConsoleCmd::PIDFILENAME, 0x2ce},
    {u"STOP", TJIXConsoleCmd::STOP, 0x2ce},
    {u"DELETEPIDFILE", TJIXConsoleCmd::DELETEPIDFILE, 0x2ce},
    {u"REOPENLOG", TJIXConsoleCmd::REOPENLOG, 0x2ce},
    {u"LOGFILENAME", TJIXConsoleCmd::LOGFILENAME, 0x2ce},
    {u"REGISTER", TJIXConsoleCmd::REGISTER, 0x00a},
    {u"RADIO", TJIXConsoleCmd::RADIO, 0x004},
    {u"AUDIO", TJIXConsoleCmd::AUDIO, 0x040},
    {u"AUDIOCONFIG", TJIXConsoleCmd::AUDIOCONFIG, 0x040},
    {u"HELP", TJIXConsoleCmd::HELP, 0x004},
    {u"DEBUG", TJIXConsoleCmd::DEBUG, 0x002},
}};

// The two flag sets use different bit positions, so each bit is mapped singly: 0x0e0 gives 2 | 4 =
// 6.
uint32_t RunnerFlagsOf(uint32_t cmdFlags) noexcept {
  uint32_t flags = 0;
  if (cmdFlags & CMD_RUN_NO_AUDIO) flags |= RUN_NO_AUDIO;
  if (cmdFlags & CMD_RUN_NO_MANAGER) flags |= RUN_NO_MANAGER;
  if (cmdFlags & CMD_RUN_QUIET_END) flags |= RUN_QUIET_END;
  if (cmdFlags & CMD_RUN_NO_TIMERS) flags |= RUN_NO_TIMERS;
  return flags;
}

namespace {

const TJIXConsoleCmdRec& HelpEntry() {
  return JIXConsoleCommands[static_cast<size_t>(TJIXConsoleCmd::HELP)];
}

}  // namespace

TJIXCommandMatch LookupCommand(const UnicodeString& firstWord, const UnicodeString& secondWord) {
  TJIXCommandMatch match;
  const UnicodeString word = firstWord.empty() ? UnicodeString(u"DEBUG") : firstWord;
  const UnicodeString upper = UpperCaseU(word);
  for (const auto& entry : JIXConsoleCommands) {
    const UnicodeString name = entry.Word;
    bool found = false;
    if (entry.Flags & CMD_VALUE) {
      const UnicodeString prefix = name + u":";
      if (upper.size() >= prefix.size() && upper.compare(0, prefix.size(), prefix) == 0) {
        // Cut from the word as typed, so the value keeps its letter case.
        match.Value = word.substr(prefix.size());
        found = true;
      }
    }
    if (!found && upper == name) {
      match.Value = word;
      found = true;
    }
    if (!found) continue;
    match.Known = true;
    match.Kind = entry.Kind;
    match.Flags = entry.Flags;
    // Known stays true here, so the caller can tell a missing argument from an unknown word.
    if ((entry.Flags & CMD_NEEDS_ARG) && secondWord.empty()) {
      match.Kind = HelpEntry().Kind;
      match.Flags = HelpEntry().Flags;
    }
    return match;
  }
  match.Kind = HelpEntry().Kind;
  match.Flags = HelpEntry().Flags;
  match.Value = word;
  return match;
}

void ParseAudioLevelValue(const UnicodeString& value, int32_t& width, int32_t& mode) {
  // The position counts from 1, with 0 for no slash: "80/2" gives 3, hence "80" before it and "2"
  // from offset 3.
  const int slash = PosCharU(u'/', value);
  const UnicodeString a = slash > 0 ? value.substr(0, slash - 1) : value;
  width = 66;
  mode = 0;
  int32_t n = 0;
  // A bar wider than any terminal only floods the output.
  if (TryStrToIntU(a, n) && n >= 1) width = n > 1000 ? 1000 : n;
  if (slash > 0 && TryStrToIntU(value.substr(slash), n)) mode = n;
}
