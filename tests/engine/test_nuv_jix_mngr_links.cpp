// labels: unit real-peer
// timeout: 120
// Events of one link attempt against the next one: the close of a link and
// the start of the next handled in one pass, or the close after the start.
// Each test makes its interleaving happen on purpose: it holds the engine
// loop at the start of a pass (BeforePass) or before a row (BeforeFlag), or
// the reporting thread before it flags its event (BeforeEvent), until the
// events it wants together are all pending; no test depends on the speed of
// the machine.
#include <algorithm>
#include <thread>

#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TFakeEntry;
using jix_test::TJixFakeServer;
using jix_test::TJixHandshake;

namespace {

TJixFakeServer& LoginScript(TJixFakeServer& srv) {
  return srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
}

std::string TwoClients() {
  TFakeEntry a;
  a.ID = "101";
  a.Name = "R1AAA, Ann";
  TFakeEntry b;
  b.ID = "202";
  b.Name = "R2BBB, Bob";
  return jix_test::ListMessage(0x03, {jix_test::ClientTagLine(a), jix_test::ClientTagLine(b)}, 0);
}

// The events after the first one named First.
std::vector<std::string> EventsAfter(TRig& rig, const std::string& first) {
  const auto ev = rig.Events();
  auto it = std::find(ev.begin(), ev.end(), first);
  if (it == ev.end()) return {};
  return std::vector<std::string>(it + 1, ev.end());
}

// The protocol's receive time-out on its own clock. Its last write (the
// acknowledgement of the login's network list) may still be stamping the
// clock when the first advance comes, so the clock moves on until the
// time-out is reported.
bool ReceiveTimeOut(TRig& rig) {
  for (int i = 0; i < 5; ++i) {
    rig.AdvanceProtocol(TJIXProtocol::RECEIVE_TIMEOUT_MS);
    if (rig.WaitEvent("OnServerTimeout", 1, 2000)) return true;
  }
  return false;
}

void UseDynamicPasswords(TRig& rig, const jix_test::TFakeManagerService& svc) {
  rig.Setup().Auth.DynamicPassword = u"Dyn1";
  rig.Setup().Manager.DynamicPasswordMode = TJIXDynPassMode::YES;
  rig.Setup().Manager.ManagerAddress = u"127.0.0.1";
  rig.Setup().Manager.ManagerPort = svc.Port();
}

}  // namespace

// The server refuses the static and the dynamic password; while the engine
// waits for a new one, the refused link's disconnecting and disconnected
// events stay pending, and the loop handles them in the pass that takes the
// new password and starts the next connect (taken by the protocol before
// the disconnecting row is reached). The close of the refused link must not
// close the new one: the login comes, nothing disconnects, no attempt is
// added.
TEST(ManagerLinks, TheRefusedLinksCloseHandledWithTheNewPasswordLeavesTheNewLoginAlone) {
  jix_test::TFakeManagerService svc;
  ASSERT_TRUE(svc.Ok());
  svc.Push(jix_test::TManagerStep::Line("NewPw42"));
  TJixFakeServer srv;
  TJixHandshake wrong;
  wrong.AL = std::string("WRONG");
  srv.Handshake(wrong).ExpectClose().Handshake(wrong).ExpectClose();
  LoginScript(srv).KeepAliveEvery(500).Sleep(20000);
  srv.Start();

  TRig rig;
  UseDynamicPasswords(rig, svc);
  std::atomic<TJIXManager*> mp{nullptr};
  std::atomic<int> closes{0};
  std::atomic<bool> closeHeld{false};
  std::atomic<bool> passHeld{false};
  // The second refused link says it is closing only once the engine waits
  // for the password.
  rig.BeforeEvent = [&](uint8_t flag) {
    TJIXManager* m = mp.load();
    if (m == nullptr || flag != MF_DISCONNECTING || ++closes != 2) return;
    closeHeld = HoldUntil([&] { return m->State() == MNGR_STATE_WAIT_PASSWORD; });
  };
  // The first pass that waits for the password begins only when the new
  // password and the refused link's close are both pending.
  rig.BeforePass = [&] {
    TJIXManager* m = mp.load();
    if (m == nullptr || passHeld.load() || m->State() != MNGR_STATE_WAIT_PASSWORD) return;
    passHeld = HoldUntil([&] {
      return m->FlagPending(MF_NEW_DYNAMIC_PASSWORD) && m->FlagPending(MF_DISCONNECTING) &&
             m->FlagPending(MF_DISCONNECTED);
    });
  };
  // The new connect is under way when the old close is handled.
  rig.BeforeFlag = [&](uint8_t flag) {
    TJIXManager* m = mp.load();
    if (m == nullptr || flag != MF_DISCONNECTING || !passHeld.load()) return;
    (void)HoldUntil([&] { return m->Protocol().State() != PROTO_STATE_DISCONNECTED; });
  };
  rig.Create();
  mp.store(&rig.M());
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnDynamicPassword")) << rig.AllText();
  ASSERT_TRUE(closeHeld.load());
  ASSERT_TRUE(passHeld.load()) << "the close and the new password were not in one pass";
  EXPECT_TRUE(rig.WaitEvent("OnLoggedIn")) << rig.AllText() << srv.Error();
  rig.Settle();
  EXPECT_EQ(rig.M().State(), MNGR_STATE_IDLE);
  const auto after = EventsAfter(rig, "OnDynamicPassword");
  for (const char* e : {"OnDisconnecting", "OnDisconnected", "OnPeerDisconnected"}) {
    EXPECT_EQ(std::count(after.begin(), after.end(), e), 0) << e << "\n" << rig.AllText();
  }
  EXPECT_EQ(rig.Count("OnServerConnectError"), 0) << rig.AllText();
  EXPECT_EQ(rig.Count("OnServerConnecting"), 3) << rig.AllText();
  EXPECT_EQ(srv.Connections(), 3);
  EXPECT_TRUE(srv.Error().empty()) << srv.Error();
}

// The server stops sending while the gateway is logged in: the protocol's
// receive time-out ends the link ("Server timed out"). No new connect comes
// before the reconnect delay, and the timed-out link's disconnected event,
// held back until the next attempt is connecting, does not reset it.
TEST(ManagerLinks, AReadTimeOutWaitsTheReconnectDelayAndItsLateCloseLeavesTheNextAttemptAlone) {
  TJixFakeServer srv;
  LoginScript(srv).ExpectClose(30000);
  LoginScript(srv).KeepAliveEvery(500).Sleep(20000);
  srv.Start();

  TRig rig;
  rig.ProtocolClock = true;
  std::atomic<bool> armed{false};
  std::atomic<bool> release{false};
  std::atomic<bool> held{false};
  rig.BeforeEvent = [&](uint8_t flag) {
    if (flag != MF_DISCONNECTED || !armed.exchange(false)) return;
    held = true;
    (void)HoldUntil([&] { return release.load(); }, 20000);
  };
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  armed = true;
  ASSERT_TRUE(srv.WaitForLine("P", 5000));
  ASSERT_TRUE(ReceiveTimeOut(rig)) << rig.AllText();
  ASSERT_TRUE(rig.PumpUntil([&] { return held.load(); }));
  // A few passes of the loop, with the engine clock standing still.
  const uint32_t passes = rig.M().Passes();
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().Passes() >= passes + 3; }));
  EXPECT_EQ(rig.M().State(), MNGR_STATE_DISCONNECTED) << "a connect before the reconnect delay";
  EXPECT_EQ(rig.Count("OnServerConnecting"), 1) << rig.AllText();

  rig.Advance(3000);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_CONNECTING; })) << rig.AllText();
  release = true;
  EXPECT_TRUE(rig.WaitEvent("OnLoggedIn", 2)) << rig.AllText() << srv.Error();
  rig.Settle();
  EXPECT_EQ(rig.M().State(), MNGR_STATE_IDLE);
  EXPECT_EQ(rig.Count("OnServerConnecting"), 2) << rig.AllText();
  EXPECT_EQ(srv.Connections(), 2);
}

// The first client list of a login arrives while the loop has not yet
// handled the link's "server connected" event (the engine held before that
// row until the list is queued). It is not swept away with the items of the
// links before: OnClientList comes with the list and the client count is
// the list's. The same right after a new dynamic password.
struct TListCase {
  const char* Name;
  bool Dynamic;
};
void PrintTo(const TListCase& c, std::ostream* os) { *os << c.Name; }

class ManagerFirstClientList : public ::testing::TestWithParam<TListCase> {};

TEST_P(ManagerFirstClientList, IsNeverLost) {
  const TListCase& c = GetParam();
  jix_test::TFakeManagerService svc;
  svc.Push(jix_test::TManagerStep::Line("NewPw42"));
  TJixFakeServer srv;
  TJixHandshake wrong;
  wrong.AL = std::string("WRONG");
  if (c.Dynamic) srv.Handshake(wrong).ExpectClose().Handshake(wrong).ExpectClose();
  LoginScript(srv).Send(TwoClients()).ExpectLine("P").KeepAliveEvery(500).Sleep(20000);
  srv.Start();

  TRig rig;
  if (c.Dynamic) UseDynamicPasswords(rig, svc);
  rig.ExtraSlots = [&rig](TJIXManager& m) {
    m.OnClientList = [&rig, &m] {
      const TJIXClientsRef list = m.GetClients();
      rig.Note("OnClientList:" + std::to_string(list ? list->size() : 0));
    };
  };
  std::atomic<TJIXManager*> mp{nullptr};
  std::atomic<int> connected{0};
  std::atomic<bool> held{false};
  const int loginLink = c.Dynamic ? 3 : 1;
  rig.BeforeFlag = [&](uint8_t flag) {
    TJIXManager* m = mp.load();
    if (m == nullptr || flag != MF_SERVER_CONNECTED || ++connected != loginLink) return;
    held = HoldUntil([&] { return m->PlayQueue().Count() > 0; });
  };
  rig.Create();
  mp.store(&rig.M());
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << rig.AllText() << srv.Error();
  ASSERT_TRUE(held.load()) << "the list was not queued before the row";
  EXPECT_TRUE(rig.WaitEvent("OnClientList:2")) << rig.AllText();
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.M().ClientCount() == 2; })) << rig.M().ClientCount();
}

INSTANTIATE_TEST_SUITE_P(Logins, ManagerFirstClientList,
                         ::testing::Values(TListCase{"StaticPassword", false}, TListCase{"NewDynamicPassword", true}),
                         [](const ::testing::TestParamInfo<TListCase>& info) { return std::string(info.param.Name); });

// The connection is switched off while the next connect waits to be taken
// (the protocol is still reporting the close of the link before). The
// engine's own forced reconnect completes the disconnection at once; it does
// not wait for an event of the protocol.
TEST(ManagerLinks, AForcedReconnectWhileTheNextConnectWaitsCompletesAtOnce) {
  TJixFakeServer srv;
  LoginScript(srv).ExpectClose(30000);
  srv.Start();

  TRig rig;
  rig.ProtocolClock = true;
  std::atomic<bool> armed{false};
  std::atomic<bool> release{false};
  std::atomic<bool> held{false};
  rig.BeforeEvent = [&](uint8_t flag) {
    if (flag != MF_DISCONNECTED || !armed.exchange(false)) return;
    held = true;
    (void)HoldUntil([&] { return release.load(); }, 20000);
  };
  // The late event reaches the loop: handled as a row, or dropped as stale.
  std::atomic<bool> posted{false};
  rig.BeforeFlag = [&](uint8_t flag) {
    if (flag == MF_DISCONNECTED && release.load()) posted = true;
  };
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  armed = true;
  ASSERT_TRUE(srv.WaitForLine("P", 5000));
  ASSERT_TRUE(ReceiveTimeOut(rig)) << rig.AllText();
  ASSERT_TRUE(rig.PumpUntil([&] { return held.load(); }));
  rig.Advance(3000);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_CONNECTING; })) << rig.AllText();
  rig.M().SetConnectEnabled(false);
  ASSERT_TRUE(rig.WaitEvent("OnConnectEnabled:0"));
  EXPECT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }, 5000))
      << int(rig.M().State());
  EXPECT_TRUE(rig.WaitEvent("OnDisconnected", 1, 5000)) << rig.AllText();
  const uint32_t staleBefore = rig.M().StaleEvents();
  release = true;
  ASSERT_TRUE(rig.PumpUntil([&] {
    rig.M().WakeUp();
    return posted.load() || rig.M().StaleEvents() > staleBefore;
  })) << rig.AllText();
  rig.Settle();
  rig.Advance(3000);
  rig.Settle();
  EXPECT_EQ(rig.M().State(), MNGR_STATE_DISCONNECTED);
  EXPECT_EQ(srv.Connections(), 1);
}

// A connect that the engine aborts itself, while the protocol still looks
// the server's name up: by switching the connection off (a forced
// reconnect), or by the supervision of a connect that takes too long. The
// failure is reported as the abort it is, and it is not counted as a failed
// attempt on the server (the supervision counts its own verdict once).
struct TAbortCase {
  const char* Name;
  bool Supervision;
  int32_t AttemptsLeft;
};
void PrintTo(const TAbortCase& c, std::ostream* os) { *os << c.Name; }

class ManagerAbortedConnect : public ::testing::TestWithParam<TAbortCase> {};

TEST_P(ManagerAbortedConnect, IsReportedAsAnAbortAndNotCounted) {
  const TAbortCase& c = GetParam();
  TJixFakeServer srv;
  LoginScript(srv);
  srv.Start();
  std::atomic<bool> resolving{false};
  std::atomic<bool> release{false};
  TRig rig;
  const TNuvHostResolver real = SystemHostResolver();
  rig.Resolver.ByName4 = [&, real](const AnsiString& name) {
    if (name != "held.test") return real.ByName4(name);
    resolving = true;
    (void)HoldUntil([&] { return release.load(); }, 20000);
    return real.ByName4("127.0.0.1");
  };
  rig.Resolver.ByName6 = [&, real](const AnsiString& name) {
    if (name != "held.test") return real.ByName6(name);
    resolving = true;
    (void)HoldUntil([&] { return release.load(); }, 20000);
    return std::vector<TNuvIPv6Address>();
  };
  rig.Create();
  rig.Start(srv.Port(), u"held.test");
  ASSERT_TRUE(rig.PumpUntil([&] { return resolving.load(); })) << rig.AllText();
  ASSERT_EQ(rig.M().State(), MNGR_STATE_CONNECTING);
  if (c.Supervision) {
    rig.Advance(TJIXManager::CONNECTING_TIMEOUT_MS);
  } else {
    rig.M().SetConnectEnabled(false);
  }
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().Protocol().Aborting(); })) << rig.AllText();
  release = true;
  ASSERT_TRUE(rig.WaitEvent("OnServerConnectError")) << rig.AllText();
  rig.Settle();
  EXPECT_EQ(rig.Find("OnServerConnectError"), "OnServerConnectError:Connecting is aborted") << rig.AllText();
  EXPECT_EQ(rig.Count("OnServerConnectError"), 1) << rig.AllText();
  EXPECT_EQ(rig.AllText().find("Socket error"), std::string::npos) << rig.AllText();
  EXPECT_EQ(rig.M().ReconnectCounter(), c.AttemptsLeft);
  EXPECT_EQ(rig.M().State(), MNGR_STATE_DISCONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Aborts, ManagerAbortedConnect,
                         ::testing::Values(TAbortCase{"SwitchedOff", false, 2}, TAbortCase{"Supervision", true, 1}),
                         [](const ::testing::TestParamInfo<TAbortCase>& info) { return std::string(info.param.Name); });
