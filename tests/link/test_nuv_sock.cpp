// Host lookup, the resolver seam and the socket-address routines.
#include "link/nuv_sock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link/nuv_snps_ssfpc.h"

namespace {

// Installs a resolver for one test and counts its calls.
class ResolverFixture : public ::testing::Test {
 protected:
  // Replaces the lookups with two tiny tables: jix.test exists for IPv4 only, six.test for IPv6
  // only, and other names fail in both. No network is needed, and the counters show which family
  // was asked.
  void SetUp() override {
    TNuvHostResolver r;
    r.ByName4 = [this](const AnsiString& name) -> std::unique_ptr<TNUVHostEntry> {
      ++Calls4;
      LastName = name;
      // A null entry means "not found" for IPv4; the IPv6 function says the same with an empty
      // list.
      if (name != "jix.test") return nullptr;
      auto e = std::make_unique<TNUVHostEntry>();
      e->Name = u"jix.test";
      in_addr a{};
      inet_pton(AF_INET, "192.0.2.7", &a);
      // inet_pton leaves the address in network byte order, and the entry keeps it that way. The
      // system resolver tests compare with htonl for the same reason.
      e->Addresses.push_back(a.s_addr);
      return e;
    };
    r.ByName6 = [this](const AnsiString& name) {
      ++Calls6;
      std::vector<TNuvIPv6Address> list;
      if (name == "six.test") {
        TNuvIPv6Address a{};
        inet_pton(AF_INET6, "2001:db8::6", a.data());
        list.push_back(a);
      }
      return list;
    };
    SetHostResolver(r);
  }
  // The installed functions hold a pointer to this fixture, so they must be gone before it is
  // destroyed.
  void TearDown() override { ResetHostResolver(); }

  std::atomic<int> Calls4{0};
  std::atomic<int> Calls6{0};
  AnsiString LastName;
};

TEST(HostPortText, JoinsAndBracketsIPv6) {
  EXPECT_EQ(HostPortText(u"10.0.0.1", 1080), u"10.0.0.1:1080");
  // The brackets keep the colons of the address apart from the one in front of the port.
  EXPECT_EQ(HostPortText(u"::1", 1080), u"[::1]:1080");
  EXPECT_EQ(HostPortText(u"jix.example", u"5200"), u"jix.example:5200");
}

TEST(SocketErrorText, Format) {
  EXPECT_EQ(SocketErrorText(111, u"Connection refused"), u"Socket error 111: Connection refused");
  EXPECT_EQ(SocketErrorText(-7, u"Host not found"), u"Socket error -7: Host not found");
}

TEST_F(ResolverFixture, LocalhostNeverReachesTheResolver) {
  TVarSin sin{};
  ASSERT_EQ(SetVarSin(sin, "LocalHost", "1080", NUV_SF_ANY, true), 0);
  EXPECT_EQ(GetSinIP(sin), u"127.0.0.1");
  EXPECT_EQ(GetSinPort(sin), 1080);
  ASSERT_EQ(SetVarSin(sin, "localhost", "80", NUV_SF_ANY, false), 0);
  EXPECT_EQ(GetSinIP(sin), u"::1");
  EXPECT_EQ(Calls4.load() + Calls6.load(), 0);
}

TEST_F(ResolverFixture, UnknownNameIsHostNotFoundAfterBothFamilies) {
  TVarSin sin{};
  EXPECT_EQ(SetVarSin(sin, "nowhere.test", "80", NUV_SF_ANY, true), NUV_WSAHOST_NOT_FOUND);
  EXPECT_EQ(Calls4.load(), 1);
  EXPECT_EQ(Calls6.load(), 1);
  EXPECT_EQ(SetVarSin(sin, "nowhere.test", "80", NUV_SF_IP4, true), NUV_WSAHOST_NOT_FOUND);
  EXPECT_EQ(Calls6.load(), 1);  // a given family is tried alone
}

TEST_F(ResolverFixture, FamilyOrderFollowsPreference) {
  TVarSin sin{};
  ASSERT_EQ(SetVarSin(sin, "six.test", "5200", NUV_SF_ANY, true), 0);
  EXPECT_EQ(GetSinIP(sin), u"2001:db8::6");
  EXPECT_EQ(Calls4.load(), 1);  // IPv4 first, then IPv6
  ASSERT_EQ(SetVarSin(sin, "jix.test", "5200", NUV_SF_ANY, false), 0);
  EXPECT_EQ(GetSinIP(sin), u"192.0.2.7");
  // Two calls: one found six.test above, the other missed jix.test before IPv4 was asked.
  EXPECT_EQ(Calls6.load(), 2);  // IPv6 first, then IPv4
  // 7 is not an accepted family, and it gets its own error although the name is in the table.
  EXPECT_EQ(SetVarSin(sin, "jix.test", "1", 7, true), NUV_WSAEPROTONOSUPPORT);
}

TEST_F(ResolverFixture, AddressTextsAreParsedNotResolved) {
  TVarSin sin{};
  ASSERT_EQ(SetVarSin(sin, "10.1.2.3", "8080", NUV_SF_ANY, true), 0);
  EXPECT_EQ(GetSinIP(sin), u"10.1.2.3");
  ASSERT_EQ(SetVarSin(sin, "2001:db8:0:0:0:0:0:1", "8080", NUV_SF_IP6, true), 0);
  EXPECT_EQ(GetSinIP(sin), u"2001:db8::1");  // leading zeros and zero runs compressed
  ASSERT_EQ(SetVarSin(sin, "::ffff:10.0.0.9", "1", NUV_SF_IP6, true), 0);
  EXPECT_EQ(GetSinIP(sin), u"10.0.0.9");  // IPv4-mapped shown as IPv4
  ASSERT_EQ(SetVarSin(sin, "0.0.0.0", "1", NUV_SF_IP4, true), 0);
  EXPECT_EQ(GetSinIP(sin), u"0.0.0.0");
  // None of the four address texts above went to a resolver, whichever family was requested.
  EXPECT_EQ(Calls4.load() + Calls6.load(), 0);
}

TEST_F(ResolverFixture, IdnaNameReachesTheResolverEncoded) {
  // Callers hand SetVarSin the 8-bit form; the socket encodes first.
  TVarSin sin{};
  // The lookup has to fail, since the table lacks this name. What counts is LastName, which is
  // stored before the name is compared.
  EXPECT_EQ(SetVarSin(sin, "xn--bcher-kva.test", "1", NUV_SF_IP4, true), NUV_WSAHOST_NOT_FOUND);
  EXPECT_EQ(LastName, "xn--bcher-kva.test");
}

TEST_F(ResolverFixture, ResolveNameListsAddresses) {
  std::vector<UnicodeString> list;
  // The same list is used for all three calls, and the exact comparisons show that each call
  // replaces the old entries.
  ResolveName("jix.test", NUV_SF_IP4, list);
  EXPECT_EQ(list, std::vector<UnicodeString>{u"192.0.2.7"});
  ResolveName("localhost", NUV_SF_ANY, list);
  EXPECT_EQ(list, (std::vector<UnicodeString>{u"127.0.0.1", u"::1"}));
  ResolveName("nowhere.test", NUV_SF_ANY, list);
  // An unknown name still yields one entry, so a caller cannot recognise the failure by an empty
  // list.
  EXPECT_EQ(list, std::vector<UnicodeString>{u"127.0.0.1"});
}

TEST(ResolvePort, NumbersAndServiceNames) {
  EXPECT_EQ(ResolvePort("1080"), 1080);
  EXPECT_EQ(ResolvePort("0"), 0);
  // 0 also stands for an unknown service, an empty text and a number above 65535, so a caller
  // cannot tell these from a real "0".
  EXPECT_EQ(ResolvePort("no-such-service-jix"), 0);
  EXPECT_EQ(ResolvePort(""), 0);
  EXPECT_EQ(ResolvePort("70000"), 0);
  EXPECT_EQ(ResolvePort("http"), 80);  // /etc/services
}

TEST(SystemResolver, LocalNamesFromHostsFile) {
  // "localhost" is in /etc/hosts on every test machine.
  std::unique_ptr<TNUVHostEntry> e = SystemHostResolver().ByName4("localhost");
  ASSERT_NE(e, nullptr);
  ASSERT_FALSE(e->Addresses.empty());
  EXPECT_EQ(e->Addresses[0], htonl(INADDR_LOOPBACK));
  // An address text is accepted like a name, while an empty name gives null.
  EXPECT_EQ(SystemHostResolver().ByName4("127.0.0.1")->Addresses[0], htonl(INADDR_LOOPBACK));
  EXPECT_EQ(SystemHostResolver().ByName4(""), nullptr);
}

TEST(SystemResolver, SeveralThreadsAtOnce) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&good] {
      for (int i = 0; i < 200; ++i) {
        // Odd rounds look up the name and even rounds the address text, so both ways run side by
        // side in the threads.
        std::unique_ptr<TNUVHostEntry> e = ResolveHostByName(i % 2 ? "localhost" : "127.0.0.1");
        if (e && !e->Addresses.empty() && e->Addresses[0] == htonl(INADDR_LOOPBACK)) ++good;
      }
    });
  }
  // The count is final only after the joins. Three threads with 200 rounds each give 600 if no
  // lookup failed or returned a foreign address.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 600);
}

TEST(HostTexts, NameOrAddressAndControlBytes) {
  // The flags are independent answers: a host can be invalid without holding a control byte or
  // blank, as "jix..test" is. No row sets both.
  struct TCase {
    UnicodeString Host;
    bool Valid;
    bool ControlOrBlank;
  };
  // A label may have 63 characters, so 63 letters pass and 64 fail. The row of 254 letters has no
  // dot and breaks that limit too. Ports, paths, user parts and brackets are refused because a
  // bare host is expected.
  const TCase cases[] = {
      {u"jix.example.org", true, false},
      {u"backup-1.jix_net.test.", true, false},
      {u"10.0.0.1", true, false},
      {u"::1", true, false},
      {u"fe80::1:2", true, false},
      {u"b\u00FCcher.test", true, false},  // sent as an xn-- label
      {u"localhost", true, false},
      {u"", false, false},
      {u"jix.test\r\nX-Injected: 1", false, true},
      {u"jix test", false, true},
      {u"jix\ttest", false, true},
      {u"jix\x7F", false, true},
      {u"jix..test", false, false},
      {u".jix", false, false},
      {u"user@jix.test", false, false},
      {u"jix.test/path", false, false},
      {u"jix.test:5200", false, false},
      {u"[::1]", false, false},
      {UnicodeString(64, u'a') + u".test", false, false},
      {UnicodeString(63, u'a') + u".test", true, false},
      {UnicodeString(254, u'a'), false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Host.begin(), c.Host.end()));
    EXPECT_EQ(IsHostNameOrAddress(c.Host), c.Valid);
    EXPECT_EQ(HostHasControlOrBlank(c.Host), c.ControlOrBlank);
  }
}

}  // namespace
