// labels: unit
// timeout: 120
// The dynamic-password and registration thread against the fake system
// manager service on loopback, with its sleeps on a virtual clock: the request
// bytes, every kind of answer, refused fields, the apply delay, the order of
// pending requests, "busy", the back-off of retries and its reset, connect and
// proxy failures. Every test ends with a scan of the events meant for logging
// for the passwords it used.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_dyn_pass.h"
#include "support/jix_fake_manager.h"
#include "support/jix_side_thread_test.h"
#include "support/jix_test_env.h"
#include "support/jix_test_net.h"

namespace {

using namespace std::chrono_literals;
using jix_test::TEventLog;
using jix_test::TFakeManagerService;
using jix_test::TLoggedEvent;
using jix_test::TManagerStep;
using jix_test::TVirtualSleeper;

std::string Utf8(const UnicodeString& s) {
  return nuv_detail::Utf16ToUtf8ForMessage(s);
}
UnicodeString U(const std::string& s) {
  return nuv_detail::Utf8ToUtf16ForMessage(s);
}

const UnicodeString kPassword = u"St4ticSecret";
const std::string kNewPassword = "NewPw9Q";
const std::vector<std::string> kRequestEnds = {"NewPassword",  "PasswordRefused", "Error",
                                               "ConnectError", "ProxyError",      "Registered"};

// The request line the fixture's inputs give, with the password Pw.
std::string FixtureRequest(const std::string& pw) {
  return "DP:<EA>gw@example.org</EA><PW>" + pw + "</PW><Sr>jix.example.org</Sr>\r\n";
}

class DynPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Service.Ok());
    Internet.ConnectTimeout = 5;
    Internet.ProxyConnectTimeout = 5;
    Internet.ProxyCharsetName = u"UTF-8";
    Internet.PreferIPV4 = true;
    Secrets = {Utf8(kPassword), kNewPassword};
  }

  void TearDown() override {
    Thread.reset();
    // Only the two events that hand a password to the engine may carry one.
    for (const TLoggedEvent& e : Log.Events()) {
      if (e.Name == "NewPassword" || e.Name == "PasswordRefused") continue;
      for (const std::string& a : e.Args) {
        for (const std::string& secret : Secrets) {
          EXPECT_EQ(a.find(secret), std::string::npos) << e.Name << " shows a password: " << a;
        }
      }
    }
  }

  void Start(const std::function<void(TJIXDynamicPassword&)>& extra = {}) {
    Maker = std::make_unique<TJIXConnectionMaker>(Internet, 0);
    Thread = std::make_unique<TJIXDynamicPassword>(*Maker, [&](TJIXDynamicPassword& t) {
      Sleeper.Install(t);
      t.Host = u"127.0.0.1";
      t.Port = Service.Port();
      t.EMail = u"gw@example.org";
      t.Password = kPassword;
      t.ServerName = u"jix.example.org";
      t.OperatorText = u"DL1ABC, Hans";
      t.BandChannelText = u"145.500";
      t.Description = u"Gateway";
      t.Country = u"Germany";
      t.CityText = u"Berlin - Mitte";
      Wire(t);
      if (extra) extra(t);
    });
  }

  void Wire(TJIXDynamicPassword& t) {
    t.OnPasswordRequestSent = [this](const UnicodeString& l) {
      Log.Add("PasswordRequestSent", {Utf8(l)});
    };
    t.OnRegistrationSent = [this](const UnicodeString& l) {
      Log.Add("RegistrationSent", {Utf8(l)});
    };
    t.OnNewPassword = [this](const UnicodeString& p) { Log.Add("NewPassword", {Utf8(p)}); };
    t.OnPasswordRefused = [this](const UnicodeString& p) { Log.Add("PasswordRefused", {Utf8(p)}); };
    t.OnRegistered = [this] { Log.Add("Registered"); };
    t.OnError = [this](const UnicodeString& r, const UnicodeString& a) {
      Log.Add("Error", {Utf8(r), Utf8(a)});
    };
    t.OnConnectError = [this](const UnicodeString& x) { Log.Add("ConnectError", {Utf8(x)}); };
    t.OnProxyError = [this](uint8_t k, const UnicodeString& x) {
      Log.Add("ProxyError", {std::to_string(k), Utf8(x)});
    };
    t.OnException = [this](const UnicodeString& x) { Log.Add("Exception", {Utf8(x)}); };
    t.OnResolving = [this](const UnicodeString& h, int32_t p) {
      Log.Add("Resolving", {Utf8(h), std::to_string(p)});
    };
    t.OnConnected = [this] { Log.Add("Connected"); };
    t.OnProxyResolving = [this](uint8_t k, const UnicodeString& h, int32_t p) {
      Log.Add("ProxyResolving", {std::to_string(k), Utf8(h), std::to_string(p)});
    };
    t.OnProxyConnected = [this] { Log.Add("ProxyConnected"); };
  }

  // Starts a request and returns the event that ended it.
  TLoggedEvent Run(bool registration = false) {
    Log.Clear();
    if (registration) {
      Thread->RequestRegistration();
    } else {
      Thread->RequestPassword();
    }
    EXPECT_TRUE(Log.WaitAny(kRequestEnds, 15000)) << "the request did not end";
    for (const TLoggedEvent& e : Log.Events()) {
      if (std::find(kRequestEnds.begin(), kRequestEnds.end(), e.Name) != kRequestEnds.end())
        return e;
    }
    return {};
  }

  // Waits until the thread is idle again.
  bool WaitIdle(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (Thread->State() == JIX_DYNPASS_IDLE) return true;
      std::this_thread::sleep_for(10ms);
    }
    return Thread->State() == JIX_DYNPASS_IDLE;
  }

  TFakeManagerService Service;
  TJIXInternetParameters Internet;
  std::unique_ptr<TJIXConnectionMaker> Maker;
  TVirtualSleeper Sleeper;
  TEventLog Log;
  std::vector<std::string> Secrets;
  std::unique_ptr<TJIXDynamicPassword> Thread;
};

// ---------------------------------------------------------------- lines

TEST(DynPassLines, PasswordRequestBytesAndTheLineShown) {
  // Latin-1 e-mail and password one byte per character, a plain "<" kept,
  // the server name as "xn--" labels.
  EXPECT_EQ(
      BuildPasswordRequestLine(u"j\u00F6rg@ex\u00E4mple.org", u"p\u00E4ssw\u00F6rd<1>",
                               u"b\u00FCcher.example"),
      "DP:<EA>j\xF6rg@ex\xE4mple.org</EA><PW>p\xE4ssw\xF6rd<1></PW><Sr>xn--bcher-kva.example</Sr>");
  EXPECT_EQ(BuildPasswordRequestLine(u"", u"", u""), "DP:<EA></EA><PW></PW><Sr></Sr>");
}

TEST(DynPassLines, RegistrationInTheAccountCharsetAndWithoutOne) {
  const TJIXRegistrationTexts texts{
      u"RA3ABC, \u0418\u0432\u0430\u043D",
      u"ivan@example.ru",
      u"145.500 \u041C\u0413\u0446",
      u"\u0428\u043B\u044E\u0437",
      u"\u0420\u043E\u0441\u0441\u0438\u044F",
      u"\u041C\u043E\u0441\u043A\u0432\u0430 - \u0426\u0435\u043D\u0442\u0440"};
  TAnsiUnicodeConverter cp1251;
  cp1251.SetCharset(u"CP1251");
  EXPECT_EQ(
      BuildRegistrationLine(cp1251, texts),
      "IG:<ON>RA3ABC, \xC8\xE2\xE0\xED</ON><EA>ivan@example.ru</EA><BC>145.500 \xCC\xC3\xF6</BC>"
      "<DS>\xD8\xEB\xFE\xE7</DS><NN>\xD0\xEE\xF1\xF1\xE8\xFF</NN>"
      "<CT>\xCC\xEE\xF1\xEA\xE2\xE0 - \xD6\xE5\xED\xF2\xF0</CT>");
  // Without a charset: one byte per character, "?" for what does not fit.
  TAnsiUnicodeConverter plain;
  EXPECT_EQ(
      BuildRegistrationLine(plain, {u"DL1ABC, J\u00FCrgen", u"a@b", u"", u"\u0428", u"", u""}),
      "IG:<ON>DL1ABC, J\xFCrgen</ON><EA>a@b</EA><BC></BC><DS>?</DS><NN></NN><CT></CT>");
}

TEST(DynPassLines, InjectionAndUnencodableValuesAreRefusedNamingTheField) {
  struct Case {
    UnicodeString email, password, server;
    const char* field;
  };
  const Case cases[] = {
      {u"a\r\nDP:<EA>x", u"pw", u"h", "EMail"},
      {u"a\nb", u"pw", u"h", "EMail"},
      {u"\u03A9@example.org", u"pw", u"h", "EMail"},
      {u"a@b", u"pw</PW><Sr>evil", u"h", "Password"},
      {u"a@b", u"pw\r", u"h", "Password"},
      {u"a@b", u"\u043F\u0430\u0440\u043E\u043B\u044C", u"h", "Password"},
      {u"a@b", u"pw", u"jix.example\r\n", "ServerName"},
      {u"a@b", u"pw", u"h</Sr>", "ServerName"},
  };
  for (const Case& c : cases) {
    try {
      (void)BuildPasswordRequestLine(c.email, c.password, c.server);
      ADD_FAILURE() << c.field << " accepted";
    } catch (const EJIXErrorInvalidRequestField& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(std::string("Invalid ") + c.field + ":"), std::string::npos) << m;
      EXPECT_EQ(m.find("pw"), std::string::npos) << "the message quotes the password: " << m;
    }
  }
  TAnsiUnicodeConverter conv;
  const char* fields[] = {"OperatorText", "EMail",   "BandChannelText",
                          "Description",  "Country", "CityText"};
  for (int i = 0; i < 6; ++i) {
    TJIXRegistrationTexts t{u"a", u"b", u"c", u"d", u"e", u"f"};
    UnicodeString* slot[] = {&t.OperatorText, &t.EMail,   &t.BandChannelText,
                             &t.Description,  &t.Country, &t.CityText};
    *slot[i] = i % 2 == 0 ? u"x</ON><EA>y" : u"x\r\ny";
    try {
      (void)BuildRegistrationLine(conv, t);
      ADD_FAILURE() << fields[i] << " accepted";
    } catch (const EJIXErrorInvalidRequestField& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("Invalid ") + fields[i] + ":"),
                std::string::npos)
          << e.what();
    }
  }
}

// ---------------------------------------------------------------- answers

TEST_F(DynPassTest, PasswordAnswersByTheTable) {
  struct Row {
    std::string wire;
    std::string event;
    std::vector<std::string> args;
  };
  const std::string pw = Utf8(kPassword);
  const Row rows[] = {
      {"  " + kNewPassword + " \t\r\n", "NewPassword", {kNewPassword}},
      {"A\r\n", "PasswordRefused", {pw}},
      {"A\n", "PasswordRefused", {pw}},
      {"a\r\n", "NewPassword", {"a"}},
      {"-\r\n", "Error", {"no answer", "-"}},
      {"\r\n", "Error", {"no answer", ""}},
      {"   \r\n", "Error", {"no answer", ""}},
      {"ab-cd\r\n", "Error", {"invalid answer", "ab-cd"}},
      {"ab cd\r\n", "Error", {"invalid answer", "ab cd"}},
      {"\xC4pfel\r\n", "Error", {"invalid answer", "\xC3\x84pfel"}},
  };
  Start();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.wire);
    Service.Push(TManagerStep::Raw(r.wire));
    const TLoggedEvent e = Run();
    EXPECT_EQ(e.Name, r.event);
    EXPECT_EQ(e.Args, r.args);
    EXPECT_EQ(Thread->State(), JIX_DYNPASS_IDLE);
    EXPECT_EQ(Utf8(Thread->NewPassword()), r.event == "NewPassword" ? r.args[0] : std::string());
    EXPECT_EQ(Service.Requests().back(), FixtureRequest(pw));
    // The line shown leaves the password out; the connection's events came
    // before it.
    EXPECT_EQ(
        Log.Last("PasswordRequestSent").Args,
        std::vector<std::string>{FixtureRequest("").substr(0, FixtureRequest("").size() - 2)});
    EXPECT_EQ(Log.Last("Resolving").Args,
              (std::vector<std::string>{"127.0.0.1", std::to_string(Service.Port())}));
    EXPECT_EQ(Log.Count("Connected"), 1);
  }
  EXPECT_EQ(Log.Count("Exception"), 0);
  EXPECT_TRUE(Sleeper.ShortSleeps().empty()) << "no delay and no back-off were due";
}

TEST_F(DynPassTest, NonAsciiRequestTextsGoOutAsConfigured) {
  Start([](TJIXDynamicPassword& t) {
    t.EMail = u"j\u00F6rg@example.org";
    t.ServerName = u"b\u00FCcher.example";
    t.CharsetName = u"cp1251";
    t.OperatorText = u"RA3ABC, \u0418\u0432\u0430\u043D";
    t.Description = u"\u0428\u043B\u044E\u0437";
  });
  Service.Push(TManagerStep::Line(kNewPassword));
  EXPECT_EQ(Run().Name, "NewPassword");
  EXPECT_EQ(Service.Requests().back(), "DP:<EA>j\xF6rg@example.org</EA><PW>" + Utf8(kPassword) +
                                           "</PW><Sr>xn--bcher-kva.example</Sr>\r\n");
  EXPECT_EQ(Log.Last("PasswordRequestSent").Args[0],
            "DP:<EA>j\xC3\xB6rg@example.org</EA><PW></PW><Sr>xn--bcher-kva.example</Sr>");

  Service.Push(TManagerStep::Line("OK"));
  EXPECT_EQ(Run(true).Name, "Registered");
  EXPECT_EQ(Service.Requests().back(),
            "IG:<ON>RA3ABC, \xC8\xE2\xE0\xED</ON><EA>j?rg@example.org</EA><BC>145.500</BC>"
            "<DS>\xD8\xEB\xFE\xE7</DS><NN>Germany</NN><CT>Berlin - Mitte</CT>\r\n");
  // The registration texts follow the account's charset, which has no o-umlaut
  // (the password request sent it as one byte); the line shown is the text the
  // bytes stand for.
  EXPECT_EQ(Log.Last("RegistrationSent").Args[0],
            "IG:<ON>RA3ABC, "
            "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD</ON><EA>j?rg@example.org</EA><BC>145.500</BC>"
            "<DS>\xD0\xA8\xD0\xBB\xD1\x8E\xD0\xB7</DS><NN>Germany</NN><CT>Berlin - Mitte</CT>");
  EXPECT_TRUE(Thread->NewPassword() == U(kNewPassword))
      << "a registration leaves the new password alone";
}

TEST_F(DynPassTest, RegistrationAnswersByTheTable) {
  struct Row {
    std::string answer;
    std::string event;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"OK", "Registered", {}},
      {"NU", "Error", {"Callsign/User \"DL1ABC, Hans\" already in use", "NU"}},
      {"NOK", "Error", {"Wrong auth value(s) or user is online", "NOK"}},
      {"ok", "Error", {"got unknown answer", "ok"}},
      {"", "Error", {"got unknown answer", ""}},
      {"A", "Error", {"got unknown answer", "A"}},
  };
  Start();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.answer);
    Service.Push(TManagerStep::Line(r.answer));
    const TLoggedEvent e = Run(true);
    EXPECT_EQ(e.Name, r.event);
    EXPECT_EQ(e.Args, r.args);
    EXPECT_EQ(Thread->State(), JIX_DYNPASS_IDLE);
    EXPECT_EQ(Service.Requests().back(),
              "IG:<ON>DL1ABC, Hans</ON><EA>gw@example.org</EA><BC>145.500</BC><DS>Gateway</DS>"
              "<NN>Germany</NN><CT>Berlin - Mitte</CT>\r\n");
  }
}

TEST_F(DynPassTest, RefusedFieldsEndTheRequestBeforeAnythingIsSent) {
  struct Row {
    bool registration;
    std::function<void(TJIXDynamicPassword&)> set;
    const char* field;
  };
  const Row rows[] = {
      {false, [](TJIXDynamicPassword& t) { t.EMail = u"gw@example.org\r\nDP:"; }, "EMail"},
      {false, [](TJIXDynamicPassword& t) { t.Password = u"bad</PW>pw"; }, "Password"},
      {false, [](TJIXDynamicPassword& t) { t.Password = u"\u0434\u0430St4ticSecret"; }, "Password"},
      {false, [](TJIXDynamicPassword& t) { t.ServerName = u"jix.example.org\n"; }, "ServerName"},
      {true, [](TJIXDynamicPassword& t) { t.OperatorText = u"DL1ABC</ON>"; }, "OperatorText"},
      {true, [](TJIXDynamicPassword& t) { t.CityText = u"Berlin\r\nIG:"; }, "CityText"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.field);
    Thread.reset();
    Start([&](TJIXDynamicPassword& t) { r.set(t); });
    Secrets.push_back("bad</PW>pw");
    const TLoggedEvent e = Run(r.registration);
    EXPECT_EQ(e.Name, "Error");
    ASSERT_EQ(e.Args.size(), 2u);
    EXPECT_EQ(e.Args[0].rfind(std::string("Invalid ") + r.field + ": ", 0), 0u) << e.Args[0];
    EXPECT_EQ(e.Args[1], "");
    EXPECT_EQ(Thread->State(), JIX_DYNPASS_IDLE);
  }
  EXPECT_EQ(Service.Connections(), 0);
  // An unknown charset refuses the registration the same way, each time.
  Thread.reset();
  Start([](TJIXDynamicPassword& t) { t.CharsetName = u"NO-SUCH-CHARSET"; });
  for (int i = 0; i < 2; ++i) {
    const TLoggedEvent e = Run(true);
    EXPECT_EQ(e.Name, "Error");
    EXPECT_NE(e.Args[0].find("NO-SUCH-CHARSET"), std::string::npos) << e.Args[0];
  }
  EXPECT_EQ(Service.Connections(), 0);
}

// ---------------------------------------------------------------- delay

TEST_F(DynPassTest, ApplyDelayComesBeforeTheNewPassword) {
  size_t sleepsAtEvent = 0;
  TTickMs clockAtEvent = 0;
  Start([&](TJIXDynamicPassword& t) {
    t.OnNewPassword = [&](const UnicodeString& p) {
      sleepsAtEvent = Sleeper.ShortSleeps().size();
      clockAtEvent = Sleeper.Now();
      Log.Add("NewPassword", {Utf8(p)});
    };
  });
  const TTickMs start = Sleeper.Now();
  Service.Push(TManagerStep::Line(kNewPassword));
  EXPECT_EQ(Run().Name, "NewPassword");
  EXPECT_EQ(sleepsAtEvent, 0u);
  EXPECT_EQ(clockAtEvent, start);

  Thread->ApplyDelay = 2000;
  Service.Push(TManagerStep::Line(kNewPassword));
  EXPECT_EQ(Run().Name, "NewPassword");
  EXPECT_EQ(Sleeper.ShortSleeps(), std::vector<uint32_t>{2000});
  EXPECT_EQ(sleepsAtEvent, 1u);
  EXPECT_EQ(clockAtEvent - start, 2000u);
}

TEST_F(DynPassTest, ShutdownDuringTheDelayDropsThePasswordCancelHandsItOver) {
  Sleeper.Block(20000);
  Service.SetDefault(TManagerStep::Line(kNewPassword));
  Start([this](TJIXDynamicPassword& t) {
    t.ApplyDelay = 20000;
    // The engine may ask again as soon as a password arrived; the cancel
    // that ended the delay must not take the new request with it.
    t.OnNewPassword = [this, &t](const UnicodeString& p) {
      Log.Add("NewPassword", {Utf8(p)});
      if (Log.Count("NewPassword") == 1) t.RequestPassword();
    };
  });
  Thread->RequestPassword();
  ASSERT_TRUE(Sleeper.WaitSleep(20000, 10000));
  Thread->Cancel();
  ASSERT_TRUE(Log.Wait("NewPassword", 10000))
      << "a cancel ends the delay and the password is still handed over";
  ASSERT_TRUE(Sleeper.WaitSleep(20000, 10000, 2)) << "the request made after the cancel runs";
  EXPECT_EQ(Service.Requests().size(), 2u);
  Thread->Shutdown();
  Thread.reset();
  EXPECT_EQ(Log.Count("NewPassword"), 1) << "a shutdown during the delay drops the password";
}

// The engine cancels while the thread waits out the apply delay, and asks
// again at once (the thread still ends the cancelled request: the cancel has
// ended the delay, the password is not handed over yet). The new request is
// taken and runs after the cancelled one; it is neither refused as "busy"
// nor dropped by the cancel, and each password comes with the number of its
// own request.
TEST_F(DynPassTest, ARequestRightAfterTheCancelThatEndsTheDelayRuns) {
  Sleeper.Block(20000);
  Sleeper.HoldAfterWake(20000);
  Service.SetDefault(TManagerStep::Line(kNewPassword));
  Start([this](TJIXDynamicPassword& t) {
    t.ApplyDelay = 20000;
    t.OnNewPassword = [this, &t](const UnicodeString& p) {
      Log.Add("NewPassword", {Utf8(p), std::to_string(t.RequestNumber())});
    };
  });
  Thread->RequestPassword(1);
  ASSERT_TRUE(Sleeper.WaitSleep(20000, 10000));
  Thread->Cancel();
  ASSERT_TRUE(Sleeper.WaitHeld(10000)) << "the cancel did not end the delay";
  EXPECT_NO_THROW(Thread->RequestPassword(2)) << "the request after the cancel is refused";
  Sleeper.Release();
  ASSERT_TRUE(Log.Wait("NewPassword", 10000)) << "the cancelled request hands its password over";
  EXPECT_EQ(Log.Last("NewPassword").Args.at(1), "1");
  ASSERT_TRUE(Sleeper.WaitSleep(20000, 10000, 2)) << "the request made after the cancel runs";
  EXPECT_EQ(Service.Requests().size(), 2u);
  Thread->Cancel();
  ASSERT_TRUE(Log.Wait("NewPassword", 10000, 2));
  EXPECT_EQ(Log.Last("NewPassword").Args.at(1), "2");
}

// ---------------------------------------------------------------- order and busy

TEST_F(DynPassTest, PendingRegistrationRunsBeforeThePasswordRequest) {
  Service.Push(TManagerStep::Line("OK"));
  Service.Push(TManagerStep::Line(kNewPassword));
  Start([](TJIXDynamicPassword& t) {
    t.RequestPassword();
    t.RequestRegistration();
  });
  ASSERT_TRUE(Log.Wait("NewPassword", 15000));
  const std::vector<std::string> req = Service.Requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0].substr(0, 3), "IG:");
  EXPECT_EQ(req[1].substr(0, 3), "DP:");
  EXPECT_EQ(Log.Count("Registered"), 1);
}

TEST_F(DynPassTest, BusyWhileARegistrationRunsAndItsPeerCloseIsRetriedAfterABackoff) {
  // The first exchange stays open until the busy answers are checked, then
  // the service closes it without an answer.
  Service.Push(TManagerStep::Hold());
  Service.Push(TManagerStep::HangUp());
  Service.Push(TManagerStep::Line("OK"));
  Start();
  Thread->RequestRegistration();
  ASSERT_TRUE(Service.WaitRequests(1, 10000));
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) {
        Thread->RequestPassword();
      } else {
        Thread->RequestRegistration();
      }
      ADD_FAILURE() << "no busy";
    } catch (const EJIXErrorDynPassBusy& e) {
      EXPECT_STREQ(e.what(), "busy");
    }
  }
  Service.Release();
  ASSERT_TRUE(Log.Wait("Registered", 15000));
  // Each hang-up was a failure of the pass, followed by a growing back-off.
  EXPECT_EQ(Log.Count("Exception"), 2);
  EXPECT_EQ(Sleeper.ShortSleeps(), (std::vector<uint32_t>{1000, 2000}));
  EXPECT_EQ(Service.Connections(), 3);
  for (const std::string& r : Service.Requests()) EXPECT_EQ(r.substr(0, 3), "IG:");
}

// ---------------------------------------------------------------- retries

TEST_F(DynPassTest, BackoffDoublesToAMinuteAndStartsAgainAfterASuccess) {
  Service.SetDefault(TManagerStep::HangUp());
  Start();
  Thread->RequestPassword();
  ASSERT_TRUE(Sleeper.WaitShortSleeps(9, 20000));
  const std::vector<uint32_t> sleeps = Sleeper.ShortSleeps();
  const std::vector<uint32_t> first(sleeps.begin(), sleeps.begin() + 9);
  EXPECT_EQ(first,
            (std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  Service.SetDefault(TManagerStep::Line(kNewPassword));
  ASSERT_TRUE(Log.Wait("NewPassword", 15000));
  ASSERT_TRUE(WaitIdle(5000));

  Service.SetDefault(TManagerStep::HangUp());
  const size_t before = Sleeper.ShortSleeps().size();
  Thread->RequestPassword();
  ASSERT_TRUE(Sleeper.WaitShortSleeps(before + 2, 20000));
  EXPECT_EQ(Sleeper.ShortSleeps()[before], 1000u);
  EXPECT_EQ(Sleeper.ShortSleeps()[before + 1], 2000u);
  Thread->Cancel();
  ASSERT_TRUE(WaitIdle(10000));
  const int connections = Service.Connections();
  ASSERT_TRUE(jix_test::SettleSideThread(*Thread));
  EXPECT_EQ(Service.Connections(), connections) << "a cancelled request does not run again";
}

TEST_F(DynPassTest, CancelEndsABackoffSleepAtOnce) {
  Sleeper.BlockUntilWake(4000);
  Service.SetDefault(TManagerStep::HangUp());
  Start();
  Thread->RequestPassword();
  ASSERT_TRUE(Sleeper.WaitSleep(4000, 15000));
  const size_t slept = Sleeper.RealResults().size();
  Thread->Cancel();
  // The sleep really waits; the cancel ends it.
  ASSERT_TRUE(Sleeper.WaitRealResults(slept + 1, 10000));
  EXPECT_EQ(Sleeper.RealResults()[slept], WAITER2_INTERRUPT);
  EXPECT_TRUE(WaitIdle(10000));
  EXPECT_EQ(Service.Connections(), 3);
}

// ---------------------------------------------------------------- failures

TEST_F(DynPassTest, RefusedConnectEndsTheRequestWithoutRetry) {
  jix_test::TRefusingPort refusing;
  ASSERT_TRUE(refusing.Ok());
  Start([&](TJIXDynamicPassword& t) { t.Port = refusing.Port(); });
  const TLoggedEvent e = Run();
  EXPECT_EQ(e.Name, "ConnectError");
  ASSERT_EQ(e.Args.size(), 1u);
  EXPECT_EQ(e.Args[0].rfind("Socket error 111: ", 0), 0u) << e.Args[0];
  EXPECT_EQ(Thread->State(), JIX_DYNPASS_IDLE);
  EXPECT_TRUE(Sleeper.ShortSleeps().empty());
}

TEST_F(DynPassTest, ProxySettingThatCannotBeBuiltEndsTheRequest) {
  jix_test::TEnvGuard env({"HTTP_PROXY", "http_proxy"});
  unsetenv("HTTP_PROXY");
  unsetenv("http_proxy");
  Internet.ProxyType = TJIXProxyType::SYSTEM;
  Start();
  // The system proxy is looked up again for each request.
  setenv("HTTP_PROXY", ":8080", 1);
  const TLoggedEvent e = Run();
  EXPECT_EQ(e.Name, "ConnectError");
  EXPECT_EQ(e.Args, std::vector<std::string>{"Invalid default proxy"});
  EXPECT_EQ(Log.Count("Exception"), 0);
  EXPECT_EQ(Service.Connections(), 0);
}

TEST_F(DynPassTest, HttpProxyRefusalIsReportedAndTheIdleWaitSleeps) {
  jix_test::TScriptedPeer proxy;
  proxy.ExpectUntil("\r\n\r\n").Send("HTTP/1.0 403 Forbidden\r\n\r\n").Close();
  proxy.Start();
  Internet.ProxyType = TJIXProxyType::HTTP;
  Internet.ProxyAddress = u"127.0.0.1";
  Internet.ProxyPort = proxy.Port();
  Start();
  const TLoggedEvent e = Run();
  EXPECT_EQ(e.Name, "ProxyError");
  EXPECT_EQ(e.Args, (std::vector<std::string>{"2", "HTTP Proxy error 403: Forbidden"}));
  EXPECT_EQ(Thread->State(), JIX_DYNPASS_IDLE);
  ASSERT_TRUE(proxy.WaitDone(5000));
  EXPECT_EQ(proxy.Received().rfind(
                "CONNECT 127.0.0.1:" + std::to_string(Service.Port()) + " HTTP/1.0\r\n", 0),
            0u);
  // The socket was released: the idle sleep really sleeps (until a wake-up
  // ends it) instead of failing pass after pass.
  ASSERT_TRUE(Sleeper.WaitSleep(600000, 5000));
  const size_t slept = Sleeper.RealResults().size();
  Thread->Connection().WakeUp();
  ASSERT_TRUE(Sleeper.WaitRealResults(slept + 1, 5000));
  EXPECT_EQ(Sleeper.RealResults()[slept], WAITER2_INTERRUPT);
  EXPECT_EQ(Log.Count("Exception"), 0);
  EXPECT_EQ(Service.Connections(), 0);
}

TEST_F(DynPassTest, CancelWhileIdleDoesNothingAndACancelledPendingRequestNeverRuns) {
  Start([](TJIXDynamicPassword& t) {
    t.Cancel();
    t.RequestPassword();
    t.Cancel();
  });
  ASSERT_TRUE(jix_test::SettleSideThread(*Thread));
  EXPECT_EQ(Service.Connections(), 0);
  Service.Push(TManagerStep::Line(kNewPassword));
  EXPECT_EQ(Run().Name, "NewPassword") << "the thread still serves the next request";
}

}  // namespace
