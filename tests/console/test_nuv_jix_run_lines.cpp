// labels: unit
// The engine event log lines against a golden file of their texts: every
// event with sample parameters, with and without the debug marker, and the
// switches that change a line. No line carries a password. A server text
// quoted in an error line is cut to a bound with a mark; a text message's
// own line breaks give lines of their own.
#include "console/nuv_jix_run_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_message.h"

namespace L = jix_run_lines;

namespace {

std::string U8(const UnicodeString& s) { return UnicodeToUtf8(s); }

using TRows = std::vector<std::pair<std::string, UnicodeString>>;

void AddAll(TRows& rows, const std::string& key, const std::vector<UnicodeString>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) rows.emplace_back(key + "." + std::to_string(i), lines[i]);
}

TRows EveryLine() {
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

  TRows r;
  r.emplace_back("warning", L::Warning(u"audio late"));
  r.emplace_back("error", L::Error(u"RADIO: device lost"));
  r.emplace_back("recorder", L::RecorderFileWritten(u"/rec/a.wav"));
  r.emplace_back("external-started", L::ExternalSoundStarted(u"/snd/x.wav"));
  r.emplace_back("marker", L::UnknownMarker('Q'));
  r.emplace_back("marker-control", L::UnknownMarker(7));
  r.emplace_back("server-connecting", L::ServerConnecting(u"jix.example", 5200));
  r.emplace_back("server-connecting-v6", L::ServerConnecting(u"::1", 5200));
  r.emplace_back("server-connected", L::ServerConnected());
  r.emplace_back("server-connect-error", L::ServerConnectError(u"Connection refused"));
  r.emplace_back("manager-request", L::ManagerRequest());
  r.emplace_back("manager-connecting", L::ManagerConnecting(u"m.example", 5100));
  r.emplace_back("manager-connected", L::ManagerConnected());
  r.emplace_back("manager-error", L::ManagerError(u"CONNECT: refused", u"raw", false));
  r.emplace_back("manager-error-debug", L::ManagerError(u"CONNECT: refused", u"raw", true));
  r.emplace_back("invalid-static-password", L::InvalidStaticPassword());
  r.emplace_back("dynamic-requested", L::DynamicPasswordRequested());
  r.emplace_back("static-requested", L::StaticPasswordRequested(u"IG:line", false));
  r.emplace_back("static-requested-debug", L::StaticPasswordRequested(u"IG:line", true));
  r.emplace_back("static-sent", L::StaticPasswordSent(u"op@example.org"));
  r.emplace_back("dynamic", L::DynamicPassword());
  r.emplace_back("find-found", L::FindDynamicPassword(u"op@example.org", u"jix.example", true, false));
  r.emplace_back("find-found-debug",
                 L::FindDynamicPassword(u"op@example.org", u"jix.example", true, true));
  r.emplace_back("find-not-found-debug",
                 L::FindDynamicPassword(u"op@example.org", u"jix.example", false, true));
  r.emplace_back("dynamic-saved", L::DynamicPasswordSaved());
  r.emplace_back("dynamic-save-error", L::DynamicPasswordSaveError(u"disk full"));
  r.emplace_back("proxy-connecting", L::ProxyConnecting(TJIXProxyType::SOCKS5, u"127.0.0.1", 1080));
  r.emplace_back("proxy-connected", L::ProxyConnected());
  r.emplace_back("proxy-error", L::ProxyError(TJIXProxyType::HTTP, u"403"));
  r.emplace_back("peer-disconnected", L::PeerDisconnected());
  r.emplace_back("disconnecting", L::Disconnecting());
  r.emplace_back("disconnected", L::Disconnected());
  r.emplace_back("handshake-request", L::HandshakeRequest(5000));
  r.emplace_back("handshaked", L::Handshaked(4000, 3, u"<SV>3</SV>", false));
  r.emplace_back("handshaked-debug", L::Handshaked(4000, 3, u"<SV>3</SV>", true));
  r.emplace_back("login-phase-1", L::LoginPhase(1));
  r.emplace_back("logged-in-phase-1", L::LoggedInPhase1(TJIXAccessLevel::ADMIN));
  r.emplace_back("login-phase-2", L::LoginPhase(2));
  r.emplace_back("logged-in-phase-2", L::LoggedInPhase(2));
  r.emplace_back("login-phase-3", L::LoginPhase(3));
  r.emplace_back("logged-in-phase-3", L::LoggedInPhase(3));
  AddAll(r, "logged-in", L::LoggedIn(TJIXServerKind::MAIN, u"jix.example", "127.0.0.1", 5200,
                                     u"NET", 0x0c, u"welcome"));
  AddAll(r, "logged-in-plain",
         L::LoggedIn(TJIXServerKind::BACKUP, u"127.0.0.1", "127.0.0.1", 5201, u"NET", 0, u""));
  r.emplace_back("protocol-error", L::ProtocolError(u"bad marker", u"raw", false));
  r.emplace_back("protocol-error-debug", L::ProtocolError(u"bad marker", u"raw", true));
  r.emplace_back("answer-wrong-0", L::ServerAnswerWrong(0));
  r.emplace_back("answer-wrong-1", L::ServerAnswerWrong(1));
  r.emplace_back("answer-wrong-2", L::ServerAnswerWrong(2));
  r.emplace_back("answer-blocked", L::ServerAnswerBlocked(u"until Monday"));
  r.emplace_back("answer-blocked-empty", L::ServerAnswerBlocked(u""));
  r.emplace_back("answer-error", L::ServerAnswerError(u"busy"));
  r.emplace_back("answer-error-empty", L::ServerAnswerError(u""));
  r.emplace_back("backup-mode-on", L::BackupServerMode(true));
  r.emplace_back("backup-mode-off", L::BackupServerMode(false));
  r.emplace_back("server-check-online", L::ServerCheck(0, u"jix.example", 5200, true, u""));
  r.emplace_back("server-check-offline",
                 L::ServerCheck(1, u"b.example", 5201, false, u"Connection refused"));
  r.emplace_back("new-backup", L::NewBackupServer(u"b.example", 5201));
  r.emplace_back("new-backup-v6", L::NewBackupServer(u"::1", 5201));
  r.emplace_back("backup-save-error", L::BackupServerSaveError(u"no file name"));
  AddAll(r, "clients-no", L::ClientList(TJIXClientListShowMode::NO, {talker, noCity}, u';'));
  AddAll(r, "clients-number",
         L::ClientList(TJIXClientListShowMode::NUMBER, {talker, noCity}, u';'));
  AddAll(r, "clients-full", L::ClientList(TJIXClientListShowMode::FULL, {talker, noCity}, u'|'));
  r.emplace_back("blocked", L::ListCount(u"Blocked clients", 3));
  r.emplace_back("rx-started", L::RxStarted(talker, false));
  r.emplace_back("rx-started-no-city", L::RxStarted(noCity, false));
  r.emplace_back("rx-started-debug", L::RxStarted(talker, true));
  r.emplace_back("rx-stopped", L::RxStopped(u""));
  r.emplace_back("rx-stopped-timing", L::RxStopped(u"LP=1.0; WT=2.0; PT=3.000; ST=0.50"));
  r.emplace_back("rx-aborted", L::RxAborted());
  r.emplace_back("rx-align", L::RxAlignSkipped(120));
  r.emplace_back("rx-pool", L::RxPoolUnderflow());
  r.emplace_back("audio-pool", L::AudioPoolUnderflow());
  r.emplace_back("audio-hardware", L::AudioHardwareError());
  r.emplace_back("server-timeout", L::ServerTimeout());
  r.emplace_back("server-timeout-hard", L::ServerTimeoutHard());
  r.emplace_back("tx-requested", L::TxRequested());
  r.emplace_back("tx-rejected", L::TxRejected());
  r.emplace_back("tx-approved", L::TxApproved());
  r.emplace_back("tx-data-ended", L::TxDataEnded());
  r.emplace_back("tx-stopped", L::TxStopped(u""));
  r.emplace_back("tx-stopped-timing", L::TxStopped(u"LP=INFINITY; WT=INFINITY; PT=0.000; ST=0.00"));
  r.emplace_back("tx-aborted", L::TxAbortedByServer(u""));
  r.emplace_back("carrier-on", L::CarrierOn());
  r.emplace_back("carrier-off", L::CarrierOff());
  r.emplace_back("service-sound-internal", L::ServiceSoundStarted(0, u""));
  r.emplace_back("service-sound-file", L::ServiceSoundStarted(9, u"/snd/eot.wav"));
  r.emplace_back("service-sound-stopped", L::ServiceSoundStopped());
  r.emplace_back("external-stopped", L::ExternalSoundStopped());
  r.emplace_back("external-aborted", L::ExternalSoundAborted());
  r.emplace_back("connect-enabled", L::ConnectEnabled(true));
  r.emplace_back("connect-disabled", L::ConnectEnabled(false));
  AddAll(r, "message-private", L::Message(priv, false));
  AddAll(r, "message-public-debug", L::Message(pub, true));
  r.emplace_back("auto-reply", L::AutoPrivateReplySent());
  return r;
}

TEST(ConsoleEventLines, MatchTheGoldenFile) {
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
  const TRows rows = EveryLine();
  ASSERT_EQ(rows.size(), golden.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first, golden[i].first);
    EXPECT_EQ(U8(rows[i].second), golden[i].second) << rows[i].first;
  }
}

// The server's texts as an error line quotes them: at most
// JIX_QUOTED_TEXT_MAX characters, the rest named by a mark.
TEST(ConsoleEventLines, ServerTextsInErrorLinesAreCutWithAMark) {
  using TBuild = std::function<UnicodeString(const UnicodeString&)>;
  const std::pair<const char*, TBuild> lines[] = {
      {"warning", [](const UnicodeString& t) { return L::Warning(t); }},
      {"error", [](const UnicodeString& t) { return L::Error(t); }},
      {"server-connect-error", [](const UnicodeString& t) { return L::ServerConnectError(t); }},
      {"manager-error-text", [](const UnicodeString& t) { return L::ManagerError(t, u"", false); }},
      {"manager-error-detail",
       [](const UnicodeString& t) { return L::ManagerError(u"", t, true); }},
      {"proxy-error", [](const UnicodeString& t) { return L::ProxyError(TJIXProxyType::HTTP, t); }},
      {"handshaked-debug", [](const UnicodeString& t) { return L::Handshaked(1, 2, t, true); }},
      {"protocol-error-text", [](const UnicodeString& t) { return L::ProtocolError(t, u"", false); }},
      {"protocol-error-detail",
       [](const UnicodeString& t) { return L::ProtocolError(u"", t, true); }},
      {"answer-blocked", [](const UnicodeString& t) { return L::ServerAnswerBlocked(t); }},
      {"answer-error", [](const UnicodeString& t) { return L::ServerAnswerError(t); }},
      {"server-check", [](const UnicodeString& t) { return L::ServerCheck(0, u"h", 1, false, t); }},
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

TEST(ConsoleEventLines, QuotedTextIsCutBetweenCharacters) {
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
TEST(ConsoleEventLines, MessageLineBreaksGiveLinesOfTheirOwn) {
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
