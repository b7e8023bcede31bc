// DTMF collection driven digit by digit with the tick as an input, and the
// commands carried out through recording fakes of the link and the script
// runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/nuv_jix_dtmf_commands.h"
#include "mngr_fakes.h"

using namespace mngr_fakes;

namespace {

// Drives a DTMF collector with keyed digits whose ticks are plain numbers, so time-outs are
// settled by arithmetic and not by waiting. Key only reports which command's code the digits now
// end with; carrying a command out is a separate call to Execute, which the later tests make
// directly. Execute works through recording fakes, so the tests compare the exact list of port
// calls. A change of server is not made there: it is left pending in the collector until
// TakePendingSwitch hands it out.
TJIXCLIDtmfCommand Cmd(uint8_t kind, const AnsiString& code) {
  TJIXCLIDtmfCommand c;
  c.Kind = kind;
  c.Code = code;
  return c;
}

// One input of a table: a digit keyed at a tick ('T' a time-out check at
// the start of a pass, 'S' a request to transmit), and the code it must
// match ("" none).
struct TKey {
  char Digit;
  TTickMs At;
  const char* Match;
};

// Plays the inputs against one collector in order, so each input meets the state left by those
// before it. 'T' and 'S' skip the comparison, which leaves their Match field unread.
void RunKeys(TJIXDtmfCollector& c, const std::vector<TKey>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    const TKey& k = keys[i];
    SCOPED_TRACE("input " + std::to_string(i) + " '" + k.Digit + "' at " + std::to_string(k.At));
    if (k.Digit == 'T') {
      c.CheckTimeout(k.At);
      continue;
    }
    if (k.Digit == 'S') {
      c.Stop();
      continue;
    }
    TJIXCLIDtmfCommand got;
    const bool found = c.Key(k.Digit, k.At, got);
    // A miss is turned into an empty code, so a single comparison covers both a wrong match and a
    // match where none was expected.
    EXPECT_EQ(found ? got.Code : AnsiString(), AnsiString(k.Match));
    if (found) {
      EXPECT_FALSE(c.Collecting()) << "a match ends the sequence";
    }
  }
}

}  // namespace

TEST(DtmfCollector, SequencesMatchByTheirLastDigits) {
  struct TCase {
    const char* Name;
    std::vector<AnsiString> Codes;
    int32_t Timeout;
    std::vector<TKey> Keys;
  };
  // Two cases rest on arithmetic. With a time-out of 1000 and digits at 0, 600 and 1000, the last
  // digit comes 400 ms after its neighbour but 1000 ms after the first, so the sequence is
  // dropped. Across the wrap, 0xFFFFF000 to 0x00001000 is 0x2000, or 8192 ms in unsigned 32-bit
  // subtraction, which is inside 15000; a signed or direct comparison of the ticks would get this
  // wrong.
  const std::vector<TCase> cases = {
      {"a code at the end of the keyed digits",
       {"12", "34"},
       15000,
       {{'9', 0, ""}, {'1', 500, ""}, {'2', 900, "12"}, {'3', 1000, ""}, {'4', 1100, "34"}}},
      {"after a match the next digit begins afresh",
       {"12", "21"},
       15000,
       {{'1', 0, ""},
        {'2', 100, "12"},
        {'1', 200, ""},
        {'3', 300, ""},
        {'2', 400, ""},
        {'1', 500, "21"}}},
      {"digits split by the time-out run nothing",
       {"12"},
       15000,
       {{'1', 0, ""}, {'2', 15000, ""}, {'2', 15100, ""}, {'1', 15200, ""}, {'2', 15300, "12"}}},
      {"one ms inside the time-out still counts",
       {"12"},
       15000,
       {{'1', 0, ""}, {'2', 14999, "12"}}},
      {"the time-out counts from the first digit, not the last",
       {"123"},
       1000,
       {{'1', 0, ""}, {'2', 600, ""}, {'3', 1000, ""}}},
      {"the check at the start of a pass drops an old sequence",
       {"12"},
       15000,
       {{'1', 0, ""}, {'T', 14999, ""}, {'T', 15000, ""}, {'2', 15001, ""}}},
      {"a request to transmit drops the digits",
       {"12"},
       15000,
       {{'1', 0, ""}, {'S', 10, ""}, {'2', 20, ""}}},
      {"time-out 0: every digit stands alone",
       {"12", "7"},
       0,
       {{'1', 0, ""}, {'2', 0, ""}, {'7', 0, "7"}, {'7', 5, "7"}}},
      {"a negative time-out acts as 0", {"12"}, -5, {{'1', 0, ""}, {'2', 1, ""}}},
      {"the time-out across the wrap of the tick",
       {"12"},
       15000,
       {{'1', 0xFFFFF000u, ""}, {'2', 0x00001000u, "12"}}},
      {"the first command of the table wins", {"2", "12"}, 15000, {{'1', 0, ""}, {'2', 1, "2"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new collector for each case keeps digits left over from one case out of the next.
    TJIXDtmfCollector collector;
    TJIXCLIDtmfCommands table;
    // Every entry has the same kind, since these cases look only at the code and at the order of
    // the table.
    for (const AnsiString& code : c.Codes) table.push_back(Cmd(DTMF_CMD_RESET, code));
    collector.SetCommands(table);
    collector.SetTimeout(c.Timeout);
    RunKeys(collector, c.Keys);
  }
}

TEST(DtmfCollector, ASequenceKeepsItsLast64Digits) {
  // 63 fives and the '#' make exactly 64 digits, the longest code that the kept sequence can still
  // match.
  const AnsiString code64 = AnsiString(63, '5') + "#";
  TJIXDtmfCollector c;
  c.SetCommands({Cmd(DTMF_CMD_RESET, code64), Cmd(DTMF_CMD_RESET, "0*")});
  TJIXCLIDtmfCommand got;
  // 500 digits are far more than are kept, so the oldest must fall out while the newest stay.
  for (int i = 0; i < 500; ++i) ASSERT_FALSE(c.Key('5', static_cast<TTickMs>(i), got));
  EXPECT_EQ(c.Sequence().size(), TJIXDtmfCollector::MAX_SEQUENCE);
  // The '#' pushes out one more five and leaves 63 fives and the '#', which is the whole code.
  ASSERT_TRUE(c.Key('#', 600, got));
  EXPECT_EQ(got.Code, code64) << "the whole of a 64-digit code is still in the sequence";
  // The match above emptied the sequence; 100 nines fill it past its limit again, and the short
  // code must still be found at its end.
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(c.Key('9', static_cast<TTickMs>(700 + i), got));
  ASSERT_FALSE(c.Key('0', 900, got));
  ASSERT_TRUE(c.Key('*', 901, got));
  EXPECT_EQ(got.Code, "0*");
}

TEST(DtmfCollector, TheTableMayChangeWhileDigitsAreCollected) {
  TJIXDtmfCollector c;
  c.SetCommands({Cmd(DTMF_CMD_RESET, "12")});
  TJIXCLIDtmfCommand got;
  EXPECT_FALSE(c.Key('1', 0, got));
  // The table is replaced between the two digits of the old code "12". The '2' that follows must
  // be looked up in the new table, so the old command can no longer be found.
  c.SetCommands({Cmd(DTMF_CMD_RESET, "34")});
  EXPECT_FALSE(c.Key('2', 1, got));
  EXPECT_EQ(c.Commands().size(), 1u);
  EXPECT_EQ(c.Commands()[0].Code, "34");
}

TEST(DtmfCommands, EachKindCarriedOutThroughThePorts) {
  // Host and Port stay unset here, so the main.example and 5300 expected below can only come from
  // the arguments of Execute.
  TJIXCLIDtmfCommand network = Cmd(DTMF_CMD_NETWORK, "45");
  network.Network = u"Other";
  TJIXCLIDtmfCommand connect = Cmd(DTMF_CMD_CONNECT, "77");
  connect.Host = u"backup.example";
  connect.Port = 5301;
  connect.Network = u"Far";
  TJIXCLIDtmfCommand execute = Cmd(DTMF_CMD_EXECUTE, "9*");
  // The space in the path checks that the program is handed on as one name and not split into
  // words.
  execute.Command = u"/opt/jix/run me.sh";
  struct {
    const char* Name;
    TJIXCLIDtmfCommand Command;
    std::vector<std::string> Calls;
    bool Pending;
    TJIXServerSwitch To;
  } const cases[] = {
      {"RESET does nothing", Cmd(DTMF_CMD_RESET, "0"), {}, false, {}},
      {"NETWORK switches the main server to the network",
       network,
       {"link.DisableSound"},
       true,
       {u"main.example", 5300, u"Other"}},
      {"CONNECT switches to the command's server",
       connect,
       {"link.DisableSound"},
       true,
       {u"backup.example", 5301, u"Far"}},
      {"EXECUTE starts the program with the code and the configuration name",
       execute,
       {"script.RunDetached /opt/jix/run me.sh [9*] [my jix.cfg]"},
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakePorts ports;
    ports.Script.DetachedResult = -1;  // a program that cannot start is not reported
    TJIXDtmfCollector collector;
    collector.Execute(c.Command, u"main.example", 5300, u"my jix.cfg", ports.Link, ports.Script);
    EXPECT_EQ(ports.Log.Calls, c.Calls);
    EXPECT_EQ(collector.SwitchPending(), c.Pending);
    TJIXServerSwitch to;
    // Taking the switch also clears it, which the second call below confirms by returning false.
    EXPECT_EQ(collector.TakePendingSwitch(to), c.Pending);
    if (c.Pending) {
      EXPECT_EQ(to, c.To);
    }
    EXPECT_FALSE(collector.TakePendingSwitch(to)) << "a switch is taken once";
  }
}

TEST(DtmfCommands, ALaterSwitchReplacesAPendingOneAndAnUnknownKindRaises) {
  TFakePorts ports;
  TJIXDtmfCollector collector;
  TJIXCLIDtmfCommand a = Cmd(DTMF_CMD_NETWORK, "1");
  a.Network = u"A";
  TJIXCLIDtmfCommand b = Cmd(DTMF_CMD_NETWORK, "2");
  b.Network = u"B";
  collector.Execute(a, u"h", 1, u"c", ports.Link, ports.Script);
  // Nothing takes the first switch in between, so the second Execute finds one already pending and
  // must overwrite it.
  collector.Execute(b, u"h", 1, u"c", ports.Link, ports.Script);
  TJIXServerSwitch to;
  ASSERT_TRUE(collector.TakePendingSwitch(to));
  EXPECT_EQ(to.Network, u"B");

  // The two switches above left calls in the log and the pending one has been taken, so anything
  // found below would come from the command of unknown kind.
  ports.Log.Clear();
  EXPECT_THROW(collector.Execute(Cmd(9, "5"), u"h", 1, u"c", ports.Link, ports.Script),
               EInvalidDTMFCommandCode);
  EXPECT_TRUE(ports.Log.Calls.empty());
  EXPECT_FALSE(collector.SwitchPending());
}
