// The TCP connection on loopback: direct connects, failures, peer closes,
// time-outs, wake-ups and aborts from other threads, and proxy negotiations
// against a scripted fake proxy.
// timeout: 120
// labels(ConnSnpsTest.ConnectTimeoutOnAFullBacklog): slow
// labels(FakeProxyTest.SilentSocksProxyTimesOutWithItsParameter): slow
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "foundation/nuv_waiter2_base.h"
#include "support/jix_test_net.h"
#include "link/nuv_jix_conn_snps.h"
#include "link/nuv_jix_exception.h"
#include "link/nuv_sock.h"

namespace {

using namespace std::chrono_literals;
using jix_test::TLoopbackListener;
using jix_test::TScriptedPeer;

std::string Utf8(const UnicodeString& s) { return nuv_detail::Utf16ToUtf8ForMessage(s); }

TJIXConnectionParams ShortParams() {
  TJIXConnectionParams p;
  p.ConnectTimeout = 2000;
  p.ProxyConnectTimeout = 2000;
  p.ReadTimeout = 2000;
  p.WriteTimeout = 2000;
  p.CharsetName = u"UTF-8";
  p.PreferIPv4 = true;
  return p;
}

// The connection with its waits counted: how many waits for readability and
// writability ran and how many of them a wake-up ended, so that a test can
// tell that the interleaving it provokes really happened.
class TCountedConn : public TJIXConnSNPS {
 public:
  using TJIXConnSNPS::TJIXConnSNPS;
  int32_t DoWaitReadable(uint32_t timeoutMs) override {
    ++ReadWaits;
    return Counted(TJIXConnSNPS::DoWaitReadable(timeoutMs), ReadWakes);
  }
  int32_t DoWaitWritable(uint32_t timeoutMs) override {
    ++WriteWaits;
    return Counted(TJIXConnSNPS::DoWaitWritable(timeoutMs), WriteWakes);
  }
  std::atomic<int> ReadWaits{0}, ReadWakes{0}, WriteWaits{0}, WriteWakes{0};

 private:
  static int32_t Counted(int32_t result, std::atomic<int>& wakes) {
    if (result == WAITER2_INTERRUPT) ++wakes;
    return result;
  }
};

class ConnSnpsTest : public ::testing::Test {
 protected:
  void SetUp() override { c.SetParams(ShortParams()); }
  void Target(uint16_t port) {
    c.SetHost(u"127.0.0.1");
    c.SetPort(port);
  }
  // The socket is closed and the waiter holds nothing but its pipe.
  void ExpectReleased() {
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.Waiter().Count(), 1);
  }
  TCountedConn c{false};
  AnsiString line;
};

TEST_F(ConnSnpsTest, DirectConnectLinesBothWaysAndEvents) {
  TLoopbackListener l;
  ASSERT_TRUE(l.Ok());
  int resolving = 0, connected = 0;
  UnicodeString resolvedHost;
  int32_t resolvedPort = 0;
  c.SetOnResolving([&](const UnicodeString& h, int32_t p) {
    ++resolving;
    resolvedHost = h;
    resolvedPort = p;
  });
  c.SetOnConnected([&] { ++connected; });
  Target(l.Port());
  c.Connect();
  EXPECT_TRUE(c.IsConnected());
  EXPECT_EQ(c.Waiter().Count(), 2);
  EXPECT_EQ(resolving, 1);
  EXPECT_EQ(resolvedHost, u"127.0.0.1");
  EXPECT_EQ(resolvedPort, l.Port());
  EXPECT_EQ(connected, 1);
  UnicodeString peer;
  c.GetPeerAddress(peer);
  EXPECT_EQ(peer, u"127.0.0.1");

  const int fd = l.Accept(2000);
  ASSERT_GE(fd, 0);
  c.WriteBuffer("hello\r\n", 7);
  std::string got;
  ASSERT_TRUE(jix_test::ReadUntil(fd, "\n", got, 2000));
  EXPECT_EQ(got, "hello\r\n");
  ASSERT_TRUE(jix_test::WriteAll(fd, "AB\r\nCD\n"));
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "AB");
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "CD");
  EXPECT_EQ(c.BytesAvailable(), 0);  // idle: no wait, no error
  c.Close();
  ExpectReleased();
  ::close(fd);
}

TEST_F(ConnSnpsTest, RefusedConnectRaisesAndUnregisters) {
  jix_test::TRefusingPort refusing;
  ASSERT_TRUE(refusing.Ok());
  Target(refusing.Port());
  try {
    c.Connect();
    FAIL() << "connected";
  } catch (const EJIXErrorConnectError& e) {
    EXPECT_EQ(Utf8(e.Message()), "Socket error 111: Connection refused");
  }
  ExpectReleased();
  // The same object connects again afterwards.
  TLoopbackListener l;
  Target(l.Port());
  c.Connect();
  EXPECT_TRUE(c.IsConnected());
}

TEST_F(ConnSnpsTest, HostNotFoundUsesTheSocketsText) {
  TNuvHostResolver none;
  none.ByName4 = [](const AnsiString&) { return std::unique_ptr<TNUVHostEntry>(); };
  none.ByName6 = [](const AnsiString&) { return std::vector<TNuvIPv6Address>(); };
  c.Socket().Resolver = none;
  c.SetHost(u"no-such-host.test");
  c.SetPort(5200);
  try {
    c.Connect();
    ADD_FAILURE() << "connected";
  } catch (const EJIXErrorConnectError& e) {
    EXPECT_EQ(Utf8(e.Message()), "Host not found");
  }
  ExpectReleased();
}

TEST(ConnSnpsThreads, ThreeThreadsConnectThroughTheNameLookupAtOnce) {
  // Two names behind the resolver seam: one answered by the system's own
  // lookup of "localhost" (from /etc/hosts), one that does not resolve.
  std::atomic<int> lookups{0};
  TNuvHostResolver r;
  r.ByName4 = [&lookups](const AnsiString& name) {
    ++lookups;
    if (name == "jix-three.test") return SystemHostResolver().ByName4("localhost");
    return std::unique_ptr<TNUVHostEntry>();
  };
  r.ByName6 = [](const AnsiString&) { return std::vector<TNuvIPv6Address>(); };
  jix_test::TEchoTarget target;
  constexpr int kRounds = 15;
  std::latch start(3);
  std::atomic<int> connected{0}, notFound{0};
  std::vector<std::string> problems(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      TJIXConnSNPS conn(false);
      conn.Socket().Resolver = r;
      TJIXConnectionParams p = ShortParams();
      p.ReadTimeout = 30000;  // the banner comes; no time-out is tested here
      conn.SetParams(p);
      conn.SetPort(target.Port());
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        const bool missing = t == 2 && i % 2 == 1;
        conn.SetHost(missing ? u"nowhere.test" : u"jix-three.test");
        try {
          conn.Connect();
          AnsiString banner;
          conn.ReadLine(banner, 100);
          if (banner != "JIX-TARGET") problems[t] += "banner '" + banner + "'; ";
          if (!missing) ++connected;
        } catch (const EJIXErrorConnectError& e) {
          if (missing && Utf8(e.Message()) == "Host not found") {
            ++notFound;
          } else {
            problems[t] += Utf8(e.Message()) + "; ";
          }
        } catch (const Exception& e) {
          problems[t] += Utf8(e.Message()) + "; ";
        }
        conn.Close();
        if (conn.Waiter().Count() != 1) problems[t] += "still registered; ";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 3; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
  EXPECT_EQ(connected.load(), 3 * kRounds - kRounds / 2);
  EXPECT_EQ(notFound.load(), kRounds / 2);
  EXPECT_GE(lookups.load(), 3 * kRounds);
}

TEST_F(ConnSnpsTest, ConnectTimeoutOnAFullBacklog) {
  jix_test::TFullBacklogListener full;
  ASSERT_TRUE(full.Ok());
  TJIXConnectionParams p = ShortParams();
  p.ConnectTimeout = 200;
  c.SetParams(p);
  Target(full.Port());
  try {
    c.Connect();
    FAIL() << "connected";
  } catch (const EJIXErrorConnectError& e) {
    EXPECT_EQ(Utf8(e.Message()), "Socket error 110: Connection timed out");
  }
  ExpectReleased();
}

TEST_F(ConnSnpsTest, WakeUpEndsAConnectAndDoesNotLeakIntoTheNext) {
  jix_test::TFullBacklogListener full;
  ASSERT_TRUE(full.Ok());
  TJIXConnectionParams p = ShortParams();
  p.ConnectTimeout = 30000;
  c.SetParams(p);
  Target(full.Port());
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    // Once the connect is under way, one wake-up (the stop it raises stays
    // until the connect has given up).
    while (!stop.load() && !c.Connecting()) std::this_thread::sleep_for(1ms);
    c.WakeUp();
  });
  const auto t0 = std::chrono::steady_clock::now();
  try {
    c.Connect();
    ADD_FAILURE() << "connected";
  } catch (const EJIXErrorConnectError& e) {
    EXPECT_EQ(Utf8(e.Message()), "Socket error 110: Connection timed out");
  }
  stop = true;
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  ExpectReleased();

  TLoopbackListener l;
  Target(l.Port());
  c.SetParams(ShortParams());
  c.Connect();
  const int fd = l.Accept(2000);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(jix_test::WriteAll(fd, "ok\n"));
  c.ReadLine(line, 10);
  EXPECT_EQ(line, "ok");
  c.WriteBuffer("x", 1);
  ::close(fd);
}

TEST_F(ConnSnpsTest, PeerCloseWithoutRaise) {
  TLoopbackListener l;
  Target(l.Port());
  c.Connect();
  const int fd = l.Accept(2000);
  ASSERT_TRUE(jix_test::WriteAll(fd, "1234567"));
  ::close(fd);
  c.Params.ReadTimeout = 30000;
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "1234567");
  const auto t0 = std::chrono::steady_clock::now();
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "");
  // A closed stream ends a byte read at once instead of spinning to the
  // time-out.
  char b[4];
  EXPECT_THROW(c.ReadBuffer(b, 4), EJIXErrorPeerDisconnected);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  ExpectReleased();
}

TEST_F(ConnSnpsTest, PeerCloseWithRaise) {
  TJIXConnSNPS r(true);
  r.SetParams(ShortParams());
  TLoopbackListener l;
  r.SetHost(u"127.0.0.1");
  r.SetPort(l.Port());
  r.Connect();
  const int fd = l.Accept(2000);
  ASSERT_TRUE(jix_test::WriteAll(fd, "1234567"));
  ::close(fd);
  try {
    r.ReadLine(line, 100);
    FAIL() << "no exception";
  } catch (const EJIXErrorPeerDisconnected& e) {
    EXPECT_EQ(Utf8(e.Message()), "Socket error 104: Connection reset by peer");
  }
  EXPECT_FALSE(r.IsConnected());
  EXPECT_EQ(r.Waiter().Count(), 1);
}

TEST_F(ConnSnpsTest, ReadTimeoutWithAShortParameter) {
  TLoopbackListener l;
  Target(l.Port());
  c.Connect();
  const int fd = l.Accept(2000);
  // On a virtual clock, moved past the time-out once the read waits (a
  // wake-up alone does not end a read; the time-out that is due then does).
  std::atomic<TTickMs> now{1000};
  c.SetTickSource([&now] { return now.load(); });
  c.Params.ReadTimeout = 100;
  int events = 0;
  c.SetOnReadTimeout([&] { ++events; });
  std::thread clock([&] {
    while (c.ReadWaits.load() == 0) std::this_thread::sleep_for(1ms);
    now.fetch_add(101);
    c.WakeUp();
  });
  EXPECT_THROW(c.ReadLine(line, 100), EJIXErrorReadTimedout);
  clock.join();
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(c.IsConnected());
  // A trickling peer without a line feed times out as well: a byte at a
  // time, each one read before the next (the read waits again), then the
  // time-out is due while the peer still trickles.
  const int waits = c.ReadWaits.load();
  std::thread trickle([&] {
    for (int i = 0; i < 3; ++i) {
      const int w = c.ReadWaits.load();
      if (!jix_test::WriteAll(fd, "x")) break;
      while (c.ReadWaits.load() <= w) std::this_thread::sleep_for(1ms);
    }
    now.fetch_add(1001);
    jix_test::WriteAll(fd, "x");
  });
  EXPECT_THROW(c.ReadLine(line, 1000), EJIXErrorReadTimedout);
  trickle.join();
  // Bytes came during the read, packet by packet: the trickle itself ran into
  // the time-out.
  EXPECT_FALSE(line.empty());
  EXPECT_GE(c.ReadWaits.load() - waits, 2);
  ::close(fd);
}

TEST_F(ConnSnpsTest, WakeUpDuringAReadIsNotAnEnd) {
  TLoopbackListener l;
  Target(l.Port());
  c.Connect();
  const int fd = l.Accept(2000);
  // The line does come: a long time-out keeps a loaded machine from turning
  // the wake-ups' 100 ms into a time-out.
  c.Params.ReadTimeout = 30000;
  std::thread other([&] {
    // Each wake-up while the read waits, then the line.
    for (int i = 0; i < 5; ++i) {
      while (c.ReadWaits.load() <= i) std::this_thread::sleep_for(1ms);
      c.WakeUp();
    }
    jix_test::WriteAll(fd, "after wake-ups\n");
  });
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "after wake-ups");
  other.join();
  // Wake-ups did end waits of the read, which went on.
  EXPECT_GE(c.ReadWakes.load(), 1);
  ::close(fd);
}

TEST_F(ConnSnpsTest, AbortFromAnotherThreadEndsAReadAndOwnerReleases) {
  TLoopbackListener l;
  Target(l.Port());
  c.Connect();
  const int fd = l.Accept(2000);
  c.Params.ReadTimeout = 30000;
  std::thread other([&] {
    // Once the read waits.
    while (c.ReadWaits.load() == 0) std::this_thread::sleep_for(1ms);
    c.Abort();
    c.WakeUp();
  });
  const auto t0 = std::chrono::steady_clock::now();
  c.ReadLine(line, 100);  // no exception
  other.join();
  EXPECT_GE(c.ReadWaits.load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_TRUE(c.Aborted());
  ExpectReleased();
  // Connect clears the abort.
  TLoopbackListener l2;
  Target(l2.Port());
  c.Connect();
  EXPECT_FALSE(c.Aborted());
  EXPECT_TRUE(c.IsConnected());
  ::close(fd);
}

// A peer that does not read fills the socket buffers, so the send waits.
class BlockedSendTest : public ConnSnpsTest {
 protected:
  void SetUp() override {
    ConnSnpsTest::SetUp();
    Target(l.Port());
    c.Connect();
    fd = l.Accept(2000);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) ::close(fd);
  }
  TLoopbackListener l;
  int fd = -1;
  // More than the loopback socket buffers can take in.
  const std::string big = std::string(32 * 1024 * 1024, 'z');
};

TEST_F(BlockedSendTest, WakeUpDoesNotFailASend) {
  c.Params.WriteTimeout = 30000;
  std::atomic<size_t> drained{0};
  std::thread other([&] {
    // Wake-ups while the send waits for room, then the peer reads.
    for (int i = 0; i < 10; ++i) {
      while (c.WriteWaits.load() <= i) std::this_thread::sleep_for(1ms);
      c.WakeUp();
    }
    std::string got;
    while (drained < big.size()) {
      if (!jix_test::ReadExact(fd, std::min<size_t>(1 << 20, big.size() - drained), got, 5000)) break;
      drained += got.size();
      got.clear();
    }
  });
  try {
    c.WriteBuffer(big.data(), static_cast<int32_t>(big.size()));
  } catch (const Exception& e) {
    ADD_FAILURE() << e.ClassName() << ": " << e.what();
  }
  other.join();
  EXPECT_EQ(drained.load(), big.size());
  // Wake-ups did end waits of the send, which went on.
  EXPECT_GE(c.WriteWakes.load(), 1);
}

TEST_F(BlockedSendTest, WriteTimeoutWithAShortParameter) {
  // On a virtual clock, moved past the time-out once the send waits for
  // room (a wake-up alone does not end it; the time-out that is due then
  // does).
  std::atomic<TTickMs> now{1000};
  c.SetTickSource([&now] { return now.load(); });
  c.Params.WriteTimeout = 150;
  std::thread clock([&] {
    while (c.WriteWaits.load() == 0) std::this_thread::sleep_for(1ms);
    now.fetch_add(151);
    c.WakeUp();
  });
  EXPECT_THROW(c.WriteBuffer(big.data(), static_cast<int32_t>(big.size())), EJIXErrorWriteTimedout);
  clock.join();
  EXPECT_TRUE(c.WriteTimedOut());
  EXPECT_TRUE(c.IsConnected());
}

TEST_F(BlockedSendTest, AbortEndsASend) {
  c.Params.WriteTimeout = 30000;
  std::thread other([&] {
    // Once the send waits for room.
    while (c.WriteWaits.load() == 0) std::this_thread::sleep_for(1ms);
    c.Abort();
  });
  const auto t0 = std::chrono::steady_clock::now();
  try {
    c.WriteBuffer(big.data(), static_cast<int32_t>(big.size()));  // no exception
  } catch (const Exception& e) {
    ADD_FAILURE() << e.ClassName() << ": " << e.what();
  }
  other.join();
  // The send was waiting, and the abort, not its time-out, ended it.
  EXPECT_GE(c.WriteWaits.load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_TRUE(c.Aborted());
  ExpectReleased();
}

TEST_F(ConnSnpsTest, IdleWaitOnlyWithoutASocket) {
  EXPECT_EQ(c.Wait(0), WAITER2_TIMEOUT);
  c.WakeUp();
  EXPECT_EQ(c.Wait(1000), WAITER2_INTERRUPT);
  TLoopbackListener l;
  Target(l.Port());
  c.Connect();
  EXPECT_THROW(c.Wait(0), EWaiterTooManyResources);
  c.Close();
  EXPECT_EQ(c.Wait(0), WAITER2_TIMEOUT);
}

TEST_F(ConnSnpsTest, CrossThreadWakeAndAbortWhileTheOwnerCycles) {
  TLoopbackListener l;
  std::atomic<bool> stop{false};
  std::thread server([&] {
    while (!stop.load()) {
      const int fd = l.Accept(50);
      if (fd < 0) continue;
      jix_test::WriteAll(fd, "hi\n");
      ::close(fd);
    }
  });
  std::thread noise([&] {
    int n = 0;
    while (!stop.load()) {
      if (++n % 7 == 0) c.Abort();
      c.WakeUp();
      std::this_thread::sleep_for(1ms);
    }
  });
  // At least 100 rounds, and on until the noise has disturbed one.
  int disturbed = 0;
  for (int i = 0; i < 100 || (disturbed == 0 && i < 100000); ++i) {
    Target(l.Port());
    try {
      c.Connect();
      c.ReadLine(line, 10);
      c.WriteBuffer("x\n", 2);
      if (c.Aborted()) ++disturbed;
    } catch (const EJIXErrorConnection&) {
      // Interrupted connects and reads are expected here.
      ++disturbed;
    }
    c.Close();
    EXPECT_EQ(c.Waiter().Count(), 1);
  }
  EXPECT_GT(disturbed, 0);
  stop = true;
  noise.join();
  server.join();
}

// ---- proxies through the scripted fake ----

class FakeProxyTest : public ConnSnpsTest {
 protected:
  static TJIXConnectionParams ProxyParams(TJIXProxyType type, uint16_t port, const UnicodeString& user = u"",
                                          const UnicodeString& pass = u"") {
    TJIXConnectionParams p = ShortParams();
    p.ProxyType = type;
    p.ProxyHost = u"127.0.0.1";
    p.ProxyPort = port;
    p.ProxyUser = user;
    p.ProxyPassword = pass;
    return p;
  }
  void UseProxy(TJIXProxyType type, uint16_t port, const UnicodeString& user = u"",
                const UnicodeString& pass = u"") {
    c.SetParams(ProxyParams(type, port, user, pass));
  }
};

TEST_F(FakeProxyTest, HttpTunnelUpAndTheStreamBelongsToTheTarget) {
  TScriptedPeer proxy;
  proxy.ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 Connection established\r\nProxy-agent: fake\r\n\r\nTARGET\n")
      .ExpectUntil("\n")
      .Start();
  UseProxy(TJIXProxyType::HTTP, proxy.Port());
  int proxyResolving = 0, proxyConnected = 0, resolving = 0;
  c.SetOnProxyResolving([&](uint8_t kind, const UnicodeString& h, int32_t p) {
    ++proxyResolving;
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(h, u"127.0.0.1");
    EXPECT_EQ(p, proxy.Port());
  });
  c.SetOnProxyConnected([&] { ++proxyConnected; });
  c.SetOnResolving([&](const UnicodeString& h, int32_t p) {
    ++resolving;
    EXPECT_EQ(h, u"jix.example");
    EXPECT_EQ(p, 5200);
  });
  c.SetHost(u"jix.example");
  c.SetPort(5200);
  c.Connect();
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "TARGET");
  c.WriteBuffer("ping\n", 5);
  ASSERT_TRUE(proxy.WaitDone(5000));
  EXPECT_EQ(proxy.Error(), "");
  EXPECT_EQ(proxy.Received(), "CONNECT jix.example:5200 HTTP/1.0\r\n\r\nping\n");
  EXPECT_EQ(proxyResolving, 1);
  EXPECT_EQ(proxyConnected, 1);
  EXPECT_EQ(resolving, 1);
  UnicodeString peer = u"x";
  c.GetPeerAddress(peer);
  EXPECT_EQ(peer, u"");
}

TEST_F(FakeProxyTest, HttpRefusalsByStatus) {
  const struct {
    const char* status;
    bool proxyClass;
    const char* message;
  } cases[] = {
      {"HTTP/1.0 407 Proxy Authentication Required", true,
       "HTTP Proxy error 407: Proxy Authentication Required"},
      {"HTTP/1.0 403 Forbidden", true, "HTTP Proxy error 403: Forbidden"},
      {"HTTP/1.0 504 Gateway Time-out", false, "HTTP Proxy error 504: Gateway Time-out"},
      {"HTTP/1.0 503 Service Unavailable", false, "HTTP Proxy error 503: Service Unavailable"},
      {"HTTP/1.0 42", true, "HTTP Proxy error -1: "},
      {"garbage", true, "HTTP Proxy error -1: "},
  };
  for (const auto& k : cases) {
    TScriptedPeer proxy;
    proxy.ExpectUntil("\r\n\r\n").Send(std::string(k.status) + "\r\n\r\n").Silence(2000).Start();
    UseProxy(TJIXProxyType::HTTP, proxy.Port(), u"alice", u"pa55word");
    c.SetHost(u"10.1.2.3");
    c.SetPort(5200);
    try {
      c.Connect();
      ADD_FAILURE() << "connected: " << k.status;
    } catch (const EJIXErrorProxyConnectError& e) {
      EXPECT_TRUE(k.proxyClass) << k.status;
      EXPECT_EQ(e.ProxyKind, 2);
      EXPECT_EQ(Utf8(e.Message()), k.message);
    } catch (const EJIXErrorConnectError& e) {
      EXPECT_FALSE(k.proxyClass) << k.status;
      EXPECT_EQ(Utf8(e.Message()), k.message);
    }
    // Every failure path releases the socket.
    ExpectReleased();
    ASSERT_TRUE(proxy.WaitDone(5000));
    const std::string req = proxy.Received();
    EXPECT_NE(req.find("Proxy-Authorization: Basic YWxpY2U6cGE1NXdvcmQ=\r\n"), std::string::npos) << req;
  }
}

TEST_F(FakeProxyTest, HttpProxyUnreachable) {
  jix_test::TRefusingPort refusing;
  UseProxy(TJIXProxyType::HTTP, refusing.Port(), u"alice", u"pa55word");
  c.SetHost(u"jix.example");
  c.SetPort(5200);
  try {
    c.Connect();
    FAIL() << "connected";
  } catch (const EJIXErrorProxyConnectError& e) {
    const std::string m = Utf8(e.Message());
    EXPECT_NE(m.find("111"), std::string::npos) << m;
    EXPECT_EQ(m.find("pa55word"), std::string::npos);
    EXPECT_EQ(m.find("alice"), std::string::npos);
  }
  ExpectReleased();
}

TEST_F(FakeProxyTest, Socks5ConnectByteExact) {
  TScriptedPeer proxy;
  proxy.Expect(3)
      .Send(std::string("\x05\x00", 2))
      .Expect(10)
      // The target's first bytes arrive together with the reply.
      .Send(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x14\x50", 10) + "TARGET\n")
      .Silence(2000)
      .Start();
  UseProxy(TJIXProxyType::SOCKS5, proxy.Port());
  c.SetHost(u"10.1.2.3");
  c.SetPort(5200);
  c.Connect();
  c.ReadLine(line, 100);
  EXPECT_EQ(line, "TARGET");
  c.Close();
  ASSERT_TRUE(proxy.WaitDone(5000));
  EXPECT_EQ(proxy.Received().substr(0, 13),
            std::string("\x05\x01\x00\x05\x01\x00\x01\x0a\x01\x02\x03\x14\x50", 13));
}

TEST_F(FakeProxyTest, Socks5RefusalIsAConnectError) {
  TScriptedPeer proxy;
  proxy.Expect(4).Send(std::string("\x05\xff", 2)).Silence(2000).Start();
  UseProxy(TJIXProxyType::SOCKS5, proxy.Port(), u"bob", u"hunter22");
  c.SetHost(u"jix.example");
  c.SetPort(5200);
  try {
    c.Connect();
    FAIL() << "connected";
  } catch (const EJIXErrorConnectError& e) {
    const std::string m = Utf8(e.Message());
    EXPECT_EQ(m.rfind("Socket error -2: ", 0), 0u) << m;
    EXPECT_EQ(m.find("hunter22"), std::string::npos);
  }
  ExpectReleased();
}

TEST_F(FakeProxyTest, WakeUpDuringNegotiationEndsIt) {
  TScriptedPeer proxy;
  proxy.Expect(3).Silence(20000).Start();
  TJIXConnectionParams p = ProxyParams(TJIXProxyType::SOCKS5, proxy.Port());
  p.ProxyConnectTimeout = 20000;
  c.SetParams(p);
  c.SetHost(u"jix.example");
  c.SetPort(5200);
  std::thread other([&] {
    // The greeting is in: the connect negotiates (the stop a wake-up raises
    // stays until the connect has given up).
    proxy.WaitSilent(5000);
    c.WakeUp();
  });
  const auto t0 = std::chrono::steady_clock::now();
  try {
    c.Connect();
    ADD_FAILURE() << "connected";
  } catch (const EJIXErrorConnectError& e) {
    EXPECT_EQ(Utf8(e.Message()), "Socket error 110: Connection timed out");
  }
  other.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
  ExpectReleased();
}

TEST_F(FakeProxyTest, SilentSocksProxyTimesOutWithItsParameter) {
  TScriptedPeer proxy;
  proxy.Expect(3).Silence(5000).Start();
  TJIXConnectionParams p = ProxyParams(TJIXProxyType::SOCKS4, proxy.Port());
  p.ProxyConnectTimeout = 150;
  c.SetParams(p);
  c.SetHost(u"jix.example");
  c.SetPort(5200);
  EXPECT_THROW(c.Connect(), EJIXErrorConnectError);
  ExpectReleased();
}

TEST(ProxySettings, ApplyToTheSocket) {
  TTCPBlockSocket s;
  TJIXConnectionParams p;
  p.ConnectTimeout = 3000;
  p.ProxyConnectTimeout = 5000;
  p.ProxyHost = u"proxy.example";
  p.ProxyPort = 8080;
  p.PreferIPv4 = false;

  p.ProxyType = TJIXProxyType::HTTP;
  p.ProxyPassword = u"secret";  // no user: no authentication
  ApplyProxySettings(s, p);
  EXPECT_EQ(s.HTTPTunnelIP, u"proxy.example");
  EXPECT_EQ(s.HTTPTunnelPort, u"8080");
  EXPECT_EQ(s.HTTPTunnelUser, u"");
  EXPECT_EQ(s.HTTPTunnelPass, u"");
  EXPECT_EQ(s.ConnectionTimeout, 5000u);
  EXPECT_EQ(s.HTTPTunnelTimeout, 3000u);
  EXPECT_TRUE(s.SocksIP.empty());
  EXPECT_FALSE(s.RaiseExcept);
  EXPECT_FALSE(s.PreferIP4);

  p.ProxyType = TJIXProxyType::SOCKS4;
  p.ProxyUser = u"u";
  ApplyProxySettings(s, p);
  EXPECT_TRUE(s.HTTPTunnelIP.empty());
  EXPECT_EQ(s.SocksIP, u"proxy.example");
  EXPECT_EQ(s.SocksPort, u"8080");
  EXPECT_EQ(s.SocksUsername, u"u");
  EXPECT_EQ(s.SocksPassword, u"secret");
  EXPECT_EQ(s.SocksTimeout, 5000u);
  EXPECT_EQ(s.SocksType, ST_Socks4);
  EXPECT_TRUE(s.SocksResolver);
  EXPECT_EQ(s.ConnectionTimeout, 3000u);

  p.ProxyType = TJIXProxyType::SOCKS5;
  ApplyProxySettings(s, p);
  EXPECT_EQ(s.SocksType, ST_Socks5);

  p.ProxyType = TJIXProxyType::NONE;
  s.RequestStop();
  ApplyProxySettings(s, p);
  EXPECT_TRUE(s.SocksIP.empty());
  EXPECT_TRUE(s.HTTPTunnelIP.empty());
  EXPECT_FALSE(s.StopFlag.load());
}

}  // namespace
