// labels: unit slow real-peer
// timeout: 120
// The engine transmitting: the carrier on the COS file, the request, the
// server's approval, captured audio sent as voice packets, the end of the
// transmission; an approval that races the carrier's drop; a remote talker
// that ends our transmission.
#include <unistd.h>

#include <fstream>

#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

namespace {

TJixFakeServer& Login(TJixFakeServer& srv) {
  return srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
}

void CarrierOn(TRig& rig) { std::ofstream(rig.CosPath()).put('\n'); }
void CarrierOff(TRig& rig) { ::unlink(rig.CosPath().c_str()); }

}  // namespace

TEST(ManagerTransmit, CarrierRequestApprovalVoiceAndEnd) {
  TJixFakeServer srv;
  Login(srv).ExpectLine("TX0", 10000).Send(jix_test::TxApprovedMarker()).ExpectVoice(3, 10000).ExpectLine("RX0", 15000);
  srv.Start();
  TRig rig(TRig::TOptions{true});
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn"));
  CarrierOn(rig);
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOn"));
  ASSERT_TRUE(rig.WaitEvent("OnTxRequested"));
  ASSERT_TRUE(rig.WaitEvent("OnTxApproved")) << srv.Error();
  EXPECT_EQ(rig.M().State(), MNGR_STATE_TX);
  // Our own transmission lights the lamp and never keys PTT.
  EXPECT_TRUE(PathPresent(rig.LightPath()));
  EXPECT_FALSE(PathPresent(rig.PttPath()));
  ASSERT_TRUE(srv.WaitForVoice(3, 10000));
  CarrierOff(rig);
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOff"));
  ASSERT_TRUE(rig.WaitEvent("OnTxStopped")) << rig.AllText();
  EXPECT_EQ(rig.Count("OnTxDataEnded"), 1);
  ASSERT_TRUE(srv.WaitDone(10000));
  EXPECT_TRUE(srv.Error().empty()) << srv.Error();
  EXPECT_EQ(rig.M().State(), MNGR_STATE_IDLE);
  EXPECT_FALSE(PathPresent(rig.LightPath()));
  // The packets carry five GSM blocks each ("TX1").
  for (const std::string& p : srv.VoicePackets()) EXPECT_EQ(p.rfind("TX1", 0), 0u);
  // Switching the connection off starts the talk statistics afresh.
  int32_t elapsed = 0, audio = 0, passes = 0, waits = 0;
  rig.M().Protocol().GetTalkStats(elapsed, audio, passes, waits);
  EXPECT_GT(audio, 0);
  rig.M().SetConnectEnabled(false);
  ASSERT_TRUE(rig.WaitEvent("OnConnectEnabled:0"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
  rig.M().Protocol().GetTalkStats(elapsed, audio, passes, waits);
  EXPECT_EQ(elapsed, 0);
  EXPECT_EQ(audio, 0);
}

TEST(ManagerTransmit, ApprovalAfterTheCarrierDroppedIsNotTaken) {
  TJixFakeServer srv;
  Login(srv).ExpectLine("TX0", 10000).Sleep(800).Send(jix_test::TxApprovedMarker()).Sleep(500);
  srv.Start();
  TRig rig(TRig::TOptions{true});
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn"));
  CarrierOn(rig);
  ASSERT_TRUE(rig.WaitEvent("OnTxRequested"));
  CarrierOff(rig);
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOff"));
  ASSERT_TRUE(srv.WaitDone(10000));
  rig.Settle();
  EXPECT_EQ(rig.Count("OnTxApproved"), 0);
  // The request does not stay open for ever.
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_IDLE; })) << int(rig.M().State());
  EXPECT_FALSE(PathPresent(rig.LightPath()));
}

TEST(ManagerTransmit, RemoteTalkerEndsOurTransmissionAndPlaysWithPtt) {
  TJixFakeServer srv;
  Login(srv)
      .ExpectLine("TX0", 10000)
      .Send(jix_test::TxApprovedMarker())
      .ExpectVoice(2, 10000)
      .Sound(1, 4, 440, 200)
      .KeepAlive();
  srv.Start();
  TRig rig(TRig::TOptions{true});
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn"));
  CarrierOn(rig);
  ASSERT_TRUE(rig.WaitEvent("OnTxApproved"));
  ASSERT_TRUE(rig.WaitEvent("OnTxAbortedByServer")) << srv.Error();
  ASSERT_TRUE(rig.WaitEvent("OnRxStarted")) << rig.AllText();
  EXPECT_TRUE(rig.PttSeen());
  ASSERT_TRUE(rig.WaitEvent("OnRxStopped")) << rig.AllText();
  CarrierOff(rig);
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.M().PttState() && rig.M().State() == MNGR_STATE_IDLE; }));
}

TEST(ManagerTransmit, CarrierWhileNotLoggedInSendsNoRequest) {
  TRig rig(TRig::TOptions{true});
  rig.Create();
  rig.M().SetRadioEnabled(true);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().RadioApplied(); }));
  CarrierOn(rig);
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOn"));
  CarrierOff(rig);
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOff"));
  EXPECT_EQ(rig.Count("OnTxRequested"), 0);
}

// A carrier that is gone before the server answers: the request that went
// out while it was up is withdrawn when it drops, the withdrawal ends as a
// refusal with PTT released, and no second request follows without a new
// carrier.
TEST(ManagerTransmit, ACarrierGoneBeforeTheAnswerWithdrawsItsOnlyRequest) {
  TJixFakeServer srv;
  Login(srv).ExpectLine("TX0", 10000).KeepAliveEvery(500).Sleep(4000);
  srv.Start();
  TRig rig(TRig::TOptions{true});
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn"));
  CarrierOn(rig);
  ASSERT_TRUE(rig.WaitEvent("OnTxRequested"));
  CarrierOff(rig);
  ASSERT_TRUE(rig.WaitEvent("OnCarrierOff"));
  ASSERT_TRUE(rig.WaitEvent("OnTxRejected")) << rig.AllText();
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.M().PttState() && rig.M().State() == MNGR_STATE_IDLE; }))
      << int(rig.M().State());
  rig.Settle();
  EXPECT_EQ(rig.Count("OnTxRequested"), 1);
  EXPECT_EQ(rig.Count("OnCarrierOn"), 1);
  EXPECT_EQ(rig.Count("OnTxApproved"), 0);
  int requests = 0;
  for (const auto& l : srv.Lines()) requests += l == "TX0";
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(PathPresent(rig.LightPath()));
}
