#include "console/nuv_jix_run_lines.h"

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_message.h"
#include "link/nuv_sock.h"
#include "settings/nuv_jix_texts.h"

namespace jix_run_lines {

namespace {

bool IsHighSurrogate(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

// The server's detail, as quoted.
UnicodeString WithDetail(const UnicodeString& text, const UnicodeString& detail, bool debug) {
  return debug ? text + u": " + QuotedText(detail) : text;
}

// The server's text, as quoted, when there is one.
UnicodeString WithNonEmpty(const UnicodeString& text, const UnicodeString& more) {
  return more.empty() ? text : text + u": " + QuotedText(more);
}

// A message line at its line breaks: CR LF, CR or LF.
void AddMessageLines(std::vector<UnicodeString>& lines, const UnicodeString& text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(u"> " + text.substr(start, i - start));
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  lines.push_back(u"> " + text.substr(start));
}

}  // namespace

UnicodeString QuotedText(const UnicodeString& text) {
  // Where the first JIX_QUOTED_TEXT_MAX characters end.
  size_t end = 0;
  size_t kept = 0;
  while (end < text.size() && kept < JIX_QUOTED_TEXT_MAX) {
    const bool pair =
        IsHighSurrogate(text[end]) && end + 1 < text.size() && IsLowSurrogate(text[end + 1]);
    end += pair ? 2 : 1;
    ++kept;
  }
  if (end == text.size()) return text;
  size_t dropped = 0;
  for (size_t i = end; i < text.size(); ++i)
    if (!(IsLowSurrogate(text[i]) && IsHighSurrogate(text[i - 1]))) ++dropped;
  return text.substr(0, end) + u"... [" + IntToStrU(static_cast<int64_t>(dropped)) +
         (dropped == 1 ? u" more character cut]" : u" more characters cut]");
}

UnicodeString Warning(const UnicodeString& line) { return u"WARNING: " + QuotedText(line); }
UnicodeString Error(const UnicodeString& line) { return u"ERROR: " + QuotedText(line); }
UnicodeString RecorderFileWritten(const UnicodeString& fileName) {
  return TxtRecorderFileWritten() + u": " + fileName;
}
UnicodeString ExternalSoundStarted(const UnicodeString& text) {
  return TxtExternalSoundStarted() + u": " + text;
}
UnicodeString UnknownMarker(uint8_t marker) {
  if (marker > 32 && marker < 127) return u"Marker " + UnicodeString(1, char16_t(marker));
  return u"Marker #" + IntToStrU(marker);
}

UnicodeString ServerConnecting(const UnicodeString& host, int32_t port) {
  return FormatConnectingToServer(host, port);
}
UnicodeString ServerConnected() { return TxtConnectedToServer() + u": OK"; }
UnicodeString ServerConnectError(const UnicodeString& text) {
  return TxtServerConnectError() + u": " + QuotedText(text);
}
UnicodeString ManagerRequest() { return u"Start request to JIX System manager"; }
UnicodeString ManagerConnecting(const UnicodeString& host, int32_t port) {
  return TxtConnectingToSystemManager() + u": " + host + u":" + IntToStrU(port) + u" ...";
}
UnicodeString ManagerConnected() { return TxtConnectedToSystemManager() + u": OK"; }
UnicodeString ManagerError(const UnicodeString& text, const UnicodeString& detail, bool debug) {
  return WithDetail(TxtSystemManagerError() + u": " + QuotedText(text), detail, debug);
}
UnicodeString InvalidStaticPassword() {
  return TxtSystemManagerError() + u": invalid static password";
}
UnicodeString DynamicPasswordRequested() { return FormatDynamicPasswordRequested(false, {}); }
UnicodeString StaticPasswordRequested(const UnicodeString& text, bool debug) {
  return FormatStaticPasswordRequested(debug, text);
}
UnicodeString StaticPasswordSent(const UnicodeString& email) {
  return TxtStaticPasswordSentByEmail(email);
}
UnicodeString DynamicPassword() { return u"Got dynamic password"; }
UnicodeString FindDynamicPassword(const UnicodeString& email, const UnicodeString& serverHost,
                                  bool found, bool debug) {
  UnicodeString line = u"Search for dynamic password";
  if (debug) line += u": " + FormatAccountHost(email, serverHost);
  return line + (found ? u": found" : u": not found");
}
UnicodeString DynamicPasswordSaved() { return u"New dynamic password is saved"; }
UnicodeString DynamicPasswordSaveError(const UnicodeString& message) {
  return u"saving dynamic password: " + message;
}
UnicodeString ProxyConnecting(TJIXProxyType type, const UnicodeString& host, int32_t port) {
  return FormatConnectingToProxy(type, host, port);
}
UnicodeString ProxyConnected() { return TxtConnectedToProxy() + u": OK"; }
UnicodeString ProxyError(TJIXProxyType type, const UnicodeString& text) {
  return TxtProxyConnectError() + u": " + ProxyTypeName(type) + u": " + QuotedText(text);
}
UnicodeString PeerDisconnected() { return u"Peer disconnected"; }
UnicodeString Disconnecting() { return u"Disconnecting..."; }
UnicodeString Disconnected() { return u"Disconnected OK"; }

UnicodeString HandshakeRequest(int32_t clientVersion) {
  return u"Handshake request as " + IntToStrU(clientVersion) + u" client version";
}
UnicodeString Handshaked(int32_t lastVersion, int32_t serverVersion, const UnicodeString& text,
                         bool debug) {
  UnicodeString line = u"Handshaked: client last version " + IntToStrU(lastVersion) +
                       u"; server version " + IntToStrU(serverVersion);
  return debug ? line + u"; " + QuotedText(text) : line;
}
UnicodeString LoginPhase(int phase) { return u"Login phase " + IntToStrU(phase) + u" ..."; }
UnicodeString LoggedInPhase1(TJIXAccessLevel level) {
  return u"Logged in at phase 1 as " + AccessLevelName(level);
}
UnicodeString LoggedInPhase(int phase) { return u"Logged in at phase " + IntToStrU(phase); }
std::vector<UnicodeString> LoggedIn(TJIXServerKind kind, const UnicodeString& host,
                                    const AnsiString& peerAddress, int32_t port,
                                    const UnicodeString& network, uint32_t features,
                                    const UnicodeString& accessInformation) {
  std::vector<UnicodeString> lines{FormatServerInfo(kind, host, peerAddress, port, network)};
  if (features != 0) lines.push_back(FormatProtocolExtensions(features));
  if (!accessInformation.empty()) lines.push_back(FormatAccessInformation(accessInformation));
  return lines;
}
UnicodeString ProtocolError(const UnicodeString& text, const UnicodeString& detail, bool debug) {
  return WithDetail(TxtServerProtocolError() + u": " + QuotedText(text), detail, debug);
}
UnicodeString ServerAnswerWrong(uint8_t tried) {
  return TxtServerAnswer() + u": " + TxtInvalidPassword() + u": " +
         PasswordKindName(static_cast<TJIXPasswordKind>(tried));
}
UnicodeString ServerAnswerBlocked(const UnicodeString& text) {
  return WithNonEmpty(TxtServerAnswer() + u": " + TxtAccountIsBlocked(), text);
}
UnicodeString ServerAnswerError(const UnicodeString& text) {
  return WithNonEmpty(TxtServerAnswer() + u": " + TxtUnknownServerError(), text);
}
UnicodeString BackupServerMode(bool on) { return FormatBackupServerMode(on); }
UnicodeString ServerCheck(uint8_t kind, const UnicodeString& host, int32_t port, bool online,
                          const UnicodeString& text) {
  return FormatServerCheck(kind, host, port, online, QuotedText(text));
}
UnicodeString NewBackupServer(const UnicodeString& address, int32_t port) {
  return u"New Backup server: " + HostPortText(address, port);
}
UnicodeString BackupServerSaveError(const UnicodeString& message) {
  return u"saving backup server info: " + message;
}

std::vector<UnicodeString> ClientList(TJIXClientListShowMode mode,
                                      const std::vector<TJIXClientRec>& clients,
                                      char16_t delimiter) {
  std::vector<UnicodeString> lines;
  if (mode == TJIXClientListShowMode::NO) return lines;
  lines.push_back(TxtClients() + u": " + IntToStrU(static_cast<int64_t>(clients.size())));
  if (mode == TJIXClientListShowMode::FULL)
    for (const auto& client : clients)
      lines.push_back(TxtClient() + u": " + FormatClientRec(client, delimiter));
  return lines;
}
UnicodeString ListCount(const UnicodeString& listText, size_t count) {
  return listText + u": " + IntToStrU(static_cast<int64_t>(count));
}

UnicodeString RxStarted(const TJIXClientRec& talker, bool debug) {
  UnicodeString line = TxtRxStarted() + u": " + talker.Name;
  if (!talker.City.empty()) line += u"; " + talker.City;
  if (debug) line += u": " + SysCharsetToUnicode(talker.ID);
  return line;
}
UnicodeString RxStopped(const UnicodeString& statistics) {
  return WithNonEmpty(TxtRxStopped(), statistics);
}
UnicodeString RxAborted() { return TxtRxAborted(); }
UnicodeString RxAlignSkipped(int32_t ms) {
  return u"PROTO: RX time align: skipped audio: " + IntToStrU(ms);
}
UnicodeString RxPoolUnderflow() { return TxtRxPoolUnderflow(); }
UnicodeString AudioPoolUnderflow() { return TxtAudioPoolUnderflow(); }
UnicodeString AudioHardwareError() { return TxtAudioHardwareIssues(); }
UnicodeString ServerTimeout() { return TxtServerTimedOut(); }
UnicodeString ServerTimeoutHard() { return TxtServerTimeoutHard(); }
UnicodeString TxRequested() { return u"TX is requested"; }
UnicodeString TxRejected() { return u"TX is rejected"; }
UnicodeString TxApproved() { return TxtTxApprovedAndStarted(); }
UnicodeString TxDataEnded() { return TxtTxDataEnded(); }
UnicodeString TxStopped(const UnicodeString& statistics) {
  return WithNonEmpty(TxtTxStopped(), statistics);
}
UnicodeString TxAbortedByServer(const UnicodeString& statistics) {
  return WithNonEmpty(TxtTxAbortedByServer(), statistics);
}
UnicodeString CarrierOn() { return u"Carrier ON"; }
UnicodeString CarrierOff() { return u"Carrier OFF"; }

UnicodeString ServiceSoundStarted(uint8_t soundId, const UnicodeString& fileName) {
  return TxtServiceSoundStarted() + u": " + SoundKindName(static_cast<TJIXSoundKind>(soundId)) +
         u" [" + (fileName.empty() ? TxtInternal() : fileName) + u"]";
}
UnicodeString ServiceSoundStopped() { return TxtServiceSoundStopped(); }
UnicodeString ExternalSoundStopped() { return TxtExternalSoundStopped(); }
UnicodeString ExternalSoundAborted() { return TxtExternalSoundAborted(); }
UnicodeString ConnectEnabled(bool enabled) { return enabled ? TxtStarted() : TxtStopped(); }

std::vector<UnicodeString> Message(const TJIXMessage& message, bool debug) {
  UnicodeString header = (message.IsPrivate ? TxtPrivate() : TxtPublic()) + u" " +
                         TxtMessageFrom() + u": " + message.SenderName + u"; " +
                         message.SenderCity;
  if (debug) header += u"; " + SysCharsetToUnicode(message.SenderId);
  std::vector<UnicodeString> lines{header};
  for (const auto& line : message.Lines) AddMessageLines(lines, line);
  return lines;
}
UnicodeString AutoPrivateReplySent() { return TxtAutoPrivateReplySent(); }

}  // namespace jix_run_lines
