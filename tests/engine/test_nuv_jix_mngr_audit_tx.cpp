// labels: unit slow real-peer
// timeout: 200
// A request for the right to transmit whose carrier has gone: it ends even
// when no answer of the server comes to end it.
#include <unistd.h>

#include <fstream>

#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

TEST(ManagerAuditTx, ARequestWhoseStopIsSwallowedDoesNotStayForEver) {
  TJixFakeServer srv;
  srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
  // The server never answers the request.
  srv.ExpectLine("TX0", 10000).KeepAliveEvery(1000).Sleep(20000);
  srv.Start();
  TRig rig(TRig::TOptions{true});
  rig.Setup().Sounds.EnableReject = false;  // a refusal ends at once
  // A request the protocol has not taken yet when the stop comes cancels
  // out with it, silently: here made sure by asking again just before the
  // carrier's drop is handled, with the protocol thread held at the start
  // of a pass until that row has run, so it serves the request and the stop
  // together.
  std::atomic<TJIXManager*> mngr{nullptr};
  std::atomic<bool> asked{false};
  std::atomic<bool> hold{false};
  std::atomic<bool> parked{false};
  rig.BeforeProtocolPass = [&] {
    if (!hold.load()) return;
    parked.store(true);
    (void)HoldUntil([&] { return !hold.load(); });
    parked.store(false);
  };
  rig.BeforeFlag = [&](uint8_t flag) {
    TJIXManager* m = mngr.load();
    if (flag == MF_CARRIER_OFF && m && m->State() == MNGR_STATE_TX_REQUESTED && !asked.exchange(true)) {
      hold.store(true);
      m->Protocol().WakeUp();
      EXPECT_TRUE(HoldUntil([&] { return parked.load(); })) << "the protocol thread never came round";
      m->Protocol().RequestTransmit();
    }
  };
  // The next pass of the loop: the carrier's drop has been handled.
  rig.BeforePass = [&] { hold.store(false); };
  rig.Create();
  mngr.store(&rig.M());
  rig.M().OnCarrierOff = nullptr;  // nothing between the two requests
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  std::ofstream(rig.CosPath()).put('\n');
  ASSERT_TRUE(rig.WaitEvent("OnTxRequested")) << srv.Error() << rig.AllText();
  ASSERT_TRUE(srv.WaitForLine("TX0", 5000)) << srv.Error();  // the protocol took the first request
  ::unlink(rig.CosPath().c_str());
  ASSERT_TRUE(rig.PumpUntil([&] { return asked.load(); }, 5000));
  rig.SettleProtocol();
  ASSERT_EQ(rig.M().State(), MNGR_STATE_TX_REQUESTED) << "the stop was not lost";
  rig.Advance(6000);
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_IDLE; }, 5000))
      << "state " << int(rig.M().State());
  EXPECT_TRUE(rig.M().LoggedIn());
  EXPECT_EQ(rig.Count("OnTxApproved"), 0);
}
