// labels: unit real-peer
// timeout: 120
// The engine with its real owned threads against the fake network server:
// start and stop, the login and connection cycle, the password answers.
#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;
using jix_test::TJixHandshake;

namespace {

TJixFakeServer& LoginScript(TJixFakeServer& srv, const TJixHandshake& hs = TJixHandshake()) {
  return srv.Handshake(hs).ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
}

}  // namespace

TEST(ManagerLife, StartsAndStopsCleanlyWithoutAudio) {
  TRig rig;
  rig.Create();
  EXPECT_TRUE(rig.M().IsAllThreadsStarted());
  EXPECT_EQ(rig.M().State(), MNGR_STATE_DISCONNECTED);
  rig.Stop();
  const auto logs = rig.LogLines();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back(), "Aborting ...");
  EXPECT_FALSE(PathPresent(rig.LightPath()));
}

TEST(ManagerLife, QuietStopLeavesNoAbortingLine) {
  TRig rig(TRig::TOptions{false, MNGR_OPT_QUIET_STOP});
  rig.Create();
  rig.Stop();
  for (const auto& l : rig.LogLines()) EXPECT_NE(l, "Aborting ...");
}

TEST(ManagerLife, RadioSwitchAppliesOnceAndDrivesOutputsOff) {
  TRig rig;
  rig.Create();
  rig.M().SetRadioEnabled(true);
  rig.M().SetRadioEnabled(true);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().RadioApplied(); }));
  EXPECT_FALSE(PathPresent(rig.PttPath()));
  EXPECT_FALSE(PathPresent(rig.LightPath()));
  rig.M().SetRadioEnabled(false);
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.M().RadioApplied(); }));
}

TEST(ManagerConnect, LogsInAgainstTheFakeServer) {
  TJixFakeServer srv;
  ASSERT_TRUE(srv.Ok());
  LoginScript(srv);
  srv.Start();
  TRig rig;
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  EXPECT_EQ(rig.M().State(), MNGR_STATE_IDLE);
  EXPECT_TRUE(rig.M().LoggedIn());
  EXPECT_EQ(rig.Count("OnServerConnected"), 1);
  ASSERT_TRUE(srv.WaitDone(5000));
  EXPECT_TRUE(srv.Error().empty()) << srv.Error();
  const auto lines = srv.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("CT:", 0), 0u);
  // The password reaches the server, never an event or a log line.
  EXPECT_EQ(rig.AllText().find(Narrow(kPassword)), std::string::npos);
}
