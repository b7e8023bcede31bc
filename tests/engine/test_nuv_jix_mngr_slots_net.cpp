// labels: unit real-peer
// timeout: 120
// The event slots of the way to the server and of the audio hardware: a
// login through a real HTTP proxy (tinyproxy) raises the proxy's connecting
// and connected slots, a proxy that refuses raises the proxy error slot
// (only the HTTP tunnel reports its own steps; a SOCKS proxy's failure is
// the server connect's), a playback whose start the card never
// acknowledges raises the hardware error slot, and the latency limiter
// reports the audio it cut from a late talk. PTT is released at the end of
// each (the rig checks the wire when it goes).
#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

namespace {

TJixFakeServer& Login(TJixFakeServer& srv) {
  return srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
}

void ProxySlots(TRig& rig) {
  rig.ExtraSlots = [&rig](TJIXManager& m) {
    m.OnProxyConnecting = [&rig](uint8_t kind, const UnicodeString& host, int32_t port) {
      rig.Note("OnProxyConnecting:" + std::to_string(kind) + ":" + Narrow(host) + ":" + std::to_string(port));
    };
    m.OnProxyConnected = [&rig] { rig.Note("OnProxyConnected"); };
    m.OnProxyError = [&rig](uint8_t kind, const UnicodeString& text) {
      rig.Note("OnProxyError:" + std::to_string(kind) + ":" + Narrow(text));
    };
  };
}

void UseProxy(TRig& rig, uint16_t port) {
  TJIXInternetParameters& net = rig.Setup().Internet;
  net.ProxyType = TJIXProxyType::HTTP;
  net.ProxyAddress = u"127.0.0.1";
  net.ProxyPort = port;
  rig.Setup().Server.MainServerUseProxy = TJIXTriState::YES;
}

}  // namespace

TEST(ManagerProxySlots, ALoginThroughAnHttpProxyRaisesConnectingAndConnected) {
  jix_test::TTempDir dir;
  jix_test::TRealProxy proxy;
  std::string error;
  TJixFakeServer srv;
  Login(srv).KeepAliveEvery(1000).Sleep(3000);
  srv.Start();
  jix_test::TTinyproxyOptions options;
  options.ConnectPorts = {srv.Port()};
  ASSERT_TRUE(jix_test::StartTinyproxy(dir, options, proxy, error)) << error;
  TRig rig;
  ProxySlots(rig);
  UseProxy(rig, proxy.Port);
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << rig.AllText() << srv.Error();
  EXPECT_EQ(rig.Find("OnProxyConnecting:"), "OnProxyConnecting:2:127.0.0.1:" + std::to_string(proxy.Port));
  EXPECT_EQ(rig.Count("OnProxyConnected"), 1);
  EXPECT_EQ(rig.Count("OnProxyError"), 0) << rig.AllText();
  // The proxy came first, then the server.
  const auto ev = rig.Events();
  auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < ev.size(); ++i) {
      if (ev[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_LT(at("OnProxyConnecting"), at("OnProxyConnected"));
  EXPECT_LT(at("OnProxyConnected"), at("OnLoggedIn"));
}

TEST(ManagerProxySlots, AProxyThatRefusesRaisesTheProxyErrorAndNoLogin) {
  jix_test::TRefusingPort refusing;
  ASSERT_TRUE(refusing.Ok());
  TRig rig;
  ProxySlots(rig);
  UseProxy(rig, refusing.Port());
  rig.Create();
  rig.Start(jix_test::FreeLoopbackPort());
  ASSERT_TRUE(rig.WaitEvent("OnProxyError")) << rig.AllText();
  EXPECT_EQ(rig.Find("OnProxyError:").rfind("OnProxyError:2:", 0), 0u) << rig.AllText();
  EXPECT_EQ(rig.Count("OnProxyConnected"), 0);
  EXPECT_EQ(rig.Count("OnLoggedIn"), 0);
  // The engine goes on with its reconnect cycle.
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; })) << rig.AllText();
}

// A received transmission needs the playback; the card never acknowledges
// its start, so the engine reports the hardware and still releases PTT.
TEST(ManagerAudioSlots, APlaybackStartTheCardNeverAcknowledgesRaisesTheHardwareError) {
  TJixFakeServer srv;
  Login(srv).Sleep(300).Talk(1, 10).KeepAliveEvery(1000).Sleep(6000);
  srv.Start();
  TRig rig(TRig::TOptions{true});
  rig.ExtraSlots = [&rig](TJIXManager& m) { m.OnAudioHardwareError = [&rig] { rig.Note("OnAudioHardwareError"); }; };
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  rig.Fake().HoldOpens(true);
  ASSERT_TRUE(rig.WaitEvent("OnAudioHardwareError", 1, 15000)) << rig.AllText();
  rig.Fake().HoldOpens(false);
  ASSERT_TRUE(rig.WaitEvent("OnRxStopped", 1, 20000)) << rig.AllText() << srv.Error();
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()); }, 5000)) << "PTT left keyed";
}

// With the latency limiter on, a talk whose audio comes 1.5 s late after its
// first packet has the lag cut away: the slot reports how much.
TEST(ManagerAudioSlots, LateAudioOfATalkIsCutAndReportedByTheAlignSlot) {
  TJixFakeServer srv;
  Login(srv).Sleep(300).Sound(1, 1).Sleep(1500).Sound(1, 8).KeepAlive().KeepAliveEvery(1000).Sleep(5000);
  srv.Start();
  TRig rig(TRig::TOptions{true});
  rig.Setup().Server.RxAlignEnabled = true;
  rig.Setup().Server.RxAlignTime = 600;
  rig.ExtraSlots = [&rig](TJIXManager& m) {
    m.OnRxAlignSkipped = [&rig](int32_t ms) { rig.Note("OnRxAlignSkipped:" + std::to_string(ms)); };
  };
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnRxAlignSkipped", 1, 15000)) << rig.AllText() << srv.Error();
  const int ms = std::stoi(rig.Find("OnRxAlignSkipped:").substr(17));
  // 1.5 s late less the 200 ms the first packet played, in whole blocks;
  // generous bounds for a loaded machine.
  EXPECT_GE(ms, 600);
  EXPECT_LE(ms, 5000);
  EXPECT_EQ(ms % 40, 0);
  EXPECT_EQ(rig.Count("OnRxAlignSkipped"), 1);
  ASSERT_TRUE(rig.WaitEvent("OnRxStopped", 1, 20000)) << rig.AllText();
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()); }, 5000)) << "PTT left keyed";
}

