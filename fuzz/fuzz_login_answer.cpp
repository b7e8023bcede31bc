// The handshake answer over arbitrary bytes: line 1 up to the first LF, line 2
// after it. Every parser either succeeds or raises an error of the protocol
// family; a backup server it accepts holds nothing a host name cannot hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_exception.h"
#include "link/nuv_jix_link_attr.h"

namespace {

TAnsiUnicodeConverter& Converter(uint8_t selector) {
  static TAnsiUnicodeConverter latin, utf8, sjis;
  static bool ready = false;
  if (!ready) {
    latin.SetCharset(u"ISO-8859-1");
    utf8.SetCharset(u"UTF-8");
    sjis.SetCharset(u"SHIFT_JIS");
    ready = true;
  }
  switch (selector % 3) {
    case 0: return latin;
    case 1: return utf8;
    default: return sjis;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TAnsiUnicodeConverter& conv = Converter(data[0]);
  // Exact-size copies so that the sanitizer sees any read past the end.
  const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t lf = all.find('\n');
  const AnsiString line1(all.substr(0, lf));
  const AnsiString line2(lf == std::string_view::npos ? std::string_view() : all.substr(lf + 1));

  (void)ParseHandshakeLine1(line1);
  int32_t version = 0;
  try {
    version = ParseServerVersion(line2);
  } catch (const EJIXErrorJIXProtocol&) {
  }
  (void)UseOlderLoginVariant(version, 2014004);

  TJIXLoginAnswer answer;
  try {
    ParseLoginAnswer(line2, conv, u"pw", answer);
    if (answer.AccessLevel < 1 || answer.AccessLevel > 4) std::abort();
  } catch (const EJIXErrorJIXProtocol&) {
  }

  UnicodeString host;
  int32_t port = 0;
  if (ParseBackupServer(line2, host, port)) {
    if (host.empty() || port < 1 || port > 65535) std::abort();
    for (char16_t c : host)
      if (c <= 32 || c == 127 || c == u'/' || c == u'@') std::abort();
  }
  TJIXServer server;
  try {
    ParseCommonAnswer(line2, &server);
  } catch (const EJIXErrorJIXProtocol&) {
  }
  if (!server.BackupAddress.empty() && server.BackupAddress != host) std::abort();
  try {
    const uint32_t kp = ParseControlValue(line2);
    if (kp > 999999) std::abort();
  } catch (const EJIXErrorJIXProtocol&) {
  }
  return 0;
}
