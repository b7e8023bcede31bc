// labels: real-peer
// timeout: 120
// The tunnels against real proxies (tinyproxy, microsocks, danted) started
// on loopback with configuration files written here.
#include <gtest/gtest.h>

#include "link/nuv_snps_blcksock.h"
#include "support/jix_test_net.h"

namespace {

using jix_test::TEchoTarget;
using jix_test::TRealProxy;
using jix_test::TTempDir;

// Connects one client socket through proxy programs on loopback and checks the error it is left
// with, the proxy's own answer, and that bytes really reach the target behind the proxy. Each test
// starts its proxy, copies the port into the socket with UseHttp or UseSocks, and then connects.
// Several attempts share the socket, so CloseSocket has to separate them. Status texts gather in
// one string, which the login tests search for password text.
std::string Narrow(const UnicodeString& s) { return std::string(s.begin(), s.end()); }

class RealProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Start functions are handed this directory. A fatal failure in SetUp also keeps the test
    // body from running.
    ASSERT_FALSE(Dir.Path().empty());
    // With exceptions off a failed connect returns normally, and the tests read the outcome from
    // LastError.
    Sock.RaiseExcept = false;
    Sock.ConnectionTimeout = 10000;
    Sock.SocksTimeout = 10000;
    Sock.HTTPTunnelTimeout = 10000;
    Sock.OnStatus = [this](TBlockSocket&, THookSocketReason, const UnicodeString& v) { Reports += Narrow(v) + "\n"; };
    // Takes over the handler assigned just above, so this line must come second. Tunnel reports
    // then land in Reports too.
    Sock.OnHTTPTunnelStatus = Sock.OnStatus;
  }
  // After a successful connect the stream belongs to the target.
  void ExpectTargetStream() {
    // The target speaks first. Reading its greeting intact shows that no byte of the proxy's
    // answer was left in front of the stream.
    EXPECT_EQ(Sock.RecvTerminated(10000, "\n"), "JIX-TARGET");
    // The echo proves the sending direction. RecvTerminated returns the line without its
    // terminator, so the expected text has no line feed.
    Sock.SendString("hello through the tunnel\n");
    EXPECT_EQ(Sock.RecvTerminated(10000, "\n"), "hello through the tunnel");
  }
  // The port is known only once the proxy has started, so call this after the Start function. It
  // sets no login.
  void UseSocks(const TRealProxy& p, TSocksType type) {
    Sock.SocksIP = u"127.0.0.1";
    Sock.SocksPort = IntToStrU(p.Port);
    Sock.SocksType = type;
  }
  void UseHttp(const TRealProxy& p) {
    Sock.HTTPTunnelIP = u"127.0.0.1";
    Sock.HTTPTunnelPort = IntToStrU(p.Port);
  }

  // Outlives the proxy, which is a local of the test body, so the directory is still there while
  // the proxy object is destroyed.
  TTempDir Dir;
  TEchoTarget Target;
  TTCPBlockSocket Sock;
  std::string Reports;
};

TEST_F(RealProxy, TinyproxyOpenTunnel) {
  TRealProxy proxy;
  std::string error;
  ASSERT_TRUE(jix_test::StartTinyproxy(Dir, {}, proxy, error)) << error;
  UseHttp(proxy);
  int32_t code = 0;
  Sock.OnHTTPTunnelConnectAnswer = [&code](TBlockSocket&, int32_t c, const AnsiString&) { code = c; };
  Sock.Connect(u"127.0.0.1", IntToStrU(Target.Port()));
  ASSERT_EQ(Sock.LastError(), 0) << Narrow(Sock.LastErrorDesc());
  // The code comes from the proxy's answer to the tunnel request, so 200 shows that the connect
  // did not go straight to the target.
  EXPECT_EQ(code, 200);
  EXPECT_TRUE(Sock.HTTPTunnel());
  EXPECT_EQ(Sock.GetRemoteSinIP(), u"127.0.0.1");
  ExpectTargetStream();
}

TEST_F(RealProxy, TinyproxyBasicAuth) {
  TRealProxy proxy;
  std::string error;
  jix_test::TTinyproxyOptions o;
  o.User = "jixuser";
  o.Password = "Tunnel-Secret-42";
  ASSERT_TRUE(jix_test::StartTinyproxy(Dir, o, proxy, error)) << error;

  struct TCase {
    const char16_t* User;
    const char16_t* Pass;
    int32_t Code;
    const char* Reason;
  };
  // tinyproxy answers a missing login with 407 and a wrong one with 401.
  const TCase cases[] = {
      {u"jixuser", u"Tunnel-Secret-42", 200, "Connection established"},
      {u"", u"", 407, "Proxy Authentication Required"},
      {u"jixuser", u"Wrong-Secret-17", 401, "Unauthorized"},
  };
  // The working login comes first, so the two refusals also show that a new attempt does not go on
  // using the earlier credentials.
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Pass));
    UseHttp(proxy);
    Sock.HTTPTunnelUser = c.User;
    Sock.HTTPTunnelPass = c.Pass;
    int32_t code = 0;
    AnsiString reason;
    // Replaced on each pass, because it refers to variables that live for one pass only.
    Sock.OnHTTPTunnelConnectAnswer = [&](TBlockSocket&, int32_t a, const AnsiString& t) {
      code = a;
      reason = t;
    };
    Reports.clear();
    Sock.Connect(u"127.0.0.1", IntToStrU(Target.Port()));
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(reason, c.Reason);
    if (c.Code == 200) {
      ASSERT_EQ(Sock.LastError(), 0);
      ExpectTargetStream();
    } else {
      // 111 is "connection refused" on Linux. Both kinds of refused login end in it; only the
      // answer code tells them apart.
      EXPECT_EQ(Sock.LastError(), 111);
    }
    const std::string all = Reports + Narrow(Sock.LastErrorDesc());
    // Both non-empty passwords contain this word, so one search covers the right and the wrong
    // one.
    EXPECT_EQ(all.find("Secret"), std::string::npos);
    Sock.CloseSocket();
  }
}

TEST_F(RealProxy, TinyproxyRefusedTargets) {
  TRealProxy proxy;
  std::string error;
  jix_test::TTinyproxyOptions o;
  // Only the target's port is permitted, so port 22 is refused by rule, whether or not something
  // listens there.
  o.ConnectPorts = {Target.Port()};
  ASSERT_TRUE(jix_test::StartTinyproxy(Dir, o, proxy, error)) << error;
  UseHttp(proxy);
  int32_t code = 0;
  Sock.OnHTTPTunnelConnectAnswer = [&code](TBlockSocket&, int32_t c, const AnsiString&) { code = c; };
  // A port the proxy may not connect to.
  Sock.Connect(u"127.0.0.1", u"22");
  EXPECT_EQ(code, 403);
  EXPECT_EQ(Sock.LastError(), 111);
  Sock.CloseSocket();
  // An allowed port with nobody listening is a different proxy.
  TRealProxy open;
  TTempDir dir2;
  ASSERT_TRUE(jix_test::StartTinyproxy(dir2, {}, open, error)) << error;
  // Only address and port change. The answer handler set earlier stays in use, and code still
  // holds 403 until the second proxy answers.
  UseHttp(open);
  jix_test::TRefusingPort refusing;
  Sock.Connect(u"127.0.0.1", IntToStrU(refusing.Port()));
  EXPECT_EQ(code, 500);
  EXPECT_EQ(Sock.LastError(), 111);
  Sock.CloseSocket();
}

TEST_F(RealProxy, MicrosocksWithoutAuth) {
  TRealProxy proxy;
  std::string error;
  ASSERT_TRUE(jix_test::StartMicrosocks(Dir, "", "", proxy, error)) << error;
  for (const char16_t* host : {u"127.0.0.1", u"localhost"}) {
    SCOPED_TRACE(Narrow(host));
    UseSocks(proxy, ST_Socks5);
    Sock.Connect(host, IntToStrU(Target.Port()));
    ASSERT_EQ(Sock.LastError(), 0) << Narrow(Sock.LastErrorDesc());
    EXPECT_TRUE(Sock.UsingSocks());
    // The socket reports the host as it was given to Connect, so the second pass expects the name
    // and not an address.
    EXPECT_EQ(Sock.GetRemoteSinIP(), UnicodeString(host));
    ExpectTargetStream();
    Sock.CloseSocket();
  }
}

TEST_F(RealProxy, MicrosocksUserAndPassword) {
  TRealProxy proxy;
  std::string error;
  ASSERT_TRUE(jix_test::StartMicrosocks(Dir, "jixuser", "Socks-Secret-9", proxy, error)) << error;
  struct TCase {
    const char16_t* User;
    const char16_t* Pass;
    int32_t Error;
  };
  const TCase cases[] = {
      {u"jixuser", u"Socks-Secret-9", 0},
      {u"jixuser", u"Wrong-Secret-3", -2},
      {u"", u"", -2},  // no method the proxy accepts
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Pass));
    UseSocks(proxy, ST_Socks5);
    Sock.SocksUsername = c.User;
    Sock.SocksPassword = c.Pass;
    Reports.clear();
    Sock.Connect(u"127.0.0.1", IntToStrU(Target.Port()));
    // A wrong password and a missing login give the same -2, so this value alone does not tell
    // them apart.
    EXPECT_EQ(Sock.LastError(), c.Error) << Narrow(Sock.LastErrorDesc());
    if (c.Error == 0) ExpectTargetStream();
    EXPECT_EQ((Reports + Narrow(Sock.LastErrorDesc())).find("Secret"), std::string::npos);
    Sock.CloseSocket();
  }
}

TEST_F(RealProxy, DanteSocks5AndSocks4WithABlockingRule) {
  TEchoTarget blocked;
  TRealProxy proxy;
  std::string error;
  jix_test::TDanteOptions o;
  // A real listener stands behind the blocked port, so a failed connect to it must come from the
  // proxy's rule.
  o.BlockedPorts = {blocked.Port()};
  ASSERT_TRUE(jix_test::StartDante(Dir, o, proxy, error)) << error;
  for (TSocksType type : {ST_Socks5, ST_Socks4}) {
    SCOPED_TRACE(type == ST_Socks5 ? "socks5" : "socks4");
    UseSocks(proxy, type);
    Sock.Connect(u"127.0.0.1", IntToStrU(Target.Port()));
    ASSERT_EQ(Sock.LastError(), 0) << Narrow(Sock.LastErrorDesc());
    ExpectTargetStream();
    Sock.CloseSocket();

    Sock.Connect(u"127.0.0.1", IntToStrU(blocked.Port()));
    EXPECT_EQ(Sock.LastError(), -2);
    // The reply codes belong to the protocol in use: SOCKS5 has 2 for "not allowed by ruleset",
    // SOCKS4 has 91 for "rejected or failed".
    EXPECT_EQ(Sock.SocksLastError(), type == ST_Socks5 ? 2 : 91);
    Sock.CloseSocket();
  }
  // Neither refused attempt reached the listener: the proxy decided before opening a connection.
  EXPECT_EQ(blocked.Connections(), 0);
}

}  // namespace
