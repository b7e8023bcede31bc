// labels: unit slow real-peer
// timeout: 120
// An own transmission whose end the protocol never reports, because the
// protocol left the transmission already (a stop of the request that it
// served only after it had taken the approval): the engine does not stay in
// TX_ENDING with the lamp lit and the carrier input ignored.
#include <unistd.h>

#include <fstream>

#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

TEST(ManagerAuditTxEnd, AnEndThatIsNeverReportedIsTakenInTheEnd) {
  TJixFakeServer srv;
  srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
  srv.ExpectLine("TX0", 10000).Send(jix_test::TxApprovedMarker()).KeepAliveEvery(1000).Sleep(20000);
  srv.Start();
  TRig rig(TRig::TOptions{true});
  rig.Setup().Sounds.EnableCourtesy = false;
  std::atomic<TJIXManager*> mngr{nullptr};
  std::atomic<bool> stopped{false};
  // The stop the engine sent when the carrier dropped for a moment during
  // the request, served by the protocol after the approval.
  rig.BeforeFlag = [&](uint8_t flag) {
    TJIXManager* m = mngr.load();
    if (flag == MF_TX_APPROVED && m && m->State() == MNGR_STATE_TX_REQUESTED && !stopped.exchange(true)) {
      m->Protocol().StopTransmit();
    }
  };
  rig.Create();
  mngr.store(&rig.M());
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  std::ofstream(rig.CosPath()).put('\n');
  ASSERT_TRUE(rig.WaitEvent("OnTxApproved")) << srv.Error();
  ASSERT_TRUE(srv.WaitForLine("RX0", 5000));  // the protocol has left the transmission
  ::unlink(rig.CosPath().c_str());
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_TX_ENDING; }, 5000))
      << int(rig.M().State());
  rig.Settle();
  EXPECT_EQ(rig.M().State(), MNGR_STATE_TX_ENDING);
  rig.Advance(41000);
  // The state is IDLE a moment before the LIGHT output goes off (the engine
  // raises OnLight in between): the end is both.
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_IDLE && !PathPresent(rig.LightPath()); },
                            5000))
      << int(rig.M().State()) << " light " << PathPresent(rig.LightPath());
  EXPECT_TRUE(rig.M().LoggedIn());
}
