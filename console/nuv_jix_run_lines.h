// The texts of the console's engine event log lines: one builder per event,
// from the event's parameters and the switches that change the line (the
// ".debug" marker, the [System] log switches). The runner's handlers write
// what these return; a password never reaches any of them.
//
// Texts from the network: the output writes every log line in the safe form
// (SafeLogText of nuv_jix_run_output.h: control characters as "\x1B"), so
// no builder escapes. What the builders add for those texts: a server text
// quoted in an error or answer line, and a line the engine relays from its
// error and warning queues (which quote server lines inside), is cut to
// JIX_QUOTED_TEXT_MAX characters with a mark; a text message's own line
// breaks make lines of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/nuv_types.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_cli_types.h"

class TJIXMessage;

namespace jix_run_lines {

// The longest server text an error line quotes, in characters.
constexpr size_t JIX_QUOTED_TEXT_MAX = 512;
// The text itself when it is no longer than that; otherwise its first
// JIX_QUOTED_TEXT_MAX characters followed by "... [N more characters cut]"
// (N the characters dropped; "1 more character"). The cut falls between
// characters: a surrogate pair is kept or dropped whole, and counts as one.
UnicodeString QuotedText(const UnicodeString& text);

// Queue-draining events.
UnicodeString Warning(const UnicodeString& line);  // "WARNING: " + QuotedText(line)
UnicodeString Error(const UnicodeString& line);    // "ERROR: " + QuotedText(line)
UnicodeString RecorderFileWritten(const UnicodeString& fileName);
UnicodeString ExternalSoundStarted(const UnicodeString& text);
// "Marker " + the marker as a character; a byte that is no printable ASCII
// character as "#" + its decimal value, so that no control byte reaches the
// log.
UnicodeString UnknownMarker(uint8_t marker);

// Connections.
UnicodeString ServerConnecting(const UnicodeString& host, int32_t port);
UnicodeString ServerConnected();
UnicodeString ServerConnectError(const UnicodeString& text);
UnicodeString ManagerRequest();
UnicodeString ManagerConnecting(const UnicodeString& host, int32_t port);
UnicodeString ManagerConnected();
UnicodeString ManagerError(const UnicodeString& text, const UnicodeString& detail, bool debug);
UnicodeString InvalidStaticPassword();
UnicodeString DynamicPasswordRequested();
UnicodeString StaticPasswordRequested(const UnicodeString& text, bool debug);
UnicodeString StaticPasswordSent(const UnicodeString& email);
UnicodeString DynamicPassword();
UnicodeString FindDynamicPassword(const UnicodeString& email, const UnicodeString& serverHost,
                                  bool found, bool debug);
UnicodeString DynamicPasswordSaved();
UnicodeString DynamicPasswordSaveError(const UnicodeString& message);
UnicodeString ProxyConnecting(TJIXProxyType type, const UnicodeString& host, int32_t port);
UnicodeString ProxyConnected();
UnicodeString ProxyError(TJIXProxyType type, const UnicodeString& text);
UnicodeString PeerDisconnected();
UnicodeString Disconnecting();
UnicodeString Disconnected();

// Login.
UnicodeString HandshakeRequest(int32_t clientVersion);
UnicodeString Handshaked(int32_t lastVersion, int32_t serverVersion, const UnicodeString& text,
                         bool debug);
UnicodeString LoginPhase(int phase);                  // "Login phase N ..."
UnicodeString LoggedInPhase1(TJIXAccessLevel level);  // with the access level's name
UnicodeString LoggedInPhase(int phase);               // phases 2 and 3
std::vector<UnicodeString> LoggedIn(TJIXServerKind kind, const UnicodeString& host,
                                    const AnsiString& peerAddress, int32_t port,
                                    const UnicodeString& network, uint32_t features,
                                    const UnicodeString& accessInformation);
UnicodeString ProtocolError(const UnicodeString& text, const UnicodeString& detail, bool debug);
// tried: the index of the refused password's kind.
UnicodeString ServerAnswerWrong(uint8_t tried);
UnicodeString ServerAnswerBlocked(const UnicodeString& text);
UnicodeString ServerAnswerError(const UnicodeString& text);
UnicodeString BackupServerMode(bool on);
UnicodeString ServerCheck(uint8_t kind, const UnicodeString& host, int32_t port, bool online,
                          const UnicodeString& text);
UnicodeString NewBackupServer(const UnicodeString& address, int32_t port);
UnicodeString BackupServerSaveError(const UnicodeString& message);

// Lists.
std::vector<UnicodeString> ClientList(TJIXClientListShowMode mode,
                                      const std::vector<TJIXClientRec>& clients,
                                      char16_t delimiter);
// A list's text (TxtBlockedClients, ...) + ": " + its number of entries.
UnicodeString ListCount(const UnicodeString& listText, size_t count);

// Receiving and transmitting. statistics: the engine's statistics text, or
// empty when LogTiming is off.
UnicodeString RxStarted(const TJIXClientRec& talker, bool debug);
UnicodeString RxStopped(const UnicodeString& statistics);
UnicodeString RxAborted();
UnicodeString RxAlignSkipped(int32_t ms);
UnicodeString RxPoolUnderflow();
UnicodeString AudioPoolUnderflow();
UnicodeString AudioHardwareError();
UnicodeString ServerTimeout();
UnicodeString ServerTimeoutHard();
UnicodeString TxRequested();
UnicodeString TxRejected();
UnicodeString TxApproved();
UnicodeString TxDataEnded();
UnicodeString TxStopped(const UnicodeString& statistics);
UnicodeString TxAbortedByServer(const UnicodeString& statistics);
UnicodeString CarrierOn();
UnicodeString CarrierOff();

// Local sounds.
// fileName: the configured file of the sound, empty for the built-in one.
UnicodeString ServiceSoundStarted(uint8_t soundId, const UnicodeString& fileName);
UnicodeString ServiceSoundStopped();
UnicodeString ExternalSoundStopped();
UnicodeString ExternalSoundAborted();
UnicodeString ConnectEnabled(bool enabled);

// A received text message: the header and one "> " line per message line;
// a message line that holds line breaks (CR LF, CR or LF) gives one "> "
// line per piece.
std::vector<UnicodeString> Message(const TJIXMessage& message, bool debug);
UnicodeString AutoPrivateReplySent();

}  // namespace jix_run_lines
