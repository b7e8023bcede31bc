// labels: slow
// timeout: 120
// Time-outs measured on the real clock, with short values: a connect to a
// listener whose backlog is full, and a SOCKS proxy that never answers.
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

}  // namespace
