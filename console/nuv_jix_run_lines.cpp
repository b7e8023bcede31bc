// The line table: one entry per engine event that only makes a log line
// (how an entry reads, nuv_jix_run_lines.h). A new such event is one entry
// here. The handlers that also act, and the ones that drain the engine's
// queues, are code of the runner (nuv_jix_run_events.cpp).
#include "console/nuv_jix_run_lines.h"

#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "settings/nuv_jix_texts.h"

namespace jix_run_lines {

namespace {

using M = TJIXManager;
using S = TJIXSystemParameters;

UnicodeString LoginPhase(int phase) { return u"Login phase " + IntToStrU(phase) + u" ..."; }
UnicodeString LoggedInPhase(int phase) { return u"Logged in at phase " + IntToStrU(phase); }

std::vector<UnicodeString> LoggedIn(const TJIXLoginFacts& f) {
  std::vector<UnicodeString> lines{
      FormatServerInfo(static_cast<TJIXServerKind>(f.ServerKind), f.ServerHost,
                       UnicodeToSysCharset(f.PeerAddress), f.ServerPort, f.Network)};
  if (f.ServerFeatures != 0) lines.push_back(FormatProtocolExtensions(f.ServerFeatures));
  if (!f.AccessInformation.empty()) lines.push_back(FormatAccessInformation(f.AccessInformation));
  return lines;
}

// A list's text (TxtBlockedClients, ...) + ": " + its number of entries.
UnicodeString ListCount(const UnicodeString& listText, uint32_t count) {
  return listText + u": " + IntToStrU(static_cast<int64_t>(count));
}

// The client list as LogClientList asks: nothing, its size, or its size and
// one line per client.
TDump ClientList(const S& system, const TJIXClientsArray& clients) {
  TDump dump;
  if (system.LogClientList == TJIXClientListShowMode::NO) return dump;
  dump.Lines.push_back(TxtClients() + u": " + IntToStrU(static_cast<int64_t>(clients.size())));
  if (system.LogClientList == TJIXClientListShowMode::FULL)
    for (const auto& client : clients)
      dump.Lines.push_back(TxtClient() + u": " +
                           FormatClientRec(client, system.LogClientListDelimiter));
  return dump;
}

// The engine's statistics of a transmission when LogTiming asks for them.
UnicodeString Timing(const TEventLog& log, int32_t a, int32_t b, int32_t c, int32_t d) {
  return log.System().LogTiming ? TJIXManager::FormatStatistics(a, b, c, d) : UnicodeString();
}

// Connections, passwords, login, the server's answers and lists.
void LinkLines(TLineTable& t) {
  // The system manager and the passwords. The requests' texts (they carry
  // the account's password) and the passwords themselves are never written.
  t.On(&M::OnManagerRequest, [] { return u"Start request to JIX System manager"; });
  t.On(&M::OnManagerConnecting, [](const UnicodeString& host, int32_t port) {
    return TxtConnectingToSystemManager() + u": " + host + u":" + IntToStrU(port) + u" ...";
  });
  t.On(&M::OnManagerConnected, [] { return TxtConnectedToSystemManager() + u": OK"; });
  t.On(&M::OnStaticPasswordRequested, [](const TEventLog& log, const UnicodeString& text) {
    return FormatStaticPasswordRequested(log.Debug(), text);
  });
  t.On(&M::OnDynamicPasswordRequested,
       [](const UnicodeString&) { return FormatDynamicPasswordRequested(false, {}); });
  t.On(&M::OnDynamicPassword, [](const UnicodeString&) { return u"Got dynamic password"; });

  // Connections.
  t.On(&M::OnProxyConnecting, [](uint8_t type, const UnicodeString& host, int32_t port) {
    return FormatConnectingToProxy(static_cast<TJIXProxyType>(type), host, port);
  });
  t.On(&M::OnProxyConnected, [] { return TxtConnectedToProxy() + u": OK"; });
  t.On(&M::OnServerConnecting, [](const UnicodeString& host, int32_t port) {
    return FormatConnectingToServer(host, port);
  });
  t.On(&M::OnServerConnected, [] { return TxtConnectedToServer() + u": OK"; });
  t.On(&M::OnServerConnectError, [](const UnicodeString& text) {
    return TxtServerConnectError() + u": " + QuotedText(text);
  });
  t.On(&M::OnPeerDisconnected, [] { return u"Peer disconnected"; });
  t.On(&M::OnDisconnecting, [] { return u"Disconnecting..."; });
  t.On(&M::OnDisconnected, [] { return u"Disconnected OK"; });
  t.On(&M::OnServerTimeout, [] { return TxtServerTimedOut(); });
  t.On(&M::OnServerTimeoutHard, [] { return TxtServerTimeoutHard(); });
  t.On(&M::OnConnectEnabled, [](bool enabled) { return enabled ? TxtStarted() : TxtStopped(); });
  t.On(&M::OnBackupServerMode, &S::LogBackupServerMode,
       [](bool on) { return FormatBackupServerMode(on); });
  t.On(&M::OnServerCheck, &S::LogCheckServer,
       [](uint8_t kind, const UnicodeString& host, int32_t port, bool online,
          const UnicodeString& text) {
         return FormatServerCheck(kind, host, port, online, QuotedText(text));
       });

  // Login. The login line the handshake request carries holds the password.
  t.On(&M::OnHandshakeRequest, [](uint32_t version, const UnicodeString&) {
    return u"Handshake request as " + IntToStrU(static_cast<int32_t>(version)) +
           u" client version";
  });
  t.On(&M::OnHandshaked,
       [](const TEventLog& log, int32_t last, int32_t server, const UnicodeString& text) {
         UnicodeString line = u"Handshaked: client last version " + IntToStrU(last) +
                              u"; server version " + IntToStrU(server);
         return log.Debug() ? line + u"; " + QuotedText(text) : line;
       });
  t.On(&M::OnLoginPhase1, [] { return LoginPhase(1); });
  t.On(&M::OnLoggedInPhase1, [](uint8_t level) {
    return u"Logged in at phase 1 as " + AccessLevelName(static_cast<TJIXAccessLevel>(level));
  });
  t.On(&M::OnLoginPhase2, [] { return LoginPhase(2); });
  t.On(&M::OnLoggedInPhase2, [] { return LoggedInPhase(2); });
  t.On(&M::OnLoginPhase3, [] { return LoginPhase(3); });
  t.On(&M::OnLoggedInPhase3, [] { return LoggedInPhase(3); });
  t.On(&M::OnLoggedIn, [](const TJIXLoginFacts& facts) { return LoggedIn(facts); });
  t.On(&M::OnProtocolError, [](const TEventLog& log, const UnicodeString& text,
                               const UnicodeString& detail) {
    return WithDetail(TxtServerProtocolError() + u": " + QuotedText(text), detail, log.Debug());
  });

  // The server's answers to the login. The refused password is never written.
  t.On(&M::OnServerAnswerWrong, [](uint8_t tried, const UnicodeString&, const UnicodeString&) {
    return TxtServerAnswer() + u": " + TxtInvalidPassword() + u": " +
           PasswordKindName(static_cast<TJIXPasswordKind>(tried));
  });
  t.On(&M::OnServerAnswerBlocked, [](const UnicodeString& text) {
    return WithNonEmpty(TxtServerAnswer() + u": " + TxtAccountIsBlocked(), text);
  });
  t.On(&M::OnServerAnswerError, [](const UnicodeString& text) {
    return WithNonEmpty(TxtServerAnswer() + u": " + TxtUnknownServerError(), text);
  });

  // The server's lists: each event carries the size of its list. The client
  // list is taken whatever LogClientList says; its lines share one time
  // stamp.
  t.On(&M::OnClientList, [](TEventLog& log) {
    const std::shared_ptr<const TJIXClientsArray> clients = log.TakeClients();
    return ClientList(log.System(), clients ? *clients : TJIXClientsArray());
  });
  t.On(&M::OnBlockedList, [](uint32_t n) { return ListCount(TxtBlockedClients(), n); });
  t.On(&M::OnMutedList, [](uint32_t, uint32_t n) { return ListCount(TxtMutedClients(), n); });
  t.On(&M::OnAdminList, [](uint32_t, uint32_t n) { return ListCount(TxtAdministrators(), n); });
  t.On(&M::OnAccessList, [](uint32_t n) { return ListCount(TxtAccessList(), n); });
  t.On(&M::OnModeList, [](uint32_t n) { return ListCount(TxtModes(), n); });
  t.On(&M::OnNoticeList, [](uint32_t n) { return ListCount(TxtNotices(), n); });
  t.On(&M::OnNetworkList, [](uint32_t, uint32_t n) { return ListCount(TxtNetworks(), n); });
}

// Receiving, transmitting, the carrier, the audio thread's reports and the
// local sounds.
void RadioLines(TLineTable& t) {
  // Receiving.
  t.On(&M::OnRxStarted, &S::LogRx, [](const TEventLog& log, const TJIXClientRec& talker) {
    UnicodeString line = TxtRxStarted() + u": " + talker.Name;
    if (!talker.City.empty()) line += u"; " + talker.City;
    if (log.Debug()) line += u": " + SysCharsetToUnicode(talker.ID);
    return line;
  });
  t.On(&M::OnRxStopped, &S::LogRx,
       [](const TEventLog& log, int32_t a, int32_t b, int32_t c, int32_t d) {
         return WithNonEmpty(TxtRxStopped(), Timing(log, a, b, c, d));
       });
  t.On(&M::OnRxAborted, &S::LogRx, [] { return TxtRxAborted(); });
  t.On(&M::OnRxAlignSkipped,
       [](int32_t ms) { return u"PROTO: RX time align: skipped audio: " + IntToStrU(ms); });
  t.On(&M::OnRxPoolUnderflow, [] { return TxtRxPoolUnderflow(); });
  t.On(&M::OnAudioPoolUnderflow, [] { return TxtAudioPoolUnderflow(); });

  // Transmitting. A switched-off group costs nothing: its slots stay empty.
  const S& system = t.Log().System();
  if (system.LogTx) {
    t.On(&M::OnTxRequested, [] { return u"TX is requested"; });
    t.On(&M::OnTxRejected, [] { return u"TX is rejected"; });
    t.On(&M::OnTxApproved, [] { return TxtTxApprovedAndStarted(); });
    if (system.LogTxDataEnded) t.On(&M::OnTxDataEnded, [] { return TxtTxDataEnded(); });
    t.On(&M::OnTxStopped, [](const TEventLog& log, int32_t a, int32_t b, int32_t c, int32_t d) {
      return WithNonEmpty(TxtTxStopped(), Timing(log, a, b, c, d));
    });
    t.On(&M::OnTxAbortedByServer,
         [](const TEventLog& log, int32_t a, int32_t b, int32_t c, int32_t d) {
           return WithNonEmpty(TxtTxAbortedByServer(), Timing(log, a, b, c, d));
         });
  }
  t.On(&M::OnCarrierOn, &S::LogCarrier, [] { return u"Carrier ON"; });
  t.On(&M::OnCarrierOff, &S::LogCarrier, [] { return u"Carrier OFF"; });

  // Local sounds.
  t.On(&M::OnServiceSoundStarted, &S::LogControlSound, [](const TEventLog& log, uint8_t id) {
    const UnicodeString file = log.SoundFileName(id);
    return TxtServiceSoundStarted() + u": " + SoundKindName(static_cast<TJIXSoundKind>(id)) +
           u" [" + (file.empty() ? TxtInternal() : file) + u"]";
  });
  t.On(&M::OnServiceSoundStopped, &S::LogControlSound, [] { return TxtServiceSoundStopped(); });
  t.On(&M::OnExternalSoundStopped, &S::LogExternalSound, [] { return TxtExternalSoundStopped(); });
  t.On(&M::OnExternalSoundAborted, &S::LogExternalSound, [] { return TxtExternalSoundAborted(); });
}

}  // namespace

void AttachLines(TJIXManager& engine, TEventLog& log) {
  TLineTable table(engine, log);
  LinkLines(table);
  RadioLines(table);
}

}  // namespace jix_run_lines
