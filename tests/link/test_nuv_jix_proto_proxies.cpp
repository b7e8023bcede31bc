// labels: real-peer
// timeout: 120
// A whole login of the protocol thread to the fake network server through
// real proxies on loopback: tinyproxy (HTTP CONNECT) and microsocks (SOCKS5).
#include <gtest/gtest.h>

#include "proto_rig.h"

namespace {

using namespace proto_rig;
using jix_test::TJixFakeServer;
using jix_test::TRealProxy;
using jix_test::TTempDir;

// Namespace-scope initialisation registers the environment before main can run the tests;
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const g_Scan = ::testing::AddGlobalTestEnvironment(new TSecretScan);

// Runs one full login through the proxy at proxyPort. A failed ASSERT returns only from this
// helper, not from the calling test, so the call comes last in each test.
void LoginThrough(TJIXProxyType type, uint16_t proxyPort, const std::string& expectEvent) {
  TJixFakeServer srv;
  TRig::LoginScript(srv);
  // Added to the script before Start: the keep-alive travels from server to client and its "P"
  // back, so the tunnel is exercised both ways after the login.
  srv.KeepAlive().ExpectLine("P");
  srv.Start();
  TRig rig;
  rig.Maker.SetProxyType(type);
  rig.Maker.SetProxyAddress(u"127.0.0.1");
  rig.Maker.SetProxyPort(proxyPort);
  ASSERT_TRUE(rig.LogIn(srv)) << rig.Trace() << srv.Error();
  ASSERT_TRUE(srv.WaitDone(10000)) << srv.Error();
  EXPECT_TRUE(rig.Has(expectEvent)) << rig.Trace();
  EXPECT_TRUE(rig.Has("OnKeepAlive"));
  const auto lines = srv.Lines();
  // Stops here on a short list, because the indexing below would read past its end.
  ASSERT_GE(lines.size(), 4u);
  // rfind with position 0 can match only at the start, so this is a prefix test: 0 on a match,
  // npos otherwise.
  EXPECT_EQ(lines[0].rfind("CT:<VX>2014004</VX>", 0), 0u);
  EXPECT_EQ(lines[1], "RX0");
  // Behind a proxy the peer's own address is not known.
  UnicodeString peer;
  rig.Proto->GetPeerAddress(peer);
  EXPECT_EQ(peer, u"");
  rig.Proto->Disconnect();
  ASSERT_TRUE(rig.WaitEvent("OnDisconnected"));
}

TEST(ProtoThroughProxies, Tinyproxy) {
  TTempDir dir;
  TRealProxy proxy;
  std::string error;
  ASSERT_TRUE(jix_test::StartTinyproxy(dir, {}, proxy, error)) << error;
  LoginThrough(TJIXProxyType::HTTP, proxy.Port, "OnProxyConnected");
}

TEST(ProtoThroughProxies, Microsocks) {
  TTempDir dir;
  TRealProxy proxy;
  std::string error;
  ASSERT_TRUE(jix_test::StartMicrosocks(dir, "", "", proxy, error)) << error;
  LoginThrough(TJIXProxyType::SOCKS5, proxy.Port, "OnResolving:127.0.0.1:");
}

// A proxy that refuses the tunnel: the proxy's own error, and no login.
TEST(ProtoThroughProxies, RefusingHttpProxy) {
  jix_test::TScriptedPeer proxy;
  proxy.ExpectUntil("\r\n\r\n").Send("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n").Silence(2000);
  proxy.Start();
  TRig rig;
  rig.Maker.SetProxyType(TJIXProxyType::HTTP);
  rig.Maker.SetProxyAddress(u"127.0.0.1");
  rig.Maker.SetProxyPort(proxy.Port());
  rig.Proto->Start();
  // The name is expected to reach the proxy unresolved, as the CONNECT line checked below shows.
  rig.Proto->ServerHost = u"jix.example.org";
  rig.Proto->ServerPort = 5200;
  rig.Proto->Connect();
  ASSERT_TRUE(rig.WaitEvent("OnProxyError")) << rig.Trace();
  EXPECT_EQ(rig.Find("OnProxyError"), "OnProxyError:2:HTTP Proxy error 407: Proxy Authentication Required");
  EXPECT_TRUE(rig.WaitState(PROTO_STATE_DISCONNECTED));
  EXPECT_FALSE(rig.Has("OnConnectionString"));
  // Comparing everything received also proves that no login bytes followed the request into the
  // refused tunnel.
  EXPECT_EQ(proxy.Received(), "CONNECT jix.example.org:5200 HTTP/1.0\r\n\r\n");
}

// The counterpart of the empty address expected in LoginThrough: without a proxy the socket's peer
// is the server itself, on loopback.
TEST(ProtoThroughProxies, DirectConnectionKnowsThePeer) {
  TJixFakeServer srv;
  TRig::LoginScript(srv);
  srv.Start();
  TRig rig;
  ASSERT_TRUE(rig.LogIn(srv));
  UnicodeString peer;
  rig.Proto->GetPeerAddress(peer);
  EXPECT_EQ(peer, u"127.0.0.1");
}

}  // namespace
