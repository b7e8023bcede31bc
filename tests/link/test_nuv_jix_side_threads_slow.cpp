// labels: slow real-peer
// timeout: 180
// The two side threads on the real clock: no failure mode makes either loop
// spin (passes and connections counted over a few seconds, all modes side by
// side), a shutdown ends them quickly from every state, and a silent server
// runs into the 8000 ms read time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "foundation/nuv_waiter2_base.h"
#include "link/nuv_jix_checkmain.h"
#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_dyn_pass.h"
#include "link/nuv_jix_link_attr.h"
#include "link/nuv_jix_server.h"
#include "support/jix_fake_manager.h"
#include "support/jix_side_thread_test.h"
#include "support/jix_test_net.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using jix_test::TEventLog;
using jix_test::TFakeManagerService;
using jix_test::TManagerStep;

std::string Utf8(const UnicodeString& s) {
  return nuv_detail::Utf16ToUtf8ForMessage(s);
}

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TJIXInternetParameters Internet(TJIXProxyType type = TJIXProxyType::NONE, uint16_t proxyPort = 0) {
  TJIXInternetParameters in;
  in.ConnectTimeout = 10;
  in.ProxyConnectTimeout = 10;
  in.ProxyCharsetName = u"UTF-8";
  in.PreferIPV4 = true;
  in.ProxyType = type;
  in.ProxyAddress = u"127.0.0.1";
  in.ProxyPort = proxyPort;
  return in;
}

// A shutdown that takes longer than this did not end the thread at once: the
// waits it must cut are 4 s and more, and a shutdown on a quiet machine takes
// a few milliseconds.
constexpr long long kShutdownBoundMs = 3000;

// ---------------------------------------------------------------- dynamic password

// One dynamic-password thread against its own service.
struct TDynPassRig {
  explicit TDynPassRig(const TJIXInternetParameters& in, uint16_t port = 0,
                       const std::function<void(TJIXDynamicPassword&)>& extra = {})
      : Maker(in, 0) {
    Thread = std::make_unique<TJIXDynamicPassword>(Maker, [&](TJIXDynamicPassword& t) {
      t.Host = u"127.0.0.1";
      t.Port = port != 0 ? port : Service.Port();
      t.EMail = u"gw@example.org";
      t.Password = u"Sl0wSecret";
      t.ServerName = u"jix.example.org";
      t.OnException = [this](const UnicodeString& x) { Log.Add("Exception", {Utf8(x)}); };
      t.OnConnectError = [this](const UnicodeString& x) { Log.Add("ConnectError", {Utf8(x)}); };
      t.OnProxyError = [this](uint8_t, const UnicodeString& x) {
        Log.Add("ProxyError", {Utf8(x)});
      };
      t.OnNewPassword = [this](const UnicodeString& x) { Log.Add("NewPassword", {Utf8(x)}); };
      t.OnResolving = [this](const UnicodeString&, int32_t) { Log.Add("Resolving"); };
      // Real sleeps, each one logged as it begins.
      t.SetSleepProc([this](TJIXConnection& c, uint32_t ms) {
        Log.Add("Sleep", {std::to_string(ms)});
        return c.Wait(ms);
      });
      if (extra) extra(t);
    });
  }
  TFakeManagerService Service;
  TJIXConnectionMaker Maker;
  TEventLog Log;
  std::unique_ptr<TJIXDynamicPassword> Thread;
};

TEST(SideThreadsNoSpin, DynamicPasswordInEveryFailureMode) {
  jix_test::TTempDir dir;
  jix_test::TRealProxy tinyproxy;
  std::string error;
  jix_test::TTinyproxyOptions options;
  options.ConnectPorts = {1};
  ASSERT_TRUE(jix_test::StartTinyproxy(dir, options, tinyproxy, error)) << error;
  jix_test::TRefusingPort refusing;
  ASSERT_TRUE(refusing.Ok());

  struct Mode {
    const char* name;
    std::unique_ptr<TDynPassRig> rig;
    int maxConnections;
  };
  std::vector<Mode> modes;
  modes.push_back(
      {"refused connect", std::make_unique<TDynPassRig>(Internet(), refusing.Port()), 0});
  modes.push_back({"proxy refusal",
                   std::make_unique<TDynPassRig>(Internet(TJIXProxyType::HTTP, tinyproxy.Port)),
                   0});
  modes.push_back({"closes at once", std::make_unique<TDynPassRig>(Internet()), 3});
  modes.push_back({"hangs up after the request", std::make_unique<TDynPassRig>(Internet()), 3});
  modes.push_back({"never answers", std::make_unique<TDynPassRig>(Internet()), 1});
  modes[2].rig->Service.SetDefault(TManagerStep::Drop());
  modes[3].rig->Service.SetDefault(TManagerStep::HangUp());
  modes[4].rig->Service.SetDefault(TManagerStep::Silence(30000));
  for (Mode& m : modes) m.rig->Thread->RequestPassword();
  // A spin shows in a few seconds; a slower machine only makes fewer passes.
  std::this_thread::sleep_for(3500ms);
  for (Mode& m : modes) {
    SCOPED_TRACE(m.name);
    // A pass takes the request, then the idle sleep or one back-off sleep
    // per failure (1 s, 2 s): a handful in all.
    EXPECT_LE(m.rig->Thread->Passes(), 5u);
    EXPECT_LE(m.rig->Service.Connections(), m.maxConnections);
  }
  // What each mode must have done by now, waited for rather than expected
  // within the 3.5 s, which a loaded machine may not give.
  EXPECT_TRUE(modes[0].rig->Log.Wait("ConnectError", 20000));
  EXPECT_TRUE(modes[1].rig->Log.Wait("ProxyError", 20000));
  EXPECT_TRUE(modes[2].rig->Log.Wait("Exception", 20000));
  EXPECT_TRUE(modes[3].rig->Log.Wait("Exception", 20000));
  EXPECT_TRUE(modes[4].rig->Service.WaitRequests(1, 20000));
  for (Mode& m : modes) EXPECT_GE(m.rig->Thread->Passes(), 1u) << m.name;
  EXPECT_EQ(modes[0].rig->Log.Count("ConnectError"), 1);
  EXPECT_EQ(modes[1].rig->Log.Count("ProxyError"), 1);
}

TEST(SideThreadsNoSpin, AWaiterThatCannotSleepSlowsTheLoopDown) {
  TJIXConnectionMaker maker(Internet(), 0);
  // Before the thread begins: every pass it makes comes after this.
  const auto start = Clock::now();
  TJIXDynamicPassword thread(maker, [](TJIXDynamicPassword& t) {
    t.SetSleepProc([](TJIXConnection&, uint32_t) -> int32_t { throw EWaiterTooManyResources(); });
  });
  // Plain 100 ms sleeps stand in for the idle sleep: about ten passes a
  // second instead of a spin, so pass N begins 100 (N - 1) ms after the
  // start at the earliest. A spin would pass that at once.
  uint32_t passes = 0;
  while ((passes = thread.Passes()) < 5 && MsSince(start) < 20000) {
    EXPECT_LE(passes, 1u + static_cast<uint32_t>(MsSince(start) / 100));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_LE(passes, 1u + static_cast<uint32_t>(MsSince(start) / 100));
  EXPECT_GE(passes, 2u);
}

TEST(SideThreadsShutdown, DynamicPasswordFromEveryState) {
  jix_test::TFullBacklogListener backlog;
  ASSERT_TRUE(backlog.Ok());
  struct State {
    const char* name;
    std::function<std::unique_ptr<TDynPassRig>()> arrange;
    bool viaShutdown;
  };
  const State states[] = {
      {"idle", [] { return std::make_unique<TDynPassRig>(Internet()); }, true},
      {"connecting",
       [&] {
         auto rig = std::make_unique<TDynPassRig>(Internet(), backlog.Port());
         rig->Thread->RequestPassword();
         EXPECT_TRUE(rig->Log.Wait("Resolving", 5000));
         return rig;
       },
       true},
      {"reading",
       [] {
         auto rig = std::make_unique<TDynPassRig>(Internet());
         rig->Service.SetDefault(TManagerStep::Silence(30000));
         rig->Thread->RequestPassword();
         EXPECT_TRUE(rig->Service.WaitRequests(1, 5000));
         return rig;
       },
       false},
      {"apply delay",
       [] {
         auto rig = std::make_unique<TDynPassRig>(
             Internet(), 0, [](TJIXDynamicPassword& t) { t.ApplyDelay = 60000; });
         rig->Service.SetDefault(TManagerStep::Line("Sl0wNew"));
         rig->Thread->RequestPassword();
         // The delay has begun.
         EXPECT_TRUE(rig->Log.WaitWith("Sleep", {"60000"}, 10000));
         return rig;
       },
       true},
      {"back-off",
       [] {
         auto rig = std::make_unique<TDynPassRig>(Internet());
         rig->Service.SetDefault(TManagerStep::HangUp());
         rig->Thread->RequestPassword();
         // The third failure is followed by a 4 s back-off.
         EXPECT_TRUE(rig->Log.Wait("Exception", 10000, 3));
         return rig;
       },
       false},
  };
  for (const State& s : states) {
    SCOPED_TRACE(s.name);
    std::unique_ptr<TDynPassRig> rig = s.arrange();
    const auto start = Clock::now();
    if (s.viaShutdown) {
      rig->Thread->Shutdown();
      rig->Thread->WaitFor();
    }
    rig->Thread.reset();
    EXPECT_LT(MsSince(start), kShutdownBoundMs);
    EXPECT_EQ(rig->Log.Count("NewPassword"), 0);
  }
}

// ---------------------------------------------------------------- probe

const std::string kGoodAnswer = "2014004\r\n<SV>2014004</SV><AL>OK</AL><MT>Welcome</MT>\r\n";

// One probe against its own line server.
struct TProbeRig {
  explicit TProbeRig(const TJIXInternetParameters& in, uint16_t port = 0, int32_t interval = 3,
                     const std::function<void(TJIXCheckMain&)>& extra = {})
      : Maker(in, 0) {
    Server.MainAddress = u"127.0.0.1";
    Server.MainPort = port != 0 ? port : Service.Port();
    Link.AssignServer(&Server);
    Link.Network = u"TestNet";
    Settings.CheckServerInterval = interval;
    Probe = std::make_unique<TJIXCheckMain>(Settings, Maker, [this, &extra](TJIXCheckMain& p) {
      p.OnResult = [this](bool, const UnicodeString&, int32_t, bool ok, const UnicodeString& text) {
        Log.Add("Result", {ok ? "ok" : "failed", Utf8(text)});
      };
      // The connection's own event, on the probe thread inside a connect.
      p.Connection().SetOnResolving([this](const UnicodeString&, int32_t) { Log.Add("Resolving"); });
      p.OnException = [this](const UnicodeString& x) { Log.Add("Exception", {Utf8(x)}); };
      if (extra) extra(p);
    });
    Probe->SetServer(Link);
  }
  TFakeManagerService Service;
  TJIXConnectionMaker Maker;
  TJIXServer Server;
  TJIXLinkAttr Link;
  TJIXServerParametersConn Settings;
  TEventLog Log;
  std::unique_ptr<TJIXCheckMain> Probe;
};

TEST(SideThreadsNoSpin, ProbeInEveryFailureMode) {
  jix_test::TTempDir dir;
  jix_test::TRealProxy tinyproxy;
  std::string error;
  jix_test::TTinyproxyOptions options;
  options.ConnectPorts = {1};
  ASSERT_TRUE(jix_test::StartTinyproxy(dir, options, tinyproxy, error)) << error;
  jix_test::TRefusingPort refusing;
  ASSERT_TRUE(refusing.Ok());

  struct Mode {
    const char* name;
    std::unique_ptr<TProbeRig> rig;
  };
  std::vector<Mode> modes;
  modes.push_back({"refused connect", std::make_unique<TProbeRig>(Internet(), refusing.Port())});
  modes.push_back({"proxy refusal",
                   std::make_unique<TProbeRig>(Internet(TJIXProxyType::HTTP, tinyproxy.Port))});
  modes.push_back({"closes at once", std::make_unique<TProbeRig>(Internet())});
  modes.push_back({"hangs up after the login line", std::make_unique<TProbeRig>(Internet())});
  modes.push_back({"never answers", std::make_unique<TProbeRig>(Internet())});
  modes.push_back({"not a Jix server", std::make_unique<TProbeRig>(Internet())});
  modes[2].rig->Service.SetDefault(TManagerStep::Drop());
  modes[3].rig->Service.SetDefault(TManagerStep::HangUp());
  modes[4].rig->Service.SetDefault(TManagerStep::Silence(30000));
  modes[5].rig->Service.SetDefault(TManagerStep::Raw("HTTP/1.0 400 Bad Request\r\n\r\n"));
  for (Mode& m : modes) m.rig->Probe->RequestCheck();
  // A spin shows in a few seconds; a slower machine only makes fewer probes.
  std::this_thread::sleep_for(4000ms);
  for (Mode& m : modes) {
    SCOPED_TRACE(m.name);
    // A failure waits the interval (3 s): two probes at most in 4 s.
    EXPECT_LE(m.rig->Log.Count("Result"), 2);
    EXPECT_LE(m.rig->Probe->Passes(), 3u);
    EXPECT_LE(m.rig->Service.Connections(), 2);
    EXPECT_EQ(m.rig->Log.Count("Exception"), 0);
  }
  // The first results, waited for rather than expected within the 4 s,
  // which a loaded machine may not give.
  for (int i : {0, 1, 2, 3, 5}) EXPECT_TRUE(modes[i].rig->Log.Wait("Result", 20000)) << modes[i].name;
  EXPECT_EQ(modes[1].rig->Log.Last("Result").Args[1].rfind("HTTP Proxy error 403", 0), 0u);
}

TEST(SideThreadsShutdown, ProbeFromEveryState) {
  jix_test::TFullBacklogListener backlog;
  ASSERT_TRUE(backlog.Ok());
  struct State {
    const char* name;
    std::function<std::unique_ptr<TProbeRig>()> arrange;
    bool viaShutdown;
  };
  const State states[] = {
      {"idle", [] { return std::make_unique<TProbeRig>(Internet()); }, false},
      {"connecting",
       [&] {
         auto rig = std::make_unique<TProbeRig>(Internet(), backlog.Port());
         rig->Probe->RequestCheck();
         EXPECT_TRUE(rig->Log.Wait("Resolving", 5000));
         return rig;
       },
       true},
      {"reading",
       [] {
         auto rig = std::make_unique<TProbeRig>(Internet());
         rig->Service.SetDefault(TManagerStep::Silence(30000));
         rig->Probe->RequestCheck();
         EXPECT_TRUE(rig->Service.WaitRequests(1, 5000));
         return rig;
       },
       true},
      {"retry wait",
       [] {
         auto rig = std::make_unique<TProbeRig>(Internet());
         rig->Service.SetDefault(TManagerStep::Raw(kGoodAnswer));
         rig->Probe->RequestCheck();
         EXPECT_TRUE(rig->Log.Wait("Result", 5000));
         return rig;
       },
       false},
      {"interval wait",
       [] {
         auto rig = std::make_unique<TProbeRig>(Internet(), 0, 300);
         rig->Service.SetDefault(TManagerStep::Drop());
         rig->Probe->RequestCheck();
         EXPECT_TRUE(rig->Log.Wait("Result", 5000));
         return rig;
       },
       true},
  };
  for (const State& s : states) {
    SCOPED_TRACE(s.name);
    std::unique_ptr<TProbeRig> rig = s.arrange();
    const int results = rig->Log.Count("Result");
    const auto start = Clock::now();
    if (s.viaShutdown) {
      rig->Probe->Shutdown();
      rig->Probe->WaitFor();
    }
    rig->Probe.reset();
    EXPECT_LT(MsSince(start), kShutdownBoundMs);
    EXPECT_EQ(rig->Log.Count("Result"), results) << "an aborted probe reports nothing";
  }
}

// A shutdown that lands just before the probe's connect: the connect starts
// by resetting the connection, which clears the abort, so only the
// terminated flag is left when the connect returns. The probe must see it
// there instead of sending the login line and waiting out the read time-out.
TEST(SideThreadsShutdown, ProbeTerminatedWhileItsConnectClearedTheAbort) {
  TProbeRig rig(Internet(), 0, 3, [](TJIXCheckMain& p) {
    p.Connection().SetOnConnected([&p] { p.Terminate(); });
  });
  rig.Service.SetDefault(TManagerStep::Silence(30000));
  const auto start = Clock::now();
  rig.Probe->RequestCheck();
  rig.Probe->WaitFor();
  EXPECT_LT(MsSince(start), kShutdownBoundMs);
  EXPECT_EQ(rig.Log.Count("Result"), 0) << "an aborted probe reports nothing";
  rig.Probe.reset();
}

TEST(SideThreadsReadTimeout, ASilentPeerFailsAfterEightSeconds) {
  TProbeRig probe(Internet());
  probe.Service.SetDefault(TManagerStep::Silence(30000));
  TDynPassRig dynpass(Internet());
  dynpass.Service.SetDefault(TManagerStep::Silence(30000));
  const auto start = Clock::now();
  probe.Probe->RequestCheck();
  dynpass.Thread->RequestPassword();
  ASSERT_TRUE(probe.Log.Wait("Result", 20000));
  ASSERT_TRUE(dynpass.Log.Wait("Exception", 20000));
  EXPECT_GE(MsSince(start), 7500);
  EXPECT_EQ(probe.Log.Last("Result").Args, (std::vector<std::string>{"failed", "Read timed out"}));
  EXPECT_EQ(dynpass.Log.Last("Exception").Args, std::vector<std::string>{"Read timed out"});
}

}  // namespace
