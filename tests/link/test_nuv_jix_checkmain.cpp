// labels: unit
// timeout: 120
// The main-server probe against a scripted line server on loopback, with its
// waits on a virtual clock: the login line it sends, the answers that pass
// and fail, the count of three, the waits between probes, stop and check
// requests, and the interval clamps.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "link/nuv_jix_checkmain.h"
#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_link_attr.h"
#include "link/nuv_jix_server.h"
#include "support/jix_fake_manager.h"
#include "support/jix_fake_server.h"
#include "support/jix_side_thread_test.h"
#include "support/jix_test_net.h"

namespace {

using namespace std::chrono_literals;
using jix_test::TEventLog;
using jix_test::TFakeManagerService;
using jix_test::TLoggedEvent;
using jix_test::TManagerStep;
using jix_test::TVirtualSleeper;

// Runs a TJIXCheckMain, which probes on its own thread, against fake servers and records what it
// reports. The fixture builds the connection maker, server entry and link; Start creates the
// probe, routes its callbacks into Log and its sleeps into Sleeper, and hands it the link. A test
// then scripts the server's answers, calls RequestCheck, waits for a logged event, and stops or
// destroys the probe before it judges the order of results, waits and requests. Probes can go on
// after the awaited event, so the checks look at the first entries and use lower bounds for
// counts.
std::string Utf8(const UnicodeString& s) {
  return nuv_detail::Utf16ToUtf8ForMessage(s);
}

// A Jix server's handshake answer as far as the probe looks at it.
const std::string kGoodAnswer =
    "2014004\r\n<SV>2014004</SV><SEF>8</SEF><AL>WRONG</AL><MT>Welcome</MT>\r\n";
// Compared byte for byte with what the servers receive. The fields hold fixed placeholder values
// instead of the fixture's account (no DL1ABC, no mail address); NT alone follows the fixture,
// from Link.Network, so the two must change together.
const char kLoginLine[] =
    "CT:<VX>2014004</VX><EA>@</EA><PW>Password</PW><ON>Callsign, Operator</ON><CL>2</CL>"
    "<BC>PC Only</BC><DS>Description</DS><NN>Country</NN><CT>City - "
    "CityPart</CT><NT>TestNet</NT>\r\n";

// Holds everything a probe needs, so that a test can alter the server entry or settings before
// Start and read the logs afterwards.
class CheckMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Service.Ok());
    Internet.ConnectTimeout = 5;
    Internet.ProxyConnectTimeout = 5;
    Internet.ProxyCharsetName = u"UTF-8";
    Internet.PreferIPV4 = true;
    Maker = std::make_unique<TJIXConnectionMaker>(Internet, 0);
    Server.MainAddress = u"127.0.0.1";
    Server.MainPort = Service.Port();
    Server.BackupAddress = u"127.0.0.2";
    // An address and port unlike the main server's, so that a probe of the backup would show up in
    // the logged results.
    Server.BackupPort = 1;
    TJIXAccount account;
    account.Callsign = u"DL1ABC";
    account.EMailAddress = u"gw@example.org";
    // A distinctive text, set in both the account and the login info, for TearDown to search for
    // in all that was sent or logged.
    account.Password = u"Re4lSecret";
    account.CharsetName = u"CP1251";
    TJIXLoginInfo info(account);
    info.LoginPassword = u"Re4lSecret";
    Link.AssignLoginInfo(info);
    Link.AssignServer(&Server);
    Link.Network = u"TestNet";
    // Gives the 60000 ms waits the tests expect after a failure or a completed count.
    ServerSettings.CheckServerInterval = 60;
  }
  void TearDown() override {
    // The probe goes first, so that requests and events no longer grow while they are searched.
    Probe.reset();
    // The probe never sends or shows the account's own password.
    for (const std::string& r : Service.Requests())
      EXPECT_EQ(r.find("Re4lSecret"), std::string::npos) << r;
    for (const TLoggedEvent& e : Log.Events()) {
      for (const std::string& a : e.Args)
        EXPECT_EQ(a.find("Re4lSecret"), std::string::npos) << e.Name << ": " << a;
    }
  }

  // Creates the probe and its callbacks. The setup function works on its parameter p, since Probe
  // is not yet assigned while the constructor runs. A second call would build the new probe before
  // the old one is destroyed, so tests that start several reset Probe in between. With setServer
  // false the probe is left without a server.
  void Start(const std::function<void(TJIXCheckMain&)>& extra = {}, bool setServer = true) {
    Probe = std::make_unique<TJIXCheckMain>(ServerSettings, *Maker, [&](TJIXCheckMain& p) {
      Sleeper.Install(p);
      // Tests read these arguments by position: 0 role, 1 host, 2 port, 3 "ok" or "failed", 4
      // text. A replacement handler has to log five as well, or Results would read past the end.
      p.OnResult = [this](bool backup, const UnicodeString& host, int32_t port, bool ok,
                          const UnicodeString& text) {
        Log.Add("Result", {backup ? "backup" : "main", Utf8(host), std::to_string(port),
                           ok ? "ok" : "failed", Utf8(text)});
      };
      p.OnConfirmed = [this](bool backup) { Log.Add("Confirmed", {backup ? "backup" : "main"}); };
      p.OnException = [this](const UnicodeString& text) { Log.Add("Exception", {Utf8(text)}); };
      // Runs last, so a test can replace a handler installed above.
      if (extra) extra(p);
    });
    if (setServer) Probe->SetServer(Link);
  }

  // The texts of the results so far ("OK" or the failure).
  std::vector<std::string> Results() const {
    std::vector<std::string> out;
    for (const TLoggedEvent& e : Log.Events()) {
      if (e.Name == "Result") out.push_back(e.Args[4]);
    }
    return out;
  }
  // The probe's waits between probes (the short sleeps, without back-offs).
  std::vector<uint32_t> Waits() const { return Sleeper.ShortSleeps(); }

  // Polls in real time, because the mode changes on the probe's thread. The check after the loop
  // catches a change during the last 10 ms sleep.
  bool WaitMode(uint8_t mode, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (Probe->Mode() == mode) return true;
      std::this_thread::sleep_for(10ms);
    }
    return Probe->Mode() == mode;
  }

  TFakeManagerService Service;
  TJIXInternetParameters Internet;
  std::unique_ptr<TJIXConnectionMaker> Maker;
  TJIXServer Server;
  TJIXLinkAttr Link;
  TJIXServerParametersConn ServerSettings;
  TVirtualSleeper Sleeper;
  TEventLog Log;
  // Declared last and so destroyed first, before the log, sleeper and settings that its callbacks
  // and constructor refer to.
  std::unique_ptr<TJIXCheckMain> Probe;
};

// Zero and negative values mean the default of 10 seconds, 1 and 2 are raised to 3, and values
// above 300 are cut to 300. No check is requested, so the probe stays idle throughout.
TEST_F(CheckMainTest, IntervalClamps) {
  const std::pair<int32_t, int32_t> cases[] = {{-5, 10}, {0, 10},  {1, 3},     {2, 3},
                                               {3, 3},   {60, 60}, {300, 300}, {301, 300}};
  for (const auto& [seconds, expected] : cases) {
    ServerSettings.CheckServerInterval = seconds;
    Start();
    EXPECT_EQ(Probe->IntervalSeconds(), expected) << seconds;
    EXPECT_EQ(Probe->IntervalMs(), static_cast<uint32_t>(expected) * 1000u) << seconds;
    // Picks a value that must change the result: after 60 it sets 1, which is raised to 3, and
    // after the others it sets 60. The retry wait of 3000 ms does not follow the interval.
    Probe->SetInterval(seconds == 60 ? 1 : 60);
    EXPECT_EQ(Probe->IntervalSeconds(), seconds == 60 ? 3 : 60);
    EXPECT_EQ(Probe->Mode(), JIX_CHECKMAIN_IDLE);
    EXPECT_EQ(Probe->RetryMs(), 3000u);
    Probe.reset();
  }
  EXPECT_EQ(Service.Connections(), 0) << "an idle probe connects nowhere";
}

TEST_F(CheckMainTest, ThreeSuccessesConfirmAndEveryFurtherOneConfirmsAgain) {
  Service.SetDefault(TManagerStep::Raw(kGoodAnswer));
  Start();
  Probe->RequestCheck();
  // The second confirmation needs a fourth success, so at least four results and two confirmations
  // are logged by now.
  ASSERT_TRUE(Log.Wait("Confirmed", 15000, 2));
  Probe->RequestStop();
  ASSERT_TRUE(WaitMode(JIX_CHECKMAIN_IDLE, 10000));
  const std::vector<TLoggedEvent> events = Log.Events();
  // OK, OK, OK + confirmed, OK + confirmed.
  ASSERT_GE(events.size(), 6u);
  const std::vector<std::string> ok = {"main", "127.0.0.1", std::to_string(Service.Port()), "ok",
                                       "OK"};
  EXPECT_EQ(events[0].Args, ok);
  EXPECT_EQ(events[1].Args, ok);
  EXPECT_EQ(events[2].Args, ok);
  EXPECT_EQ(events[3].Name, "Confirmed");
  EXPECT_EQ(events[3].Args, std::vector<std::string>{"main"});
  EXPECT_EQ(events[4].Args, ok);
  EXPECT_EQ(events[5].Name, "Confirmed");
  const std::vector<uint32_t> waits = Waits();
  ASSERT_GE(waits.size(), 3u);
  // The first two successes are each followed by the short retry wait; the third completes the
  // count, and from then on the interval applies.
  EXPECT_EQ(std::vector<uint32_t>(waits.begin(), waits.begin() + 3),
            (std::vector<uint32_t>{3000, 3000, 60000}));
  // The stop may cut the last connect short, before anything was sent.
  std::vector<std::string> requests = Service.Requests();
  if (!requests.empty() && requests.back().empty()) requests.pop_back();
  ASSERT_GE(requests.size(), 4u);
  for (const std::string& r : requests) EXPECT_EQ(r, kLoginLine);
  EXPECT_EQ(Log.Count("Exception"), 0);
}

// Two successes leave one to go, then the bad answer puts the count back to three and brings the
// 60000 ms wait. Three more successes are needed, which makes six results before the confirmation
// at index 6.
TEST_F(CheckMainTest, AFailureStartsTheCountAgain) {
  Service.Push(TManagerStep::Raw(kGoodAnswer));
  Service.Push(TManagerStep::Raw(kGoodAnswer));
  Service.Push(TManagerStep::Raw("abc\r\n"));
  // The pushed answers are used up first, one per connection; this one serves all later probes.
  Service.SetDefault(TManagerStep::Raw(kGoodAnswer));
  Start();
  Probe->RequestCheck();
  ASSERT_TRUE(Log.Wait("Confirmed", 15000));
  Probe->RequestStop();
  ASSERT_TRUE(WaitMode(JIX_CHECKMAIN_IDLE, 10000));
  const std::vector<std::string> results = Results();
  ASSERT_GE(results.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(results.begin(), results.begin() + 6),
            (std::vector<std::string>{
                "OK", "OK", "Invalid server response: Invalid last client version: \"abc\"", "OK",
                "OK", "OK"}));
  const std::vector<TLoggedEvent> events = Log.Events();
  EXPECT_EQ(events[6].Name, "Confirmed") << "only the sixth probe completes three in a row";
  const std::vector<uint32_t> waits = Waits();
  ASSERT_GE(waits.size(), 5u);
  EXPECT_EQ(std::vector<uint32_t>(waits.begin(), waits.begin() + 5),
            (std::vector<uint32_t>{3000, 3000, 60000, 3000, 3000}));
}

// The first line must be a whole number, and the second must hold closed SV, AL and MT tags; their
// contents do not matter. So " \t-5" with an empty MT passes, while "12x", a missing tag or an
// unclosed SV fails.
TEST_F(CheckMainTest, AnswersThatPassAndFail) {
  struct Row {
    TManagerStep step;
    std::string result;
  };
  const Row rows[] = {
      {TManagerStep::Raw(kGoodAnswer), "OK"},
      {TManagerStep::Raw(" \t-5\n<MT></MT><SV>x</SV><AL>?</AL>\n"), "OK"},
      {TManagerStep::Raw("abc\r\n<SV>1</SV><AL>OK</AL><MT>m</MT>\r\n"),
       "Invalid server response: Invalid last client version: \"abc\""},
      {TManagerStep::Raw("12x\r\n"),
       "Invalid server response: Invalid last client version: \"12x\""},
      {TManagerStep::Raw("\r\n"), "Invalid server response: Invalid last client version"},
      {TManagerStep::Raw("2014004\r\n<SV>1</SV><AL>OK</AL>\r\n"),
       "Invalid server response: Could be not JIX server: \"<SV>1</SV><AL>OK</AL>\""},
      {TManagerStep::Raw("2014004\r\n<SV>1</SV><MT>m</MT>\r\n"),
       "Invalid server response: Could be not JIX server: \"<SV>1</SV><MT>m</MT>\""},
      {TManagerStep::Raw("2014004\r\n<AL>OK</AL><MT>m</MT>\r\n"),
       "Invalid server response: Could be not JIX server: \"<AL>OK</AL><MT>m</MT>\""},
      {TManagerStep::Raw("2014004\r\n<SV>1<AL>OK</AL><MT>m</MT>\r\n"),
       "Invalid server response: Could be not JIX server: \"<SV>1<AL>OK</AL><MT>m</MT>\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.result);
    // Log outlives each row's probe, and an old result would satisfy the wait below at once.
    Log.Clear();
    Service.SetDefault(r.step);
    Start();
    Probe->RequestCheck();
    ASSERT_TRUE(Log.Wait("Result", 15000));
    Probe.reset();
    // The first result is the one to judge, since more probes may have run before the reset.
    EXPECT_EQ(Results().front(), r.result);
    EXPECT_EQ(Log.Events().front().Args[3], r.result == "OK" ? "ok" : "failed");
  }
}

// 104 and 111 are Linux's ECONNRESET and ECONNREFUSED. A peer that closes after the first line
// fails just like one that closes at once, because the second line is still awaited.
TEST_F(CheckMainTest, PeerClosesAndRefusedConnectsFailAndWaitTheInterval) {
  jix_test::TRefusingPort refusing;
  ASSERT_TRUE(refusing.Ok());
  struct Row {
    std::function<void()> arrange;
    std::string prefix;
  };
  // The actions run when their row's turn comes. The row that changes MainPort stands last because
  // nothing sets the port back.
  const Row rows[] = {
      {[&] { Service.SetDefault(TManagerStep::HangUp()); }, "Socket error 104: "},
      {[&] { Service.SetDefault(TManagerStep::Raw("2014004\r\n")); }, "Socket error 104: "},
      {[&] { Server.MainPort = refusing.Port(); }, "Socket error 111: "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.prefix);
    Log.Clear();
    r.arrange();
    // Sleeper keeps the waits of earlier rows, so this marks where the new row's begin.
    const size_t waitsBefore = Waits().size();
    Start();
    Probe->RequestCheck();
    // Waiting for the second result guarantees that the wait after the first one has been
    // recorded.
    ASSERT_TRUE(Log.Wait("Result", 15000, 2));
    Probe.reset();
    const std::vector<std::string> results = Results();
    EXPECT_EQ(results[0].rfind(r.prefix, 0), 0u) << results[0];
    EXPECT_EQ(Log.Events().front().Args[3], "failed");
    EXPECT_EQ(Waits()[waitsBefore], 60000u) << "a failure waits the interval";
  }
}

TEST_F(CheckMainTest, StopDuringTheRetryWaitGoesIdleWithoutProbingAgain) {
  // Makes the 3000 ms wait really block until something wakes the thread, which holds the probe
  // between its first and second attempt.
  Sleeper.BlockUntilWake(3000);
  Service.SetDefault(TManagerStep::Raw(kGoodAnswer));
  Start();
  Probe->RequestCheck();
  ASSERT_TRUE(Sleeper.WaitSleep(3000, 15000));
  // Taken before the extra check, so that the next finished wait is known to be the one under
  // test.
  const size_t slept = Sleeper.RealResults().size();
  // A check while probing changes nothing: neither the count nor the wait
  // (it does not even wake the thread).
  Probe->RequestCheck();
  // One success out of three has been counted; a restarted count would show 3.
  EXPECT_EQ(Probe->SuccessesLeft(), 2);
  EXPECT_EQ(Service.Connections(), 1);
  Probe->RequestStop();
  // The stop ends the 3000 ms wait (which waits until a wake-up here), and
  // that wait was the only one: the check had not cut it short to begin
  // another.
  ASSERT_TRUE(Sleeper.WaitRealResults(slept + 1, 10000));
  EXPECT_EQ(Sleeper.RealResults()[slept], WAITER2_INTERRUPT);
  ASSERT_TRUE(WaitMode(JIX_CHECKMAIN_IDLE, 10000));
  const std::vector<uint32_t> sleeps = Sleeper.Sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 3000u), 1);
  // Lets the side thread come to rest first, so that a late second connection would still be
  // counted.
  ASSERT_TRUE(jix_test::SettleSideThread(*Probe));
  EXPECT_EQ(Service.Connections(), 1);
  EXPECT_EQ(Results(), std::vector<std::string>{"OK"});
  // A new check starts with a fresh count.
  Probe->RequestCheck();
  ASSERT_TRUE(Sleeper.WaitSleep(3000, 15000, 2));
  // One success after a fresh start leaves 2; had the earlier success been kept, 1 would remain.
  EXPECT_EQ(Probe->SuccessesLeft(), 2);
}

// The engine asks for checking each time it reaches a backup server, also
// while a probe is under way; that request changes nothing, so it must not
// cut the probe's connect short and count as a failure of the main server.
TEST_F(CheckMainTest, ACheckRequestedWhileAProbeConnectsDoesNotFailIt) {
  Service.SetDefault(TManagerStep::Raw(kGoodAnswer));
  // Atomic because the probe's thread increments it while the test's thread reads it.
  std::atomic<int> checksDuringConnect{0};
  Start([&](TJIXCheckMain& p) {
    // The connection's own event, raised on the probe thread inside the
    // connect: the request lands exactly while the probe connects.
    p.Connection().SetOnResolving([&p, &checksDuringConnect](const UnicodeString&, int32_t) {
      ++checksDuringConnect;
      p.RequestCheck();
    });
  });
  Probe->RequestCheck();
  ASSERT_TRUE(Log.Wait("Confirmed", 15000));
  Probe.reset();
  // One request per connect, and a confirmation takes three probes.
  EXPECT_GE(checksDuringConnect.load(), 3);
  // Three successes in a row, then the confirmation (further probes may
  // follow before the probe is gone).
  const std::vector<TLoggedEvent> events = Log.Events();
  ASSERT_GE(events.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i].Args.back(), "OK") << i;
  EXPECT_EQ(events[3].Name, "Confirmed");
}

// The probe still runs and reports, with an empty host and port 0, but opens no connection.
TEST_F(CheckMainTest, WithoutAServerEveryProbeFails) {
  Start({}, false);
  Probe->RequestCheck();
  ASSERT_TRUE(Log.Wait("Result", 15000));
  Probe.reset();
  EXPECT_EQ(Log.Events().front().Args,
            (std::vector<std::string>{"main", "", "0", "failed", "server is not assigned"}));
  EXPECT_EQ(Service.Connections(), 0);
}

TEST_F(CheckMainTest, TheMainServerIsCopiedWhenSetAndItsProxyUseHonoured) {
  // A SOCKS5 proxy that refuses everything; the main server is reached
  // directly because its proxy use says no.
  jix_test::TRefusingPort proxy;
  ASSERT_TRUE(proxy.Ok());
  Internet.ProxyType = TJIXProxyType::SOCKS5;
  Internet.ProxyAddress = u"127.0.0.1";
  Internet.ProxyPort = proxy.Port();
  // Built anew so that it is made from the proxy settings just changed.
  Maker = std::make_unique<TJIXConnectionMaker>(Internet, 0);
  Server.MainUseProxy = TJIXTriState::NO;
  Service.SetDefault(TManagerStep::Raw(kGoodAnswer));
  Start();
  Server.MainAddress = u"changed.invalid";  // after SetServer: not seen
  Probe->RequestCheck();
  ASSERT_TRUE(Log.Wait("Result", 15000));
  Probe.reset();
  EXPECT_EQ(Results().front(), "OK");

  // The next Start hands the entry over again, so the address must be valid once more. With the
  // proxy now in use, its refusal (111) is the result, which shows that the first probe had gone
  // around it.
  Server.MainAddress = u"127.0.0.1";
  Server.MainUseProxy = TJIXTriState::YES;
  Log.Clear();
  Start();
  Probe->RequestCheck();
  ASSERT_TRUE(Log.Wait("Result", 15000));
  Probe.reset();
  EXPECT_EQ(Results().front().rfind("Socket error 111: ", 0), 0u) << Results().front();
}

// The handler logs its result and then throws. The exception reaches OnException as class name,
// colon and message, and the probe goes on: its next waits are 1000 and 2000 ms in place of the
// usual 3000.
TEST_F(CheckMainTest, AFailingHandlerIsReportedWithItsClassAndBacksOff) {
  Service.SetDefault(TManagerStep::Raw(kGoodAnswer));
  Start([this](TJIXCheckMain& p) {
    p.OnResult = [this](bool, const UnicodeString&, int32_t, bool, const UnicodeString&) {
      Log.Add("Result", {"", "", "", "", ""});
      throw EJIXErrorInvalidClientMode(u"handler failed");
    };
  });
  Probe->RequestCheck();
  // Three exceptions have two waits between them, which the checks below read.
  ASSERT_TRUE(Log.Wait("Exception", 15000, 3));
  Probe.reset();
  EXPECT_EQ(Log.Last("Exception").Args,
            std::vector<std::string>{"EJIXErrorInvalidClientMode: handler failed"});
  const std::vector<uint32_t> waits = Waits();
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[0], 1000u);
  EXPECT_EQ(waits[1], 2000u);
}

// ---------------------------------------------------------------- network server

TEST_F(CheckMainTest, TheFakeNetworkServerIsConfirmedWhateverItsAccessAnswer) {
  jix_test::TJixFakeServer srv;
  ASSERT_TRUE(srv.Ok());
  jix_test::TJixHandshake refused;
  // A refused login with a backup server on offer still counts as a success, because the probe
  // asks just whether a Jix server answers.
  refused.AL = std::string("WRONG");
  refused.BN = std::string("backup.example");
  refused.BP = std::string("5200");
  srv.Handshake().Close().Handshake(refused).Close().Handshake().Close().Loop(3);
  srv.Start();
  Server.MainPort = srv.Port();
  Start();
  Probe->RequestCheck();
  ASSERT_TRUE(Log.Wait("Confirmed", 15000));
  Probe.reset();
  srv.Stop();
  const std::vector<std::string> results = Results();
  ASSERT_GE(results.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(results.begin(), results.begin() + 3),
            (std::vector<std::string>{"OK", "OK", "OK"}));
  const std::vector<std::string> lines = srv.Lines();
  ASSERT_GE(lines.size(), 3u);
  // The fake server hands out lines without their ending, so it is put back for the comparison.
  for (const std::string& l : lines) EXPECT_EQ(l + "\r\n", kLoginLine);
  // The probe only looks: the server entry keeps its backup server.
  EXPECT_EQ(Server.BackupAddress, u"127.0.0.2");
}

TEST_F(CheckMainTest, AServerAnswerWithoutMessageTextIsNoJixServer) {
  jix_test::TJixFakeServer srv;
  ASSERT_TRUE(srv.Ok());
  jix_test::TJixHandshake noText;
  // Leaves the MT tag out altogether; an empty one would pass.
  noText.MT.reset();
  srv.Handshake(noText).ExpectClose();
  srv.Start();
  Server.MainPort = srv.Port();
  Start();
  Probe->RequestCheck();
  ASSERT_TRUE(Log.Wait("Result", 15000));
  Probe.reset();
  // The script ends with the probe closing the connection, so this also shows that it hangs up
  // after a bad answer.
  EXPECT_TRUE(srv.WaitDone(5000)) << srv.Error();
  // Only the start is compared, since the quoted rest is whatever the fake server put in its
  // answer.
  EXPECT_EQ(Results().front().rfind("Invalid server response: Could be not JIX server: \"", 0), 0u)
      << Results().front();
}

}  // namespace
