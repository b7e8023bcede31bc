// The connection maker: parameters from the [Internet] settings, the system
// proxy from the environment, proxy modes, and the connections it creates.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_conn_snps.h"
#include "link/nuv_jix_exception.h"
#include "support/jix_test_net.h"

namespace {

// Saves and restores the two proxy variables around each test.
class MakerTest : public ::testing::Test {
 protected:
  // Both variables are removed so that a proxy configured on the test machine cannot leak into the
  // results. The time-outs set here are in seconds.
  void SetUp() override {
    Save("HTTP_PROXY", f_Upper);
    Save("http_proxy", f_Lower);
    unsetenv("HTTP_PROXY");
    unsetenv("http_proxy");
    in.ProxyType = TJIXProxyType::HTTP;
    in.ProxyAddress = u"proxy.example";
    in.ProxyPort = 3128;
    in.ProxyCharsetName = u"ISO-8859-1";
    in.ProxyUser = u"alice";
    in.ProxyPassword = u"pa55";
    in.ConnectTimeout = 10;
    in.ProxyConnectTimeout = 5;
    in.PreferIPV4 = true;
  }
  // Runs even when an assertion ended the test early, so a changed environment does not reach the
  // next test.
  void TearDown() override {
    Restore("HTTP_PROXY", f_Upper);
    Restore("http_proxy", f_Lower);
  }
  // The flag tells an unset variable from one set to an empty string, which the text alone cannot
  // do. The text is copied because later setenv or unsetenv calls may invalidate the pointer from
  // getenv.
  static void Save(const char* name, std::pair<bool, std::string>& slot) {
    const char* v = getenv(name);
    slot = {v != nullptr, v != nullptr ? v : ""};
  }
  static void Restore(const char* name, const std::pair<bool, std::string>& slot) {
    if (slot.first) {
      setenv(name, slot.second.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Builds a new maker on every call, so a test can change the settings between calls and see the
  // effect.
  TJIXConnectionParams Apply(TJIXTriState mode = TJIXTriState::NOT_SET) {
    TJIXConnectionMaker m(in, 0);
    TJIXConnectionParams p;
    m.ApplyTo(p, mode);
    return p;
  }

  TJIXInternetParameters in;
  std::pair<bool, std::string> f_Upper, f_Lower;
};

TEST_F(MakerTest, HttpProxyParameters) {
  const TJIXConnectionParams p = Apply();
  EXPECT_EQ(p.ProxyType, TJIXProxyType::HTTP);
  EXPECT_EQ(p.ProxyHost, u"proxy.example");
  EXPECT_EQ(p.ProxyPort, 3128);
  EXPECT_EQ(p.ProxyUser, u"alice");
  EXPECT_EQ(p.ProxyPassword, u"pa55");
  // The read and write limits are not among the settings filled in above, whereas the connect
  // limits come from them, converted from seconds to milliseconds.
  EXPECT_EQ(p.ReadTimeout, 8000);
  EXPECT_EQ(p.WriteTimeout, 8000);
  EXPECT_EQ(p.ConnectTimeout, 10000);
  EXPECT_EQ(p.ProxyConnectTimeout, 5000);
  EXPECT_EQ(p.CharsetName, u"ISO-8859-1");
  EXPECT_TRUE(p.PreferIPv4);
}

// Only NO overrides the configured type; NOT_SET and YES both keep it. Without a proxy, the host
// and the login are blanked too, so unused credentials do not travel with the parameters.
TEST_F(MakerTest, ProxyModes) {
  in.ProxyType = TJIXProxyType::SOCKS5;
  EXPECT_EQ(Apply(TJIXTriState::NOT_SET).ProxyType, TJIXProxyType::SOCKS5);
  EXPECT_EQ(Apply(TJIXTriState::YES).ProxyType, TJIXProxyType::SOCKS5);
  const TJIXConnectionParams direct = Apply(TJIXTriState::NO);
  EXPECT_EQ(direct.ProxyType, TJIXProxyType::NONE);
  EXPECT_EQ(direct.ProxyHost, u"");
  EXPECT_EQ(direct.ProxyUser, u"");
  EXPECT_EQ(direct.ProxyPassword, u"");
  in.ProxyType = TJIXProxyType::NONE;
  EXPECT_EQ(Apply().ProxyHost, u"");
}

// The upper-case variable wins, but an empty one falls through to the lower-case one. The scheme
// is optional and its case is ignored. Values of another shape, such as a trailing slash, a user
// part or a missing port, mean no proxy rather than an error. The address from the settings is not
// used as a fallback: the host is then empty, not "proxy.example".
TEST_F(MakerTest, SystemProxyFromTheEnvironment) {
  in.ProxyType = TJIXProxyType::SYSTEM;
  const struct {
    const char* upper;
    const char* lower;
    TJIXProxyType type;
    const char16_t* host;
    int32_t port;
  } cases[] = {
      {nullptr, "HtTp://10.0.0.1:8080", TJIXProxyType::HTTP, u"10.0.0.1", 8080},
      {"proxy.lan:3128", "other:1", TJIXProxyType::HTTP, u"proxy.lan", 3128},
      {"", "http://p:81", TJIXProxyType::HTTP, u"p", 81},
      {nullptr, nullptr, TJIXProxyType::NONE, u"", 0},
      {"http://p:81/", nullptr, TJIXProxyType::NONE, u"", 0},           // trailing slash
      {"http://user:pw@p:81", nullptr, TJIXProxyType::NONE, u"", 0},    // user part
      {"p", nullptr, TJIXProxyType::NONE, u"", 0},                      // no port
  };
  for (const auto& c : cases) {
    // Clears what the previous case has set, because a null entry in the table means the variable
    // must be absent.
    unsetenv("HTTP_PROXY");
    unsetenv("http_proxy");
    if (c.upper != nullptr) setenv("HTTP_PROXY", c.upper, 1);
    if (c.lower != nullptr) setenv("http_proxy", c.lower, 1);
    const TJIXConnectionParams p = Apply();
    EXPECT_EQ(p.ProxyType, c.type) << (c.upper ? c.upper : "-") << " / " << (c.lower ? c.lower : "-");
    EXPECT_EQ(p.ProxyHost, c.host);
    EXPECT_EQ(p.ProxyPort, c.port);
  }
}

TEST_F(MakerTest, BrokenSystemProxyIsRefusedBeforeConnecting) {
  in.ProxyType = TJIXProxyType::SYSTEM;
  // These have the host:port shape but an empty host or a zero port. Such values raise, whereas a
  // value without any port is merely ignored.
  for (const char* v : {":8080", "host:0"}) {
    setenv("HTTP_PROXY", v, 1);
    try {
      Apply();
      ADD_FAILURE() << v;
    } catch (const EJIXErrorInvalidDefaultProxy& e) {
      EXPECT_STREQ(e.what(), "Invalid default proxy");
    }
  }
  // With ProxyMode NO the environment is not consulted at all.
  EXPECT_EQ(Apply(TJIXTriState::NO).ProxyType, TJIXProxyType::NONE);
}

TEST_F(MakerTest, UnknownProxyType) {
  // A value outside the enumeration, as a damaged setting could supply, must raise and not be
  // treated as a direct connection.
  in.ProxyType = static_cast<TJIXProxyType>(9);
  try {
    Apply();
    FAIL();
  } catch (const EJIXErrorInvalidProxyType& e) {
    EXPECT_STREQ(e.what(), "Invalid proxy type");
  }
}

// Zero and negative values select the defaults of 10 s and 5 s. Other values are limited to 3 to
// 30 s for connecting and 1 to 20 s for the proxy, so 1 becomes 3000 ms for the first but 1000 ms
// for the second, and 31 becomes 30000 ms.
TEST_F(MakerTest, TimeoutsAreClampedInSeconds) {
  const struct {
    int32_t connect, proxy, connectMs, proxyMs;
  } cases[] = {{0, 0, 10000, 5000}, {-4, -1, 10000, 5000}, {1, 1, 3000, 1000},
               {31, 21, 30000, 20000}, {7, 12, 7000, 12000}};
  for (const auto& c : cases) {
    in.ConnectTimeout = c.connect;
    in.ProxyConnectTimeout = c.proxy;
    TJIXConnectionMaker m(in, 0);
    EXPECT_EQ(m.ConnectTimeout(), c.connectMs) << c.connect;
    EXPECT_EQ(m.ProxyConnectTimeout(), c.proxyMs) << c.proxy;
    // The setters take seconds while the getters return milliseconds, and the same limits apply
    // here as in the constructor.
    m.SetConnectTimeout(c.connect);
    m.SetProxyConnectTimeout(c.proxy);
    EXPECT_EQ(m.ConnectTimeout(), c.connectMs);
    EXPECT_EQ(m.ProxyConnectTimeout(), c.proxyMs);
  }
}

TEST_F(MakerTest, CreatedConnectionCarriesTheParameters) {
  TJIXConnectionMaker m(in, 0);
  std::unique_ptr<TJIXConnection> c = m.CreateConnection(true);
  ASSERT_NE(dynamic_cast<TJIXConnSNPS*>(c.get()), nullptr);
  EXPECT_TRUE(c->RaiseOnPeerClose);
  EXPECT_EQ(c->Params.ProxyType, TJIXProxyType::HTTP);
  EXPECT_EQ(c->Params.ReadTimeout, 8000);
  EXPECT_EQ(c->Converter().CharsetName(), "ISO-8859-1");
  // This refers to the socket inside the connection, so the check after the parameters are applied
  // again sees whether the old tunnel address was removed from it.
  auto& s = dynamic_cast<TJIXConnSNPS&>(*c).Socket();
  EXPECT_EQ(s.HTTPTunnelIP, u"proxy.example");
  EXPECT_EQ(s.HTTPTunnelUser, u"alice");

  ApplyConnectionParams(*c, m, TJIXTriState::NO);
  EXPECT_EQ(c->Params.ProxyType, TJIXProxyType::NONE);
  EXPECT_TRUE(s.HTTPTunnelIP.empty());

  // The name is accepted when it is set; the exception comes only when the parameters are applied
  // to a connection and its converter needs the character set.
  m.SetProxyCharsetName(u"no-such-charset-x");
  EXPECT_THROW(ApplyConnectionParams(*c, m, TJIXTriState::NOT_SET), EAnsiUnicodeConverterInvalidCharsetName);
}

// What the maker's environment holds reaches every connection it creates:
// the socket looks the name up through its resolver (no DNS: the name exists
// only there), and the connection times its reads with its clock, which here
// jumps past the read time-out at once.
TEST_F(MakerTest, CreatedConnectionUsesTheEnvironmentsResolverAndClock) {
  in.ProxyType = TJIXProxyType::NONE;
  std::atomic<int> lookups{0};
  std::atomic<int> ticks{0};
  TJIXLinkEnvironment env;
  // Only the made-up test name is mapped, to the addresses of localhost; any other name yields an
  // empty entry. A successful Connect therefore proves that this resolver was asked.
  env.Resolver.ByName4 = [&lookups](const AnsiString& name) {
    ++lookups;
    if (name == "jix-maker.test") return SystemHostResolver().ByName4("localhost");
    return std::unique_ptr<TNUVHostEntry>();
  };
  // Offers no IPv6 addresses, which leaves the IPv4 result as the only way to the listener.
  env.Resolver.ByName6 = [](const AnsiString&) { return std::vector<TNuvIPv6Address>(); };
  TTickMs now = 1000;
  // Every look at the clock costs 9000 ms, more than the 8000 ms read limit. If a read starts at
  // 10000, its deadline is 18000 and the next look already gives 19000, so the time-out comes
  // without real waiting.
  env.Tick = [&] {
    ++ticks;
    return now += 9000;
  };
  TJIXConnectionMaker m(in, 0, env);
  jix_test::TLoopbackListener listener;
  std::unique_ptr<TJIXConnection> c = m.CreateConnection(false);
  c->SetHost(u"jix-maker.test");
  c->SetPort(listener.Port());
  ASSERT_NO_THROW(c->Connect());
  EXPECT_GE(lookups.load(), 1);
  AnsiString line;
  EXPECT_THROW(c->ReadLine(line, 100), EJIXErrorReadTimedout);
  EXPECT_GE(ticks.load(), 2);
  c->Close();
}

// Every host seen must be one of the three complete values, never a mixture of two. Host, port and
// type are set by separate calls, so the test does not expect them to match each other. The writer
// never selects NONE, since that would blank the host and break the check.
TEST_F(MakerTest, SettersWhileOtherThreadsBuildParameters) {
  TJIXConnectionMaker m(in, 0);
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      m.SetProxyAddress(i % 2 ? u"a.example" : u"b.example");
      m.SetProxyPort(1000 + i);
      m.SetProxyType(i % 3 ? TJIXProxyType::SOCKS5 : TJIXProxyType::HTTP);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    TJIXConnectionParams p;
    m.ApplyTo(p, TJIXTriState::NOT_SET);
    EXPECT_TRUE(p.ProxyHost == u"a.example" || p.ProxyHost == u"b.example" ||
                p.ProxyHost == u"proxy.example");
  }
  // The writer uses the maker by reference, so it has to finish before the maker goes out of
  // scope.
  writer.join();
}

}  // namespace
