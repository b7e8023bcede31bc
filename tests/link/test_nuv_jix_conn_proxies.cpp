// labels: real-peer
// timeout: 120
// Whole connections made by the connection maker through real proxies
// (tinyproxy, microsocks, danted on loopback): the stream reaches the target,
// refusals become the connection's exceptions, and no proxy secret shows up
// in any message.
#include <gtest/gtest.h>

#include <cstdlib>

#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_conn_snps.h"
#include "link/nuv_jix_exception.h"
#include "support/jix_test_net.h"

namespace {

using jix_test::TEchoTarget;
using jix_test::TRealProxy;
using jix_test::TTempDir;

// Turns the UTF-16 messages into byte strings that can be searched and printed by the checks
// below.
std::string Utf8(const UnicodeString& s) { return nuv_detail::Utf16ToUtf8ForMessage(s); }

class ProxiedConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no proxy is started without a
    // directory for its files.
    ASSERT_FALSE(Dir.Path().empty());
    in.ConnectTimeout = 10;
    in.ProxyConnectTimeout = 10;
    in.ProxyCharsetName = u"UTF-8";
    in.PreferIPV4 = true;
    in.ProxyAddress = u"127.0.0.1";
  }
  // Returns a connection that is set up but not yet connected, aimed at the echo target through
  // the given proxy. Tests can still change the port or add event handlers before Connect. The
  // maker is local, so the connection has to work after it is gone.
  std::unique_ptr<TJIXConnection> Make(TJIXProxyType type, uint16_t proxyPort, const UnicodeString& user = u"",
                                       const UnicodeString& pass = u"",
                                       TJIXTriState mode = TJIXTriState::NOT_SET) {
    in.ProxyType = type;
    in.ProxyPort = proxyPort;
    in.ProxyUser = user;
    in.ProxyPassword = pass;
    TJIXConnectionMaker maker(in, 0);
    std::unique_ptr<TJIXConnection> c = maker.CreateConnection(false);
    ApplyConnectionParams(*c, maker, mode);
    // Set after the parameters are applied, so that the maker's own read limit does not replace
    // it.
    c->Params.ReadTimeout = 10000;
    c->SetHost(u"127.0.0.1");
    c->SetPort(Target.Port());
    return c;
  }
  // Checks both directions: the target's greeting must arrive first, then a line sent by the test
  // must come back. The 26 bytes are the 24 characters of text plus CR and LF.
  void ExpectTargetStream(TJIXConnection& c) {
    AnsiString line;
    c.ReadLine(line, 200);
    EXPECT_EQ(line, "JIX-TARGET");
    c.WriteBuffer("hello through the tunnel\r\n", 26);
    c.ReadLine(line, 200);
    EXPECT_EQ(line, "hello through the tunnel");
  }
  // Connect must fail with E; returns the message.
  template <typename E>
  std::string ExpectFailure(TJIXConnection& c) {
    // The expected type is caught before the general one, so any other exception is reported with
    // its class name instead of escaping the test.
    try {
      c.Connect();
    } catch (const E& e) {
      EXPECT_FALSE(c.IsConnected());
      // A failed attempt must leave just one entry in the waiter; a higher count would mean that
      // the descriptor of the failed socket is still registered.
      EXPECT_EQ(dynamic_cast<TJIXConnSNPS&>(c).Waiter().Count(), 1);
      return Utf8(e.Message());
    } catch (const Exception& e) {
      ADD_FAILURE() << "other exception " << e.ClassName() << ": " << e.what();
      return std::string();
    }
    ADD_FAILURE() << "connected";
    return std::string();
  }

  TTempDir Dir;
  TEchoTarget Target;
  TJIXInternetParameters in;
};

TEST_F(ProxiedConnection, TinyproxyTunnelAndItsEvents) {
  TRealProxy proxy;
  std::string error;
  ASSERT_TRUE(jix_test::StartTinyproxy(Dir, {}, proxy, error)) << error;
  auto c = Make(TJIXProxyType::HTTP, proxy.Port);
  int proxyResolving = 0, proxyConnected = 0, connected = 0;
  c->SetOnProxyResolving([&](uint8_t kind, const UnicodeString&, int32_t port) {
    ++proxyResolving;
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(port, proxy.Port);
  });
  c->SetOnProxyConnected([&] { ++proxyConnected; });
  c->SetOnConnected([&] { ++connected; });
  c->Connect();
  ExpectTargetStream(*c);
  // Counted before the second Connect, so the numbers describe a single connection attempt.
  EXPECT_EQ(proxyResolving, 1);
  EXPECT_EQ(proxyConnected, 1);
  EXPECT_EQ(connected, 1);
  c->Close();
  // The same object connects again.
  c->Connect();
  ExpectTargetStream(*c);
}

TEST_F(ProxiedConnection, TinyproxyBasicAuth) {
  TRealProxy proxy;
  std::string error;
  jix_test::TTinyproxyOptions o;
  o.User = "jixuser";
  o.Password = "Tunnel-Secret-42";
  ASSERT_TRUE(jix_test::StartTinyproxy(Dir, o, proxy, error)) << error;
  auto good = Make(TJIXProxyType::HTTP, proxy.Port, u"jixuser", u"Tunnel-Secret-42");
  good->Connect();
  ExpectTargetStream(*good);

  auto none = Make(TJIXProxyType::HTTP, proxy.Port);
  // Without a login the proxy demands one, which is status 407. The search with rfind from
  // position 0 tests whether the message starts with that text.
  std::string m = ExpectFailure<EJIXErrorProxyConnectError>(*none);
  EXPECT_EQ(m.rfind("HTTP Proxy error 407: ", 0), 0u) << m;

  auto wrong = Make(TJIXProxyType::HTTP, proxy.Port, u"jixuser", u"Wrong-Secret-7");
  m = ExpectFailure<EJIXErrorProxyConnectError>(*wrong);
  // Only the first digit is checked, so any status of the 4xx class is accepted for a wrong login.
  EXPECT_EQ(m.rfind("HTTP Proxy error 4", 0), 0u) << m;
  // Both the right and the wrong password contain this word, so one search covers either of them
  // leaking into the message.
  EXPECT_EQ(m.find("Secret"), std::string::npos) << m;
  EXPECT_EQ(m.find("jixuser"), std::string::npos) << m;
}

TEST_F(ProxiedConnection, TinyproxyRefusedTarget) {
  TRealProxy proxy;
  std::string error;
  jix_test::TTinyproxyOptions o;
  // The proxy allows tunnels to the target's port alone. The request for port 22 is therefore
  // refused by the proxy itself, and nothing has to listen there.
  o.ConnectPorts = {Target.Port()};
  ASSERT_TRUE(jix_test::StartTinyproxy(Dir, o, proxy, error)) << error;
  auto c = Make(TJIXProxyType::HTTP, proxy.Port);
  c->SetPort(22);
  const std::string m = ExpectFailure<EJIXErrorProxyConnectError>(*c);
  EXPECT_EQ(m.rfind("HTTP Proxy error 403: ", 0), 0u) << m;
}

TEST_F(ProxiedConnection, SystemProxyFromTheEnvironment) {
  TRealProxy proxy;
  std::string error;
  ASSERT_TRUE(jix_test::StartTinyproxy(Dir, {}, proxy, error)) << error;
  const char* savedUpper = getenv("HTTP_PROXY");
  // Copied before the variable is removed, because the pointer from getenv may not stay valid. The
  // upper-case name has to go since it would win over the lower-case one set next.
  const std::string upper = savedUpper ? savedUpper : "";
  unsetenv("HTTP_PROXY");
  setenv("http_proxy", ("HtTp://127.0.0.1:" + std::to_string(proxy.Port)).c_str(), 1);
  // The environment must be in place before this call, because the system proxy is resolved while
  // the parameters are built. Port 1 from the settings must be ignored: the tunnel works only with
  // the port from the variable.
  auto c = Make(TJIXProxyType::SYSTEM, 1);
  EXPECT_EQ(c->Params.ProxyType, TJIXProxyType::HTTP);
  int proxyConnected = 0;
  c->SetOnProxyConnected([&] { ++proxyConnected; });
  c->Connect();
  ExpectTargetStream(*c);
  EXPECT_EQ(proxyConnected, 1);
  unsetenv("http_proxy");
  if (savedUpper) setenv("HTTP_PROXY", upper.c_str(), 1);
}

TEST_F(ProxiedConnection, MicrosocksWithAndWithoutLogin) {
  TRealProxy open;
  std::string error;
  ASSERT_TRUE(jix_test::StartMicrosocks(Dir, "", "", open, error)) << error;
  auto c = Make(TJIXProxyType::SOCKS5, open.Port);
  c->Connect();
  ExpectTargetStream(*c);
  // Starts with a non-empty text, so the empty result shows that the call really replaced it.
  UnicodeString peer = u"x";
  c->GetPeerAddress(peer);
  EXPECT_EQ(peer, u"");  // through a proxy the peer is not known

  // The second server gets its own directory, which keeps its files apart from those of the first
  // one, still running.
  TTempDir dir2;
  TRealProxy locked;
  ASSERT_TRUE(jix_test::StartMicrosocks(dir2, "jixuser", "Socks-Secret-9", locked, error)) << error;
  auto good = Make(TJIXProxyType::SOCKS5, locked.Port, u"jixuser", u"Socks-Secret-9");
  good->Connect();
  ExpectTargetStream(*good);
  auto wrong = Make(TJIXProxyType::SOCKS5, locked.Port, u"jixuser", u"Wrong-Secret-3");
  // A rejected SOCKS login arrives as a general connect error with socket code -2, while the HTTP
  // proxy's refusals have an exception type of their own.
  const std::string m = ExpectFailure<EJIXErrorConnectError>(*wrong);
  EXPECT_EQ(m.rfind("Socket error -2: ", 0), 0u) << m;
  EXPECT_EQ(m.find("Secret"), std::string::npos) << m;

  // ProxyMode NO with SOCKS5 configured goes straight to the target.
  auto direct = Make(TJIXProxyType::SOCKS5, locked.Port, u"", u"", TJIXTriState::NO);
  direct->Connect();
  ExpectTargetStream(*direct);
  direct->GetPeerAddress(peer);
  EXPECT_EQ(peer, u"127.0.0.1");
}

TEST_F(ProxiedConnection, DanteSocks4AndSocks5WithABlockingRule) {
  TEchoTarget blocked;
  TRealProxy proxy;
  std::string error;
  jix_test::TDanteOptions o;
  // A second, working target is behind the blocked port, so a failure to connect comes from the
  // proxy's rule and not from a missing listener.
  o.BlockedPorts = {blocked.Port()};
  ASSERT_TRUE(jix_test::StartDante(Dir, o, proxy, error)) << error;
  for (TJIXProxyType type : {TJIXProxyType::SOCKS4, TJIXProxyType::SOCKS5}) {
    // Adds the protocol to every failure message, since both run through the same checks.
    SCOPED_TRACE(type == TJIXProxyType::SOCKS4 ? "socks4" : "socks5");
    auto c = Make(type, proxy.Port);
    c->Connect();
    ExpectTargetStream(*c);
    c->Close();
    // Reuses the object that has just worked, so the port is the only thing that differs between
    // success and refusal.
    c->SetPort(blocked.Port());
    const std::string m = ExpectFailure<EJIXErrorConnectError>(*c);
    EXPECT_EQ(m.rfind("Socket error -2: ", 0), 0u) << m;
  }
  // The refusals must happen inside the proxy: the blocked target may not have seen a single
  // connection from either protocol.
  EXPECT_EQ(blocked.Connections(), 0);
}

}  // namespace
