/*
 * Compares the event and status texts with a golden file and with literal strings. The fixed texts
 * are looked up by function name in a map and checked against the golden lines in both directions.
 * The texts with parameters are checked case by case, mainly where brackets, separators or empty
 * arguments change the result. The last test writes such texts to a real file and reads it back
 * through a separate stream to see when the data arrives there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_texts.h"
#include "support/jix_state_files_support.h"

namespace {

// name -> text, from the golden file (UTF-8, "name<TAB>text" lines).
std::map<std::string, std::string> LoadGolden() {
  // A file that cannot be opened yields an empty map, which the size check in the test then
  // reports.
  std::ifstream in(std::string(JIX_FIXTURES_DIR) + "/texts/event_texts.tsv");
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The first tab ends the name, so a text may itself contain tabs. A line without one gives the
    // whole line as both name and text and then fails the name lookup.
    const size_t tab = line.find('\t');
    out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

std::string A(const UnicodeString& s) {
  return UnicodeToAnsiRaw(s);
}

}  // namespace

TEST(EventTexts, EveryTextMatchesTheGoldenFileByteForByte) {
  // std::function lets the one text that takes an argument stand beside the plain functions
  // through a lambda. With an empty argument it yields just the fixed part stored in the golden
  // file.
  const std::map<std::string, std::function<UnicodeString()>> functions = {
      {"TxtInvalidPassword", &TxtInvalidPassword},
      {"TxtAccountIsBlocked", &TxtAccountIsBlocked},
      {"TxtAccountIsAlreadyConnected", &TxtAccountIsAlreadyConnected},
      {"TxtAccountIsBlockedOrInvalidPassword", &TxtAccountIsBlockedOrInvalidPassword},
      {"TxtUnknownServerError", &TxtUnknownServerError},
      {"TxtStatic", &TxtStatic},
      {"TxtDynamic", &TxtDynamic},
      {"TxtServerProtocolError", &TxtServerProtocolError},
      {"TxtServerAnswer", &TxtServerAnswer},
      {"TxtStaticPasswordSentByEmail", [] { return TxtStaticPasswordSentByEmail(u""); }},
      {"TxtNoAccessInfoTag", &TxtNoAccessInfoTag},
      {"TxtNoServerVersionTag", &TxtNoServerVersionTag},
      {"TxtInvalidServerVersion", &TxtInvalidServerVersion},
      {"TxtNoAccessLevelTag", &TxtNoAccessLevelTag},
      {"TxtUnknownAccessLevel", &TxtUnknownAccessLevel},
      {"TxtNoControlValueTag", &TxtNoControlValueTag},
      {"TxtInvalidControlValue", &TxtInvalidControlValue},
      {"TxtInvalidDefaultProxy", &TxtInvalidDefaultProxy},
      {"TxtInvalidProxyType", &TxtInvalidProxyType},
      {"TxtInvalidServerResponse", &TxtInvalidServerResponse},
      {"TxtInvalidClientMode", &TxtInvalidClientMode},
      {"TxtPeerDisconnected", &TxtPeerDisconnected},
      {"TxtReadTimedOut", &TxtReadTimedOut},
      {"TxtWriteTimedOut", &TxtWriteTimedOut},
      {"TxtConnectingToProxy", &TxtConnectingToProxy},
      {"TxtConnectedToProxy", &TxtConnectedToProxy},
      {"TxtProxyConnectError", &TxtProxyConnectError},
      {"TxtConnectingToSystemManager", &TxtConnectingToSystemManager},
      {"TxtConnectedToSystemManager", &TxtConnectedToSystemManager},
      {"TxtSystemManagerError", &TxtSystemManagerError},
      {"TxtConnectingToServer", &TxtConnectingToServer},
      {"TxtConnectedToServer", &TxtConnectedToServer},
      {"TxtServerConnectError", &TxtServerConnectError},
      {"TxtProtocolInitiated", &TxtProtocolInitiated},
      {"TxtProtocolExtensions", &TxtProtocolExtensions},
      {"TxtInvalidRadioIfcConfig", &TxtInvalidRadioIfcConfig},
      {"TxtInvalidRadioIfcType", &TxtInvalidRadioIfcType},
      {"TxtInvalidWireMode", &TxtInvalidWireMode},
      {"TxtRxStarted", &TxtRxStarted},
      {"TxtRxStopped", &TxtRxStopped},
      {"TxtRxAborted", &TxtRxAborted},
      {"TxtRxWaitingPlayStop", &TxtRxWaitingPlayStop},
      {"TxtTxApprovedAndStarted", &TxtTxApprovedAndStarted},
      {"TxtTxStopped", &TxtTxStopped},
      {"TxtTxAbortedByServer", &TxtTxAbortedByServer},
      {"TxtTxDataEnded", &TxtTxDataEnded},
      {"TxtPlayBufferEmpty", &TxtPlayBufferEmpty},
      {"TxtSilentBlockInserted", &TxtSilentBlockInserted},
      {"TxtRxPoolUnderflow", &TxtRxPoolUnderflow},
      {"TxtAudioPoolUnderflow", &TxtAudioPoolUnderflow},
      {"TxtAudioHardwareIssues", &TxtAudioHardwareIssues},
      {"TxtServerTimedOut", &TxtServerTimedOut},
      {"TxtServerTimeoutHard", &TxtServerTimeoutHard},
      {"TxtServiceSoundStarted", &TxtServiceSoundStarted},
      {"TxtServiceSoundStopped", &TxtServiceSoundStopped},
      {"TxtExternalSoundStarted", &TxtExternalSoundStarted},
      {"TxtExternalSoundStopped", &TxtExternalSoundStopped},
      {"TxtExternalSoundAborted", &TxtExternalSoundAborted},
      {"TxtInternal", &TxtInternal},
      {"TxtStarted", &TxtStarted},
      {"TxtStopped", &TxtStopped},
      {"TxtRecorderFileWritten", &TxtRecorderFileWritten},
      {"TxtClients", &TxtClients},
      {"TxtClient", &TxtClient},
      {"TxtBlockedClients", &TxtBlockedClients},
      {"TxtMutedClients", &TxtMutedClients},
      {"TxtAdministrators", &TxtAdministrators},
      {"TxtAccessList", &TxtAccessList},
      {"TxtModes", &TxtModes},
      {"TxtNotices", &TxtNotices},
      {"TxtNetworks", &TxtNetworks},
      {"TxtAutoPrivateReplySent", &TxtAutoPrivateReplySent},
      {"TxtPublic", &TxtPublic},
      {"TxtPrivate", &TxtPrivate},
      {"TxtMessageFrom", &TxtMessageFrom},
  };
  const auto golden = LoadGolden();
  // Equal sizes, together with every golden name being found below, mean that the two sets of
  // names are identical. A text added on one side only fails here.
  ASSERT_EQ(golden.size(), functions.size());
  for (const auto& [name, text] : golden) {
    const auto it = functions.find(name);
    // Has to stop the test, because the next line dereferences the iterator.
    ASSERT_NE(it, functions.end()) << name;
    EXPECT_EQ(A(it->second()), text) << name;
  }
  EXPECT_EQ(TxtStaticPasswordSentByEmail(u"a@b.c"),
            u"New static password was sent by email: a@b.c");
}

TEST(EventTexts, HostPortAndConnectingLines) {
  // An IPv6 address is bracketed, since its own colons would otherwise run into the port. Names
  // and IPv4 addresses stay bare.
  EXPECT_EQ(FormatHostPort(u"2001:db8::1", 5200), u"[2001:db8::1]:5200");
  EXPECT_EQ(FormatHostPort(u"jix.example.net", 80), u"jix.example.net:80");
  EXPECT_EQ(FormatConnectingToServer(u"10.0.0.1", 41000),
            u"Connecting to JIX Server: 10.0.0.1:41000 ...");
  EXPECT_EQ(FormatConnectingToProxy(TJIXProxyType::SOCKS5, u"::1", 1080),
            u"Connecting to proxy-server: SOCKS5:[::1]:1080 ...");
  EXPECT_EQ(FormatBackupServerMode(true), u"Backup server mode: ON");
  EXPECT_EQ(FormatBackupServerMode(false), u"Backup server mode: OFF");
  EXPECT_EQ(FormatAccessInformation(u"x y"), u"Access information: x y");
  EXPECT_EQ(FormatAccountHost(u"me@x.org", u"srv"), u"[me@x.org/srv]");
}

TEST(EventTexts, PasswordRequests) {
  // The flag alone decides whether the detail is shown. With true and an empty text, the ": "
  // still appears, as the last case here shows.
  EXPECT_EQ(FormatDynamicPasswordRequested(false, u"ignored"), u"Dynamic password is requested");
  EXPECT_EQ(FormatDynamicPasswordRequested(true, u"d"), u"Dynamic password is requested: d");
  EXPECT_EQ(FormatStaticPasswordRequested(false, u""), u"Static password is requested");
  EXPECT_EQ(FormatStaticPasswordRequested(true, u""), u"Static password is requested: ");
}

TEST(EventTexts, ServerInfo) {
  // The resolved address follows the host in brackets when it is present and differs from the
  // host.
  EXPECT_EQ(FormatServerInfo(TJIXServerKind::MAIN, u"jix.example.net", "192.0.2.7", 41000, u"NET"),
            u"JIX protocol is initiated: MAIN SERVER: jix.example.net[192.0.2.7]:41000:NET");
  // Host and address differ only in letter case and count as equal, so the address is not
  // repeated; the brackets here are those of an IPv6 host.
  EXPECT_EQ(FormatServerInfo(TJIXServerKind::BACKUP, u"2001:DB8::1", "2001:db8::1", 5, u"N"),
            u"JIX protocol is initiated: BACKUP SERVER: [2001:DB8::1]:5:N");
  // An empty address is left out altogether, but an empty last field keeps its colon.
  EXPECT_EQ(FormatServerInfo(TJIXServerKind::FORCED, u"h", "", 7, u""),
            u"JIX protocol is initiated: FORCED SERVER: h:7:");
  // An IPv6 address that differs from the host name is not bracketed again.
  EXPECT_EQ(FormatServerInfo(TJIXServerKind::MAIN, u"h6", "::1", 7, u"X"),
            u"JIX protocol is initiated: MAIN SERVER: h6[::1]:7:X");
}

TEST(EventTexts, ProtocolExtensions) {
  struct C {
    uint32_t flags;
    const char16_t* text;
  };
  // The two lowest bits form one number for ClientList and the next three are separate flags. 0x13
  // has 3 in the low bits, DIFF, plus 0x10, ShortFrames; 0x0E has 2, COUNT, plus 0x04, SoundAck,
  // and 0x08, UTF8. A zero in the low bits omits ClientList, as in 0x1C, and bits from 0x20 up are
  // ignored.
  for (const C& c : {C{0, u"JIX protocol extensions: "},
                     C{0x13, u"JIX protocol extensions: ClientList=DIFF; ShortFrames"},
                     C{0x01, u"JIX protocol extensions: ClientList=NOLIST"},
                     C{0x0E, u"JIX protocol extensions: ClientList=COUNT; SoundAck; UTF8"},
                     C{0x1C, u"JIX protocol extensions: SoundAck; UTF8; ShortFrames"},
                     C{0xFFFFFFE0u, u"JIX protocol extensions: "}}) {
    EXPECT_EQ(FormatProtocolExtensions(c.flags), c.text) << c.flags;
  }
}

TEST(EventTexts, ServerCheck) {
  // Index 0 is MAIN and 1 is BACKUP; others, including negative ones, print "?" instead of
  // failing. The error text is used only for an offline server, where an empty one still leaves
  // the ": ".
  EXPECT_EQ(FormatServerCheck(1, u"b.example", 41000, true, u"ignored"),
            u"Checking JIX server: BACKUP: b.example:41000 is ONLINE");
  EXPECT_EQ(FormatServerCheck(0, u"::1", 1, false, u"Read timed out"),
            u"Checking JIX server: MAIN: [::1]:1 is OFFLINE: Read timed out");
  EXPECT_EQ(FormatServerCheck(5, u"h", 2, true, u""), u"Checking JIX server: ?: h:2 is ONLINE");
  EXPECT_EQ(FormatServerCheck(-1, u"h", 2, false, u""),
            u"Checking JIX server: ?: h:2 is OFFLINE: ");
}

TEST(EventTexts, QuoteIfHasSpaces) {
  // An empty text is quoted too, so that it remains visible in a line. Tab and no-break space
  // count as spaces, while colon and comma do not.
  EXPECT_EQ(QuoteIfHasSpaces(u""), u"\"\"");
  EXPECT_EQ(QuoteIfHasSpaces(u"USB Audio"), u"\"USB Audio\"");
  EXPECT_EQ(QuoteIfHasSpaces(u"a\tb"), u"\"a\tb\"");
  EXPECT_EQ(QuoteIfHasSpaces(u"a\u00A0b"), u"\"a\u00A0b\"");
  EXPECT_EQ(QuoteIfHasSpaces(u"plughw:1,0"), u"plughw:1,0");
}

TEST(EventTexts, LineOutputToATextFile) {
  const jix_test::TTempDir tmp;
  const std::string name = tmp / "log.txt";
  // Opens the file anew on each call, so it sees only what has left the writer's buffer. Binary
  // mode keeps line ends exactly as written.
  auto contents = [&name] {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  {
    TNuvTextFile f;
    CreateText(f, name);
    WriteTextLine(f, TxtRxStarted());
    WriteLineFlush(f, TxtRxStopped());
    // The flush of the second line must also bring out the first, which was written without one.
    EXPECT_EQ(contents(), "RX is started\nRX is stopped\n");  // flushed, still open
    // An empty text still writes its line end, which accounts for the extra "\n" in the final
    // comparison.
    WriteTextLine(f, u"");
    EXPECT_EQ(TryCloseText(f), 0);
  }
  EXPECT_EQ(contents(), "RX is started\nRX is stopped\n\n");
}
