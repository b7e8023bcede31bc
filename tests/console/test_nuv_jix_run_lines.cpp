// labels: unit
// The engine event log lines against a golden file of their texts: every
// event with sample values, with and without the debug marker, and the
// switches that change a line. The lines of the line table are taken as the
// engine raises them: the table fills a real engine's slots (no audio
// thread) and the test calls the slots with the values the events carry;
// the state they report and the [System] switches are the test's. No line carries a password. A
// switch holds its lines back when it is off, and a switched-off group
// leaves its slots empty. A server text quoted in an error line is cut to a
// bound with a mark; a text message's own line breaks give lines of their
// own.
#include "console/nuv_jix_run_lines.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "console/nuv_jix_console_cmd.h"
#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_message.h"
#include "support/jix_state_files_support.h"

namespace L = jix_run_lines;

namespace {

std::string U8(const UnicodeString& s) { return UnicodeToUtf8(s); }

// The table's log as the test holds it: its switches, debug marker and
// engine state are set by the test; the lines are recorded.
class TRecordedLog final : public L::TEventLog {
 public:
  const TJIXSystemParameters& System() const override { return Switches; }
  bool Debug() const override { return DebugOn; }
  void Line(const UnicodeString& text) override { Lines.push_back(text); }
  void Dump(const std::vector<UnicodeString>& lines) override {
    Lines.insert(Lines.end(), lines.begin(), lines.end());
    DumpSizes.push_back(lines.size());
  }
  std::shared_ptr<const TJIXClientsArray> TakeClients() override {
    ++ClientsTaken;
    return std::exchange(Clients, nullptr);
  }
  UnicodeString SoundFileName(uint8_t soundId) const override {
    const auto it = SoundFiles.find(soundId);
    return it == SoundFiles.end() ? UnicodeString() : it->second;
  }

  // The lines written since the last call.
  std::vector<UnicodeString> Take() { return std::exchange(Lines, {}); }

  TJIXSystemParameters Switches;
  bool DebugOn = false;
  std::shared_ptr<const TJIXClientsArray> Clients;
  int ClientsTaken = 0;
  std::map<uint8_t, UnicodeString> SoundFiles;
  std::vector<UnicodeString> Lines;
  std::vector<size_t> DumpSizes;
};

// A real engine without an audio thread and timers, its slots filled by the
// line table in its creation callback, as the runner fills them. The log's
// switches when it is built decide which groups of slots are filled.
class TTableEngine {
 public:
  explicit TTableEngine(TRecordedLog& log) {
    f_Setup.System.WriteDir = UnicodeString(f_Dir.Path().begin(), f_Dir.Path().end());
    const TJIXEngineSettings params = MakeEngineSettings(f_Setup);
    f_Engine = std::make_unique<TJIXManager>(RUN_NO_AUDIO | RUN_NO_TIMERS | RUN_QUIET_END, nullptr,
                                             params, u"test.cfg",
                                             [&log](TJIXManager& m) { L::AttachLines(m, log); });
    f_Engine->WaitThreadsStarted();
  }
  TJIXManager& operator*() { return *f_Engine; }

 private:
  jix_test::TTempDir f_Dir;
  TJIXSetupData f_Setup = DefaultSetupData();
  std::unique_ptr<TJIXManager> f_Engine;
};

class ConsoleEventLines : public ::testing::Test {
 protected:
  // Built on first use, with every group's slots filled.
  TJIXManager& Engine() {
    if (!f_Engine) {
      f_Log.Switches.LogTxDataEnded = true;
      f_Engine = std::make_unique<TTableEngine>(f_Log);
    }
    return **f_Engine;
  }
  // The one line the last event wrote.
  UnicodeString One() {
    const std::vector<UnicodeString> lines = f_Log.Take();
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? UnicodeString(u"<no line>") : lines[0];
  }
  UnicodeString OneInDebug(const std::function<void()>& raise) {
    f_Log.DebugOn = true;
    raise();
    f_Log.DebugOn = false;
    return One();
  }

  // Declared first: it outlives the engine, whose stop sequence may still
  // raise slots.
  TRecordedLog f_Log;
  std::unique_ptr<TTableEngine> f_Engine;
};

using TRows = std::vector<std::pair<std::string, UnicodeString>>;

void AddAll(TRows& rows, const std::string& key, const std::vector<UnicodeString>& lines) {
  for (size_t i = 0; i < lines.size(); ++i)
    rows.emplace_back(key + "." + std::to_string(i), lines[i]);
}

TEST_F(ConsoleEventLines, MatchTheGoldenFile) {
  TJIXClientRec talker;
  talker.ID = "77";
  talker.Name = u"R2ABC Op";
  talker.City = u"Tula";
  talker.Country = u"RU";
  talker.BandChannel = u"145.500";
  TJIXClientRec noCity = talker;
  noCity.City.clear();
  TJIXMessage priv;
  priv.IsPrivate = true;
  priv.SenderId = "42";
  priv.SenderName = u"UA1 Ivan";
  priv.SenderCity = u"Pskov";
  priv.Lines = {u"hello", u"second line"};
  TJIXMessage pub = priv;
  pub.IsPrivate = false;
  pub.Lines = {u"all"};
  TJIXManager& m = Engine();
  TJIXSystemParameters& sw = f_Log.Switches;

  TRows r;
  r.emplace_back("warning", L::Warning(u"audio late"));
  r.emplace_back("error", L::Error(u"RADIO: device lost"));
  r.emplace_back("recorder", L::RecorderFileWritten(u"/rec/a.wav"));
  r.emplace_back("external-started", L::ExternalSoundStarted(u"/snd/x.wav"));
  r.emplace_back("marker", L::UnknownMarker('Q'));
  r.emplace_back("marker-control", L::UnknownMarker(7));
  m.OnServerConnecting(u"jix.example", 5200);
  r.emplace_back("server-connecting", One());
  m.OnServerConnecting(u"::1", 5200);
  r.emplace_back("server-connecting-v6", One());
  m.OnServerConnected();
  r.emplace_back("server-connected", One());
  m.OnServerConnectError(u"Connection refused");
  r.emplace_back("server-connect-error", One());
  m.OnManagerRequest();
  r.emplace_back("manager-request", One());
  m.OnManagerConnecting(u"m.example", 5100);
  r.emplace_back("manager-connecting", One());
  m.OnManagerConnected();
  r.emplace_back("manager-connected", One());
  r.emplace_back("manager-error", L::ManagerError(u"CONNECT: refused", u"raw", false));
  r.emplace_back("manager-error-debug", L::ManagerError(u"CONNECT: refused", u"raw", true));
  r.emplace_back("invalid-static-password", L::InvalidStaticPassword());
  // The request texts carry the account's password: never written.
  r.emplace_back("dynamic-requested",
                 OneInDebug([&] { m.OnDynamicPasswordRequested(u"DP:op@example.org:s3cret"); }));
  m.OnStaticPasswordRequested(u"IG:line");
  r.emplace_back("static-requested", One());
  r.emplace_back("static-requested-debug",
                 OneInDebug([&] { m.OnStaticPasswordRequested(u"IG:line"); }));
  r.emplace_back("static-sent", L::StaticPasswordSent(u"op@example.org"));
  r.emplace_back("dynamic", OneInDebug([&] { m.OnDynamicPassword(u"s3cret"); }));
  r.emplace_back("find-found",
                 L::FindDynamicPassword(u"op@example.org", u"jix.example", true, false));
  r.emplace_back("find-found-debug",
                 L::FindDynamicPassword(u"op@example.org", u"jix.example", true, true));
  r.emplace_back("find-not-found-debug",
                 L::FindDynamicPassword(u"op@example.org", u"jix.example", false, true));
  r.emplace_back("dynamic-saved", L::DynamicPasswordSaved());
  r.emplace_back("dynamic-save-error", L::DynamicPasswordSaveError(u"disk full"));
  m.OnProxyConnecting(static_cast<uint8_t>(TJIXProxyType::SOCKS5), u"127.0.0.1", 1080);
  r.emplace_back("proxy-connecting", One());
  m.OnProxyConnected();
  r.emplace_back("proxy-connected", One());
  r.emplace_back("proxy-error", L::ProxyError(TJIXProxyType::HTTP, u"403"));
  m.OnPeerDisconnected();
  r.emplace_back("peer-disconnected", One());
  m.OnDisconnecting();
  r.emplace_back("disconnecting", One());
  m.OnDisconnected();
  r.emplace_back("disconnected", One());
  // The login line sent holds the password: never written.
  r.emplace_back("handshake-request",
                 OneInDebug([&] { m.OnHandshakeRequest(5000, u"op@example.org s3cret"); }));
  m.OnHandshaked(4000, 3, u"<SV>3</SV>");
  r.emplace_back("handshaked", One());
  r.emplace_back("handshaked-debug", OneInDebug([&] { m.OnHandshaked(4000, 3, u"<SV>3</SV>"); }));
  m.OnLoginPhase1();
  r.emplace_back("login-phase-1", One());
  m.OnLoggedInPhase1(static_cast<uint8_t>(TJIXAccessLevel::ADMIN));
  r.emplace_back("logged-in-phase-1", One());
  m.OnLoginPhase2();
  r.emplace_back("login-phase-2", One());
  m.OnLoggedInPhase2();
  r.emplace_back("logged-in-phase-2", One());
  m.OnLoginPhase3();
  r.emplace_back("login-phase-3", One());
  m.OnLoggedInPhase3();
  r.emplace_back("logged-in-phase-3", One());
  TJIXLoginFacts login{static_cast<uint8_t>(TJIXServerKind::MAIN), u"jix.example", 5200,
                       u"127.0.0.1", u"NET", 0x0c, u"welcome", 2};
  m.OnLoggedIn(login);
  AddAll(r, "logged-in", f_Log.Take());
  login = {static_cast<uint8_t>(TJIXServerKind::BACKUP), u"127.0.0.1", 5201, u"127.0.0.1", u"NET",
           0, u"", 1};
  m.OnLoggedIn(login);
  AddAll(r, "logged-in-plain", f_Log.Take());
  m.OnProtocolError(u"bad marker", u"raw");
  r.emplace_back("protocol-error", One());
  r.emplace_back("protocol-error-debug",
                 OneInDebug([&] { m.OnProtocolError(u"bad marker", u"raw"); }));
  // The refused password is never written.
  for (uint8_t tried = 0; tried < 3; ++tried) {
    m.OnServerAnswerWrong(tried, u"s3cret", u"");
    r.emplace_back("answer-wrong-" + std::to_string(tried), One());
  }
  m.OnServerAnswerBlocked(u"until Monday");
  r.emplace_back("answer-blocked", One());
  m.OnServerAnswerBlocked(u"");
  r.emplace_back("answer-blocked-empty", One());
  m.OnServerAnswerError(u"busy");
  r.emplace_back("answer-error", One());
  m.OnServerAnswerError(u"");
  r.emplace_back("answer-error-empty", One());
  m.OnBackupServerMode(true);
  r.emplace_back("backup-mode-on", One());
  m.OnBackupServerMode(false);
  r.emplace_back("backup-mode-off", One());
  m.OnServerCheck(0, u"jix.example", 5200, true, u"");
  r.emplace_back("server-check-online", One());
  m.OnServerCheck(1, u"b.example", 5201, false, u"Connection refused");
  r.emplace_back("server-check-offline", One());
  r.emplace_back("new-backup", L::NewBackupServer(u"b.example", 5201));
  r.emplace_back("new-backup-v6", L::NewBackupServer(u"::1", 5201));
  r.emplace_back("backup-save-error", L::BackupServerSaveError(u"no file name"));
  const auto clients = std::make_shared<const TJIXClientsArray>(TJIXClientsArray{talker, noCity});
  const std::pair<TJIXClientListShowMode, char16_t> listModes[] = {
      {TJIXClientListShowMode::NO, u';'},
      {TJIXClientListShowMode::NUMBER, u';'},
      {TJIXClientListShowMode::FULL, u'|'}};
  const char* const listKeys[] = {"clients-no", "clients-number", "clients-full"};
  for (size_t i = 0; i < 3; ++i) {
    sw.LogClientList = listModes[i].first;
    sw.LogClientListDelimiter = listModes[i].second;
    f_Log.Clients = clients;
    m.OnClientList();
    AddAll(r, listKeys[i], f_Log.Take());
  }
  // Each list's line counts the size its event hands.
  m.OnBlockedList(3);
  r.emplace_back("blocked", One());
  m.OnMutedList(1000, 2);
  r.emplace_back("muted", One());
  m.OnAdminList(1000, 1);
  r.emplace_back("admins", One());
  m.OnAccessList(4);
  r.emplace_back("access", One());
  m.OnModeList(5);
  r.emplace_back("modes", One());
  m.OnNoticeList(0);
  r.emplace_back("notices", One());
  m.OnNetworkList(1000, 6);
  r.emplace_back("networks", One());
  m.OnRxStarted(talker);
  r.emplace_back("rx-started", One());
  m.OnRxStarted(noCity);
  r.emplace_back("rx-started-no-city", One());
  r.emplace_back("rx-started-debug", OneInDebug([&] { m.OnRxStarted(talker); }));
  // 3 s, 0.5 s of silence, 3 and 6 blocks.
  m.OnRxStopped(3000, 500, 3, 6);
  r.emplace_back("rx-stopped", One());
  sw.LogTiming = true;
  m.OnRxStopped(3000, 500, 3, 6);
  r.emplace_back("rx-stopped-timing", One());
  sw.LogTiming = false;
  m.OnRxAborted();
  r.emplace_back("rx-aborted", One());
  m.OnRxAlignSkipped(120);
  r.emplace_back("rx-align", One());
  m.OnRxPoolUnderflow();
  r.emplace_back("rx-pool", One());
  m.OnAudioPoolUnderflow();
  r.emplace_back("audio-pool", One());
  r.emplace_back("audio-hardware", L::AudioHardwareError());
  m.OnServerTimeout();
  r.emplace_back("server-timeout", One());
  m.OnServerTimeoutHard();
  r.emplace_back("server-timeout-hard", One());
  m.OnTxRequested();
  r.emplace_back("tx-requested", One());
  m.OnTxRejected();
  r.emplace_back("tx-rejected", One());
  m.OnTxApproved();
  r.emplace_back("tx-approved", One());
  m.OnTxDataEnded();
  r.emplace_back("tx-data-ended", One());
  m.OnTxStopped(0, 0, 0, 0);
  r.emplace_back("tx-stopped", One());
  sw.LogTiming = true;
  m.OnTxStopped(0, 0, 0, 0);
  r.emplace_back("tx-stopped-timing", One());
  sw.LogTiming = false;
  m.OnTxAbortedByServer(0, 0, 0, 0);
  r.emplace_back("tx-aborted", One());
  m.OnCarrierOn();
  r.emplace_back("carrier-on", One());
  m.OnCarrierOff();
  r.emplace_back("carrier-off", One());
  m.OnServiceSoundStarted(0);
  r.emplace_back("service-sound-internal", One());
  f_Log.SoundFiles[9] = u"/snd/eot.wav";
  m.OnServiceSoundStarted(9);
  r.emplace_back("service-sound-file", One());
  m.OnServiceSoundStopped();
  r.emplace_back("service-sound-stopped", One());
  m.OnExternalSoundStopped();
  r.emplace_back("external-stopped", One());
  m.OnExternalSoundAborted();
  r.emplace_back("external-aborted", One());
  m.OnConnectEnabled(true);
  r.emplace_back("connect-enabled", One());
  m.OnConnectEnabled(false);
  r.emplace_back("connect-disabled", One());
  AddAll(r, "message-private", L::Message(priv, false));
  AddAll(r, "message-public-debug", L::Message(pub, true));
  r.emplace_back("auto-reply", L::AutoPrivateReplySent());

  const std::string path = std::string(JIX_FIXTURES_DIR) + "/console/event_lines.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::vector<std::pair<std::string, std::string>> golden;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    golden.emplace_back(line.substr(0, bar), line.substr(bar + 1));
  }
  ASSERT_EQ(r.size(), golden.size());
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].first, golden[i].first);
    EXPECT_EQ(U8(r[i].second), golden[i].second) << r[i].first;
  }
}

// A [System] switch that is off holds back the lines of its events, read
// when the event comes; on, the line is written.
TEST_F(ConsoleEventLines, ASwitchHoldsBackItsLines) {
  using TSwitch = bool TJIXSystemParameters::*;
  TJIXManager& m = Engine();
  TJIXClientRec talker;
  talker.Name = u"R2ABC Op";
  const std::vector<std::tuple<const char*, TSwitch, std::function<void()>>> events = {
      {"rx-started", &TJIXSystemParameters::LogRx, [&] { m.OnRxStarted(talker); }},
      {"rx-stopped", &TJIXSystemParameters::LogRx, [&] { m.OnRxStopped(1000, 0, 1, 1); }},
      {"rx-aborted", &TJIXSystemParameters::LogRx, [&] { m.OnRxAborted(); }},
      {"carrier-on", &TJIXSystemParameters::LogCarrier, [&] { m.OnCarrierOn(); }},
      {"carrier-off", &TJIXSystemParameters::LogCarrier, [&] { m.OnCarrierOff(); }},
      {"service-started", &TJIXSystemParameters::LogControlSound,
       [&] { m.OnServiceSoundStarted(0); }},
      {"service-stopped", &TJIXSystemParameters::LogControlSound,
       [&] { m.OnServiceSoundStopped(); }},
      {"external-stopped", &TJIXSystemParameters::LogExternalSound,
       [&] { m.OnExternalSoundStopped(); }},
      {"external-aborted", &TJIXSystemParameters::LogExternalSound,
       [&] { m.OnExternalSoundAborted(); }},
      {"backup-mode", &TJIXSystemParameters::LogBackupServerMode,
       [&] { m.OnBackupServerMode(true); }},
      {"server-check", &TJIXSystemParameters::LogCheckServer,
       [&] { m.OnServerCheck(0, u"jix.example", 5200, true, u""); }},
  };
  for (const auto& [name, sw, raise] : events) {
    SCOPED_TRACE(name);
    f_Log.Switches.*sw = false;
    raise();
    EXPECT_TRUE(f_Log.Take().empty());
    f_Log.Switches.*sw = true;
    raise();
    EXPECT_EQ(f_Log.Take().size(), 1u);
  }
}

// LogTx off: no TX slot is filled, whatever the engine does; LogTx on and
// LogTxDataEnded off: every TX slot but the data-ended one.
TEST_F(ConsoleEventLines, ASwitchedOffTxGroupLeavesItsSlotsEmpty) {
  struct TCase {
    bool LogTx;
    bool LogTxDataEnded;
  };
  for (const TCase c : {TCase{false, true}, TCase{true, false}}) {
    SCOPED_TRACE(c.LogTx ? "LogTx on, LogTxDataEnded off" : "LogTx off");
    TRecordedLog log;
    log.Switches.LogTx = c.LogTx;
    log.Switches.LogTxDataEnded = c.LogTxDataEnded;
    TTableEngine built(log);
    TJIXManager& m = *built;
    EXPECT_EQ(bool(m.OnTxRequested), c.LogTx);
    EXPECT_EQ(bool(m.OnTxRejected), c.LogTx);
    EXPECT_EQ(bool(m.OnTxApproved), c.LogTx);
    EXPECT_EQ(bool(m.OnTxStopped), c.LogTx);
    EXPECT_EQ(bool(m.OnTxAbortedByServer), c.LogTx);
    EXPECT_FALSE(m.OnTxDataEnded);
    // The other groups are filled all the same.
    EXPECT_TRUE(m.OnRxStarted);
    EXPECT_TRUE(m.OnCarrierOn);
  }
}

// The client list is taken from the engine whatever LogClientList says, so
// that none is left behind; its lines are one dump under one time stamp.
TEST_F(ConsoleEventLines, TheClientListIsTakenAlsoWhenItsLinesAreOff) {
  TJIXManager& m = Engine();
  TJIXClientRec client;
  client.Name = u"R2ABC Op";
  const auto twelve = std::make_shared<const TJIXClientsArray>(12, client);
  f_Log.Switches.LogClientList = TJIXClientListShowMode::NO;
  f_Log.Clients = twelve;
  m.OnClientList();
  EXPECT_EQ(f_Log.ClientsTaken, 1);
  EXPECT_EQ(f_Log.Clients, nullptr);
  EXPECT_TRUE(f_Log.Take().empty());
  EXPECT_TRUE(f_Log.DumpSizes.empty());

  f_Log.Switches.LogClientList = TJIXClientListShowMode::NUMBER;
  f_Log.Clients = twelve;
  m.OnClientList();
  EXPECT_EQ(f_Log.Take(), std::vector<UnicodeString>{u"Clients: 12"});

  f_Log.Switches.LogClientList = TJIXClientListShowMode::FULL;
  f_Log.Clients = twelve;
  m.OnClientList();
  EXPECT_EQ(f_Log.Take().size(), 13u);
  EXPECT_EQ(f_Log.DumpSizes, (std::vector<size_t>{1, 13}));

  // No list came: the count of none.
  m.OnClientList();
  EXPECT_EQ(f_Log.Take(), std::vector<UnicodeString>{u"Clients: 0"});
  EXPECT_EQ(f_Log.ClientsTaken, 4);
}

// The server's texts as an error line quotes them: at most
// JIX_QUOTED_TEXT_MAX characters, the rest named by a mark.
TEST_F(ConsoleEventLines, ServerTextsInErrorLinesAreCutWithAMark) {
  using TBuild = std::function<UnicodeString(const UnicodeString&)>;
  TJIXManager& m = Engine();
  // The line a slot writes, in debug mode or not.
  auto raised = [this](bool debug, const std::function<void()>& raise) {
    f_Log.DebugOn = debug;
    raise();
    return One();
  };
  const std::pair<const char*, TBuild> lines[] = {
      {"warning", [](const UnicodeString& t) { return L::Warning(t); }},
      {"error", [](const UnicodeString& t) { return L::Error(t); }},
      {"server-connect-error",
       [&](const UnicodeString& t) { return raised(false, [&] { m.OnServerConnectError(t); }); }},
      {"manager-error-text", [](const UnicodeString& t) { return L::ManagerError(t, u"", false); }},
      {"manager-error-detail",
       [](const UnicodeString& t) { return L::ManagerError(u"", t, true); }},
      {"proxy-error", [](const UnicodeString& t) { return L::ProxyError(TJIXProxyType::HTTP, t); }},
      {"handshaked-debug",
       [&](const UnicodeString& t) { return raised(true, [&] { m.OnHandshaked(1, 2, t); }); }},
      {"protocol-error-text",
       [&](const UnicodeString& t) { return raised(false, [&] { m.OnProtocolError(t, u""); }); }},
      {"protocol-error-detail",
       [&](const UnicodeString& t) { return raised(true, [&] { m.OnProtocolError(u"", t); }); }},
      {"answer-blocked",
       [&](const UnicodeString& t) { return raised(false, [&] { m.OnServerAnswerBlocked(t); }); }},
      {"answer-error",
       [&](const UnicodeString& t) { return raised(false, [&] { m.OnServerAnswerError(t); }); }},
      {"server-check", [&](const UnicodeString& t) {
         return raised(false, [&] { m.OnServerCheck(0, u"h", 1, false, t); });
       }},
  };
  const UnicodeString fits(L::JIX_QUOTED_TEXT_MAX, u'a');
  const UnicodeString huge = fits + UnicodeString(16384 - L::JIX_QUOTED_TEXT_MAX, u'z');
  const std::string mark = "... [" + std::to_string(16384 - L::JIX_QUOTED_TEXT_MAX) +
                           " more characters cut]";
  for (const auto& [name, build] : lines) {
    SCOPED_TRACE(name);
    const std::string whole = U8(build(fits));
    EXPECT_NE(whole.find(U8(fits)), std::string::npos);
    EXPECT_EQ(whole.find("cut]"), std::string::npos) << whole;
    const std::string cut = U8(build(huge));
    EXPECT_EQ(cut, whole.substr(0, whole.find(U8(fits))) + U8(fits) + mark +
                       whole.substr(whole.find(U8(fits)) + fits.size()));
    EXPECT_EQ(cut.find('z'), std::string::npos);
  }
}

TEST_F(ConsoleEventLines, QuotedTextIsCutBetweenCharacters) {
  const size_t max = L::JIX_QUOTED_TEXT_MAX;
  EXPECT_EQ(L::QuotedText(u"short"), u"short");
  EXPECT_EQ(L::QuotedText(UnicodeString(max, u'a') + u"b"),
            UnicodeString(max, u'a') + u"... [1 more character cut]");
  // A character beyond the BMP on the boundary is kept whole or dropped
  // whole, and counts as one character.
  const UnicodeString pair = u"📻";
  const UnicodeString text = UnicodeString(max - 1, u'a') + pair + pair;
  EXPECT_EQ(L::QuotedText(text),
            UnicodeString(max - 1, u'a') + pair + u"... [1 more character cut]");
  const UnicodeString across = UnicodeString(max - 1, u'a') + u"b" + pair + u"c";
  EXPECT_EQ(L::QuotedText(across),
            UnicodeString(max - 1, u'a') + u"b... [2 more characters cut]");
}

// A line break inside a message line (CR LF, CR or LF) is a line break of
// the message: every piece becomes a "> " line of its own.
TEST_F(ConsoleEventLines, MessageLineBreaksGiveLinesOfTheirOwn) {
  TJIXMessage msg;
  msg.SenderId = "42";
  msg.SenderName = u"UA1 Ivan";
  msg.SenderCity = u"Pskov";
  msg.Lines = {u"one\r\ntwo\rthree\nfour", u"", u"end\r\n"};
  const std::vector<UnicodeString> lines = L::Message(msg, false);
  const std::vector<UnicodeString> expected = {
      u"Public message from: UA1 Ivan; Pskov", u"> one", u"> two", u"> three", u"> four",
      u"> ", u"> end", u"> "};
  EXPECT_EQ(lines, expected);
}

}  // namespace
