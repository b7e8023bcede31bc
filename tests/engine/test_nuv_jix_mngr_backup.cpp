// labels: unit real-peer
// timeout: 120
// The engine and its backup server: the main server fails its attempts, the
// engine logs in to the backup, the probe finds the main server back and the
// engine returns to it.
#include <algorithm>
#include <thread>

#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;
using jix_test::TJixHandshake;

namespace {

TJixFakeServer& LoginScript(TJixFakeServer& srv) {
  return srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
}

}  // namespace

TEST(ManagerBackupServer, MainFailsThenBackupThenBackToMainOnceTheProbeConfirms) {
  // The probes are answered only once the engine is logged in on the backup
  // (a main server back while the engine still logs in to the backup is
  // another story).
  std::atomic<bool> onBackup{false};
  TJixFakeServer main;
  TJixHandshake dupl;
  dupl.AL = std::string("DUPL");
  // Two refused attempts of the engine, then three probes, then the engine
  // back on the main server.
  main.Handshake(dupl).ExpectClose().Handshake(dupl).ExpectClose();
  main.Call([&](TJixFakeServer&) {
    return HoldUntil([&] { return onBackup.load(); }, 20000);
  });
  for (int i = 0; i < 3; ++i) main.Handshake().ExpectClose(20000);
  LoginScript(main);
  main.Start();
  TJixFakeServer backup;
  LoginScript(backup).ExpectClose(30000);
  backup.Start();

  TRig rig;
  rig.FastProbe = true;
  rig.ExtraSlots = [&rig](TJIXManager& m) {
    m.OnServerCheck = [&rig](uint8_t kind, const UnicodeString& host, int32_t port, bool online, const UnicodeString&) {
      rig.Note("OnServerCheck:" + std::to_string(kind) + ":" + Narrow(host) + ":" + std::to_string(port) + ":" +
               (online ? "1" : "0"));
    };
  };
  rig.Setup().Server.BackupServerMode = TJIXBackupServerMode::YES;
  rig.Create();
  TJIXServer entry;
  entry.MainAddress = u"127.0.0.1";
  entry.MainPort = main.Port();
  entry.BackupAddress = u"127.0.0.1";
  entry.BackupPort = backup.Port();
  rig.Start(entry);

  // Two attempts on the main server (the reconnect count), each failing.
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(rig.WaitEvent("OnServerConnectError", i)) << rig.AllText() << main.Error();
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
    EXPECT_EQ(rig.Count("OnBackupServerMode"), 0);
    rig.Advance(3000);
  }
  ASSERT_TRUE(rig.WaitEvent("OnBackupServerMode:1")) << rig.AllText();
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << rig.AllText() << backup.Error();
  EXPECT_EQ(rig.M().GetServerKind(), 1);
  EXPECT_EQ(rig.M().GetServerPort(), backup.Port());
  onBackup.store(true);
  ASSERT_TRUE(rig.WaitEvent("OnBackupServerMode:0")) << rig.AllText() << main.Error();
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn", 2)) << rig.AllText() << main.Error();
  EXPECT_EQ(rig.M().GetServerKind(), 0);
  EXPECT_EQ(rig.M().GetServerPort(), main.Port());
  ASSERT_TRUE(main.WaitDone(10000));
  EXPECT_TRUE(main.Error().empty()) << main.Error();
  ASSERT_TRUE(backup.WaitDone(10000));
  EXPECT_TRUE(backup.Error().empty()) << backup.Error();
  EXPECT_EQ(main.Connections(), 6);
  EXPECT_EQ(backup.Connections(), 1);

  const auto ev = rig.Events();
  auto at = [&](const std::string& e, int nth = 1) {
    auto it = ev.begin();
    for (int i = 0; i < nth; ++i) {
      it = std::find(i == 0 ? ev.begin() : it + 1, ev.end(), e);
      if (it == ev.end()) break;
    }
    return it - ev.begin();
  };
  EXPECT_LT(at("OnBackupServerMode:1"), at("OnLoggedIn"));
  EXPECT_LT(at("OnLoggedIn"), at("OnBackupServerMode:0"));
  EXPECT_LT(at("OnBackupServerMode:0"), at("OnLoggedIn", 2));
  // The probes never offer the account's password.
  for (int conn = 2; conn <= 4; ++conn) {
    const auto lines = main.Lines(conn);
    ASSERT_FALSE(lines.empty()) << conn;
    EXPECT_EQ(lines[0].rfind("CT:", 0), 0u);
    EXPECT_EQ(lines[0].find(Narrow(kPassword)), std::string::npos);
  }
  // Each probe of the main server from the backup is reported with the
  // server it tried; the ones that found it answering say so.
  const std::string online = "OnServerCheck:0:127.0.0.1:" + std::to_string(main.Port()) + ":1";
  EXPECT_GE(rig.Count(online), 1) << rig.AllText();
  EXPECT_LT(at("OnLoggedIn"), at(online));
  EXPECT_LT(at(online), at("OnBackupServerMode:0"));
  EXPECT_EQ(rig.M().State(), MNGR_STATE_IDLE);
  EXPECT_FALSE(PathPresent(rig.PttPath()));
}

// The probe's confirmation is handled only after the gateway is already
// back on the main server's entry (the server entry set anew by its owner
// just before): the confirmation is stale and forces no reconnect.
// Each refused link of the main server reports that it is closed only once
// the engine's next attempt is under way, as on a loaded machine: the late
// close of the first one must not take the second attempt (which would then
// go uncounted, and a third one on the main server follow), nor the late
// close of the second one the attempt on the backup.
TEST(ManagerBackupServer, AConfirmationAfterTheReturnToTheMainServerForcesNoReconnect) {
  std::atomic<bool> onBackup{false};
  TJixFakeServer main;
  TJixHandshake dupl;
  dupl.AL = std::string("DUPL");
  main.Handshake(dupl).ExpectClose().Handshake(dupl).ExpectClose();
  main.Call([&](TJixFakeServer&) {
    return HoldUntil([&] { return onBackup.load(); }, 20000);
  });
  for (int i = 0; i < 3; ++i) main.Handshake().ExpectClose(20000);
  main.Start();
  TJixFakeServer backup;
  LoginScript(backup).KeepAliveEvery(500).Sleep(20000);
  backup.Start();

  TRig rig;
  TJIXServer entry;
  entry.MainAddress = u"127.0.0.1";
  entry.MainPort = main.Port();
  entry.BackupAddress = u"127.0.0.1";
  entry.BackupPort = backup.Port();
  std::atomic<TJIXManager*> mp{nullptr};
  std::atomic<bool> stale{false};
  rig.FastProbe = true;
  rig.BeforeFlag = [&](uint8_t flag) {
    TJIXManager* m = mp.load();
    if (m == nullptr || flag != MF_MAIN_SERVER_BACK || stale.exchange(true)) return;
    // On the engine's own thread, so nothing else writes the entry meanwhile.
    m->SetServer(entry);
  };
  std::atomic<int> lateCloses{0};
  rig.BeforeEvent = [&](uint8_t flag) {
    TJIXManager* m = mp.load();
    if (m == nullptr || flag != MF_DISCONNECTED || lateCloses.load() >= 2) return;
    ++lateCloses;
    (void)HoldUntil([&] { return m->State() == MNGR_STATE_CONNECTING; });
  };
  rig.Setup().Server.BackupServerMode = TJIXBackupServerMode::YES;
  rig.Create();
  mp.store(&rig.M());
  rig.Start(entry);
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(rig.WaitEvent("OnServerConnectError", i)) << rig.AllText() << main.Error();
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
    rig.Advance(3000);
  }
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << rig.AllText() << backup.Error();
  EXPECT_EQ(lateCloses.load(), 2);
  onBackup.store(true);
  ASSERT_TRUE(rig.PumpUntil([&] { return stale.load(); }, 20000)) << rig.AllText() << main.Error();
  rig.Settle();
  EXPECT_EQ(rig.Count("OnBackupServerMode:0"), 0) << rig.AllText();
  EXPECT_EQ(rig.Count("OnDisconnected"), 0) << rig.AllText();
  EXPECT_EQ(rig.Count("OnLoggedIn"), 1);
  EXPECT_EQ(rig.M().State(), MNGR_STATE_IDLE);
  EXPECT_EQ(backup.Connections(), 1);
  EXPECT_FALSE(PathPresent(rig.PttPath()));
}

// A login answer that names a backup server changes the engine's copy of the
// server entry; the entry's owner hears of it through the entry's event, on
// the main thread (the runner stores the backup there), once.
TEST(ManagerBackupServer, ABackupTheLoginAnswerNamesReachesTheEntrysOwnerOnTheMainThread) {
  TJixFakeServer srv;
  TJixHandshake hs;
  hs.BN = std::string("127.0.0.1");
  hs.BP = std::string("5999");
  srv.Handshake(hs).ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P").KeepAliveEvery(500).Sleep(
      5000);
  srv.Start();
  TRig rig;
  rig.Create();
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<std::string> changes;
  bool onMainThread = true;
  TJIXServer entry;
  entry.MainAddress = u"127.0.0.1";
  entry.MainPort = srv.Port();
  entry.OnBackupServerChanged = [&](const UnicodeString& mainAddress, const UnicodeString& backupAddress,
                                    int32_t mainPort, int32_t backupPort) {
    onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
    changes.push_back(Narrow(mainAddress) + ":" + std::to_string(mainPort) + "->" + Narrow(backupAddress) + ":" +
                      std::to_string(backupPort));
  };
  rig.Start(entry);
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << rig.AllText() << srv.Error();
  ASSERT_TRUE(rig.PumpUntil([&] { return !changes.empty(); }, 5000));
  rig.Settle();
  EXPECT_EQ(changes, std::vector<std::string>{"127.0.0.1:" + std::to_string(srv.Port()) + "->127.0.0.1:5999"});
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(rig.M().GetServerKind(), 0);
}
