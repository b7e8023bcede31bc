// labels: unit slow real-peer
// timeout: 300
// Local sounds of the engine while logged in to the fake network server:
// the service sound that follows an own transmission (courtesy, its
// empty-network variant), a refused request (reject), the BOT sound in
// front of received voice, the connect sound after a login with its table
// and its script, and the voice held back while it plays. Every scenario
// ends with the PTT wire released (the rig checks it when it goes).
#include <fstream>

#include "foundation/nuv_fileutils.h"
#include "support/jix_fake_server.h"
#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

namespace {

TJixFakeServer& Login(TJixFakeServer& srv) {
  return srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
}

void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
}

std::vector<std::string> Started(TRig& rig, const std::string& kind) {
  std::vector<std::string> out;
  for (auto& e : rig.Events()) {
    if (e.rfind(kind + ":", 0) == 0) out.push_back(e.substr(kind.size() + 1));
  }
  return out;
}

bool Released(TRig& rig) {
  return rig.PumpUntil([&] { return !PathPresent(rig.PttPath()) && rig.M().SoundMode() == 0; }, 5000);
}

}  // namespace

// ---------------------------------------------------------------------------
// The sound after an own transmission, and after a refused request.

struct TTxCase {
  const char* Name;
  bool EmptyNetSound;
  bool Reject;       // the server gives the channel to another talker
  const char* Sound;  // the service sound id that follows
};

void PrintTo(const TTxCase& c, std::ostream* os) { *os << c.Name; }

class ServiceSoundAfterTx : public ::testing::TestWithParam<TTxCase> {};

TEST_P(ServiceSoundAfterTx, PlaysTheSoundOfHowTheTransmissionEnded) {
  const TTxCase& c = GetParam();
  TJixFakeServer srv;
  Login(srv).ExpectLine("TX0", 15000);
  if (c.Reject) {
    srv.Talk(2, 4);
  } else {
    srv.Send(jix_test::TxApprovedMarker()).ExpectVoice(2, 10000).ExpectLine("RX0", 15000);
  }
  srv.KeepAliveEvery(1000).Sleep(8000);
  srv.Start();
  TRig rig(SoundBench(true, false, false));
  rig.Setup().Sounds.EnableCourtesyEmptyNet = c.EmptyNetSound;
  rig.Create([&](TJIXManager& m) { rig.Account(m, srv.Port()); });
  rig.Connect();
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  rig.Carrier(true);
  if (c.Reject) {
    ASSERT_TRUE(rig.WaitEvent("OnTxRejected", 1, 15000)) << srv.Error();
    rig.Carrier(false);
  } else {
    ASSERT_TRUE(rig.WaitEvent("OnTxApproved", 1, 15000)) << srv.Error();
    ASSERT_TRUE(srv.WaitForVoice(2, 10000));
    rig.Carrier(false);
    ASSERT_TRUE(rig.WaitEvent("OnTxStopped", 1, 15000));
  }
  ASSERT_TRUE(rig.WaitEvent("OnServiceSoundStarted", 1, 15000));
  EXPECT_EQ(Started(rig, "OnServiceSoundStarted").front(), c.Sound);
  ASSERT_TRUE(rig.WaitEvent("OnServiceSoundStopped", 1, 15000));
  EXPECT_TRUE(rig.PttSeen()) << "the sound played without PTT";
  EXPECT_TRUE(Released(rig));
  EXPECT_TRUE(rig.M().LoggedIn());
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceSoundAfterTx,
                         ::testing::Values(TTxCase{"Courtesy", false, false, "0"},
                                           TTxCase{"CourtesyEmptyNetwork", true, false, "1"},
                                           TTxCase{"Reject", false, true, "4"}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST(ServiceSoundBot, TheBotSoundPlaysBeforeTheReceivedVoice) {
  TJixFakeServer srv;
  Login(srv).Sleep(300).Talk(1, 5).KeepAliveEvery(1000).Sleep(6000);
  srv.Start();
  TRig rig(SoundBench(true, false, false));
  rig.Setup().Sounds.EnableRadioBOT = true;
  rig.Create([&](TJIXManager& m) { rig.Account(m, srv.Port()); });
  rig.Connect();
  ASSERT_TRUE(rig.WaitEvent("OnRxStopped", 1, 20000)) << srv.Error();
  const int bot = rig.IndexOf("OnServiceSoundStarted:7");
  const int rx = rig.IndexOf("OnRxStarted");
  ASSERT_GE(bot, 0);
  ASSERT_GE(rx, 0);
  EXPECT_LT(bot, rx) << "the voice came before its BOT sound";
  EXPECT_TRUE(Released(rig));
}

// ---------------------------------------------------------------------------
// The connect sound after a login

TEST(ConnectSound, TheTableChoosesTheFileAndTheScriptAddsItsFiles) {
  TJixFakeServer srv;
  Login(srv).KeepAliveEvery(1000).Sleep(10000);
  srv.Start();
  TRig rig(SoundBench(true, false, false));
  TJIXSoundParameters& snd = rig.Setup().Sounds;
  snd.EnableConnect = true;
  snd.ConnectSoundCfgEnabled = true;
  snd.ConnectSoundExtEnabled = true;
  snd.ConnectSoundExtScript = u"conn.sh";
  snd.ConnectSoundExtDir = u"ext";
  // Neither the configured file nor the other network's rule exists: the
  // reader would report either of them when it were used.
  snd.SoundConnect = Wide(rig.Path("missing.wav"));
  ForceDirectories(AnsiString((rig.Dir() + "/ext").c_str()));
  MakeWav(rig.Path("demo.wav"), 300);
  MakeWav(rig.Path("ext/one.wav"), 200);
  std::ofstream(rig.Path("connsounds.cfg")) << "127.0.0.1|" << srv.Port() << "|Other|" << rig.Path("x.wav")
                                            << "\n127.0.0.1|" << srv.Port() << "|Demo|" << rig.Path("demo.wav")
                                            << "\n";
  WriteScript(rig.Path("conn.sh"), "echo \"[$3]\" > \"" + rig.Path("param") + "\"\nprintf 'one\\n' > \"$2\"\n");
  rig.Create([&](TJIXManager& m) { rig.Account(m, srv.Port()); });
  rig.Connect();
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  ASSERT_TRUE(rig.WaitEvent("OnExternalSoundStopped", 1, 15000)) << testing::PrintToString(rig.Events());
  EXPECT_EQ(Started(rig, "OnServiceSoundStarted"), (std::vector<std::string>{"5"}));
  EXPECT_EQ(Started(rig, "OnExternalSoundStarted"), (std::vector<std::string>{"one.wav"}));
  std::ifstream param(rig.Path("param"));
  std::string p;
  std::getline(param, p);
  EXPECT_EQ(p, "[]") << "the connect script gets an empty parameter";
  EXPECT_TRUE(rig.PttSeen());
  EXPECT_TRUE(Released(rig));
  EXPECT_EQ(rig.Lines("error"), std::vector<std::string>{}) << "the table's file was not the one played";
}

struct TSupremacyCase {
  const char* Name;
  bool Supremacy;
};

void PrintTo(const TSupremacyCase& c, std::ostream* os) { *os << c.Name; }

class ConnectSoundVoice : public ::testing::TestWithParam<TSupremacyCase> {};

TEST_P(ConnectSoundVoice, VoiceDuringTheConnectSoundWaitsOrIsDropped) {
  const TSupremacyCase& c = GetParam();
  // The voice comes once the connect sound plays (its 2.5 s on the card
  // leave it inside the sound).
  std::atomic<TRig*> bench{nullptr};
  std::atomic<bool> talked{false};
  TJixFakeServer srv;
  Login(srv).Call([&](TJixFakeServer&) {
    return HoldUntil([&] { return bench.load() && bench.load()->Count("OnServiceSoundStarted") > 0; });
  });
  srv.Talk(1, 4).Call([&](TJixFakeServer&) { return talked = true; }).KeepAliveEvery(1000).Sleep(8000);
  srv.Start();
  TRig rig(SoundBench(true, false, false));
  bench.store(&rig);
  TJIXSoundParameters& snd = rig.Setup().Sounds;
  snd.EnableConnect = true;
  snd.ConnectSoundSupremacy = c.Supremacy;
  MakeWav(rig.Path("conn.wav"), 2500);
  snd.SoundConnect = Wide(rig.Path("conn.wav"));
  rig.Create([&](TJIXManager& m) { rig.Account(m, srv.Port()); });
  rig.Connect();
  ASSERT_TRUE(rig.WaitEvent("OnServiceSoundStopped", 1, 15000)) << srv.Error();
  if (c.Supremacy) {
    ASSERT_TRUE(rig.PumpUntil([&] { return talked.load(); })) << srv.Error();
    rig.SettleProtocol();
    EXPECT_EQ(rig.Count("OnRxStarted"), 0) << "voice got through the connect sound";
  } else {
    ASSERT_TRUE(rig.WaitEvent("OnRxStopped", 1, 15000));
    EXPECT_LT(rig.IndexOf("OnServiceSoundStopped"), rig.IndexOf("OnRxStarted"))
        << testing::PrintToString(rig.Events());
  }
  EXPECT_TRUE(Released(rig));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectSoundVoice,
                         ::testing::Values(TSupremacyCase{"Supremacy", true}, TSupremacyCase{"NoSupremacy", false}),
                         [](const auto& i) { return std::string(i.param.Name); });
