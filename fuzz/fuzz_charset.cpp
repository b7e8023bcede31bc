// Feeds arbitrary bytes and UTF-16 units through the charset conversions that
// see outside input (server texts, file names, configuration values). Valid
// UTF-8 must come back unchanged; nothing else may crash or stop short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/nuv_ansi_unicode_converter.h"

namespace {

const char16_t* const kCharsets[] = {u"UTF-8",   u"ISO-8859-1", u"CP1251",      u"KOI8-R",
                                     u"GB18030", u"SHIFT_JIS",  u"ISO-2022-JP", u"BIN"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const AnsiString bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  UnicodeString text;
  if (CharsetToUnicode(bytes, "UTF-8", text) == 0) {
    if (UnicodeToUtf8(text) != bytes) abort();
  } else if (text.size() != bytes.size()) {
    abort();  // the fallback widens byte by byte
  }

  static TAnsiUnicodeConverter converters[sizeof kCharsets / sizeof kCharsets[0]];
  const size_t pick = data[0] % (sizeof kCharsets / sizeof kCharsets[0]);
  TAnsiUnicodeConverter& conv = converters[pick];
  conv.SetCharset(kCharsets[pick]);
  const UnicodeString decoded = conv.AnsiToUnicode(bytes);
  (void)conv.UnicodeToAnsi(decoded);

  // The bytes as UTF-16 units, lone surrogates included.
  UnicodeString units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  const AnsiString utf8 = UnicodeToUtf8(units);
  if (!units.empty() && utf8.empty()) abort();
  AnsiString narrow;
  (void)UnicodeToCharset(units, "ISO-8859-1", narrow);
  if (narrow.size() > units.size()) abort();
  (void)conv.UnicodeToAnsi(units);
  return 0;
}
