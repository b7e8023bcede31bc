// labels: unit slow real-peer
// timeout: 240
// DTMF command sequences keyed as real tones into the audio capture: the
// suffix match, the sequence time-out, EXECUTE with its argument vector, and
// the server switch a NETWORK or CONNECT command leaves pending until the
// sound after the carrier drop has ended.
#include <fstream>
#include <sstream>

#include "foundation/nuv_fileutils.h"
#include "support/jix_fake_server.h"
#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

namespace {

// The unnamed stream is destroyed at the end of its statement, so the script is flushed and closed
// before chmod makes it runnable. A failed ASSERT here returns from this helper only; the calling
// test goes on.
void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Queues the server's half of a login and returns the same server, so a test can chain on what
// follows before it calls Start.
TJixFakeServer& Login(TJixFakeServer& srv) {
  return srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo", "Other"})).ExpectLine("P");
}

}  // namespace

// Keys 912 against a definition for 12: the leading 9 is logged as a tone but does not spoil the
// match. The space in the script's name checks that the path is taken whole.
TEST(Dtmf, ASuffixOfTheKeyedDigitsRunsItsCommandWithArgumentsVerbatim) {
  TRig rig(SoundBench(true, false, true));
  rig.Setup().Sounds.EnableNoConnection = false;
  const std::string out = rig.Path("args");
  // Written beside and moved into place: the test reads the file once it
  // is there, never while the script still writes it.
  WriteScript(rig.Path("run me.sh"), "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + out +
                                         ".tmp\"\nmv \"" + out + ".tmp\" \"" + out + "\"\n");
  rig.Create([&](TJIXManager& m) { m.SetDtmfCommands(Wide("12:EXECUTE:" + rig.Path("run me.sh") + ";34:RESET")); });
  ASSERT_EQ(rig.M().DtmfCommands().size(), 2u);
  rig.Key("912");
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.HasLine("log", "DTMF command: "); }, 10000));
  ASSERT_TRUE(rig.PumpUntil([&] { return PathPresent(out); }, 20000));
  // The script gets the digits that matched, 12 and not the keyed 912, then test.cfg; the brackets
  // would show an argument split on the way.
  EXPECT_EQ(ReadAll(out), "[12][test.cfg]");
  EXPECT_TRUE(rig.HasLine("log", "DTMF tone: 9"));
}

// The digits 1 and 2 would together match 12, but 2500 ms pass between them against a time-out of
// 2000, so they do not form one sequence.
TEST(Dtmf, DigitsSplitByTheTimeOutRunNothing) {
  TRig rig(SoundBench(true, false, true));
  const std::string out = rig.Path("ran");
  WriteScript(rig.Path("s.sh"), "touch \"" + out + "\"\n");
  rig.Create([&](TJIXManager& m) {
    m.SetDtmfTimeout(2000);
    m.SetDtmfCommands(Wide("12:EXECUTE:" + rig.Path("s.sh")));
  });
  rig.Key("1");
  // The first digit must be in before the clock moves; otherwise both tones could be decoded after
  // the jump and count as one sequence.
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.HasLine("log", "DTMF tone: 1"); }, 10000));
  rig.Advance(2500);
  rig.Settle();
  rig.Key("2");
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.HasLine("log", "DTMF tone: 2"); }, 10000));
  rig.Settle();
  // Absence proves something only once the second tone is logged and the engine has settled, hence
  // the two waits above.
  EXPECT_FALSE(rig.HasLine("log", "DTMF command: "));
  EXPECT_FALSE(PathPresent(out));
}

TEST(Dtmf, AConnectCommandSwitchesOnlyAfterTheSoundOfTheCarrierDrop) {
  TRig rig(SoundBench(true, false, true));
  rig.Create([&](TJIXManager& m) { m.SetDtmfCommands(u"77:CONNECT:127.0.0.1:5300:Other"); });
  rig.Carrier(true);
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOn"));
  rig.Key("77");
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.HasLine("log", "DTMF command: "); }, 10000));
  rig.Settle();
  EXPECT_EQ(rig.Count("OnServerSwitch"), 0) << "the switch waits for the carrier drop";
  rig.Carrier(false);
  ASSERT_TRUE(rig.WaitEvent("OnServiceSoundStarted"));
  ASSERT_TRUE(rig.WaitEvent("OnServerSwitch"));
  const auto ev = rig.Events();
  // Both indexes end on the last event of their kind, as later matches overwrite earlier ones. The
  // switch is matched by prefix because its parameters follow the colon.
  size_t stop = 0, sw = 0;
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i] == "OnServiceSoundStopped") stop = i;
    if (ev[i].rfind("OnServerSwitch:", 0) == 0) sw = i;
  }
  EXPECT_GT(sw, stop) << "switched before the sound ended";
  EXPECT_EQ(ev[sw], "OnServerSwitch:127.0.0.1:5300:Other");
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()); }, 3000));
}

// One of the three definitions remains; which one is not pinned here.
TEST(Dtmf, BadDefinitionsAreDroppedWithAWarning) {
  TRig rig(SoundBench(true, false, false));
  rig.Create([&](TJIXManager& m) { m.SetDtmfCommands(u"1:RESET;12:RESET;9:BOGUS"); });
  EXPECT_EQ(rig.M().DtmfCommands().size(), 1u);
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.HasLine("warning", "DTMF: "); }, 3000));
}

// The server's approval is awaited before 55 is keyed, so the command falls within a running
// transmission.
TEST(Dtmf, ANetworkCommandWhileTransmittingSwitchesAfterTheCourtesySound) {
  TJixFakeServer srv;
  Login(srv).ExpectLine("TX0", 15000).Send(jix_test::TxApprovedMarker()).KeepAliveEvery(1000).Sleep(15000);
  srv.Start();
  TRig rig(SoundBench(true, false, true));
  rig.Create([&](TJIXManager& m) {
    rig.Account(m, srv.Port());
    m.SetDtmfCommands(u"55:NETWORK:Other");
  });
  rig.Connect();
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  rig.Carrier(true);
  ASSERT_TRUE(rig.WaitEvent("OnTxApproved", 1, 15000)) << srv.Error();
  rig.Key("55");
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.HasLine("log", "DTMF command: "); }, 10000));
  rig.Settle();
  EXPECT_EQ(rig.Count("OnServerSwitch"), 0) << "the switch waits for the end of the transmission";
  rig.Carrier(false);
  ASSERT_TRUE(rig.WaitEvent("OnServerSwitch", 1, 15000)) << testing::PrintToString(rig.Events());
  const int sound = rig.IndexOf("OnServiceSoundStopped");
  const int sw = rig.IndexOf("OnServerSwitch");
  // Without this check a negative index for a missing sound would still satisfy the comparison
  // below.
  ASSERT_GE(sound, 0) << "no courtesy sound before the switch";
  EXPECT_GT(sw, sound);
  // NETWORK names just a network: host and port stay those of the account, and only the last part
  // becomes Other.
  EXPECT_EQ(rig.Events()[static_cast<size_t>(sw)], "OnServerSwitch:127.0.0.1:" + std::to_string(srv.Port()) + ":Other");
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()); }, 5000));
}

// ---------------------------------------------------------------------------
// A recording per direction, and the post-recording script's arguments.

struct TRecCase {
  const char* Name;
  // Selects who talks: true raises the carrier and sends voice to the server, false lets the
  // server talk. Letter must end the file name before .wav and be the script's second argument.
  bool OwnTx;
  const char* Letter;
};

void PrintTo(const TRecCase& c, std::ostream* os) { *os << c.Name; }

class Recording : public ::testing::TestWithParam<TRecCase> {};

TEST_P(Recording, EachDirectionIsRecordedAndHandedToTheScript) {
  const TRecCase& c = GetParam();
  TJixFakeServer srv;
  Login(srv);
  if (c.OwnTx) {
    srv.ExpectLine("TX0", 15000).Send(jix_test::TxApprovedMarker()).ExpectVoice(3, 10000);
  } else {
    srv.Sleep(300).Talk(1, 5);
  }
  srv.KeepAliveEvery(1000).Sleep(10000);
  srv.Start();
  TRig rig(SoundBench(true, false, false));
  TJIXWriterCfgParams& r = rig.Setup().Recorder;
  r.Enabled = true;
  r.Dir = u"rec";
  r.Direction = TJIXRecDir::BOTH;
  r.Script = u"after rec.sh";
  const std::string out = rig.Path("args");
  WriteScript(rig.Path("after rec.sh"),
              "{ echo \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"" + out + ".tmp\"\n"
              "mv \"" + out + ".tmp\" \"" + out + "\"\n");
  rig.Create([&](TJIXManager& m) { rig.Account(m, srv.Port()); });
  rig.Connect();
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  if (c.OwnTx) {
    rig.Carrier(true);
    ASSERT_TRUE(rig.WaitEvent("OnTxApproved", 1, 15000)) << srv.Error();
    // Dropping the carrier sooner could end the transmission before enough voice had reached the
    // server.
    ASSERT_TRUE(srv.WaitForVoice(3, 10000));
    rig.Carrier(false);
  }
  ASSERT_TRUE(rig.WaitEvent("OnRecorderFileWritten", 1, 20000)) << testing::PrintToString(rig.Events());
  // The 22 characters cut off are the event name, 21 long, and its colon; the rest is the path of
  // the recording.
  const std::string written = rig.Events()[static_cast<size_t>(rig.IndexOf("OnRecorderFileWritten"))].substr(22);
  EXPECT_NE(written.find("/rec/"), std::string::npos) << written;
  EXPECT_EQ(written.substr(written.size() - 5), std::string(c.Letter) + ".wav");
  ASSERT_TRUE(rig.PumpUntil([&] { return PathPresent(out); }, 10000)) << "the script did not run";
  std::istringstream lines(ReadAll(out));
  std::string argc, file, letter;
  std::getline(lines, argc);
  std::getline(lines, file);
  std::getline(lines, letter);
  // Seven arguments are required, but only the first two, the path and the letter, are compared.
  EXPECT_EQ(argc, "7") << ReadAll(out);
  EXPECT_EQ(file, "[" + written + "]");
  EXPECT_EQ(letter, std::string("[") + c.Letter + "]");
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()) && rig.M().SoundMode() == 0; }, 5000));
}

// The names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Directions, Recording,
                         ::testing::Values(TRecCase{"Received", false, "S"}, TRecCase{"OwnTransmission", true, "R"}),
                         [](const auto& i) { return std::string(i.param.Name); });
