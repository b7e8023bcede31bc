// labels: unit real-peer
// timeout: 120
// labels(ManagerLoop.APersistentErrorIsReportedAtABoundedRateAndTheLoopStillSleeps): slow
// The engine with its real owned threads against the fake network server:
// start and stop, the login and connection cycle, the password answers.
#include "mngr_rig.h"

#include <algorithm>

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

TEST(ManagerConnect, RefusedConnectWaitsTheReconnectIntervalOnTheEngineClock) {
  jix_test::TRefusingPort refusing;
  ASSERT_TRUE(refusing.Ok());
  TRig rig;
  rig.Create();
  rig.Start(refusing.Port());
  ASSERT_TRUE(rig.WaitEvent("OnServerConnectError"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
  // No second attempt while the engine clock stands still.
  rig.Settle();
  EXPECT_EQ(rig.Count("OnServerConnectError"), 1);
  rig.Advance(3000);
  ASSERT_TRUE(rig.WaitEvent("OnServerConnectError", 2));
  EXPECT_EQ(rig.Count("OnLoggedIn"), 0);
}

struct TAnswerCase {
  const char* Al;
  const char* AnswerEvent;
  const char* Outcome;
  // Attempts left on the server afterwards (the count starts at 2): a refused
  // login and an unknown error count, a wrong password or a block does not.
  int32_t AttemptsLeft;
};

// Printed as the answer, not as the bytes of the pointers it holds.
void PrintTo(const TAnswerCase& c, std::ostream* os) { *os << c.Al; }

class ManagerPasswordAnswer : public ::testing::TestWithParam<TAnswerCase> {};

TEST_P(ManagerPasswordAnswer, EndsTheCycleWithItsTextAndRetriesAfterTheInterval) {
  const TAnswerCase& c = GetParam();
  TJixFakeServer srv;
  TJixHandshake hs;
  hs.AL = std::string(c.Al);
  srv.Handshake(hs).ExpectClose().Handshake(hs);
  srv.Start();
  TRig rig;
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent(c.AnswerEvent)) << rig.AllText();
  ASSERT_TRUE(rig.WaitEvent(c.Outcome)) << rig.AllText();
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
  EXPECT_EQ(rig.Count("OnLoggedIn"), 0);
  rig.Settle();
  EXPECT_EQ(srv.Connections(), 1);
  EXPECT_EQ(rig.M().ReconnectCounter(), c.AttemptsLeft);
  rig.Advance(3000);
  EXPECT_TRUE(rig.PumpUntil([&] { return srv.Connections() >= 2; }));
  // The refused password is never in an event or a log line.
  EXPECT_EQ(rig.AllText().find(Narrow(kPassword)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ManagerPasswordAnswer,
    ::testing::Values(TAnswerCase{"WRONG", "OnServerAnswerWrong:0", "OnProtocolError:INVALID PASSWORD: Static", 2},
                      TAnswerCase{"BLOCK", "OnServerAnswerBlocked", "OnProtocolError:ACCOUNT IS BLOCKED", 2},
                      TAnswerCase{"ERROR", "OnServerAnswerError", "OnProtocolError:UNKNOWN SERVER ERROR", 1},
                      TAnswerCase{"DUPL", "OnServerConnectError", "OnServerConnectError:ACCOUNT IS ALREADY CONNECTED", 1}),
    // Named after the server's answer, so the names stay the same from run to run.
    [](const ::testing::TestParamInfo<TAnswerCase>& info) { return std::string(info.param.Al); });

TEST(ManagerConnect, ServerDropReconnectsAndLogsInAgain) {
  TJixFakeServer srv;
  LoginScript(srv).Sleep(300).Close();
  LoginScript(srv);
  srv.Start();
  TRig rig;
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
  EXPECT_GE(rig.Count("OnPeerDisconnected") + rig.Count("OnDisconnected"), 1);
  rig.Advance(3000);
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn", 2)) << rig.AllText();
  EXPECT_EQ(rig.M().State(), MNGR_STATE_IDLE);
}

TEST(ManagerConnect, LinkWatchdogEndsASilentLinkAndWaitsTheInterval) {
  TJixFakeServer srv;
  LoginScript(srv).KeepAliveEvery(1000).Sleep(20000);
  srv.Start();
  TRig rig;
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn"));
  rig.Settle();
  // Nothing written to the server for more than 8999 ms of the engine clock.
  rig.Advance(9000);
  ASSERT_TRUE(rig.WaitEvent("OnServerTimeoutHard"));
  ASSERT_TRUE(rig.WaitEvent("OnServerTimeout"));
  EXPECT_LT(rig.Find("OnServerTimeoutHard").size(), 100u);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
}

TEST(ManagerConnect, SwitchingOffWhileLoggedInReportsItBeforeTheDisconnect) {
  TJixFakeServer srv;
  LoginScript(srv);
  srv.Start();
  TRig rig;
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn"));
  rig.M().SetConnectEnabled(false);
  ASSERT_TRUE(rig.WaitEvent("OnConnectEnabled:0"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
  const auto ev = rig.Events();
  auto at = [&](const std::string& e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
  EXPECT_LT(at("OnConnectEnabled:0"), at("OnDisconnected"));
  rig.Advance(3000);
  rig.Settle();
  EXPECT_EQ(srv.Connections(), 1);
}

TEST(ManagerConnect, ConnectingThatNeverEndsIsSupervised) {
  // A server that accepts and never answers the login line.
  jix_test::TLoopbackListener silent;
  ASSERT_TRUE(silent.Ok());
  TRig rig;
  rig.Create();
  rig.Start(silent.Port());
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_CONNECTING; }));
  rig.Advance(TJIXManager::CONNECTING_TIMEOUT_MS);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
  EXPECT_TRUE(rig.PumpUntil([&] {
    for (const auto& e : rig.ErrorLines()) {
      if (e.rfind("CONNECT: ", 0) == 0) return true;
    }
    return false;
  }));
}

// The password cycle with dynamic passwords: the static and the configured
// dynamic password are refused, a new one is fetched from the system
// manager service, stored, and the next login offers it.
TEST(ManagerPasswordCycle, RefusedPasswordsFetchANewDynamicPassword) {
  jix_test::TFakeManagerService svc;
  ASSERT_TRUE(svc.Ok());
  svc.Push(jix_test::TManagerStep::Line("NewPw42"));
  TJixFakeServer srv;
  TJixHandshake wrong;
  wrong.AL = std::string("WRONG");
  srv.Handshake(wrong).ExpectClose().Handshake(wrong).ExpectClose();
  LoginScript(srv);
  srv.Start();
  TRig rig;
  rig.Setup().Auth.DynamicPassword = u"Dyn1";
  rig.Setup().Manager.DynamicPasswordMode = TJIXDynPassMode::YES;
  rig.Setup().Manager.ManagerAddress = u"127.0.0.1";
  rig.Setup().Manager.ManagerPort = svc.Port();
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnServerAnswerWrong:0")) << rig.AllText();
  ASSERT_TRUE(rig.WaitEvent("OnServerAnswerWrong:1")) << rig.AllText();
  ASSERT_TRUE(rig.WaitEvent("OnProtocolError:INVALID PASSWORD: Static: Dynamic")) << rig.AllText();
  ASSERT_TRUE(rig.WaitEvent("OnManagerRequest"));
  ASSERT_TRUE(rig.WaitEvent("OnDynamicPassword")) << rig.AllText();
  ASSERT_TRUE(rig.WaitEvent("OnSaveDynamicPassword:test@example.org:127.0.0.1"));
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << rig.AllText();
  const auto lines = srv.Lines(2);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("NewPw42"), std::string::npos);
  const std::string all = rig.AllText();
  EXPECT_EQ(all.find("NewPw42"), std::string::npos);
  EXPECT_EQ(all.find(Narrow(kPassword)), std::string::npos);
}

TEST(ManagerPasswordCycle, AServiceThatNeverAnswersEndsInTheReconnectCycle) {
  jix_test::TFakeManagerService svc;
  svc.SetDefault(jix_test::TManagerStep::Silence(60000));
  TJixFakeServer srv;
  TJixHandshake wrong;
  wrong.AL = std::string("WRONG");
  srv.Handshake(wrong).ExpectClose().Handshake(wrong).ExpectClose();
  srv.Start();
  TRig rig;
  rig.Setup().Auth.DynamicPassword = u"Dyn1";
  rig.Setup().Manager.DynamicPasswordMode = TJIXDynPassMode::YES;
  rig.Setup().Manager.ManagerAddress = u"127.0.0.1";
  rig.Setup().Manager.ManagerPort = svc.Port();
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnManagerRequest")) << rig.AllText();
  ASSERT_TRUE(svc.WaitRequests(1, 10000));
  EXPECT_EQ(rig.M().State(), MNGR_STATE_WAIT_PASSWORD);
  rig.Advance(TJIXManager::WAIT_PASSWORD_TIMEOUT_MS);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
  EXPECT_TRUE(rig.PumpUntil([&] {
    for (const auto& e : rig.ErrorLines()) {
      if (e.rfind("MANAGER: ", 0) == 0) return true;
    }
    return false;
  }));
}

// The server refuses the static and the configured dynamic password, and the
// system manager service fails: the engine must not log in again with the
// dynamic password it was just refused before the reconnect delay has
// passed, or it hammers the server with logins as fast as the loopback goes.
TEST(ManagerPasswordCycle, AFailedServiceAfterARefusedDynamicPasswordWaitsTheReconnectDelay) {
  uint16_t deadPort = 0;
  {
    jix_test::TFakeManagerService gone;  // its port refuses once it is gone
    deadPort = gone.Port();
  }
  TJixFakeServer srv;
  TJixHandshake wrong;
  wrong.AL = std::string("WRONG");
  for (int i = 0; i < 4; ++i) srv.Handshake(wrong).ExpectClose();
  srv.Start();
  TRig rig;
  rig.Setup().Auth.DynamicPassword = u"Dyn1";
  rig.Setup().Manager.DynamicPasswordMode = TJIXDynPassMode::YES;
  rig.Setup().Manager.ManagerAddress = u"127.0.0.1";
  rig.Setup().Manager.ManagerPort = deadPort;
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnManagerError")) << rig.AllText();
  EXPECT_TRUE(rig.WaitEvent("OnServerConnecting", 2)) << rig.AllText();
  rig.Settle();
  EXPECT_EQ(rig.Count("OnServerConnecting"), 2) << rig.AllText();
  EXPECT_EQ(rig.M().State(), MNGR_STATE_DISCONNECTED);
  rig.Advance(3000);
  EXPECT_TRUE(rig.WaitEvent("OnServerConnecting", 3)) << rig.AllText();
}

TEST(ManagerLoop, APersistentErrorIsReportedAtABoundedRateAndTheLoopStillSleeps) {
  TRig rig;
  rig.Create();
  // Connection on without a server entry: every pass fails to connect.
  rig.M().SetRadioEnabled(true);
  rig.M().SetConnectEnabled(true);
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.ErrorLines().empty(); }));
  const uint32_t before = rig.M().Passes();
  rig.PumpFor(1000);
  const uint32_t passes = rig.M().Passes() - before;
  int reported = 0;
  for (const auto& e : rig.ErrorLines()) {
    if (e.find("server is not assigned") != std::string::npos) {
      ++reported;
      EXPECT_EQ(e.rfind("JIX main loop error: ", 0), 0u) << e;
    }
  }
  EXPECT_EQ(reported, 1);
  // A loop that sleeps makes a handful of passes a second, not thousands.
  EXPECT_LT(passes, 200u);
  // Once the engine clock has moved on, the error is reported again.
  rig.Advance(TJIXManager::ERROR_REPEAT_MS);
  ASSERT_TRUE(rig.PumpUntil([&] {
    int n = 0;
    for (const auto& e : rig.ErrorLines()) n += e.find("server is not assigned") != std::string::npos;
    return n >= 2;
  }));
}

// The system manager service refuses the account's static password ("A"):
// no login with a password it refused, the engine drops the request and the
// next attempt follows only after the reconnect interval.
TEST(ManagerPasswordCycle, AServiceRefusingTheStaticPasswordEndsInTheReconnectDelay) {
  jix_test::TFakeManagerService svc;
  ASSERT_TRUE(svc.Ok());
  svc.Push(jix_test::TManagerStep::Line("A"));
  TJixFakeServer srv;
  TJixHandshake wrong;
  wrong.AL = std::string("WRONG");
  srv.Handshake(wrong).ExpectClose().Handshake(wrong).ExpectClose();
  LoginScript(srv);
  srv.Start();
  TRig rig;
  rig.Setup().Auth.DynamicPassword = u"Dyn1";
  rig.Setup().Manager.DynamicPasswordMode = TJIXDynPassMode::YES;
  rig.Setup().Manager.ManagerAddress = u"127.0.0.1";
  rig.Setup().Manager.ManagerPort = svc.Port();
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnManagerRequest")) << rig.AllText();
  ASSERT_TRUE(rig.WaitEvent("OnInvalidStaticPassword")) << rig.AllText();
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
  EXPECT_EQ(rig.Count("OnDynamicPassword"), 0);
  // Nothing more while the engine clock stands still.
  rig.Settle();
  EXPECT_EQ(srv.Connections(), 2);
  EXPECT_EQ(svc.Connections(), 1);
  EXPECT_EQ(rig.M().State(), MNGR_STATE_DISCONNECTED);
  rig.Advance(3000);
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << rig.AllText();
  EXPECT_EQ(srv.Connections(), 3);
  // The refused password is in no event, error or log line.
  EXPECT_EQ(rig.AllText().find(Narrow(kPassword)), std::string::npos);
  EXPECT_EQ(rig.AllText().find("Dyn1"), std::string::npos);
}

// A fault in the handling of one flag of a pass: the flags after it in the
// same pass are still handled, and the fault is reported.
TEST(ManagerLoop, AFaultInOneFlagLeavesTheOtherFlagsOfThePass) {
  // Declared before the rig: the hook runs until the rig has stopped.
  std::atomic<TJIXManager*> mp{nullptr};
  std::atomic<bool> armed{false};
  std::atomic<bool> thrown{false};
  std::atomic<uint32_t> faultPass{0};
  std::atomic<uint32_t> connectPass{0};
  TRig rig;
  rig.BeforeFlag = [&](uint8_t flag) {
    TJIXManager* m = mp.load();
    if (m == nullptr) return;
    if (flag == MF_LOG_REOPEN && !armed.exchange(true)) {
      // Both switches land in the pending block together, so the next pass
      // handles them side by side.
      m->SetRadioEnabled(true);
      m->SetConnectEnabled(true);
    } else if (flag == MF_RADIO_SWITCH && !thrown.exchange(true)) {
      faultPass.store(m->Passes());
      throw Exception(u"injected fault");
    } else if (flag == MF_CONNECT_SWITCH && connectPass.load() == 0) {
      connectPass.store(m->Passes());
    }
  };
  rig.Create();
  TJIXManager* m = &rig.M();
  mp.store(m);
  m->RequestLogReopen();
  ASSERT_TRUE(rig.WaitEvent("OnConnectEnabled:1")) << rig.AllText();
  EXPECT_TRUE(thrown.load());
  EXPECT_EQ(connectPass.load(), faultPass.load());
  EXPECT_TRUE(m->ConnectEnabled());
  // The failed flag did nothing and said so.
  EXPECT_FALSE(m->RadioApplied());
  ASSERT_TRUE(rig.PumpUntil([&] {
    for (const auto& e : rig.ErrorLines()) {
      if (e == "JIX main loop error: injected fault") return true;
    }
    return false;
  })) << rig.AllText();
  // The loop goes on: the same switch asked again is applied.
  m->SetRadioEnabled(true);
  ASSERT_TRUE(rig.PumpUntil([&] { return m->RadioApplied(); }));
  m->SetConnectEnabled(false);
  ASSERT_TRUE(rig.WaitEvent("OnConnectEnabled:0"));
  EXPECT_FALSE(PathPresent(rig.PttPath()));
}
