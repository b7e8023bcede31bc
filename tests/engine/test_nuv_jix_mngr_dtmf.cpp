// labels: unit real-peer
// timeout: 240
// DTMF command sequences keyed as real tones into the audio capture: the
// suffix match, the sequence time-out, EXECUTE with its argument vector, and
// the server switch a NETWORK or CONNECT command leaves pending until the
// sound after the carrier drop has ended.
#include <fstream>

#include "support/jix_mngr_sound_rig.h"

using namespace sound_rig;

namespace {

void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(Dtmf, ASuffixOfTheKeyedDigitsRunsItsCommandWithArgumentsVerbatim) {
  TSoundRig rig(TSoundRig::TOptions{true, false, true});
  rig.Setup().Sounds.EnableNoConnection = false;
  const std::string out = rig.Path("args");
  WriteScript(rig.Path("run me.sh"), "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + out + "\"\n");
  rig.Create([&](TJIXManager& m) { m.SetDtmfCommands(Wide("12:EXECUTE:" + rig.Path("run me.sh") + ";34:RESET")); });
  ASSERT_EQ(rig.M().DtmfCommands().size(), 2u);
  rig.Key("912");
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.HasLine("log", "DTMF command: "); }, 10000));
  ASSERT_TRUE(rig.PumpUntil([&] { return !ReadAll(out).empty(); }, 5000));
  EXPECT_EQ(ReadAll(out), "[12][test.cfg]");
  EXPECT_TRUE(rig.HasLine("log", "DTMF tone: 9"));
}

TEST(Dtmf, DigitsSplitByTheTimeOutRunNothing) {
  TSoundRig rig(TSoundRig::TOptions{true, false, true});
  const std::string out = rig.Path("ran");
  WriteScript(rig.Path("s.sh"), "touch \"" + out + "\"\n");
  rig.Create([&](TJIXManager& m) {
    m.SetDtmfTimeout(2000);
    m.SetDtmfCommands(Wide("12:EXECUTE:" + rig.Path("s.sh")));
  });
  rig.Key("1");
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.HasLine("log", "DTMF tone: 1"); }, 10000));
  rig.Advance(2500);
  rig.PumpFor(100);
  rig.Key("2");
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.HasLine("log", "DTMF tone: 2"); }, 10000));
  rig.PumpFor(500);
  EXPECT_FALSE(rig.HasLine("log", "DTMF command: "));
  EXPECT_FALSE(PathPresent(out));
}

TEST(Dtmf, AConnectCommandSwitchesOnlyAfterTheSoundOfTheCarrierDrop) {
  TSoundRig rig(TSoundRig::TOptions{true, false, true});
  rig.Create([&](TJIXManager& m) { m.SetDtmfCommands(u"77:CONNECT:127.0.0.1:5300:Other"); });
  rig.Carrier(true);
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOn"));
  rig.Key("77");
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.HasLine("log", "DTMF command: "); }, 10000));
  rig.PumpFor(200);
  EXPECT_EQ(rig.Count("OnServerSwitch"), 0) << "the switch waits for the carrier drop";
  rig.Carrier(false);
  ASSERT_TRUE(rig.WaitEvent("OnServiceSoundStarted"));
  ASSERT_TRUE(rig.WaitEvent("OnServerSwitch"));
  const auto ev = rig.Events();
  size_t stop = 0, sw = 0;
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i] == "OnServiceSoundStopped") stop = i;
    if (ev[i].rfind("OnServerSwitch:", 0) == 0) sw = i;
  }
  EXPECT_GT(sw, stop) << "switched before the sound ended";
  EXPECT_EQ(ev[sw], "OnServerSwitch:127.0.0.1:5300:Other");
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()); }, 3000));
}

TEST(Dtmf, BadDefinitionsAreDroppedWithAWarning) {
  TSoundRig rig(TSoundRig::TOptions{true, false, false});
  rig.Create([&](TJIXManager& m) { m.SetDtmfCommands(u"1:RESET;12:RESET;9:BOGUS"); });
  EXPECT_EQ(rig.M().DtmfCommands().size(), 1u);
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.HasLine("warning", "DTMF: "); }, 3000));
}
