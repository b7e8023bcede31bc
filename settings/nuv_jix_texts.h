// The fixed English texts of the gateway's log lines and error messages, one
// function per text, and the builders that combine them with hosts, ports
// and flags. The texts are observable behaviour: capitals, blanks and
// punctuation are exact. Every function returns a new string.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"
#include "settings/nuv_jix_cfg_tables.h"

// Login answers and password kinds.
UnicodeString TxtInvalidPassword();
UnicodeString TxtAccountIsBlocked();
UnicodeString TxtAccountIsAlreadyConnected();
UnicodeString TxtAccountIsBlockedOrInvalidPassword();
UnicodeString TxtUnknownServerError();
UnicodeString TxtStatic();
UnicodeString TxtDynamic();
UnicodeString TxtServerProtocolError();
UnicodeString TxtServerAnswer();
// "New static password was sent by email: " followed directly by the detail.
UnicodeString TxtStaticPasswordSentByEmail(const UnicodeString& detail);

// Protocol and connection errors.
UnicodeString TxtNoAccessInfoTag();
UnicodeString TxtNoServerVersionTag();
UnicodeString TxtInvalidServerVersion();
UnicodeString TxtNoAccessLevelTag();
UnicodeString TxtUnknownAccessLevel();
UnicodeString TxtNoControlValueTag();
UnicodeString TxtInvalidControlValue();
UnicodeString TxtInvalidDefaultProxy();
UnicodeString TxtInvalidProxyType();
UnicodeString TxtInvalidServerResponse();
UnicodeString TxtInvalidClientMode();
UnicodeString TxtPeerDisconnected();
UnicodeString TxtReadTimedOut();
UnicodeString TxtWriteTimedOut();

// Connection progress.
UnicodeString TxtConnectingToProxy();
UnicodeString TxtConnectedToProxy();
UnicodeString TxtProxyConnectError();
UnicodeString TxtConnectingToSystemManager();
UnicodeString TxtConnectedToSystemManager();
UnicodeString TxtSystemManagerError();
UnicodeString TxtConnectingToServer();
UnicodeString TxtConnectedToServer();
UnicodeString TxtServerConnectError();
UnicodeString TxtProtocolInitiated();
UnicodeString TxtProtocolExtensions();

// Radio interface configuration.
UnicodeString TxtInvalidRadioIfcConfig();
UnicodeString TxtInvalidRadioIfcType();
UnicodeString TxtInvalidWireMode();

// Receiving, transmitting and audio.
UnicodeString TxtRxStarted();
UnicodeString TxtRxStopped();
UnicodeString TxtRxAborted();
UnicodeString TxtRxWaitingPlayStop();
UnicodeString TxtTxApprovedAndStarted();
UnicodeString TxtTxStopped();
UnicodeString TxtTxAbortedByServer();
UnicodeString TxtTxDataEnded();
UnicodeString TxtPlayBufferEmpty();
UnicodeString TxtSilentBlockInserted();
UnicodeString TxtRxPoolUnderflow();
UnicodeString TxtAudioPoolUnderflow();
UnicodeString TxtAudioHardwareIssues();
UnicodeString TxtServerTimedOut();
UnicodeString TxtServerTimeoutHard();

// Local sounds, recorder and threads.
UnicodeString TxtServiceSoundStarted();
UnicodeString TxtServiceSoundStopped();
UnicodeString TxtExternalSoundStarted();
UnicodeString TxtExternalSoundStopped();
UnicodeString TxtExternalSoundAborted();
UnicodeString TxtInternal();
UnicodeString TxtStarted();
UnicodeString TxtStopped();
UnicodeString TxtRecorderFileWritten();

// Lists and messages.
UnicodeString TxtClients();
UnicodeString TxtClient();
UnicodeString TxtBlockedClients();
UnicodeString TxtMutedClients();
UnicodeString TxtAdministrators();
UnicodeString TxtAccessList();
UnicodeString TxtModes();
UnicodeString TxtNotices();
UnicodeString TxtNetworks();
UnicodeString TxtAutoPrivateReplySent();
UnicodeString TxtPublic();
UnicodeString TxtPrivate();
UnicodeString TxtMessageFrom();

// ---------------------------------------------------------------------------
// Builders. Ports are written in decimal without leading zeros.

// "[" + host + "]:" + port when the host holds ":" (IPv6), else host + ":" + port.
UnicodeString FormatHostPort(const UnicodeString& host, int32_t port);
// "Backup server mode: ON" / "... OFF".
UnicodeString FormatBackupServerMode(bool on);
// "Connecting to JIX Server: " + host:port + " ...".
UnicodeString FormatConnectingToServer(const UnicodeString& host, int32_t port);
// "Connecting to proxy-server: " + proxy type name + ":" + host:port + " ...".
UnicodeString FormatConnectingToProxy(TJIXProxyType proxyType, const UnicodeString& host,
                                      int32_t port);
// "Dynamic password is requested", + ": " + detail when withDetail.
UnicodeString FormatDynamicPasswordRequested(bool withDetail, const UnicodeString& detail);
// "Static password is requested", + ": " + detail when withDetail.
UnicodeString FormatStaticPasswordRequested(bool withDetail, const UnicodeString& detail);
// "JIX protocol is initiated: " + server kind name + ": " + host:port (or
// host + "[" + address + "]:" + port when the resolved address differs from
// the host, ignoring ASCII case) + ":" + network.
UnicodeString FormatServerInfo(TJIXServerKind kind, const UnicodeString& host,
                               const AnsiString& address, int32_t port,
                               const UnicodeString& network);
// "JIX protocol extensions: " + the granted features joined with "; ":
// "ClientList=" + format name (bits 0..1), "SoundAck" (bit 2), "UTF8" (bit 3),
// "ShortFrames" (bit 4).
UnicodeString FormatProtocolExtensions(uint32_t flags);
// "Access information: " + text.
UnicodeString FormatAccessInformation(const UnicodeString& text);
// "Checking JIX server: " + MAIN (0) / BACKUP (1) / ? + ": " + host:port +
// " is ONLINE", or " is OFFLINE: " + errorText.
UnicodeString FormatServerCheck(int32_t kind, const UnicodeString& host, int32_t port, bool online,
                                const UnicodeString& errorText);
// "[" + email + "/" + serverHost + "]".
UnicodeString FormatAccountHost(const UnicodeString& email, const UnicodeString& serverHost);
// Two double quotes for an empty text; the text in double quotes when it holds
// white space; else the text unchanged.
UnicodeString QuoteIfHasSpaces(const UnicodeString& text);

// ---------------------------------------------------------------------------
// Line output for text files (the console's log output). The line is turned
// into the system charset and followed by "\n"; errors raise the file
// utilities' write error.
class TNuvTextFile;
void WriteTextLine(TNuvTextFile& file, const UnicodeString& line);
// The same, then the file is flushed (FlushText of the file utilities
// flushes alone).
void WriteLineFlush(TNuvTextFile& file, const UnicodeString& line);
