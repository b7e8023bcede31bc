// labels: slow
// timeout: 120
// Time-outs measured on the real clock, with short values: a connect to a
// listener whose backlog is full, a SOCKS proxy that never answers, and
// proxies that answer just fast enough for every single read but trickle
// their whole answer far past the connect time-out.
#include <gtest/gtest.h>

#include <chrono>

#include "link/nuv_snps_blcksock.h"
#include "support/jix_test_net.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

long ElapsedMs(SteadyClock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

TEST(RealTimeouts, ConnectToFullBacklogTimesOut) {
  jix_test::TFullBacklogListener full;
  ASSERT_TRUE(full.Ok());
  TTCPBlockSocket sock;
  sock.RaiseExcept = false;
  sock.ConnectionTimeout = 700;
  const auto start = SteadyClock::now();
  sock.Connect(u"127.0.0.1", IntToStrU(full.Port()));
  EXPECT_EQ(sock.LastError(), 110);
  EXPECT_EQ(sock.LastErrorDesc(), u"Connection timed out");
  // Bounds are generous: it must end by its time-out, not at once nor never.
  EXPECT_GE(ElapsedMs(start), 500);
  EXPECT_LT(ElapsedMs(start), 30000);
  sock.CloseSocket();
}

TEST(RealTimeouts, SilentSocksProxy) {
  jix_test::TScriptedPeer peer;
  peer.Expect(3).Silence(20000);
  peer.Start();
  TTCPBlockSocket sock;
  sock.RaiseExcept = false;
  sock.ConnectionTimeout = 5000;
  sock.SocksIP = u"127.0.0.1";
  sock.SocksPort = IntToStrU(peer.Port());
  sock.SocksTimeout = 400;
  const auto start = SteadyClock::now();
  sock.Connect(u"10.0.0.1", u"5200");
  EXPECT_EQ(sock.LastError(), 110);
  EXPECT_GE(ElapsedMs(start), 300);
  EXPECT_LT(ElapsedMs(start), 30000);
  sock.CloseSocket();
}

// Every header line arrives well within the per-line time-out, but the
// answer as a whole would take seconds: the negotiation ends at the tunnel's
// time-out (the connect time-out) instead.
TEST(RealTimeouts, TricklingHttpProxyEndsAtTheConnectTimeout) {
  std::string headers;
  for (int i = 0; i < 25; ++i) headers += "X-" + std::to_string(i) + ": y\r\n";
  jix_test::TScriptedPeer peer;
  peer.ExpectUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n").Trickle(headers + "\r\n", 30).Silence(20000);
  peer.Start();
  TTCPBlockSocket sock;
  sock.RaiseExcept = false;
  sock.ConnectionTimeout = 5000;
  sock.HTTPTunnelIP = u"127.0.0.1";
  sock.HTTPTunnelPort = IntToStrU(peer.Port());
  sock.HTTPTunnelTimeout = 1000;
  const auto start = SteadyClock::now();
  sock.Connect(u"10.0.0.1", u"5200");
  EXPECT_EQ(sock.LastError(), 110);
  // The trickled answer takes about 6 s; it must end near 1 s.
  EXPECT_GE(ElapsedMs(start), 800);
  EXPECT_LT(ElapsedMs(start), 4000);
  sock.CloseSocket();
}

// Each SOCKS reply part arrives within the reply time-out; the greeting and
// the reply together are cut at the connect time-out.
TEST(RealTimeouts, TricklingSocksProxyEndsAtTheConnectTimeout) {
  const std::string method("\x05\x00", 2);
  const std::string reply("\x05\x00\x00\x01\x0a\x00\x00\x02\x04\x38", 10);
  jix_test::TScriptedPeer peer;
  peer.Expect(3).Trickle(method, 300).Expect(10).Trickle(reply, 300).Silence(20000);
  peer.Start();
  TTCPBlockSocket sock;
  sock.RaiseExcept = false;
  sock.ConnectionTimeout = 1000;
  sock.SocksIP = u"127.0.0.1";
  sock.SocksPort = IntToStrU(peer.Port());
  sock.SocksTimeout = 2000;
  const auto start = SteadyClock::now();
  sock.Connect(u"10.0.0.1", u"5200");
  EXPECT_EQ(sock.LastError(), 110);
  EXPECT_FALSE(sock.UsingSocks());
  // Trickled in full the negotiation takes about 3 s.
  EXPECT_GE(ElapsedMs(start), 800);
  EXPECT_LT(ElapsedMs(start), 2800);
  sock.CloseSocket();
}

}  // namespace
