/*
 * Supplies the wording of log lines and errors, and assembles the lines that carry variable parts.
 * Plain texts come straight from literals, and several of them serve as the opening words of a
 * builder's result, so changing one also changes the built line. Builders that show a host and
 * port rely on FormatHostPort for the bracket rule, and the two password requests share
 * WithDetail. No state is kept between calls, so they may come in any order.
 */
#include "settings/nuv_jix_texts.h"

// clang-format off

// Login answers and password kinds.

UnicodeString TxtInvalidPassword() { return u"INVALID PASSWORD"; }
UnicodeString TxtAccountIsBlocked() { return u"ACCOUNT IS BLOCKED"; }
UnicodeString TxtAccountIsAlreadyConnected() { return u"ACCOUNT IS ALREADY CONNECTED"; }
UnicodeString TxtAccountIsBlockedOrInvalidPassword() { return u"ACCOUNT IS BLOCKED or INVALID PASSWORD"; }
UnicodeString TxtUnknownServerError() { return u"UNKNOWN SERVER ERROR"; }
UnicodeString TxtStatic() { return u"Static"; }
UnicodeString TxtDynamic() { return u"Dynamic"; }
UnicodeString TxtServerProtocolError() { return u"JIX server protocol error"; }
UnicodeString TxtServerAnswer() { return u"JIX server answer"; }
// The literal already ends in a colon and a blank, so an empty detail leaves the text ending that
// way.
UnicodeString TxtStaticPasswordSentByEmail(const UnicodeString& detail) { return u"New static password was sent by email: " + detail; }

// Protocol and connection errors.

UnicodeString TxtNoAccessInfoTag() { return u"No access info tag"; }
UnicodeString TxtNoServerVersionTag() { return u"No server version tag"; }
UnicodeString TxtInvalidServerVersion() { return u"Invalid server version"; }
UnicodeString TxtNoAccessLevelTag() { return u"No access level tag"; }
UnicodeString TxtUnknownAccessLevel() { return u"Unknown access level"; }
UnicodeString TxtNoControlValueTag() { return u"No control value tag"; }
UnicodeString TxtInvalidControlValue() { return u"Invalid control value"; }
UnicodeString TxtInvalidDefaultProxy() { return u"Invalid default proxy"; }
UnicodeString TxtInvalidProxyType() { return u"Invalid proxy type"; }
UnicodeString TxtInvalidServerResponse() { return u"Invalid server response"; }
UnicodeString TxtInvalidClientMode() { return u"Invalid client mode"; }
UnicodeString TxtPeerDisconnected() { return u"Peer disconnected"; }
UnicodeString TxtReadTimedOut() { return u"Read timed out"; }
UnicodeString TxtWriteTimedOut() { return u"Write timed out"; }

// Connection progress.

UnicodeString TxtConnectingToProxy() { return u"Connecting to proxy-server"; }
UnicodeString TxtConnectedToProxy() { return u"Connected to proxy-server"; }
UnicodeString TxtProxyConnectError() { return u"Error of connecting to proxy-server"; }
UnicodeString TxtConnectingToSystemManager() { return u"Connecting to JIX System Manager"; }
UnicodeString TxtConnectedToSystemManager() { return u"Connected to JIX System Manager"; }
UnicodeString TxtSystemManagerError() { return u"JIX System Manager error"; }
// FormatConnectingToServer appends ": " and the host to this text, so it must carry no closing
// punctuation of its own.
UnicodeString TxtConnectingToServer() { return u"Connecting to JIX Server"; }
UnicodeString TxtConnectedToServer() { return u"Connected to JIX Server"; }
UnicodeString TxtServerConnectError() { return u"Error of connecting to JIX Server"; }
// FormatServerInfo opens its line with this text.
UnicodeString TxtProtocolInitiated() { return u"JIX protocol is initiated"; }
UnicodeString TxtProtocolExtensions() { return u"JIX protocol extensions"; }

// Radio interface configuration.

UnicodeString TxtInvalidRadioIfcConfig() { return u"Invalid radio interface configuration"; }
UnicodeString TxtInvalidRadioIfcType() { return u"Invalid radio interface type"; }
UnicodeString TxtInvalidWireMode() { return u"Invalid wire mode"; }

// Receiving, transmitting and audio.

UnicodeString TxtRxStarted() { return u"RX is started"; }
UnicodeString TxtRxStopped() { return u"RX is stopped"; }
UnicodeString TxtRxAborted() { return u"RX is aborted"; }
UnicodeString TxtRxWaitingPlayStop() { return u"RX is waiting play stop"; }
UnicodeString TxtTxApprovedAndStarted() { return u"TX is approved and started"; }
UnicodeString TxtTxStopped() { return u"TX is stopped"; }
UnicodeString TxtTxAbortedByServer() { return u"TX have been aborted by server"; }
UnicodeString TxtTxDataEnded() { return u"TX data ended"; }
UnicodeString TxtPlayBufferEmpty() { return u"Play buffer is empty"; }
UnicodeString TxtSilentBlockInserted() { return u"Silent block is inserted"; }
UnicodeString TxtRxPoolUnderflow() { return u"RX: Buffer pool underflow"; }
UnicodeString TxtAudioPoolUnderflow() { return u"Audio: Buffer pool underflow"; }
UnicodeString TxtAudioHardwareIssues() { return u"Audio hardware issues: check sound card or power supply"; }
UnicodeString TxtServerTimedOut() { return u"Server timed out"; }
UnicodeString TxtServerTimeoutHard() { return u"Server timeout HARD"; }

// Local sounds, recorder and threads.

UnicodeString TxtServiceSoundStarted() { return u"Service sound is started"; }
UnicodeString TxtServiceSoundStopped() { return u"Service sound is stopped"; }
UnicodeString TxtExternalSoundStarted() { return u"External sound is started"; }
UnicodeString TxtExternalSoundStopped() { return u"External sound is stopped"; }
UnicodeString TxtExternalSoundAborted() { return u"External sound is aborted"; }
UnicodeString TxtInternal() { return u"INTERNAL"; }
UnicodeString TxtStarted() { return u"Started"; }
UnicodeString TxtStopped() { return u"Stopped"; }
UnicodeString TxtRecorderFileWritten() { return u"RECORDER: file is written"; }

// Lists and messages.

UnicodeString TxtClients() { return u"Clients"; }
UnicodeString TxtClient() { return u"Client"; }
UnicodeString TxtBlockedClients() { return u"Blocked clients"; }
UnicodeString TxtMutedClients() { return u"Muted clients"; }
UnicodeString TxtAdministrators() { return u"Administrators"; }
UnicodeString TxtAccessList() { return u"Access list"; }
UnicodeString TxtModes() { return u"Modes"; }
UnicodeString TxtNotices() { return u"Notices"; }
UnicodeString TxtNetworks() { return u"Networks"; }
UnicodeString TxtAutoPrivateReplySent() { return u"Automatic private reply is sent"; }
UnicodeString TxtPublic() { return u"Public"; }
UnicodeString TxtPrivate() { return u"Private"; }
UnicodeString TxtMessageFrom() { return u"message from"; }
// clang-format on

// ---------------------------------------------------------------------------
// Builders.

UnicodeString FormatHostPort(const UnicodeString& host, int32_t port) {
  // Without brackets the port could not be told from the last group of an IPv6 host: "a:b" with
  // port 80 gives "[a:b]:80", while "srv" gives "srv:80". The host must come without brackets, as
  // a bracketed one would get a second pair.
  if (host.find(u':') != UnicodeString::npos) return u"[" + host + u"]:" + IntToStrU(port);
  return host + u":" + IntToStrU(port);
}

UnicodeString FormatBackupServerMode(bool on) {
  // The explicit UnicodeString is needed because two literals cannot be joined with +. The
  // parentheses are needed too, since + binds tighter than the conditional operator.
  return UnicodeString(u"Backup server mode: ") + (on ? u"ON" : u"OFF");
}

UnicodeString FormatConnectingToServer(const UnicodeString& host, int32_t port) {
  // Host "srv" and port 80 give "Connecting to JIX Server: srv:80 ...".
  return TxtConnectingToServer() + u": " + FormatHostPort(host, port) + u" ...";
}

UnicodeString FormatConnectingToProxy(TJIXProxyType proxyType, const UnicodeString& host,
                                      int32_t port) {
  // No blank follows the colon after the type name, unlike the one after the opening text: host
  // "p" and port 80 end the line with ":p:80 ...".
  return TxtConnectingToProxy() + u": " + ProxyTypeName(proxyType) + u":" +
         FormatHostPort(host, port) + u" ...";
}

namespace {
// The flag alone decides, not the detail: with withDetail set and an empty detail the text still
// gets its ": ". The text is taken by value, so appending changes only this function's copy.
UnicodeString WithDetail(UnicodeString text, bool withDetail, const UnicodeString& detail) {
  if (withDetail) text += u": " + detail;
  return text;
}
}  // namespace

UnicodeString FormatDynamicPasswordRequested(bool withDetail, const UnicodeString& detail) {
  return WithDetail(u"Dynamic password is requested", withDetail, detail);
}

UnicodeString FormatStaticPasswordRequested(bool withDetail, const UnicodeString& detail) {
  return WithDetail(u"Static password is requested", withDetail, detail);
}

UnicodeString FormatServerInfo(TJIXServerKind kind, const UnicodeString& host,
                               const AnsiString& address, int32_t port,
                               const UnicodeString& network) {
  UnicodeString s = TxtProtocolInitiated() + u": " + ServerKindName(kind) + u": ";
  const UnicodeString addr = AnsiToUnicodeRaw(address);
  // An address that is missing or repeats the host adds nothing, so the host is shown once, in the
  // usual host and port form.
  if (addr.empty() || SameTextU(addr, host)) {
    s += FormatHostPort(host, port);
  } else {
    // The brackets here enclose the resolved address, not an IPv6 host, which is why
    // FormatHostPort is not used: host "srv", address "x" and port 80 give "srv[x]:80".
    s += host + u"[" + addr + u"]:" + IntToStrU(port);
  }
  // The colon is written even when network is empty, so the line then ends in ":".
  return s + u":" + network;
}

UnicodeString FormatProtocolExtensions(uint32_t flags) {
  UnicodeString list;
  // Puts the separator before each item except the first, so the tests below need not know which
  // of them added something earlier. It captures list by reference and must not outlive it.
  auto add = [&list](const UnicodeString& item) {
    if (!list.empty()) list += u"; ";
    list += item;
  };
  // The two low bits form one number from 0 to 3, not two flags, and 0 adds no item. Flags 13 is 8
  // + 4 + 1: the format with value 1 is named first, then SoundAck, then UTF8.
  if ((flags & 3u) != 0) {
    add(u"ClientList=" + ProtoListFormatName(static_cast<TJIXProtoListFormat>(flags & 3u)));
  }
  if (flags & 4u) add(u"SoundAck");
  if (flags & 8u) add(u"UTF8");
  if (flags & 16u) add(u"ShortFrames");
  // Bits above the tested ones are ignored. With none of the tested bits set the list is empty and
  // the line ends after the colon and blank.
  return TxtProtocolExtensions() + u": " + list;
}

UnicodeString FormatAccessInformation(const UnicodeString& text) {
  return u"Access information: " + text;
}

UnicodeString FormatServerCheck(int32_t kind, const UnicodeString& host, int32_t port,
                                bool online, const UnicodeString& errorText) {
  // A kind other than 0 or 1 is shown as "?" and raises no error, so the check is still logged.
  const char16_t* k = kind == 0 ? u"MAIN" : kind == 1 ? u"BACKUP" : u"?";
  UnicodeString s = UnicodeString(u"Checking JIX server: ") + k + u": " +
                    FormatHostPort(host, port) + u" is ";
  // The error text is left out for an online server, whatever the caller passed.
  if (online) return s + u"ONLINE";
  return s + u"OFFLINE: " + errorText;
}

UnicodeString FormatAccountHost(const UnicodeString& email, const UnicodeString& serverHost) {
  // Both parts go in unchanged, so a "/" inside either one looks the same as the separator.
  return u"[" + email + u"/" + serverHost + u"]";
}

UnicodeString QuoteIfHasSpaces(const UnicodeString& text) {
  // Without this case the loop would find no white space and return nothing visible.
  if (text.empty()) return u"\"\"";
  for (const char16_t c : text) {
    // The first white space settles it, a leading or trailing one included, and the text is kept
    // whole inside the quotes. Quotes already in the text are not escaped, so the result is for
    // reading, not for parsing back.
    if (IsWhiteSpaceU(c)) return u"\"" + text + u"\"";
  }
  return text;
}
