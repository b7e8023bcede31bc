// labels: unit slow real-peer
// timeout: 300
// PTT and the local sounds when the link or the reception ends in the
// middle of them: the transmitter is released and the engine is ready for
// the next transmission, whatever was playing (the rig checks the PTT wire
// when it goes).
#include "support/jix_fake_server.h"
#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

namespace {

TJixFakeServer& Login(TJixFakeServer& srv) {
  return srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
}

}  // namespace

// The server goes while the beginning-of-transmission sound still plays:
// the transmission it announced is gone, so is PTT, and the carrier input
// is watched again.
TEST(ManagerAuditPtt, LinkLostDuringTheBotSoundReleasesPtt) {
  TJixFakeServer srv;
  Login(srv).Sleep(300).Sound(1, 2, 440, 200).Sleep(400).Close();
  Login(srv.Accept(15000)).KeepAliveEvery(1000).Sleep(20000);
  srv.Start();
  TRig rig(SoundBench(true, false, false));
  TJIXSoundParameters& snd = rig.Setup().Sounds;
  snd.EnableRadioBOT = true;
  MakeWav(rig.Path("bot.wav"), 6000);  // still playing when the link goes
  snd.SoundRadioBOT = Wide(rig.Path("bot.wav"));
  rig.Create([&](TJIXManager& m) { rig.Account(m, srv.Port()); });
  rig.Connect();
  ASSERT_TRUE(rig.WaitEvent("OnServiceSoundStarted", 1, 15000)) << srv.Error();
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }, 10000));
  // The reconnect delay passes while the sound still plays: the next
  // attempt starts with an empty play queue.
  rig.Advance(4000);
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn", 2, 15000)) << srv.Error();
  EXPECT_TRUE(rig.PumpUntil(
      [&] { return !PathPresent(rig.PttPath()) && !rig.M().PttState() && rig.M().SoundMode() == 0; }, 12000))
      << "PTT " << rig.M().PttState() << " sound mode " << int(rig.M().SoundMode());
}

// A server switch keyed while transmitting waits for the sound after the
// transmission; with that sound off it must not wait for ever (received
// voice stays off until the switch is made).
TEST(ManagerAuditPtt, ASwitchKeyedWhileTransmittingRunsWithoutTheCourtesySound) {
  TJixFakeServer srv;
  srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo", "Other"})).ExpectLine("P");
  srv.ExpectLine("TX0", 15000).Send(jix_test::TxApprovedMarker()).KeepAliveEvery(1000).Sleep(15000);
  srv.Start();
  TRig rig(SoundBench(true, false, true));
  rig.Setup().Sounds.EnableCourtesy = false;
  rig.Setup().Sounds.EnableCourtesyEmptyNet = false;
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
  rig.Carrier(false);
  ASSERT_TRUE(rig.WaitEvent("OnTxStopped", 1, 15000));
  EXPECT_TRUE(rig.WaitEvent("OnServerSwitch", 1, 5000)) << testing::PrintToString(rig.Events());
  EXPECT_EQ(rig.Count("OnServiceSoundStarted"), 0);
}

// A beginning-of-transmission sound that cannot be played: the voice it was
// to announce plays without it, with PTT keyed, and PTT goes at its end.
TEST(ManagerAuditPtt, AMissingBotSoundFileStillPlaysTheVoiceWithPtt) {
  TJixFakeServer srv;
  Login(srv).Sleep(300).Talk(1, 8).KeepAliveEvery(1000).Sleep(8000);
  srv.Start();
  TRig rig(SoundBench(true, false, false));
  TJIXSoundParameters& snd = rig.Setup().Sounds;
  snd.EnableRadioBOT = true;
  snd.SoundRadioBOT = Wide(rig.Path("no-such-bot.wav"));
  snd.EnableRoger = false;
  rig.Create([&](TJIXManager& m) { rig.Account(m, srv.Port()); });
  rig.Connect();
  ASSERT_TRUE(rig.WaitEvent("OnRxStarted", 1, 15000)) << srv.Error();
  EXPECT_TRUE(rig.PumpUntil([&] { return PathPresent(rig.PttPath()); }, 3000)) << "the voice plays without PTT";
  ASSERT_TRUE(rig.WaitEvent("OnRxStopped", 1, 15000));
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()) && rig.M().SoundMode() == 0; }, 5000));
}

// A service sound whose file holds no sound: nothing plays, PTT stays off,
// and the carrier input is watched again (the capture the sound stopped
// comes back).
TEST(ManagerAuditPtt, ASoundThatPlaysNothingGivesTheCarrierInputBack) {
  TRig rig(SoundBench(true, false, false));
  {
    std::FILE* f = std::fopen(rig.Path("broken.wav").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("this is not a wave file", f);
    std::fclose(f);
  }
  rig.Setup().Sounds.SoundNoConnection = Wide(rig.Path("broken.wav"));
  rig.Create();
  rig.Carrier(true);
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOn"));
  rig.Carrier(false);
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOff"));
  rig.Settle();
  rig.Carrier(true);
  // The engine clock runs on, past the hold-off and the sound's start limit.
  EXPECT_TRUE(rig.PumpUntil([&] { rig.Advance(20); return rig.Count("OnCarrierOn") >= 2; }, 5000))
      << testing::PrintToString(rig.Events());
  rig.Carrier(false);
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()) && rig.M().SoundMode() == 0; }, 5000));
}
