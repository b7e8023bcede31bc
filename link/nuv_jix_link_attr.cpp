/*
 * Keeps what a login line is built from and parses the lines a server answers with. Account, code
 * page and extension flags have to be set before BuildLogin or BuildMaskedLogin, since both read
 * the current state and the same converter. The parsers pick tagged values out of the second line;
 * a missing mandatory tag raises, while an unusable optional value is dropped. ParseLoginAnswer
 * also maps the access level to a number or to one exception per kind of refusal.
 */
#include "link/nuv_jix_link_attr.h"

#include <arpa/inet.h>

#include <cstring>

#include "link/nuv_idna.h"
#include "link/nuv_jix_tags.h"
#include "settings/nuv_jix_texts.h"

namespace {

// Strict decimal of a tag value (the parsers of the foundation need a
// terminated string, which AnsiString gives).
bool TagNumber(const AnsiString& value, int64_t& n) noexcept {
  return !value.empty() && TryPCharToInt64(value.c_str(), n);
}

// The ranges are spelled out, so the result does not depend on the locale. Bytes from 0x80 up
// fail, which means an international name has to arrive in its ASCII form.
bool IsHostByte(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

// ---------------------------------------------------------------------------

void TJIXLinkAttr::AssignLoginInfo(const TJIXLoginInfo& info) {
  LoginInfo = info;
  // The converter has to follow the account, or the login texts would go out in the charset of the
  // previous one.
  Converter.SetCharset(info.Account.CharsetName);
}

void TJIXLinkAttr::SetCodePage(int32_t codePage) {
  CodePage = codePage;
  Converter.SetCodePage(codePage);
}

void TJIXLinkAttr::SetListFormat(uint8_t format) noexcept {
  // Only the bits under the mask are replaced: the other extension flags survive, and bits of
  // format outside the mask are dropped.
  ExtensionFlags = static_cast<uint8_t>((ExtensionFlags & ~JIX_EXT_LIST_FORMAT_MASK) |
                                        (format & JIX_EXT_LIST_FORMAT_MASK));
}

namespace {
uint8_t WithBit(uint8_t flags, uint8_t bit, bool on) noexcept {
  return static_cast<uint8_t>(on ? (flags | bit) : (flags & ~bit));
}
}  // namespace

void TJIXLinkAttr::SetSoundAck(bool on) noexcept {
  ExtensionFlags = WithBit(ExtensionFlags, JIX_EXT_SOUND_ACK, on);
}

void TJIXLinkAttr::SetUnicode(bool on) noexcept {
  ExtensionFlags = WithBit(ExtensionFlags, JIX_EXT_UNICODE, on);
}

void TJIXLinkAttr::SetShortFrames(bool on) noexcept {
  ExtensionFlags = WithBit(ExtensionFlags, JIX_EXT_SHORT_FRAMES, on);
}

void TJIXLinkAttr::BuildLogin(AnsiString& line, const UnicodeString& network) {
  BuildLoginLine(line, ClientVersion, LoginInfo, network, ExtensionFlags, Converter);
}

void TJIXLinkAttr::BuildMaskedLogin(AnsiString& line, const UnicodeString& network) {
  BuildMaskedLoginLine(line, ClientVersion, LoginInfo, network, ExtensionFlags, Converter);
}

// ---------------------------------------------------------------------------

int32_t ParseHandshakeLine1(std::string_view line1) noexcept {
  int32_t n = 0;
  // An unreadable first line is no error here; the caller gets the marker value.
  // ParseServerVersion, in contrast, raises.
  if (line1.empty() || !TryBufToInt(line1.data(), line1.size(), n)) return JIX_UNKNOWN_ANNOUNCED_VERSION;
  return n;
}

int32_t ParseServerVersion(std::string_view line2) {
  AnsiString sv;
  if (!ExtractTag("SV", line2, sv)) RaiseInvalidServerResponse(TxtNoServerVersionTag(), line2);
  int32_t n = 0;
  if (sv.empty() || !TryBufToInt(sv.data(), sv.size(), n)) RaiseInvalidServerVersion(sv);
  return n;
}

void ParseLoginAnswer(std::string_view line2, TAnsiUnicodeConverter& converter,
                      const UnicodeString& refusedPassword, TJIXLoginAnswer& answer) {
  // Clears the results of an earlier login, so that a tag absent from this line cannot leave an
  // old value behind.
  answer = TJIXLoginAnswer();
  AnsiString v;
  int64_t n = 0;
  // Read first, because the feature bits decide how the texts below are decoded. A value that is
  // no number or does not fit 32 bits is ignored and the default stays.
  if (ExtractTag("SEF", line2, v) && TagNumber(v, n) && n >= 0 && n <= 0xFFFFFFFFLL)
    answer.ServerFeatures = static_cast<uint32_t>(n);
  const bool utf8 = (answer.ServerFeatures & JIX_SEF_UNICODE) != 0;

  // MTU counts only when the server has announced Unicode; without the tag, the plain MT text is
  // used, decoded by the converter. Neither is required here.
  if (utf8 && ExtractTag("MTU", line2, v)) {
    answer.AccessInformation = Utf8ToUnicode(v);
    answer.HasAccessInformation = true;
  } else if (ExtractTag("MT", line2, v)) {
    answer.AccessInformation = converter.AnsiToUnicode(v);
    answer.HasAccessInformation = true;
  }

  AnsiString al;
  // The access information is already parsed at this point because the refusals below carry it in
  // their exceptions.
  if (!ExtractTag("AL", line2, al)) RaiseInvalidServerResponse(TxtNoAccessLevelTag(), line2);
  if (al == "OK") {
    answer.AccessLevel = 1;
  } else if (al == "ADMIN") {
    answer.AccessLevel = 2;
  } else if (al == "NETOWNER") {
    answer.AccessLevel = 3;
  } else if (al == "OWNER") {
    answer.AccessLevel = 4;
  } else if (al == "WRONG") {
    // Here the info is the refused password and the server's text goes into the message field; the
    // other refusals pass the server's text as info.
    RaiseAnswerWrong(TxtInvalidPassword(), refusedPassword, answer.AccessInformation);
  } else if (al == "BLOCK") {
    RaiseAnswerBlocked(TxtAccountIsBlocked(), answer.AccessInformation);
  } else if (al == "DUPL") {
    RaiseAnswerDupl(TxtAccountIsAlreadyConnected(), answer.AccessInformation);
  } else if (al == "ERROR") {
    RaiseAnswerError(TxtUnknownServerError(), answer.AccessInformation);
  } else {
    RaiseInvalidServerResponse(FormatQuotedValue(TxtUnknownAccessLevel(), al), line2);
  }

  if (ExtractTag("NT", line2, v))
    answer.Network = utf8 ? Utf8ToUnicode(v) : converter.AnsiToUnicode(v);
}

bool IsValidHostText(std::string_view host) noexcept {
  // A coarse bound that leaves room for brackets or a final dot; the exact limit for names is
  // checked further down.
  if (host.empty() || host.size() > 253 + 2) return false;
  // A colon can only belong to an IPv6 address, so "[::1]" is checked as "::1", while "host:80"
  // fails in inet_pton.
  if (host.find(':') != std::string_view::npos) {
    std::string_view h = host;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    char buf[64];
    // inet_pton reads up to a NUL: one inside the text would let the bytes
    // after it through unchecked.
    if (h.empty() || h.size() >= sizeof buf || h.find('\0') != std::string_view::npos) return false;
    std::memcpy(buf, h.data(), h.size());
    buf[h.size()] = '\0';
    unsigned char addr[16];
    return inet_pton(AF_INET6, buf, addr) == 1;
  }
  std::string_view h = host;
  // One final dot, as in "example.org.", is allowed and does not count towards the 253 characters.
  if (h.back() == '.') h.remove_suffix(1);
  if (h.empty() || h.size() > 253) return false;
  size_t labelLen = 0;
  // Runs one step past the end so that the last label is closed like the others. For "ab.c" the
  // labels close at i = 2 and i = 4.
  for (size_t i = 0; i <= h.size(); ++i) {
    if (i == h.size() || h[i] == '.') {
      // The empty-label test has to come first: it keeps h[i - 1] below from reading before the
      // start when the name begins with a dot.
      if (labelLen == 0 || labelLen > 63) return false;
      if (h[i - 1] == '-' || h[i - labelLen] == '-') return false;
      labelLen = 0;
      continue;
    }
    if (!IsHostByte(static_cast<unsigned char>(h[i]))) return false;
    ++labelLen;
  }
  return true;
}

// Use host and port only when the result is true. A missing tag, a malformed host or a port
// outside 1 to 65535 means no backup server and raises nothing.
bool ParseBackupServer(std::string_view line2, UnicodeString& host, int32_t& port) {
  host.clear();
  port = 0;
  AnsiString bn, bp;
  if (!ExtractTag("BN", line2, bn) || !ExtractTag("BP", line2, bp)) return false;
  if (!IsValidHostText(bn)) return false;
  int32_t p = 0;
  if (bp.empty() || !TryBufToInt(bp.data(), bp.size(), p) || p < 1 || p > 65535) return false;
  // An address in square brackets is used without them.
  if (bn.size() >= 2 && bn.front() == '[' && bn.back() == ']') bn = bn.substr(1, bn.size() - 2);
  host = HostNameToUnicode(bn);
  port = p;
  return !host.empty();
}

void ParseCommonAnswer(std::string_view line2, TJIXServer* server) {
  UnicodeString host;
  int32_t port = 0;
  // Stored before the MT check, so the server keeps its new backup address even when this answer
  // is then rejected.
  if (server != nullptr && ParseBackupServer(line2, host, port)) server->SetBackupServer(host, port);
  AnsiString mt;
  if (!ExtractTag("MT", line2, mt)) RaiseInvalidServerResponse(TxtNoAccessInfoTag(), line2);
}

uint32_t ParseControlValue(std::string_view line2) {
  AnsiString kp;
  if (!ExtractTag("KP", line2, kp)) RaiseInvalidServerResponse(TxtNoControlValueTag(), line2);
  int64_t n = 0;
  // The length must be exactly six characters, so "12345" is refused although it is a number.
  if (kp.size() != 6 || !TryPCharToInt64(kp.c_str(), n) || n < 0 || n > 0xFFFFFFFFLL)
    RaiseInvalidServerResponse(FormatQuotedValue(TxtInvalidControlValue(), kp), line2);
  return static_cast<uint32_t>(n);
}

bool UseOlderLoginVariant(int32_t serverVersion, uint32_t clientVersion) noexcept {
  // The order of the tests matters, as exact versions are exceptions to the ranges. Server 2013001
  // falls through to the range test and gives true; 2013002 gives true only for client 2011002;
  // 2012000, 2014000 and anything later give false.
  if (serverVersion < 2012000) return true;
  if (serverVersion == 2012000) return false;
  if (serverVersion == 2013002) return clientVersion == 2011002;
  if (serverVersion == 2014000) return false;
  if (serverVersion < 2014000) return true;
  return false;
}
