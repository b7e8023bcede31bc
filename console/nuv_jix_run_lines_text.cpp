// The event lines' texts beside the table: writing what an entry returns,
// the quoting of server texts, and the lines of the runner's handlers that
// act or drain the engine's queues.
#include "console/nuv_jix_run_lines.h"

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_message.h"
#include "link/nuv_sock.h"
#include "settings/nuv_jix_texts.h"

namespace jix_run_lines {

namespace {

// A UTF-16 unit in D800 to DBFF opens a surrogate pair and one in DC00 to DFFF closes it. The two
// ranges do not overlap, so a single unit tells which half it is, and QuotedText needs only the
// neighbouring unit to recognise a pair.
bool IsHighSurrogate(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

// A message line at its line breaks: CR LF, CR or LF.
void AddMessageLines(std::vector<UnicodeString>& lines, const UnicodeString& text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(u"> " + text.substr(start, i - start));
    // Steps over the LF of a CR LF, so that the two count as one break: "a\r\nb" gives "> a" and
    // "> b". Without it an empty "> " line would stand between them.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // Runs even when nothing is left: an empty message line gives one bare "> " line, and "a\n"
  // gives "> a" and then "> ".
  lines.push_back(u"> " + text.substr(start));
}

}  // namespace

void Write(TEventLog& log, const UnicodeString& line) { log.Line(line); }

void Write(TEventLog& log, const std::vector<UnicodeString>& lines) {
  for (const UnicodeString& line : lines) log.Line(line);
}

void Write(TEventLog& log, const TDump& dump) {
  // An entry with nothing to say, such as the client list when LogClientList is NO, ends here and
  // causes no empty dump.
  if (!dump.Lines.empty()) log.Dump(dump.Lines);
}

UnicodeString QuotedText(const UnicodeString& text) {
  // Where the first JIX_QUOTED_TEXT_MAX characters end.
  size_t end = 0;
  size_t kept = 0;
  while (end < text.size() && kept < JIX_QUOTED_TEXT_MAX) {
    // The bound is tested before the next unit is read. A surrogate without its partner counts as
    // one character, so malformed text still moves on by one unit per round.
    const bool pair =
        IsHighSurrogate(text[end]) && end + 1 < text.size() && IsLowSurrogate(text[end + 1]);
    end += pair ? 2 : 1;
    ++kept;
  }
  // The test is on units, not on kept: a text of exactly 512 characters also ends here and comes
  // back unmarked.
  if (end == text.size()) return text;
  size_t dropped = 0;
  // A low half right after its high half was counted with it. The index i - 1 is valid because end
  // is at least 512 here. For 515 characters dropped becomes 3 and the mark reads "... [3 more
  // characters cut]".
  for (size_t i = end; i < text.size(); ++i)
    if (!(IsLowSurrogate(text[i]) && IsHighSurrogate(text[i - 1]))) ++dropped;
  return text.substr(0, end) + u"... [" + IntToStrU(static_cast<int64_t>(dropped)) +
         (dropped == 1 ? u" more character cut]" : u" more characters cut]");
}

UnicodeString WithDetail(const UnicodeString& text, const UnicodeString& detail, bool debug) {
  // The debug flag alone decides, even for an empty detail; WithNonEmpty goes by the text instead.
  return debug ? text + u": " + QuotedText(detail) : text;
}

UnicodeString WithNonEmpty(const UnicodeString& text, const UnicodeString& more) {
  return more.empty() ? text : text + u": " + QuotedText(more);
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
  // Both bounds are exclusive, so space (32) and DEL (127) take the number form: 65 gives "Marker
  // A", 32 gives "Marker #32".
  if (marker > 32 && marker < 127) return u"Marker " + UnicodeString(1, char16_t(marker));
  return u"Marker #" + IntToStrU(marker);
}

std::vector<UnicodeString> Message(const TJIXMessage& message, bool debug) {
  UnicodeString header = (message.IsPrivate ? TxtPrivate() : TxtPublic()) + u" " +
                         TxtMessageFrom() + u": " + message.SenderName + u"; " +
                         message.SenderCity;
  if (debug) header += u"; " + SysCharsetToUnicode(message.SenderId);
  std::vector<UnicodeString> lines{header};
  for (const auto& line : message.Lines) AddMessageLines(lines, line);
  return lines;
}

UnicodeString ManagerError(const UnicodeString& text, const UnicodeString& detail, bool debug) {
  // The text and the detail are cut separately, so a debug line can hold two quotes of up to 512
  // characters each.
  return WithDetail(TxtSystemManagerError() + u": " + QuotedText(text), detail, debug);
}
UnicodeString InvalidStaticPassword() {
  return TxtSystemManagerError() + u": invalid static password";
}
UnicodeString ProxyError(TJIXProxyType type, const UnicodeString& text) {
  return TxtProxyConnectError() + u": " + ProxyTypeName(type) + u": " + QuotedText(text);
}
UnicodeString StaticPasswordSent(const UnicodeString& email) {
  return TxtStaticPasswordSentByEmail(email);
}
UnicodeString AudioHardwareError() { return TxtAudioHardwareIssues(); }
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
UnicodeString NewBackupServer(const UnicodeString& address, int32_t port) {
  return u"New Backup server: " + HostPortText(address, port);
}
UnicodeString BackupServerSaveError(const UnicodeString& message) {
  return u"saving backup server info: " + message;
}
UnicodeString AutoPrivateReplySent() { return TxtAutoPrivateReplySent(); }

}  // namespace jix_run_lines
