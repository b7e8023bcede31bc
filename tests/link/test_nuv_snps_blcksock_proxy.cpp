// SOCKS and HTTP CONNECT tunnels against a scripted fake proxy: exact request
// bytes, replies the real proxies never give, silence and wake-ups.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "link/nuv_snps_blcksock.h"
#include "support/jix_test_net.h"

namespace {

using jix_test::TScriptedPeer;

// "05 01 00" -> the three bytes.
std::string B(const char* hex) {
  std::string out;
  unsigned v = 0;
  int digits = 0;
  for (const char* p = hex; *p; ++p) {
    if (*p == ' ') continue;
    v = v * 16 + static_cast<unsigned>(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<char>(v));
      v = 0;
      digits = 0;
    }
  }
  return out;
}

UnicodeString U(const std::string& s) { return UnicodeString(s.begin(), s.end()); }
std::string Narrow(const UnicodeString& s) { return std::string(s.begin(), s.end()); }

class ProxyTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    Sock.RaiseExcept = false;
    Sock.ConnectionTimeout = 10000;
    Sock.SocksTimeout = 10000;
    Sock.HTTPTunnelTimeout = 10000;
    Sock.OnStatus = [this](TBlockSocket&, THookSocketReason r, const UnicodeString& v) {
      Status.emplace_back(r, v);
    };
  }
  void UseSocks(TScriptedPeer& peer, TSocksType type) {
    Sock.SocksIP = u"127.0.0.1";
    Sock.SocksPort = U(std::to_string(peer.Port()));
    Sock.SocksType = type;
  }
  void UseHttp(TScriptedPeer& peer) {
    Sock.HTTPTunnelIP = u"127.0.0.1";
    Sock.HTTPTunnelPort = U(std::to_string(peer.Port()));
  }
  // Replaces the waits by ones that report an expired time-out whenever the
  // descriptor is not ready at once, so silence ends without waiting.
  void ExpireWaits() {
    Sock.OnExtCanRead = [](TBlockSocket& s, uint32_t, int32_t& e) {
      pollfd p{s.Socket(), POLLIN, 0};
      bool ready = poll(&p, 1, 0) > 0;
      e = ready ? 0 : 110;
      return ready;
    };
  }
  std::string AllStatusText() const {
    std::string all;
    for (const auto& s : Status) all += Narrow(s.second) + "\n";
    return all;
  }

  TTCPBlockSocket Sock;
  std::vector<std::pair<THookSocketReason, UnicodeString>> Status;
};

// ---- SOCKS5 ----

TEST_F(ProxyTunnel, Socks5WithoutAuthToIPv4) {
  TScriptedPeer peer;
  peer.Expect(3).Send(B("05 00")).Expect(10).Send(B("05 00 00 01 0a 00 00 02 04 38") + "TARGET\n").Silence(2000);
  peer.Start();
  UseSocks(peer, ST_Socks5);
  Sock.Connect(u"10.0.0.1", u"5200");
  ASSERT_EQ(Sock.LastError(), 0) << Narrow(Sock.LastErrorDesc());
  EXPECT_TRUE(Sock.UsingSocks());
  EXPECT_EQ(Sock.GetRemoteSinIP(), u"10.0.0.1");
  EXPECT_EQ(Sock.SocksResponseIP(), u"10.0.0.2");
  EXPECT_EQ(Sock.SocksResponsePort(), u"1080");
  EXPECT_EQ(Sock.RecvTerminated(5000, "\n"), "TARGET");
  Sock.CloseSocket();
  ASSERT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Received().substr(0, 13), B("05 01 00  05 01 00 01 0a 00 00 01 14 50"));
}

TEST_F(ProxyTunnel, Socks5RequestLayouts) {
  struct TCase {
    const char16_t* Host;
    std::string Request;
  };
  const TCase cases[] = {
      // A 20-character name: type 03, length 14 (hex), the name, the port.
      {u"abcdefghij.jix.test0", B("05 01 00 03 14") + "abcdefghij.jix.test0" + B("14 50")},
      // International names go out in their "xn--" form; the length counts bytes.
      {u"b\u00FCcher.example", B("05 01 00 03 15") + "xn--bcher-kva.example" + B("14 50")},
      {u"2001:db8::1", B("05 01 00 04 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 14 50")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.Host));
    TScriptedPeer peer;
    peer.Expect(3).Send(B("05 00")).Expect(c.Request.size()).Send(B("05 00 00 01 7f 00 00 01 00 50"));
    peer.Start();
    UseSocks(peer, ST_Socks5);
    Sock.Connect(c.Host, u"5200");
    EXPECT_EQ(Sock.LastError(), 0);
    Sock.CloseSocket();
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Received(), B("05 01 00") + c.Request);
  }
}

TEST_F(ProxyTunnel, Socks5UserAndPassword) {
  TScriptedPeer peer;
  const std::string auth = B("01 05") + "alice" + B("06") + "pa55wd";
  peer.Expect(4).Send(B("05 02")).Expect(auth.size()).Send(B("01 00")).Expect(10).Send(
      B("05 00 00 01 7f 00 00 01 00 50"));
  peer.Start();
  UseSocks(peer, ST_Socks5);
  Sock.SocksUsername = u"alice";
  Sock.SocksPassword = u"pa55wd";
  Sock.Connect(u"10.0.0.1", u"5200");
  EXPECT_EQ(Sock.LastError(), 0);
  Sock.CloseSocket();
  ASSERT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Received().substr(0, 4 + auth.size()), B("05 02 02 00") + auth);
}

TEST_F(ProxyTunnel, Socks5Refusals) {
  struct TCase {
    const char* Name;
    bool WithUser;
    std::string Script;  // what the proxy answers to the greeting (and auth)
    size_t ReadAfter;    // bytes the proxy reads after its answer
  };
  const TCase cases[] = {
      {"NoAcceptableMethod", false, B("05 FF"), 0},
      {"WrongVersion", false, B("04 00"), 0},
      {"AuthRejected", true, B("05 02"), 1 + 1 + 5 + 1 + 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.Expect(c.WithUser ? 4 : 3).Send(c.Script);
    if (c.ReadAfter > 0) peer.Expect(c.ReadAfter).Send(B("01 01"));
    peer.Silence(300);
    peer.Start();
    UseSocks(peer, ST_Socks5);
    Sock.SocksUsername = c.WithUser ? u"alice" : u"";
    Sock.SocksPassword = c.WithUser ? u"pa55wd" : u"";
    Sock.Connect(u"10.0.0.1", u"5200");
    EXPECT_EQ(Sock.LastError(), -2);
    EXPECT_EQ(Sock.LastErrorDesc(), u"Network subsystem is unusable");
    EXPECT_FALSE(Sock.UsingSocks());
    Sock.CloseSocket();
    ASSERT_TRUE(peer.WaitDone(5000));
    // No connect request followed the refusal.
    EXPECT_EQ(peer.Received().size(), (c.WithUser ? 4u : 3u) + c.ReadAfter);
  }
}

TEST_F(ProxyTunnel, Socks5ReplyCodeAndDomainAddress) {
  {
    TScriptedPeer peer;
    peer.Expect(3).Send(B("05 00")).Expect(10).Send(B("05 05 00 01 00 00 00 00 00 00"));
    peer.Start();
    UseSocks(peer, ST_Socks5);
    Sock.Connect(u"10.0.0.1", u"5200");
    EXPECT_EQ(Sock.LastError(), -2);
    EXPECT_EQ(Sock.SocksLastError(), 5);
    Sock.CloseSocket();
  }
  {
    TScriptedPeer peer;
    peer.Expect(3).Send(B("05 00")).Expect(10).Send(B("05 00 00 03 08") + "jix.test" + B("1f 90"));
    peer.Start();
    UseSocks(peer, ST_Socks5);
    Sock.Connect(u"10.0.0.1", u"5200");
    EXPECT_EQ(Sock.LastError(), 0);
    EXPECT_EQ(Sock.SocksResponseIP(), u"jix.test");
    EXPECT_EQ(Sock.SocksResponsePort(), u"8080");
    Sock.CloseSocket();
  }
}

TEST_F(ProxyTunnel, Socks5OverlongFieldsAreRefusedBeforeConnecting) {
  jix_test::TLoopbackListener listener;
  Sock.SocksIP = u"127.0.0.1";
  Sock.SocksPort = U(std::to_string(listener.Port()));
  Sock.Connect(UnicodeString(256, u'h'), u"5200");
  EXPECT_EQ(Sock.LastError(), 90);
  Sock.SocksUsername = UnicodeString(256, u'u');
  Sock.Connect(u"10.0.0.1", u"5200");
  EXPECT_EQ(Sock.LastError(), 90);
  // 128 characters, but 256 bytes in UTF-8: the length byte counts bytes.
  Sock.SocksUsername = UnicodeString(128, u'\u00E9');
  Sock.Connect(u"10.0.0.1", u"5200");
  EXPECT_EQ(Sock.LastError(), 90);
  EXPECT_EQ(listener.Accept(100), -1);  // nothing reached the proxy
}

// A target holding CR LF would end the request line and add lines of its
// own (HTTP), or reach the proxy as a name it may read differently (SOCKS):
// refused before anything goes to the proxy.
TEST_F(ProxyTunnel, TargetsWithControlBytesOrBlanksAreRefused) {
  const UnicodeString hosts[] = {u"jix.test\r\nX-Injected: 1", u"jix.test\n", u"jix test", u"jix\ttest",
                                 u"jix\x7Ftest", u"\r\n"};
  for (int kind = 0; kind < 3; ++kind) {
    jix_test::TLoopbackListener listener;
    Sock.SocksIP.clear();
    Sock.HTTPTunnelIP.clear();
    if (kind == 2) {
      Sock.HTTPTunnelIP = u"127.0.0.1";
      Sock.HTTPTunnelPort = U(std::to_string(listener.Port()));
    } else {
      Sock.SocksIP = u"127.0.0.1";
      Sock.SocksPort = U(std::to_string(listener.Port()));
      Sock.SocksType = kind == 0 ? ST_Socks5 : ST_Socks4;
    }
    for (const UnicodeString& h : hosts) {
      SCOPED_TRACE(kind);
      Sock.Connect(h, u"5200");
      EXPECT_EQ(Sock.LastError(), 22);
      EXPECT_FALSE(Sock.UsingSocks());
      EXPECT_FALSE(Sock.HTTPTunnel());
      Sock.CloseSocket();
    }
    EXPECT_EQ(listener.Accept(100), -1);  // nothing reached the proxy
  }
  // A plain name and an address still go through.
  TScriptedPeer peer;
  peer.ExpectUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\n");
  peer.Start();
  Sock.SocksIP.clear();
  UseHttp(peer);
  Sock.Connect(u"jix-1.test", u"5200");
  EXPECT_EQ(Sock.LastError(), 0);
  Sock.CloseSocket();
  ASSERT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Received(), "CONNECT jix-1.test:5200 HTTP/1.0\r\n\r\n");
}

TEST_F(ProxyTunnel, SilentSocksProxyTimesOutNotRefuses) {
  TScriptedPeer peer;
  peer.Expect(3).Silence(3000);
  peer.Start();
  UseSocks(peer, ST_Socks5);
  ExpireWaits();
  Sock.Connect(u"10.0.0.1", u"5200");
  EXPECT_EQ(Sock.LastError(), 110);
  Sock.CloseSocket();
}

// ---- SOCKS4 and 4a ----

TEST_F(ProxyTunnel, Socks4AndSocks4a) {
  struct TCase {
    const char* Name;
    const char16_t* Host;
    const char16_t* User;
    std::string Request;
    std::string Reply;
    int32_t Error;
  };
  const TCase cases[] = {
      {"IPv4", u"10.0.0.1", u"", B("04 01 14 50 0a 00 00 01 00"), B("00 5a 14 50 0a 00 00 01"), 0},
      {"IPv4User", u"10.0.0.1", u"bob", B("04 01 14 50 0a 00 00 01") + "bob" + B("00"), B("00 5a 00 00 00 00 00 00"),
       0},
      {"Socks4a", u"jix.test", u"bob", B("04 01 14 50 00 00 00 01") + "bob" + B("00") + "jix.test" + B("00"),
       B("00 5a 00 00 00 00 00 00"), 0},
      {"Refused", u"10.0.0.1", u"", B("04 01 14 50 0a 00 00 01 00"), B("00 5b 00 00 00 00 00 00"), -2},
      {"BadVersion", u"10.0.0.1", u"", B("04 01 14 50 0a 00 00 01 00"), B("04 5a 00 00 00 00 00 00"), -2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.Expect(c.Request.size()).Send(c.Reply);
    peer.Start();
    UseSocks(peer, ST_Socks4);
    Sock.SocksUsername = c.User;
    Sock.Connect(c.Host, u"5200");
    EXPECT_EQ(Sock.LastError(), c.Error);
    if (c.Error == 0) {
      EXPECT_EQ(Sock.GetRemoteSinIP(), UnicodeString(c.Host));
    }
    Sock.CloseSocket();
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Received(), c.Request);
  }
}

// ---- HTTP CONNECT ----

TEST_F(ProxyTunnel, HttpConnectLayoutsAndTunnel) {
  struct TCase {
    const char16_t* Host;
    const char16_t* User;
    const char16_t* Pass;
    std::string Request;
  };
  const TCase cases[] = {
      {u"10.0.0.1", u"", u"", "CONNECT 10.0.0.1:5200 HTTP/1.0\r\n\r\n"},
      {u"b\u00FCcher.example", u"", u"", "CONNECT xn--bcher-kva.example:5200 HTTP/1.0\r\n\r\n"},
      {u"2001:db8::1", u"", u"", "CONNECT [2001:db8::1]:5200 HTTP/1.0\r\n\r\n"},
      // "alice:open sesame" in Base64.
      {u"10.0.0.1", u"alice", u"open sesame",
       "CONNECT 10.0.0.1:5200 HTTP/1.0\r\nProxy-Authorization: Basic YWxpY2U6b3BlbiBzZXNhbWU=\r\n\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Request);
    TScriptedPeer peer;
    peer.ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 200 Connection established\r\nProxy-agent: fake\r\n\r\nT")
        .Silence(2000);
    peer.Start();
    UseHttp(peer);
    Sock.HTTPTunnelUser = c.User;
    Sock.HTTPTunnelPass = c.Pass;
    int32_t answer = 0;
    Sock.OnHTTPTunnelConnectAnswer = [&answer](TBlockSocket&, int32_t code, const AnsiString&) { answer = code; };
    Sock.Connect(c.Host, u"5200");
    ASSERT_EQ(Sock.LastError(), 0) << Narrow(Sock.LastErrorDesc());
    EXPECT_EQ(answer, 200);
    EXPECT_TRUE(Sock.HTTPTunnel());
    // The next byte read belongs to the target.
    EXPECT_EQ(Sock.RecvBufferStr(1, 5000), "T");
    Sock.CloseSocket();
    EXPECT_FALSE(Sock.HTTPTunnel());
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Received(), c.Request);
  }
}

TEST_F(ProxyTunnel, HttpStatusRoutingDuringTunnelSetUp) {
  TScriptedPeer peer;
  peer.ExpectUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\n");
  peer.Start();
  UseHttp(peer);
  std::vector<THookSocketReason> tunnel;
  Sock.OnHTTPTunnelStatus = [&tunnel](TBlockSocket&, THookSocketReason r, const UnicodeString&) {
    tunnel.push_back(r);
  };
  Sock.Connect(u"jix.test", u"5200");
  ASSERT_EQ(Sock.LastError(), 0);
  // The connect to the proxy reports to the tunnel hook...
  EXPECT_NE(std::find(tunnel.begin(), tunnel.end(), HR_ResolvingBegin), tunnel.end());
  EXPECT_NE(std::find(tunnel.begin(), tunnel.end(), HR_Connect), tunnel.end());
  // ...and the request and tunnel to the ordinary one.
  ASSERT_FALSE(Status.empty());
  EXPECT_EQ(Status.front(), std::make_pair(HR_ResolvingBegin, UnicodeString(u"jix.test:5200")));
  EXPECT_EQ(Status.back(), std::make_pair(HR_Connect, UnicodeString(u"jix.test:5200")));
  Sock.CloseSocket();
}

TEST_F(ProxyTunnel, HttpRefusalsAndOddStatusLines) {
  struct TCase {
    const char* Answer;
    int32_t Code;
    const char* Reason;
    bool TunnelHookError;  // HR_Error reported to the tunnel hook (else to OnStatus)
  };
  const TCase cases[] = {
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", 407, "Proxy Authentication Required", true},
      {"HTTP/1.0 503 Service Unavailable\r\n\r\n", 503, "Service Unavailable", true},
      {"HTTP/1.0 504 Gateway Timeout\r\n\r\n", 504, "Gateway Timeout", false},
      {"HTTP/1.0 20\r\n\r\n", -1, "", true},                 // exactly 11 bytes: no code
      {"HTTP/1.0 2x0 Odd\r\n\r\n", -1, "Odd", true},        // not a number
      {"SOCKS/1 200 Nope\r\n\r\n", -1, "Nope", true},       // not HTTP
      {"HTTP/1.1 302 Found\r\nLocation: x\r\n\r\n", 302, "Found", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Answer);
    TScriptedPeer peer;
    peer.ExpectUntil("\r\n\r\n").Send(c.Answer).Silence(300);
    peer.Start();
    UseHttp(peer);
    int32_t code = 0;
    AnsiString reason;
    Sock.OnHTTPTunnelConnectAnswer = [&](TBlockSocket&, int32_t a, const AnsiString& t) {
      code = a;
      reason = t;
    };
    int tunnelErrors = 0;
    Sock.OnHTTPTunnelStatus = [&](TBlockSocket&, THookSocketReason r, const UnicodeString&) {
      if (r == HR_Error) ++tunnelErrors;
    };
    Status.clear();
    Sock.Connect(u"10.0.0.1", u"5200");
    EXPECT_EQ(Sock.LastError(), 111);
    EXPECT_FALSE(Sock.HTTPTunnel());
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(reason, c.Reason);
    EXPECT_EQ(tunnelErrors, c.TunnelHookError ? 1 : 0);
    bool statusError = false;
    for (const auto& s : Status) statusError = statusError || s.first == HR_Error;
    EXPECT_TRUE(statusError);  // the final error check always reports
    Sock.CloseSocket();
    peer.WaitDone(5000);
  }
}

TEST_F(ProxyTunnel, HttpAnswerIsBounded) {
  const std::string bigHeader = "X-Fill: " + std::string(8200, 'f') + "\r\n";
  const std::string answers[] = {
      "HTTP/1.0 200 " + std::string(17000, 'r') + "\r\n\r\n",     // one long status line
      "HTTP/1.0 200 OK\r\n" + bigHeader + bigHeader + "\r\n",      // headers past 16 KiB in all
      "HTTP/1.0 200 OK\r\n" + std::string(20000, 'h'),              // never a line feed
  };
  for (const std::string& a : answers) {
    TScriptedPeer peer;
    peer.ExpectUntil("\r\n\r\n").Send(a).Silence(3000);
    peer.Start();
    UseHttp(peer);
    Sock.Connect(u"10.0.0.1", u"5200");
    EXPECT_EQ(Sock.LastError(), 105);
    Sock.CloseSocket();
  }
  // Just under the bound is fine.
  TScriptedPeer peer;
  peer.ExpectUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n" + bigHeader + "\r\n");
  peer.Start();
  UseHttp(peer);
  Sock.Connect(u"10.0.0.1", u"5200");
  EXPECT_EQ(Sock.LastError(), 0);
  Sock.CloseSocket();
}

TEST_F(ProxyTunnel, SilentHttpProxyTimesOut) {
  TScriptedPeer peer;
  peer.ExpectUntil("\r\n\r\n").Silence(3000);
  peer.Start();
  UseHttp(peer);
  ExpireWaits();
  Sock.Connect(u"10.0.0.1", u"5200");
  EXPECT_EQ(Sock.LastError(), 110);
  Sock.CloseSocket();
}

TEST_F(ProxyTunnel, WakeUpDuringNegotiationEndsItWith110) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "socks5" : "http");
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    Sock.OnExtCanRead = [p](TBlockSocket& s, uint32_t t, int32_t& e) {
      pollfd f[2] = {{s.Socket(), POLLIN, 0}, {p[0], POLLIN, 0}};
      int r = poll(f, 2, static_cast<int>(t));
      if (r > 0 && (f[1].revents & POLLIN)) {
        char b;
        (void)!read(p[0], &b, 1);
        e = 110;
        return false;
      }
      e = r > 0 ? 0 : 110;
      return r > 0;
    };
    TScriptedPeer peer;
    if (kind == 0) {
      peer.Expect(3).Silence(10000);
      UseSocks(peer, ST_Socks5);
    } else {
      peer.ExpectUntil("\r\n\r\n").Silence(10000);
      Sock.SocksIP.clear();
      UseHttp(peer);
    }
    peer.Start();
    Sock.SocksTimeout = 60000;
    Sock.HTTPTunnelTimeout = 60000;
    std::thread waker([&] {
      ASSERT_TRUE(peer.WaitSilent(5000));
      Sock.RequestStop();  // what a wake-up during a connect does
      (void)!write(p[1], "w", 1);
    });
    Sock.Connect(u"10.0.0.1", u"5200");
    waker.join();
    EXPECT_EQ(Sock.LastError(), 110);
    Sock.CloseSocket();
    Sock.OnExtCanRead = nullptr;
    close(p[0]);
    close(p[1]);
  }
}

TEST_F(ProxyTunnel, CredentialsNeverInReports) {
  TScriptedPeer peer;
  peer.ExpectUntil("\r\n\r\n").Send("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n");
  peer.Start();
  UseHttp(peer);
  Sock.HTTPTunnelUser = u"alice-user";
  Sock.HTTPTunnelPass = u"s3cr3t-pw";
  std::string tunnelText;
  Sock.OnHTTPTunnelStatus = [&](TBlockSocket&, THookSocketReason, const UnicodeString& v) {
    tunnelText += Narrow(v);
  };
  Sock.Connect(u"10.0.0.1", u"5200");
  EXPECT_EQ(Sock.LastError(), 111);
  const std::string all = AllStatusText() + tunnelText + Narrow(Sock.LastErrorDesc());
  EXPECT_EQ(all.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(all.find("alice-user"), std::string::npos);
  Sock.CloseSocket();
}

TEST_F(ProxyTunnel, RaisingStatusHookLeavesSocketUsable) {
  // The connection's tunnel hook raises for a proxy that cannot be reached;
  // the status routing must be back to normal afterwards.
  Sock.HTTPTunnelIP = u"127.0.0.1";
  jix_test::TRefusingPort refusing;
  Sock.HTTPTunnelPort = U(std::to_string(refusing.Port()));
  Sock.OnHTTPTunnelStatus = [](TBlockSocket&, THookSocketReason r, const UnicodeString&) {
    if (r == HR_Error) throw Exception(u"proxy down");
  };
  EXPECT_THROW(Sock.Connect(u"10.0.0.1", u"5200"), Exception);
  Sock.CloseSocket();
  Sock.HTTPTunnelIP.clear();
  jix_test::TLoopbackListener direct;
  Status.clear();
  Sock.Connect(u"127.0.0.1", U(std::to_string(direct.Port())));
  EXPECT_EQ(Sock.LastError(), 0);
  EXPECT_FALSE(Status.empty());  // reports reach OnStatus again
  Sock.CloseSocket();
}

// ---- reply parsers over a buffer ----

bool ParseSocks(TSocksType type, const std::string& bytes, nuv_proxy::TSocksReply& reply) {
  nuv_proxy::TProxyReplyBuffer buf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return nuv_proxy::SocksReadReply(buf, type, reply);
}

TEST(ProxyReplyParse, SocksReplies) {
  struct TCase {
    TSocksType Type;
    std::string Bytes;
    bool Ok;
    int32_t Code;
    const char16_t* Address;
  };
  const TCase cases[] = {
      {ST_Socks5, B("05 00 00 01 0a 01 02 03 00 50"), true, 0, u"10.1.2.3"},
      {ST_Socks5, B("05 00 00 04 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 00 50"), true, 0, u"2001:db8::1"},
      {ST_Socks5, B("05 00 00 03 00 00 50"), true, 0, u""},
      {ST_Socks5, B("05 00 00 03 05") + "ab", false, -1, u""},     // name cut short
      {ST_Socks5, B("05 00 00 02 00 00 00 00 00 50"), false, -1, u""},  // unknown address type
      {ST_Socks5, B("05 00 00 01 0a 01 02 03 00"), false, -1, u""},     // port cut short
      {ST_Socks5, B("05 01 00 01 0a 01 02 03 00 50"), false, 1, u""},
      {ST_Socks5, B("05"), false, -1, u""},
      {ST_Socks4, B("00 5a 1f 90 7f 00 00 01"), true, 90, u"127.0.0.1"},
      {ST_Socks4, B("00 5b 00 00 00 00 00 00"), false, 91, u""},
      {ST_Socks4, B("00 5a 00"), false, -1, u""},
  };
  for (const TCase& c : cases) {
    nuv_proxy::TSocksReply reply;
    EXPECT_EQ(ParseSocks(c.Type, c.Bytes, reply), c.Ok);
    EXPECT_EQ(reply.Code, c.Code);
    if (c.Ok) {
      EXPECT_EQ(reply.Address, UnicodeString(c.Address));
    }
  }
}

TEST(ProxyReplyParse, HttpStatusLines) {
  struct TCase {
    const char* Line;
    int32_t Code;
    const char* Reason;
  };
  const TCase cases[] = {
      {"HTTP/1.0 200 Connection established", 200, "Connection established"},
      {"HTTP/1.1 407 Proxy Authentication Required", 407, "Proxy Authentication Required"},
      {"HTTP/1.0 20", -1, ""},
      {"HTTP/1.0 200", 200, ""},
      {"HTTP/1.0 -12 x", -12, "x"},
      {"http/1.0 200 OK", -1, "OK"},
      {"", -1, ""},
  };
  for (const TCase& c : cases) {
    AnsiString reason;
    EXPECT_EQ(nuv_proxy::HttpTunnelParseStatus(c.Line, reason), c.Code) << c.Line;
    EXPECT_EQ(reason, c.Reason) << c.Line;
  }
  EXPECT_EQ(nuv_proxy::HttpTunnelTrim(std::string("\t HTTP/1.0 200 OK\r\n", 19)), "HTTP/1.0 200 OK");
  EXPECT_EQ(nuv_proxy::Base64Encode("a"), "YQ==");
  EXPECT_EQ(nuv_proxy::Base64Encode("ab"), "YWI=");
  EXPECT_EQ(nuv_proxy::Base64Encode("abc"), "YWJj");
}

}  // namespace
