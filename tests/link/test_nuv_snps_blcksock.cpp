// The blocking socket over loopback: connect, send, receive, waits, errors.
#include "link/nuv_snps_blcksock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "link/nuv_sock.h"
#include "support/jix_test_net.h"

namespace {

using jix_test::TLoopbackListener;

// A waiter stand-in: the socket's hooks sleep on the descriptor and a wake-up
// pipe, as the connection's waiter does. It counts the waits and those a
// wake-up ended, so that a test can tell that the case it provokes happened.
class TPollWaiter {
 public:
  TPollWaiter() {
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    f_Read = p[0];
    f_Write = p[1];
  }
  ~TPollWaiter() {
    close(f_Read);
    close(f_Write);
  }
  void WakeUp() {
    char b = 1;
    EXPECT_EQ(write(f_Write, &b, 1), 1);
  }
  void Install(TBlockSocket& s) {
    s.OnExtCanRead = [this](TBlockSocket& so, uint32_t t, int32_t& e) {
      if (BeforeReadWait) BeforeReadWait(so);
      return Wait(so, POLLIN, t, e);
    };
    s.OnExtCanWrite = [this](TBlockSocket& so, uint32_t t, int32_t& e) {
      ++WriteWaits;
      return Wait(so, POLLOUT, t, e);
    };
    s.OnExtCanConnect = [this](TBlockSocket& so, uint32_t t, int32_t& e) {
      ++ConnectWaits;
      return Wait(so, POLLOUT, t, e);
    };
  }
  // Runs on the socket's thread before each wait for readability.
  std::function<void(TBlockSocket&)> BeforeReadWait;
  std::atomic<int> WriteWaits{0};
  std::atomic<int> ConnectWaits{0};
  // Waits that a wake-up ended.
  std::atomic<int> WokenWaits{0};

 private:
  bool Wait(TBlockSocket& s, short events, uint32_t timeout, int32_t& error) {
    pollfd p[2] = {{s.Socket(), events, 0}, {f_Read, POLLIN, 0}};
    int r = poll(p, 2, static_cast<int>(timeout));
    if (r > 0 && (p[1].revents & POLLIN)) {
      char buf[64];
      while (read(f_Read, buf, sizeof buf) > 0) {
      }
      ++WokenWaits;
      error = 110;
      return false;
    }
    if (r > 0) {
      error = 0;
      return true;
    }
    error = 110;
    return false;
  }
  int f_Read = -1;
  int f_Write = -1;
};

std::string Narrow(const UnicodeString& s) { return std::string(s.begin(), s.end()); }

struct TStatusLog {
  std::vector<std::pair<THookSocketReason, UnicodeString>> Items;
  void Attach(TBlockSocket& s) {
    s.OnStatus = [this](TBlockSocket&, THookSocketReason r, const UnicodeString& v) { Items.emplace_back(r, v); };
  }
  bool Has(THookSocketReason r, const UnicodeString& v) const {
    for (const auto& i : Items) {
      if (i.first == r && i.second == v) return true;
    }
    return false;
  }
};

class BlockSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    Sock.RaiseExcept = false;
    Sock.ConnectionTimeout = 10000;
  }
  // Connects Sock to the listener and returns the server side.
  int ConnectPair() {
    Sock.Connect(u"127.0.0.1", IntToStrU(Listener.Port()));
    EXPECT_EQ(Sock.LastError(), 0) << Narrow(Sock.LastErrorDesc());
    int fd = Listener.Accept(5000);
    EXPECT_NE(fd, -1);
    return fd;
  }
  TLoopbackListener Listener;
  TTCPBlockSocket Sock;
};

TEST_F(BlockSocket, ConnectsSendsReceivesAndReports) {
  TStatusLog log;
  log.Attach(Sock);
  int created = -1;
  Sock.OnExtSocketCreated = [&created](TBlockSocket&, int32_t fd) { created = fd; };
  int after = 0;
  Sock.OnAfterConnect = [&after](TBlockSocket&) { ++after; };
  int server = ConnectPair();
  ASSERT_NE(server, -1);
  EXPECT_EQ(created, Sock.Socket());
  EXPECT_EQ(after, 1);
  const UnicodeString port = IntToStrU(Listener.Port());
  EXPECT_TRUE(log.Has(HR_ResolvingBegin, u"127.0.0.1:" + port));
  EXPECT_TRUE(log.Has(HR_ResolvingEnd, u"127.0.0.1:" + port));
  EXPECT_TRUE(log.Has(HR_SocketCreate, u"IPv4"));
  EXPECT_TRUE(log.Has(HR_Connect, u"127.0.0.1:" + port));
  EXPECT_EQ(Sock.GetRemoteSinIP(), u"127.0.0.1");
  EXPECT_EQ(Sock.GetRemoteSinPort(), Listener.Port());

  EXPECT_EQ(Sock.SendBuffer("ping\n", 5), 5);
  std::string got;
  ASSERT_TRUE(jix_test::ReadExact(server, 5, got, 5000));
  EXPECT_EQ(got, "ping\n");
  ASSERT_TRUE(jix_test::WriteAll(server, "pong\nrest"));
  EXPECT_EQ(Sock.RecvTerminated(5000, "\n"), "pong");
  EXPECT_EQ(Sock.RecvBufferStr(4, 5000), "rest");
  EXPECT_EQ(Sock.SendCounter(), 5u);
  EXPECT_EQ(Sock.RecvCounter(), 9u);
  close(server);
}

TEST_F(BlockSocket, IPv6Loopback) {
  TLoopbackListener l6(4, true);
  if (!l6.Ok()) GTEST_FAIL() << "no IPv6 loopback";
  Sock.Connect(u"::1", IntToStrU(l6.Port()));
  ASSERT_EQ(Sock.LastError(), 0);
  EXPECT_EQ(Sock.GetRemoteSinIP(), u"::1");
  int fd = l6.Accept(5000);
  EXPECT_NE(fd, -1);
  close(fd);
}

TEST_F(BlockSocket, RefusedConnect) {
  jix_test::TRefusingPort refusing;
  ASSERT_TRUE(refusing.Ok());
  const uint16_t port = refusing.Port();
  for (uint32_t timeout : {0u, 3000u}) {
    Sock.ConnectionTimeout = timeout;
    Sock.Connect(u"127.0.0.1", IntToStrU(port));
    EXPECT_EQ(Sock.LastError(), 111);
    EXPECT_EQ(Sock.LastErrorDesc(), u"Connection refused");
    Sock.CloseSocket();
  }
  Sock.RaiseExcept = true;
  try {
    Sock.Connect(u"127.0.0.1", IntToStrU(port));
    FAIL() << "no exception";
  } catch (const ESynapseError& e) {
    EXPECT_EQ(e.ErrorCode, 111);
    EXPECT_STREQ(e.what(), "SSocket error 111: Connection refused");
  }
}

TEST_F(BlockSocket, UnknownHostIsMinusSeven) {
  TNuvHostResolver none;
  none.ByName4 = [](const AnsiString&) { return std::unique_ptr<TNUVHostEntry>(); };
  none.ByName6 = [](const AnsiString&) { return std::vector<TNuvIPv6Address>(); };
  Sock.Resolver = none;
  Sock.Connect(u"no-such-host.jix.test", u"5200");
  EXPECT_EQ(Sock.LastError(), -7);
  EXPECT_EQ(Sock.LastErrorDesc(), u"Host not found");
  EXPECT_EQ(Sock.Socket(), -1);
}

TEST_F(BlockSocket, PeerCloseIsResetAndNeverSpins) {
  int server = ConnectPair();
  close(server);
  char buf[16];
  // Blocking socket: the receive returns at once with the peer gone.
  EXPECT_EQ(Sock.RecvBuffer(buf, sizeof buf), 0);
  EXPECT_EQ(Sock.LastError(), 104);
  // The packet read sees "readable with nothing waiting" and ends.
  EXPECT_EQ(Sock.RecvPacket(60000), "");
  EXPECT_EQ(Sock.LastError(), 104);
  EXPECT_EQ(Sock.RecvTerminated(60000, "\n"), "");
  EXPECT_EQ(Sock.LastError(), 104);
}

TEST_F(BlockSocket, StopFlagAbandonsOneOperation) {
  int server = ConnectPair();
  Sock.RequestStop();
  EXPECT_EQ(Sock.SendBuffer("x", 1), 0);
  EXPECT_EQ(Sock.LastError(), 103);
  EXPECT_FALSE(Sock.StopFlag.load());
  EXPECT_EQ(Sock.SendBuffer("x", 1), 1);  // the next one is not affected
  Sock.RequestStop();
  char c;
  EXPECT_EQ(Sock.RecvBuffer(&c, 1), 0);
  EXPECT_EQ(Sock.LastError(), 103);
  close(server);
}

TEST_F(BlockSocket, NonBlockingReceiveWithNothingWaiting) {
  Sock.SetNonBlockMode(true);  // queued until the descriptor exists
  int server = ConnectPair();
  EXPECT_TRUE(Sock.NonBlockMode());
  char buf[8];
  EXPECT_EQ(Sock.RecvBuffer(buf, sizeof buf), -1);
  EXPECT_EQ(Sock.LastError(), 11);
  Sock.SetTcpNoDelay(true);
  EXPECT_EQ(Sock.LastError(), 0);
  int on = 0;
  socklen_t len = sizeof on;
  getsockopt(Sock.Socket(), IPPROTO_TCP, 1 /* TCP_NODELAY */, &on, &len);
  EXPECT_NE(on, 0);
  close(server);
}

TEST(ErrorDesc, Table) {
  EXPECT_EQ(TBlockSocket::GetErrorDesc(0), u"");
  EXPECT_EQ(TBlockSocket::GetErrorDesc(-8), u"Other socket error (-8)");
  EXPECT_EQ(TBlockSocket::GetErrorDesc(110), u"Connection timed out");
  EXPECT_EQ(TBlockSocket::GetErrorDesc(-2), u"Network subsystem is unusable");
  EXPECT_EQ(TBlockSocket::GetErrorDesc(-7), u"Host not found");
  EXPECT_EQ(TBlockSocket::GetErrorDesc(109), u"Too many references:can't splice");
}

// Waits until the socket's receive queue holds Count bytes.
bool WaitQueued(int fd, int count) {
  for (int i = 0; i < 500; ++i) {
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    if (n >= count) return true;
    usleep(2000);
  }
  return false;
}

TEST_F(BlockSocket, CloseDrainsAfterCleanExchangeOnly) {
  // Unread bytes at close make the kernel reset the connection; the drain
  // after a clean exchange reads them first, so the peer sees an orderly end.
  int server = ConnectPair();
  ASSERT_TRUE(jix_test::WriteAll(server, "0123456789"));
  ASSERT_TRUE(WaitQueued(Sock.Socket(), 10));
  Sock.CloseSocket();
  char buf[16];
  EXPECT_EQ(recv(server, buf, sizeof buf, 0), 0);
  close(server);

  // After an error: no shutdown, no drain.
  server = ConnectPair();
  ASSERT_TRUE(jix_test::WriteAll(server, "0123456789"));
  ASSERT_TRUE(WaitQueued(Sock.Socket(), 10));
  // A stop request gives an error (103) without touching the data.
  Sock.RequestStop();
  Sock.RecvBuffer(buf, 1);
  ASSERT_EQ(Sock.LastError(), 103);
  Sock.CloseSocket();
  EXPECT_EQ(Sock.Socket(), -1);
  errno = 0;
  EXPECT_EQ(recv(server, buf, sizeof buf, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  close(server);
}

TEST_F(BlockSocket, ReconnectsAfterClose) {
  for (int i = 0; i < 3; ++i) {
    int server = ConnectPair();
    ASSERT_NE(server, -1);
    EXPECT_EQ(Sock.SendBuffer("a", 1), 1);
    Sock.CloseSocket();
    EXPECT_EQ(Sock.Socket(), -1);
    close(server);
  }
}

TEST_F(BlockSocket, RecvTerminatedAcrossPacketsAndLimits) {
  TPollWaiter waiter;
  waiter.Install(Sock);
  int server = ConnectPair();
  // The rest of the line is sent only once the socket has received the first
  // part and waits for more, so the line really is split across two packets.
  bool split = false;
  waiter.BeforeReadWait = [&](TBlockSocket& s) {
    if (split || s.RecvCounter() < 10) return;
    split = true;
    jix_test::WriteAll(server, "00 OK\r\nnext");
  };
  ASSERT_TRUE(jix_test::WriteAll(server, "HTTP/1.0 2"));
  EXPECT_EQ(Sock.RecvTerminated(10000, "\r\n"), "HTTP/1.0 200 OK");
  EXPECT_TRUE(split);
  waiter.BeforeReadWait = nullptr;
  EXPECT_EQ(Sock.BufferedBytes(), 4u);  // "next" stays for the next read

  Sock.MaxLineLength = 8;
  ASSERT_TRUE(jix_test::WriteAll(server, "0123456789ABCDEF"));
  EXPECT_EQ(Sock.RecvTerminated(10000, "\n"), "");
  EXPECT_EQ(Sock.LastError(), 105);
  EXPECT_GE(Sock.BufferedBytes(), 12u);  // nothing collected is lost
  close(server);
}

TEST_F(BlockSocket, WaitHookTimeoutKeepsCollectedBytes) {
  // The hook stands for an expired wait: it reports a time-out at once.
  int server = ConnectPair();
  ASSERT_TRUE(jix_test::WriteAll(server, "partial"));
  ASSERT_TRUE(WaitQueued(Sock.Socket(), 7));
  Sock.OnExtCanRead = [](TBlockSocket&, uint32_t, int32_t& e) {
    e = 110;
    return false;
  };
  EXPECT_EQ(Sock.RecvTerminated(8000, "\n"), "");
  EXPECT_EQ(Sock.LastError(), 110);
  Sock.OnExtCanRead = nullptr;
  ASSERT_TRUE(jix_test::WriteAll(server, " line\n"));
  EXPECT_EQ(Sock.RecvTerminated(8000, "\n"), "partial line");
  close(server);
}

TEST_F(BlockSocket, TrickledLineStillTimesOut) {
  // A virtual clock that moves 50 ms per look; the peer sends a byte every
  // few milliseconds and never a line feed.
  TTickMs now = 1000;
  Sock.Clock = [&now] { return now += 50; };
  jix_test::TScriptedPeer peer;
  peer.Trickle(std::string(2000, 'x'), 3);
  peer.Start();
  Sock.Connect(u"127.0.0.1", IntToStrU(peer.Port()));
  ASSERT_EQ(Sock.LastError(), 0);
  EXPECT_EQ(Sock.RecvTerminated(1000, "\n"), "");
  EXPECT_EQ(Sock.LastError(), 110);
  // Bytes did come during the read (and stay buffered): it was a trickle
  // that timed out, not a silent peer.
  EXPECT_GT(Sock.BufferedBytes(), 0u);
  Sock.CloseSocket();
}

TEST_F(BlockSocket, LargeSendArrivesWholeThroughPartialSends) {
  TPollWaiter waiter;
  waiter.Install(Sock);
  int small = 4096;
  TSynaOption o;
  o.Option = TSynaOption::SOT_SendBuff;
  o.Value = small;
  Sock.DelayedOption(o);
  Sock.SetNonBlockMode(true);
  int server = ConnectPair();
  std::string payload(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  std::string got;
  std::atomic<bool> sending{true};
  std::thread reader([&] {
    // Reading begins once the sender has met a full buffer.
    while (waiter.WriteWaits.load() == 0 && sending.load()) usleep(1000);
    jix_test::ReadExact(server, payload.size(), got, 30000);
  });
  EXPECT_EQ(Sock.SendBuffer(payload.data(), static_cast<int32_t>(payload.size())),
            static_cast<int32_t>(payload.size()));
  EXPECT_EQ(Sock.LastError(), 0);
  sending.store(false);
  reader.join();
  EXPECT_GT(waiter.WriteWaits.load(), 0);
  EXPECT_TRUE(got == payload);
  close(server);
}

TEST_F(BlockSocket, WakeUpDuringSendDoesNotFailIt) {
  TPollWaiter waiter;
  waiter.Install(Sock);
  // Small buffers, so that the send has to wait while nobody reads.
  TSynaOption o;
  o.Option = TSynaOption::SOT_SendBuff;
  o.Value = 4096;
  Sock.DelayedOption(o);
  Sock.SetNonBlockMode(true);
  int server = ConnectPair();
  std::string payload(4 * 1024 * 1024, 'w');
  std::atomic<bool> sending{true};
  std::atomic<bool> woken{false};
  std::thread waker([&] {
    // A wake-up into each of five waits for room; nobody reads meanwhile.
    for (int i = 0; i < 5 && sending.load(); ++i) {
      while (waiter.WriteWaits.load() <= i && sending.load()) usleep(1000);
      waiter.WakeUp();
    }
    woken.store(true);
  });
  std::string got;
  std::thread reader([&] {
    while (!woken.load() && sending.load()) usleep(1000);
    jix_test::ReadExact(server, payload.size(), got, 30000);
  });
  EXPECT_EQ(Sock.SendBuffer(payload.data(), static_cast<int32_t>(payload.size())),
            static_cast<int32_t>(payload.size()));
  EXPECT_EQ(Sock.LastError(), 0);
  sending.store(false);
  waker.join();
  reader.join();
  EXPECT_EQ(got.size(), payload.size());
  // The wake-ups did end waits of the send, which went on.
  EXPECT_GT(waiter.WokenWaits.load(), 0);
  close(server);
}

TEST_F(BlockSocket, AbortFromAnotherThreadEndsABlockedSend) {
  TPollWaiter waiter;
  waiter.Install(Sock);
  Sock.SetNonBlockMode(true);
  int server = ConnectPair();  // never read
  std::string payload(16 * 1024 * 1024, 'a');
  std::thread aborter([&] {
    while (waiter.WriteWaits.load() == 0) usleep(1000);
    Sock.RequestStop();
    Sock.ShutdownFromOtherThread();
    waiter.WakeUp();
  });
  int32_t sent = Sock.SendBuffer(payload.data(), static_cast<int32_t>(payload.size()));
  aborter.join();
  EXPECT_LT(sent, static_cast<int32_t>(payload.size()));
  EXPECT_NE(Sock.LastError(), 0);
  Sock.CloseSocket();
  close(server);
}

TEST_F(BlockSocket, WakeUpEndsAWaitingConnectWith110) {
  TPollWaiter waiter;
  waiter.Install(Sock);
  jix_test::TFullBacklogListener full;
  ASSERT_TRUE(full.Ok());
  Sock.ConnectionTimeout = 60000;
  // The wake-up comes once the connect is waiting.
  std::thread waker([&] {
    while (waiter.ConnectWaits.load() == 0) usleep(1000);
    waiter.WakeUp();
  });
  const auto t0 = std::chrono::steady_clock::now();
  Sock.Connect(u"127.0.0.1", IntToStrU(full.Port()));
  waker.join();
  EXPECT_EQ(Sock.LastError(), 110);
  EXPECT_EQ(Sock.LastErrorDesc(), u"Connection timed out");
  // The wake-up ended the wait, long before the connect's own time-out.
  EXPECT_EQ(waiter.WokenWaits.load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

}  // namespace
