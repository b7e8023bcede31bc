/*
 * Converts between values and the text forms that go on the wire, with a few small text and digit
 * helpers beside them. Encoding is layered: text becomes UTF-8, gets a type byte, and its length
 * is written in front as hex. The hex decoders share one digit lookup and report a bad digit
 * through their result, so a caller tests that result before using the output.
 */
#include "link/nuv_jix_tags.h"

#include "foundation/nuv_ansi_unicode_converter.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendHexByte(AnsiString& out, uint32_t b) {
  out.push_back(kHexDigits[(b >> 4) & 0x0F]);
  out.push_back(kHexDigits[b & 0x0F]);
}

}  // namespace

AnsiString MakeTag(const AnsiString& name, const AnsiString& value) {
  if (name.empty()) return AnsiString();
  AnsiString out;
  out.reserve(name.size() * 2 + value.size() + 5);
  out += '<';
  out += name;
  out += '>';
  out += value;
  out += "</";
  out += name;
  out += '>';
  return out;
}

bool ExtractTag(std::string_view name, std::string_view line, AnsiString& value) {
  // Cleared before the checks, so a false result leaves an empty value and not that of an earlier
  // call.
  value.clear();
  if (name.empty() || line.empty()) return false;
  AnsiString open;
  open.reserve(name.size() + 2);
  open += '<';
  open += name;
  open += '>';
  const size_t start = line.find(open);
  if (start == std::string_view::npos) return false;
  const size_t valueStart = start + open.size();
  AnsiString close;
  close.reserve(name.size() + 3);
  close += "</";
  close += name;
  close += '>';
  // Searching from valueStart passes over a closing tag that stands before the opening one, so the
  // length taken below cannot go negative.
  const size_t stop = line.find(close, valueStart);
  if (stop == std::string_view::npos) return false;
  value.assign(line.substr(valueStart, stop - valueStart));
  return true;
}

UnicodeString FormatQuotedValue(const UnicodeString& caption, std::string_view value) {
  UnicodeString out = caption;
  out += u": \"";
  // Going through unsigned char keeps bytes from 128 up from being sign-extended: E9 becomes
  // U+00E9, not U+FFE9.
  for (unsigned char c : value) out.push_back(static_cast<char16_t>(c));
  out += u'"';
  return out;
}

AnsiString DigitStr(int n) { return AnsiString(1, static_cast<char>('0' + n)); }

bool TryParseDigit0To2(char ch, int& n) noexcept {
  if (ch >= '0' && ch <= '2') {
    n = ch - '0';
    return true;
  }
  return false;
}

int ClientTypeFromDisplayName(std::string_view text) noexcept {
  if (text == "Crosslink") return 0;
  if (text == "PC Only") return 2;
  return 1;
}

AnsiString FitToByteLimit(TAnsiUnicodeConverter& converter, int maxBytes,
                          const UnicodeString& text) {
  if (maxBytes <= 0) return AnsiString();
  UnicodeString rest = text;
  AnsiString out = converter.UnicodeToAnsi(rest);
  // The bytes per UTF-16 unit depend on the charset, so the text is converted again after each
  // removed unit. Three two-byte characters with a limit of 5 give 6 bytes, then 4.
  while (out.size() > static_cast<size_t>(maxBytes) && !rest.empty()) {
    rest.pop_back();
    out = converter.UnicodeToAnsi(rest);
  }
  return out;
}

UnicodeString TrimCut(const UnicodeString& text, int maxChars) {
  UnicodeString s = TrimU(text);
  if (maxChars <= 0) return UnicodeString();
  if (s.size() > static_cast<size_t>(maxChars)) s.resize(static_cast<size_t>(maxChars));
  // The cut can expose a blank at the new end: "ab cd" cut to 3 is "ab ", which becomes "ab".
  return TrimU(s);
}

AnsiString HexLenEncode(std::string_view data) {
  const uint64_t len = data.size();
  int n;
  if (len < 128) n = 0;
  else if (len < 256) n = 1;
  else if (len < 65536) n = 2;
  else if (len < 16777216) n = 3;
  else n = 4;
  AnsiString out;
  out.reserve(data.size() + 2 + 2 * static_cast<size_t>(n));
  if (n == 0) {
    AppendHexByte(out, static_cast<uint32_t>(len));
  } else {
    out.push_back('8');
    out.push_back(static_cast<char>('0' + n));
    // For 300, n is 2: i = 1 gives 300 >> 8 = 01, then i = 0 gives 2C.
    for (int i = n - 1; i >= 0; --i) AppendHexByte(out, static_cast<uint32_t>(len >> (8 * i)) & 0xFF);
  }
  out.append(data);
  return out;
}

AnsiString MakeTlv(char type, std::string_view data) {
  if (data.empty()) return AnsiString();
  AnsiString out(1, type);
  out += HexLenEncode(data);
  return out;
}

AnsiString MakeUtf8Tlv(char type, const UnicodeString& text) {
  if (text.empty()) return AnsiString();
  return MakeTlv(type, UnicodeToUtf8(text));
}

bool HexLenDecode(const char*& cursor, const char* end, uint32_t& length) noexcept {
  length = 0;
  const char* p = cursor;
  if (p == nullptr || end - p < 2) return false;
  const int hi = HexValue(p[0]);
  const int lo = HexValue(p[1]);
  if (hi < 0 || lo < 0) return false;
  p += 2;
  const int b = hi * 16 + lo;
  // 128 is accepted in the short form "80" as well, although HexLenEncode writes it as "8180".
  if (b <= 128) {
    length = static_cast<uint32_t>(b);
    cursor = p;
    return true;
  }
  // More than four length bytes cannot be a length this side can hold.
  const int n = b - 128;
  if (n > 4) return false;
  if (end - p < 2 * n) return false;
  uint32_t v = 0;
  // With n at most 4, eight digits of four bits just fill v. For "82012C", b is 130, n is 2, and
  // the digits 0, 1, 2, C give 300.
  for (int i = 0; i < 2 * n; ++i) {
    const int d = HexValue(p[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  length = v;
  cursor = p + 2 * n;
  return true;
}

bool HexToIntChecked(std::string_view text, int count, uint32_t& value) {
  value = 0;
  if (count < 0) return false;
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    if (static_cast<size_t>(i) >= text.size()) return false;
    const int d = HexValue(text[static_cast<size_t>(i)]);
    if (d < 0) return false;
    // Shifting by 4 keeps the value whole only while it fits 28 bits: "FFFFFFFF" passes, a ninth
    // hex digit raises. Leading zeros do not count towards this.
    if (v > 268435455u) throw EOverflow();
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  value = v;
  return true;
}
