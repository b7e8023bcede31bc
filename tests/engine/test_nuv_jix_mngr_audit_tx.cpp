// labels: unit real-peer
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
  // carrier's drop is handled.
  std::atomic<TJIXManager*> mngr{nullptr};
  std::atomic<bool> asked{false};
  rig.BeforeFlag = [&](uint8_t flag) {
    TJIXManager* m = mngr.load();
    if (flag == MF_CARRIER_OFF && m && m->State() == MNGR_STATE_TX_REQUESTED && !asked.exchange(true)) {
      m->Protocol().RequestTransmit();
    }
  };
  rig.Create();
  mngr.store(&rig.M());
  rig.M().OnCarrierOff = nullptr;  // nothing between the two requests
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  // The protocol thread may still take the request first, and then the
  // stop is a real one: the cycle is made again until the stop was lost.
  bool swallowed = false;
  for (int attempt = 0; attempt < 40 && !swallowed; ++attempt) {
    asked.store(false);
    std::ofstream(rig.CosPath()).put('\n');
    ASSERT_TRUE(rig.WaitEvent("OnTxRequested", attempt + 1)) << srv.Error() << rig.AllText();
    rig.PumpFor(200);
    ::unlink(rig.CosPath().c_str());
    ASSERT_TRUE(rig.PumpUntil([&] { return asked.load(); }, 5000));
    rig.PumpFor(300);
    swallowed = rig.M().State() == MNGR_STATE_TX_REQUESTED;
    if (!swallowed) {
      ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_IDLE; }, 5000));
      rig.Advance(50);  // past the carrier hold-off after the refusal
    }
  }
  ASSERT_TRUE(swallowed) << "the stop was never lost";
  rig.Advance(6000);
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_IDLE; }, 5000))
      << "state " << int(rig.M().State());
  EXPECT_TRUE(rig.M().LoggedIn());
  EXPECT_EQ(rig.Count("OnTxApproved"), 0);
}
