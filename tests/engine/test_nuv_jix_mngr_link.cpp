// labels: unit
// The engine's link part on its own, driven synchronously through the
// recording fakes: the password cycle over the static and the dynamic
// passwords and how each end of it goes on, the reconnect delay, and the
// supervision of a connect that never answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/nuv_jix_mngr_link.h"
#include "mngr_fakes.h"

using namespace mngr_fakes;

namespace {

// Holds the link part with its fake ports and gathers what it offers and reports. Link is declared
// after the ports, settings and attributes handed to it, so it is destroyed before them.
struct TBench {
  TFakePorts P;
  TJIXEngineSettings Settings = MakeEngineSettings(DefaultSetupData());
  TJIXLinkAttr Attr;
  std::unique_ptr<TJIXMngrLink> Link;
  std::vector<std::string> Passwords;  // what each connect offered
  std::vector<std::string> Errors;     // OnProtocolError texts

  // The recording callbacks are hooked in before the first attempt, so Passwords misses no
  // connect. Without backup the caller starts that attempt with SuperviseConnection.
  void Make(TJIXDynPassMode mode, const UnicodeString& dp1, const UnicodeString& dp2,
            bool backup = false) {
    Settings.Service.DynamicPasswordMode = mode;
    Settings.Link.ReconnectCount = 3;
    Settings.Link.ReconnectInterval = 3000;
    Settings.Link.BackupServerMode = TJIXBackupServerMode::YES;
    TJIXAccount a;
    a.EMailAddress = u"op@example.org";
    a.Password = u"static";
    TJIXLoginInfo li(a);
    li.DynamicPassword1 = dp1;
    li.DynamicPassword2 = dp2;
    Attr.AssignLoginInfo(li);
    Link = std::make_unique<TJIXMngrLink>(
        P.State, Settings,
        TJIXMngrLink::TPorts{P.Radio, P.Link, P.Password, P.Probe, P.Events}, Attr);
    Link->Connect({&P.Receive, &P.Transmit, &P.Sounds});
    TJIXServer entry;
    entry.MainAddress = u"main.example";
    entry.MainPort = 5300;
    entry.BackupAddress = u"backup.example";
    entry.BackupPort = 5301;
    Link->SetServer(entry, {});
    // Copied at the moment of the connect, because LoginPassword changes as the cycle moves on.
    P.Link.OnConnect = [this] { Passwords.push_back(U8(Attr.LoginInfo.LoginPassword)); };
    P.Events.SlotTable.OnProtocolError = [this](const UnicodeString& t, const UnicodeString&) {
      Errors.push_back(U8(t));
    };
    Link->SetDisconnected();
    Link->On(TEvConnectSwitch{true});
    if (backup) {
      // Attempts on the main server used up: the next goes to the backup.
      for (int i = 0; i < 3; ++i) {
        // Each round makes one attempt, refuses it and lets the full interval of 3000 ms pass so
        // that the next is due; three rounds match ReconnectCount.
        Link->SuperviseConnection();
        Link->On(TEvConnectError{u"refused", P.State.LinkAttempt()});
        P.Advance(3000);
      }
      // The passwords offered to the main server would otherwise stand before those the case
      // expects.
      Passwords.clear();
    }
  }
  // The server answers the login; the protocol then closes the link.
  void Answer(char code) {
    // Taken once, before the answer is handled: should another attempt begin meanwhile, the close
    // must still carry the number of the one it ends. The supervision at the end lets the link
    // make its next move, such as a connect with the next password or a fetch.
    const uint32_t link = P.State.LinkAttempt();
    if (code == 'W') Link->On(TEvAnswerWrong{u"wrong", Attr.LoginInfo.LoginPassword, link});
    if (code == 'B') Link->On(TEvAnswerBlock{u"blocked", link});
    if (code == 'E') Link->On(TEvAnswerError{u"error", link});
    Link->On(TEvDisconnected{link});
    Link->SuperviseConnection();
  }
};

}  // namespace

TEST(MngrLink, ThePasswordCycle) {
  struct TCase {
    const char* Name;
    TJIXDynPassMode Mode;
    const char16_t* Dp1;
    const char16_t* Dp2;
    // One letter per answered connect, in order, as Answer reads them: W wrong password, B blocked
    // account, E error.
    const char* Answers;
    std::vector<std::string> Offered;  // the passwords of the connects
    const char* Error;                 // the end of the cycle
    bool FetchesAPassword;             // a new dynamic password is requested
    int32_t CounterAfter;              // attempts left on the server
    bool Backup = false;
  };
  // In the second case static, d1 and d2 are each refused, the error names the kind of each, and
  // the counter stays at 3 because a refused password costs the main server no attempt. In the
  // fourth a single W refuses only static; d1 is offered and left unanswered, so no error is due.
  // On the backup server the same W does cost one, 3 to 2.
  const TCase cases[] = {
      {"static only: one refusal ends the cycle", TJIXDynPassMode::NO, u"", u"", "W",
       {"static"}, "INVALID PASSWORD: Static", false, 3},
      {"every distinct password once, then a new one is fetched", TJIXDynPassMode::YES, u"d1",
       u"d2", "WWW", {"static", "d1", "d2"}, "INVALID PASSWORD: Static: Dynamic: Dynamic", true,
       3},
      {"two equal dynamic passwords are tried once", TJIXDynPassMode::YES, u"d1", u"d1", "WW",
       {"static", "d1"}, "INVALID PASSWORD: Static: Dynamic", true, 3},
      {"the static password alone refused, the dynamic accepted would log in",
       TJIXDynPassMode::SOFT, u"d1", u"", "W", {"static", "d1"}, "", false, 3},
      {"a blocked account waits without counting against the server", TJIXDynPassMode::YES,
       u"d1", u"d1", "WB", {"static", "d1"}, "ACCOUNT IS BLOCKED", false, 3},
      {"an error answer counts against the server", TJIXDynPassMode::NO, u"", u"", "E",
       {"static"}, "UNKNOWN SERVER ERROR", false, 2},
      {"on a backup server a refused static password ends it", TJIXDynPassMode::NO, u"", u"", "W",
       {"static"}, "ACCOUNT IS BLOCKED or INVALID PASSWORD", false, 2, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBench b;
    b.Make(c.Mode, c.Dp1, c.Dp2, c.Backup);
    b.Link->SuperviseConnection();
    ASSERT_EQ(b.P.State.State(), MNGR_STATE_CONNECTING);
    EXPECT_EQ(b.Link->GetServerKind(), c.Backup ? 1 : 0);
    // Each answer also lets the next connect start, so a cycle that failed to end would show up as
    // one password too many.
    for (const char* a = c.Answers; *a != '\0'; ++a) b.Answer(*a);
    EXPECT_EQ(b.Passwords, c.Offered);
    EXPECT_EQ(b.Errors.empty() ? std::string() : b.Errors.back(), c.Error);
    EXPECT_EQ(b.P.Log.Has("password.RequestPassword main.example"), c.FetchesAPassword);
    if (c.FetchesAPassword) {
      EXPECT_EQ(b.P.State.State(), MNGR_STATE_WAIT_PASSWORD);
      EXPECT_EQ(b.P.Password.LastAttempt, b.P.State.LinkAttempt())
          << "the fetch begins the next link attempt";
    }
    EXPECT_EQ(b.Link->ReconnectCounter(), c.CounterAfter);
    // A cycle still running has no delay to test, and one that fetches is waiting for a password
    // instead.
    if (!std::string(c.Error).empty() && !c.FetchesAPassword) {
      // The end of the cycle arms the reconnect delay: no connect before it.
      const size_t connects = b.Passwords.size();
      // One millisecond short of the 3000 ms interval nothing may connect; the last millisecond
      // makes it due.
      b.P.Advance(2999);
      b.Link->SuperviseConnection();
      EXPECT_EQ(b.Passwords.size(), connects);
      b.P.Advance(1);
      b.Link->SuperviseConnection();
      EXPECT_EQ(b.Passwords.size(), connects + 1);
      EXPECT_EQ(b.Passwords.back(), "static") << "a new cycle begins with the static password";
    }
  }
}

// The two dynamic passwords are equal, so two refusals, of static and then of old, are enough to
// reach the fetch.
TEST(MngrLink, ARefusedDynamicPasswordFetchesANewOneWhichIsOfferedAndStored) {
  TBench b;
  b.Make(TJIXDynPassMode::YES, u"old", u"old");
  b.Link->SuperviseConnection();
  b.Answer('W');
  b.Answer('W');
  ASSERT_EQ(b.P.State.State(), MNGR_STATE_WAIT_PASSWORD);
  EXPECT_EQ(b.P.Password.Last.EMail, u"op@example.org");
  EXPECT_EQ(b.P.Password.Last.ServerName, u"main.example");
  std::vector<std::string> saved;
  b.P.Events.SlotTable.OnSaveDynamicPassword = [&](const UnicodeString& e, const UnicodeString& h,
                                                   const UnicodeString& pw) {
    saved = {U8(e), U8(h), U8(pw)};
  };
  // The password carries the number of the attempt the fetch began, and the link connects with it
  // without a call to supervision.
  b.Link->On(TEvNewDynamicPassword{u"fresh", b.P.State.LinkAttempt()});
  EXPECT_TRUE(b.P.Log.Has("password.Cancel"));
  EXPECT_TRUE(b.P.Events.Flagged(MF_SAVE_PASSWORD));
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_CONNECTING);
  EXPECT_EQ(b.Passwords, (std::vector<std::string>{"static", "old", "fresh"}));
  // The handler above raised MF_SAVE_PASSWORD; no dispatcher runs here, so the test hands in that
  // row itself to reach the slot.
  b.Link->On(TEvSavePassword{});
  EXPECT_EQ(saved, (std::vector<std::string>{"op@example.org", "main.example", "fresh"}));
}

TEST(MngrLink, AConnectThatNeverAnswersIsAbortedAndCountedOnce) {
  TBench b;
  b.Make(TJIXDynPassMode::NO, u"", u"");
  b.Link->SuperviseConnection();
  ASSERT_EQ(b.P.State.State(), MNGR_STATE_CONNECTING);
  b.P.Advance(TJIXMngrLink::CONNECTING_TIMEOUT_MS - 1);
  b.Link->SuperviseStates();
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_CONNECTING);
  b.P.Advance(1);
  b.Link->SuperviseStates();
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_DISCONNECTED);
  EXPECT_TRUE(b.P.Log.Has("link.AbortConnection"));
  // The abort itself takes one of the three attempts, 3 to 2.
  EXPECT_EQ(b.Link->ReconnectCounter(), 2);
  // The abort's own connect error is only reported.
  int reported = 0;
  b.P.Events.SlotTable.OnServerConnectError = [&](const UnicodeString&) { ++reported; };
  // Charging the same failure again would take the counter to 1 and use up the server too soon, so
  // the slot is raised while the count stays at 2.
  b.Link->On(TEvConnectError{u"Connecting is aborted", b.P.State.LinkAttempt()});
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(b.Link->ReconnectCounter(), 2);
}
