// labels: real-peer
// timeout: 120
// Password requests to the fake system manager service through real proxies
// on loopback: tinyproxy (HTTP CONNECT) and microsocks (SOCKS5), a proxy that
// refuses the tunnel, and the proxy override that connects directly.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "foundation/nuv_waiter2_base.h"
#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_dyn_pass.h"
#include "support/jix_fake_manager.h"
#include "support/jix_side_thread_test.h"
#include "support/jix_test_net.h"

namespace {

using namespace std::chrono_literals;
using jix_test::TEventLog;
using jix_test::TFakeManagerService;
using jix_test::TManagerStep;
using jix_test::TRealProxy;
using jix_test::TTempDir;

// The event log keeps its arguments as std::string, so every UTF-16 text a callback receives
// passes through here before it is logged or compared.
std::string Utf8(const UnicodeString& s) {
  return nuv_detail::Utf16ToUtf8ForMessage(s);
}

// The tests compare this with the whole request the service recorded, so tag order and the closing
// CR LF count as well. The three values are the EMail, Password and ServerName that Start sets.
const char kRequest[] =
    "DP:<EA>gw@example.org</EA><PW>Pr0xySecret</PW><Sr>jix.example.org</Sr>\r\n";

// A test starts its proxy, calls Start to build the connection maker and the password thread, and
// then Run to make one request. The callbacks only append to Log, and the tests judge the outcome
// from that log and from what the service recorded.
class DynPassProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Service.Ok());
    ASSERT_FALSE(Dir.Path().empty());
    Internet.ConnectTimeout = 10;
    Internet.ProxyConnectTimeout = 10;
    Internet.ProxyCharsetName = u"UTF-8";
    Internet.PreferIPV4 = true;
    Internet.ProxyAddress = u"127.0.0.1";
  }
  // The thread goes first, so the log is read after its source is gone. The account password may
  // appear in no logged argument, and that includes the request line given to
  // OnPasswordRequestSent. NewPassword is skipped because it carries a password by design.
  void TearDown() override {
    Thread.reset();
    for (const jix_test::TLoggedEvent& e : Log.Events()) {
      if (e.Name == "NewPassword") continue;
      for (const std::string& a : e.Args)
        EXPECT_EQ(a.find("Pr0xySecret"), std::string::npos) << e.Name << ": " << a;
    }
  }
  // Type and port must be in Internet before the maker is constructed from it. The lambda handed
  // to the thread's constructor fills in the request fields and the callbacks.
  void Start(TJIXProxyType type, uint16_t proxyPort, TJIXTriState mode = TJIXTriState::NOT_SET) {
    Internet.ProxyType = type;
    Internet.ProxyPort = proxyPort;
    Maker = std::make_unique<TJIXConnectionMaker>(Internet, 0);
    Thread = std::make_unique<TJIXDynamicPassword>(*Maker, [&](TJIXDynamicPassword& t) {
      t.Host = u"127.0.0.1";
      t.Port = Service.Port();
      t.EMail = u"gw@example.org";
      t.Password = u"Pr0xySecret";
      t.ServerName = u"jix.example.org";
      t.ProxyMode = mode;
      t.OnPasswordRequestSent = [this](const UnicodeString& l) {
        Log.Add("PasswordRequestSent", {Utf8(l)});
      };
      t.OnNewPassword = [this](const UnicodeString& p) { Log.Add("NewPassword", {Utf8(p)}); };
      t.OnError = [this](const UnicodeString& r, const UnicodeString& a) {
        Log.Add("Error", {Utf8(r), Utf8(a)});
      };
      t.OnConnectError = [this](const UnicodeString& x) { Log.Add("ConnectError", {Utf8(x)}); };
      t.OnProxyError = [this](uint8_t k, const UnicodeString& x) {
        Log.Add("ProxyError", {std::to_string(k), Utf8(x)});
      };
      t.OnException = [this](const UnicodeString& x) { Log.Add("Exception", {Utf8(x)}); };
      t.OnProxyResolving = [this](uint8_t k, const UnicodeString& h, int32_t p) {
        Log.Add("ProxyResolving", {std::to_string(k), Utf8(h), std::to_string(p)});
      };
      t.OnProxyConnected = [this] { Log.Add("ProxyConnected"); };
      // Real sleeps, each one logged with its result as it ends.
      t.SetSleepProc([this](TJIXConnection& c, uint32_t ms) {
        // The wait result goes back unchanged, so the thread reacts as it would to its own sleep,
        // while the log shows whether the time ran out or a wake-up ended it.
        const int32_t r = c.Wait(ms);
        Log.Add("Slept", {std::to_string(ms), std::to_string(r)});
        return r;
      });
    });
  }
  // The answer is queued before the request, so the service has it ready when the connection
  // arrives. The result is the first event that is not mere progress, joined with its last
  // argument: ProxyError with "2" and "HTTP Proxy error 403: ..." becomes "ProxyError: HTTP Proxy
  // error 403: ...".
  std::string Run() {
    Service.Push(TManagerStep::Line("Tunn3lPw"));
    Thread->RequestPassword();
    EXPECT_TRUE(Log.WaitAny({"NewPassword", "Error", "ConnectError", "ProxyError"}, 30000));
    for (const jix_test::TLoggedEvent& e : Log.Events()) {
      // Exception is not in this list, so one logged ahead of the awaited outcome becomes the
      // result and fails the comparison in the test.
      if (e.Name != "PasswordRequestSent" && e.Name != "ProxyResolving" && e.Name != "ProxyConnected" &&
          e.Name != "Slept") {
        return e.Name + (e.Args.empty() ? "" : ": " + e.Args.back());
      }
    }
    return std::string();
  }

  TTempDir Dir;
  TFakeManagerService Service;
  TJIXInternetParameters Internet;
  std::unique_ptr<TJIXConnectionMaker> Maker;
  TEventLog Log;
  // Declared last and therefore destroyed first, ahead of the log, maker and service that its
  // callbacks and setup refer to.
  std::unique_ptr<TJIXDynamicPassword> Thread;
};

TEST_F(DynPassProxyTest, ThroughTinyproxy) {
  TRealProxy proxy;
  std::string error;
  ASSERT_TRUE(jix_test::StartTinyproxy(Dir, {}, proxy, error)) << error;
  Start(TJIXProxyType::HTTP, proxy.Port);
  EXPECT_EQ(Run(), "NewPassword: Tunn3lPw");
  EXPECT_EQ(Service.Requests(), std::vector<std::string>{kRequest});
  EXPECT_EQ(Log.Last("ProxyResolving").Args,
            (std::vector<std::string>{"2", "127.0.0.1", std::to_string(proxy.Port)}));
  EXPECT_EQ(Log.Count("ProxyConnected"), 1);
}

TEST_F(DynPassProxyTest, ThroughMicrosocks) {
  TRealProxy proxy;
  std::string error;
  ASSERT_TRUE(jix_test::StartMicrosocks(Dir, "", "", proxy, error)) << error;
  Start(TJIXProxyType::SOCKS5, proxy.Port);
  EXPECT_EQ(Run(), "NewPassword: Tunn3lPw");
  EXPECT_EQ(Service.Requests(), std::vector<std::string>{kRequest});
}

TEST_F(DynPassProxyTest, TinyproxyRefusingThePortIsAProxyErrorAndTheThreadSleepsAfterIt) {
  TRealProxy proxy;
  std::string error;
  jix_test::TTinyproxyOptions options;
  // Tinyproxy permits CONNECT only to the listed ports. The service listens on another one, so the
  // tunnel is refused with status 403.
  options.ConnectPorts = {1};
  ASSERT_TRUE(jix_test::StartTinyproxy(Dir, options, proxy, error)) << error;
  Start(TJIXProxyType::HTTP, proxy.Port);
  const std::string result = Run();
  // rfind with position 0 is a prefix test; the wording after the status code is left open.
  EXPECT_EQ(result.rfind("ProxyError: HTTP Proxy error 403: ", 0), 0u) << result;
  EXPECT_EQ(Log.Last("ProxyError").Args[0], "2");
  EXPECT_EQ(Thread->State(), JIX_DYNPASS_IDLE);
  // The socket was released: the idle sleep really sleeps (until a wake-up
  // ends it) instead of failing pass after pass.
  const int slept = Log.Count("Slept");
  Thread->Connection().WakeUp();
  ASSERT_TRUE(Log.Wait("Slept", 10000, slept + 1));
  // The full idle sleep is 600000 ms, far longer than the 10000 ms allowed above, so only the
  // wake-up can have produced this entry.
  EXPECT_EQ(Log.Last("Slept").Args, (std::vector<std::string>{"600000", std::to_string(WAITER2_INTERRUPT)}));
  EXPECT_EQ(Log.Count("Exception"), 0);
  EXPECT_EQ(Service.Connections(), 0);
}

TEST_F(DynPassProxyTest, ProxyModeNoConnectsDirectly) {
  // The proxy settings point at a port that refuses connections. Had they been used, Run would not
  // return the new password.
  jix_test::TRefusingPort nowhere;
  ASSERT_TRUE(nowhere.Ok());
  Start(TJIXProxyType::SOCKS5, nowhere.Port(), TJIXTriState::NO);
  EXPECT_EQ(Run(), "NewPassword: Tunn3lPw");
  EXPECT_EQ(Log.Count("ProxyResolving"), 0);
}

}  // namespace
