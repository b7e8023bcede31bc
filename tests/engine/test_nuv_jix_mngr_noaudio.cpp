// labels: unit real-peer
// timeout: 120
// The engine without sound devices: receptions from the network still key
// PTT for their duration and end in the idle state.
#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

TEST(ManagerNoAudio, ReceptionsEndInIdleWithPttReleased) {
  TJixFakeServer srv;
  jix_test::TJixServeOptions o;
  o.DurationMs = 8000;
  o.TalkEveryMs = 800;
  o.TalkPackets = 6;
  srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P").Serve(o);
  srv.Start();
  TRig rig;
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn"));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(rig.WaitEvent("OnRxStarted", i)) << rig.AllText();
    ASSERT_TRUE(rig.WaitEvent("OnRxStopped", i, 4000)) << rig.AllText();
    rig.Settle();
    EXPECT_EQ(rig.Count("OnRxStopped"), i) << rig.AllText();
    ASSERT_TRUE(rig.PumpUntil([&] { return !rig.M().PttState() && rig.M().State() == MNGR_STATE_IDLE; }, 4000))
        << "state " << int(rig.M().State()) << "\n" << rig.AllText();
  }
}

// The end of a transmission with a client list queued right behind it.
TEST(ManagerNoAudio, AClientListBehindTheEndDoesNotKeepPttKeyed) {
  jix_test::TFakeEntry a;
  a.ID = "101";
  a.Name = "R1AAA, Ann";
  const std::string list = jix_test::ListMessage(0x03, {jix_test::ClientTagLine(a)}, 0);
  TJixFakeServer srv;
  srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P").Sleep(300)
      .Talk(1, 6).Send(list).KeepAlive(4, 500);
  srv.Start();
  TRig rig;
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnRxStarted")) << rig.AllText();
  ASSERT_TRUE(rig.WaitEvent("OnRxStopped", 1, 8000)) << rig.AllText();
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.M().PttState() && rig.M().State() == MNGR_STATE_IDLE; }, 8000))
      << "state " << int(rig.M().State()) << "\n" << rig.AllText();
  rig.Settle();
  EXPECT_EQ(rig.Count("OnRxStopped"), 1) << rig.AllText();
}
