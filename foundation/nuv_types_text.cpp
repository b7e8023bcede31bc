// Text, number and memory helpers of nuv_types.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "foundation/nuv_types.h"

namespace {

// Walks past index - 1 delimiters and takes what lies before the next one. For "a,,b", index 2
// succeeds with an empty field, index 3 gives "b" and index 4 fails. The field is cleared before
// the source is read, so the two must not be the same object.
template <class S, class C>
bool GetFieldT(const S& s, int index, C delimiter, S& field) {
  field.clear();
  if (s.empty() || index < 1) return false;
  size_t start = 0;
  for (int i = 1; i < index; ++i) {
    const size_t pos = s.find(delimiter, start);
    if (pos == S::npos) return false;
    start = pos + 1;
  }
  // After a trailing delimiter start equals s.size(), which find and substr both accept, so the
  // last field of "a," is an empty one.
  const size_t end = s.find(delimiter, start);
  field = s.substr(start, end == S::npos ? S::npos : end - start);
  return true;
}

// An empty text counts as 0 fields, in step with GetFieldT, which finds no field in it; a lone
// delimiter counts as 2.
template <class S, class C>
int FieldCountT(const S& s, C delimiter) {
  if (s.empty()) return 0;
  int n = 1;
  for (auto c : s)
    if (c == delimiter) ++n;
  return n;
}

// A count of zero or less gives an empty text and one beyond the length gives the whole text. The
// sign is tested first because a negative n would become huge as size_t.
template <class S>
S RightStrT(const S& s, int n) {
  if (n <= 0) return S();
  if (static_cast<size_t>(n) >= s.size()) return s;
  return s.substr(s.size() - static_cast<size_t>(n));
}

// Position 3 of "abc" gives "c" and position 4 gives an empty text; the range test keeps substr
// from throwing.
template <class S>
S CopyFromT(const S& s, int position) {
  if (position <= 1) return s;
  if (static_cast<size_t>(position) > s.size()) return S();
  return s.substr(static_cast<size_t>(position) - 1);
}

// Only the 26 ASCII letters change. Bytes from 0x80 up fall outside the range whether char is
// signed or not, so multi-byte text is left intact.
template <class C>
C UpperAscii(C c) {
  return (c >= 'a' && c <= 'z') ? static_cast<C>(c - 'a' + 'A') : c;
}

// Folding never changes the length, so unequal sizes settle the answer at once and also keep b[i]
// in range.
template <class S>
bool SameTextT(const S& a, const S& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// The strict decimal rule over [p, end); `skipNul` makes code 0 a blank too.
template <class C>
bool ParseDecimal(const C* p, const C* end, bool skipNul, int64_t lo, int64_t hi,
                  int64_t& out) {
  while (p < end) {
    // Going through the unsigned type keeps a byte such as 0xA0 at 160 where char is signed,
    // instead of sign-extending it.
    const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(*p));
    if ((c >= 1 && c <= 32) || (skipNul && c == 0)) {
      ++p;
    } else {
      break;
    }
  }
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = (*p == '-');
    ++p;
  }
  // Empty text, blanks alone and a bare sign all end here as failures.
  if (p >= end) return false;
  // Accumulate as a negative number so that the most negative value fits.
  const int64_t limit = negative ? lo : -hi;
  int64_t acc = 0;
  for (; p < end; ++p) {
    const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(*p));
    if (c < '0' || c > '9') return false;
    const int digit = static_cast<int>(c - '0');
    // Makes the multiplication below free of overflow: with acc no lower than limit / 10, acc * 10
    // cannot fall below limit.
    if (acc < limit / 10) return false;  // limit / 10 rounds towards zero
    acc *= 10;
    // Tests the subtraction before doing it. For 2147483648 in the 32-bit range, acc is
    // -2147483640 and limit + 8 is -2147483639, so it is refused; with a minus sign the limit is
    // one lower and the same digits pass.
    if (acc < limit + digit) return false;
    acc -= digit;
  }
  // The output is written only on success, so callers keep their old value when parsing fails.
  out = negative ? acc : -acc;
  return true;
}

// ParseDecimal within the 32-bit range; value is left alone on failure.
template <class C>
bool ParseInt32(const C* p, const C* end, bool skipNul, int32_t& value) {
  int64_t v;
  if (!ParseDecimal(p, end, skipNul, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max(), v))
    return false;
  value = static_cast<int32_t>(v);
  return true;
}

template <class C>
const C* EndOfNulTerminated(const C* s) {
  const C* e = s;
  while (*e) ++e;
  return e;
}

// Fills the digits from the right, so surplus places become zeros and higher digits fall away: -42
// in width 4 gives "0042", 12345 in width 3 gives "345". The sign is not written, nor is a NUL.
// The destination needs room for width characters.
template <class C>
C* WriteZeroPaddedT(C* destination, int64_t value, int width) {
  // Negating in unsigned arithmetic also handles the most negative int64_t, whose absolute value
  // does not fit the signed type.
  uint64_t v = value < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(value)
                         : static_cast<uint64_t>(value);
  for (int i = width - 1; i >= 0; --i) {
    destination[i] = static_cast<C>('0' + v % 10);
    v /= 10;
  }
  return destination + (width > 0 ? width : 0);
}

}  // namespace

bool GetFieldA(const AnsiString& s, int index, char delimiter, AnsiString& field) {
  return GetFieldT(s, index, delimiter, field);
}
bool GetFieldU(const UnicodeString& s, int index, char16_t delimiter, UnicodeString& field) {
  return GetFieldT(s, index, delimiter, field);
}
int FieldCountA(const AnsiString& s, char delimiter) { return FieldCountT(s, delimiter); }
int FieldCountU(const UnicodeString& s, char16_t delimiter) { return FieldCountT(s, delimiter); }
AnsiString RightStrA(const AnsiString& s, int n) { return RightStrT(s, n); }
UnicodeString RightStrU(const UnicodeString& s, int n) { return RightStrT(s, n); }
AnsiString CopyFromA(const AnsiString& s, int position) { return CopyFromT(s, position); }
UnicodeString CopyFromU(const UnicodeString& s, int position) { return CopyFromT(s, position); }

int PosCharU(char16_t ch, const UnicodeString& s) {
  const size_t p = s.find(ch);
  return p == UnicodeString::npos ? 0 : static_cast<int>(p) + 1;
}

// An empty pattern counts as absent; find alone would report it at the very start, giving 1.
int PosU(const UnicodeString& sub, const UnicodeString& s) {
  if (sub.empty()) return 0;
  const size_t p = s.find(sub);
  return p == UnicodeString::npos ? 0 : static_cast<int>(p) + 1;
}

bool IsWhiteSpaceU(char16_t c) noexcept {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x3000;
}

UnicodeString TrimU(const UnicodeString& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsWhiteSpaceU(s[b])) ++b;
  while (e > b && IsWhiteSpaceU(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Uses a plain code limit instead of IsWhiteSpaceU, so it also strips control codes such as NUL
// but keeps U+00A0 and U+3000, which TrimU removes.
UnicodeString TrimLeftU(const UnicodeString& s) {
  size_t b = 0;
  while (b < s.size() && s[b] <= 32) ++b;
  return s.substr(b);
}

// Without the cast, bytes from 0x80 up would be negative where char is signed and would be trimmed
// as blanks.
static bool IsBlankByte(char c) { return static_cast<unsigned char>(c) <= 32; }

AnsiString TrimA(const AnsiString& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlankByte(s[b])) ++b;
  while (e > b && IsBlankByte(s[e - 1])) --e;
  return s.substr(b, e - b);
}

AnsiString TrimLeftA(const AnsiString& s) {
  size_t b = 0;
  while (b < s.size() && IsBlankByte(s[b])) ++b;
  return s.substr(b);
}

AnsiString TrimRightA(const AnsiString& s) {
  size_t e = s.size();
  while (e > 0 && IsBlankByte(s[e - 1])) --e;
  return s.substr(0, e);
}

AnsiString UpperCaseA(const AnsiString& s) {
  AnsiString r(s);
  for (auto& c : r) c = UpperAscii(c);
  return r;
}

UnicodeString UpperCaseU(const UnicodeString& s) {
  UnicodeString r(s);
  for (auto& c : r) c = UpperAscii(c);
  return r;
}

bool SameTextA(const AnsiString& a, const AnsiString& b) noexcept { return SameTextT(a, b); }
bool SameTextU(const UnicodeString& a, const UnicodeString& b) noexcept {
  return SameTextT(a, b);
}

// Loses the high byte of each unit, so U+20AC becomes 0xAC; only text up to U+00FF survives a
// round trip through AnsiToUnicodeRaw.
AnsiString UnicodeToAnsiRaw(const UnicodeString& s) {
  AnsiString r(s.size(), '\0');
  NarrowCopy(r.data(), s.data(), s.size());
  return r;
}

UnicodeString AnsiToUnicodeRaw(const AnsiString& s) { return BufToUnicodeRaw(s.data(), s.size()); }

UnicodeString BufToUnicodeRaw(const void* buffer, size_t length) {
  UnicodeString r(length, u'\0');
  // With a length of zero the buffer is not touched, so it may then be null.
  if (length) WidenCopy(r.data(), static_cast<const char*>(buffer), length);
  return r;
}

// Returns the position after the last byte written, so that calls can be chained; no NUL is added.
char* NarrowCopy(char* destination, const char16_t* source, size_t n) noexcept {
  for (size_t i = 0; i < n; ++i) destination[i] = static_cast<char>(source[i] & 0xFF);
  return destination + n;
}

// The cast to unsigned char prevents sign extension: byte 0xE9 must become U+00E9, not U+FFE9.
char16_t* WidenCopy(char16_t* destination, const char* source, size_t n) noexcept {
  for (size_t i = 0; i < n; ++i)
    destination[i] = static_cast<char16_t>(static_cast<unsigned char>(source[i]));
  return destination + n;
}

bool TryStrToIntU(const UnicodeString& s, int32_t& value) noexcept {
  return ParseInt32(s.data(), s.data() + s.size(), false, value);
}

// The null test has to come first, since finding the end of the text reads through the pointer.
bool TryPCharToInt(const char* s, int32_t& value) noexcept {
  return s != nullptr && ParseInt32(s, EndOfNulTerminated(s), false, value);
}

// A null buffer of length 0 reaches the parser and fails there for lack of digits. NUL bytes are
// skipped at the front only; one after the digits makes the parse fail.
bool TryBufToInt(const void* buffer, size_t length, int32_t& value) noexcept {
  if (!buffer && length) return false;
  const char* p = static_cast<const char*>(buffer);
  return ParseInt32(p, p + length, true, value);
}

bool TryStrToInt64U(const UnicodeString& s, int64_t& value) noexcept {
  return ParseDecimal(s.data(), s.data() + s.size(), false, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max(), value);
}

bool TryPCharToInt64(const char* s, int64_t& value) noexcept {
  if (!s) return false;
  return ParseDecimal(s, EndOfNulTerminated(s), false, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max(), value);
}

// The number is tried first, so "-1" and " 5" are true and "0" is false. Leading blanks pass only
// in that form: " yes" matches no word and fails. The value stays untouched on failure.
bool TryStrToBoolU(const UnicodeString& s, bool& value) noexcept {
  int64_t n;
  if (TryStrToInt64U(s, n)) {
    value = n != 0;
    return true;
  }
  const UnicodeString u = UpperCaseU(s);
  if (u == u"TRUE" || u == u"YES" || u == u"ON" || u == u"T" || u == u"Y") {
    value = true;
    return true;
  }
  if (u == u"FALSE" || u == u"NO" || u == u"OFF") {
    value = false;
    return true;
  }
  return false;
}

char* WriteZeroPaddedA(char* destination, int64_t value, int width) noexcept {
  return WriteZeroPaddedT(destination, value, width);
}

char16_t* WriteZeroPaddedU(char16_t* destination, int64_t value, int width) noexcept {
  return WriteZeroPaddedT(destination, value, width);
}

// The string is sized to exactly width characters before the digits are written into it; a width
// of zero or less gives an empty text.
UnicodeString ZeroPaddedStrU(int64_t value, int width) {
  UnicodeString r(width > 0 ? static_cast<size_t>(width) : 0, u'0');
  WriteZeroPaddedU(r.data(), value, width);
  return r;
}

AnsiString ZeroPaddedStrA(int64_t value, int width) {
  AnsiString r(width > 0 ? static_cast<size_t>(width) : 0, '0');
  WriteZeroPaddedA(r.data(), value, width);
  return r;
}

AnsiString IntToStrA(int64_t value) { return std::to_string(value); }

// Decimal digits and the minus sign are ASCII, so widening byte by byte is exact.
UnicodeString IntToStrU(int64_t value) { return AnsiToUnicodeRaw(std::to_string(value)); }

// Collects the digits in reverse, then copies them to the end of the buffer, so the text generally
// starts inside the buffer and callers must use the returned pointer. For -42 and a size of 16,
// the NUL goes to offset 15, the text to offsets 12 to 14, and size becomes 3.
char* IntToDecBuf(char* buffer, int32_t value, size_t& size) {
  char digits[16];
  size_t n = 0;
  // Unsigned negation gives 2147483648 for the most negative value, where signed negation would
  // overflow.
  uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // A do loop, so that zero still produces one digit.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) digits[n++] = '-';
  // The text ends at the last byte but one and a NUL takes the last byte.
  if (size < n + 2) throw Exception("Buffer too small");
  // Nothing is written before the size check has passed, so buffer and size are unchanged when it
  // raises.
  buffer[size - 1] = '\0';
  char* start = buffer + (size - 1 - n);
  for (size_t i = 0; i < n; ++i) start[i] = digits[n - 1 - i];
  size = n;
  return start;
}

// A length of 0 gives 0 without raising.
int64_t DecDigitsToInt(const char* buffer, size_t length) {
  uint64_t v = 0;  // unsigned: a too long run wraps instead of overflowing
  for (size_t i = 0; i < length; ++i) {
    const char c = buffer[i];
    if (c < '0' || c > '9') throw Exception("Not digit character");
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return static_cast<int64_t>(v);
}

// Returns whatever was decoded before the first bad byte, with no sign that it stopped early. This
// differs from Utf8ToUtf16ForMessage, which puts U+FFFD there and goes on.
UnicodeString DecodeUtf8ToUnicode(const void* buffer, size_t length) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  UnicodeString out;
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    const unsigned char b = p[i];
    uint32_t value;
    size_t need;
    if (b < 0x80) {
      value = b;
      need = 0;
    } else if ((b & 0xE0) == 0xC0) {
      value = b & 0x1F;
      need = 1;
    } else if ((b & 0xF0) == 0xE0) {
      value = b & 0x0F;
      need = 2;
    } else if ((b & 0xF8) == 0xF0) {
      value = b & 0x07;
      need = 3;
    } else {
      break;  // a continuation byte or 11111xxx cannot start a sequence
    }
    // Checked before the continuation bytes are read, so the loop below stays inside the buffer.
    if (i + 1 + need > length) break;  // cut off by the end of the input
    bool ok = true;
    for (size_t k = 1; k <= need; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      value = (value << 6) | (p[i + k] & 0x3F);
    }
    if (!ok) break;
    // Code points above U+FFFF do not become surrogate pairs: F0 9F 98 80 decodes to 0x1F600 and
    // is stored as 0xF600.
    out += static_cast<char16_t>(value & 0xFFFF);
    i += 1 + need;
  }
  return out;
}

bool MemHasNonZero(const void* buffer, size_t length) noexcept {
  const auto* p = static_cast<const unsigned char*>(buffer);
  for (size_t i = 0; i < length; ++i)
    if (p[i]) return true;
  return false;
}

// Overlapping ranges are allowed because of memmove. Unlike memmove it returns the end of the
// copied data, or the destination itself when n is zero or negative.
void* MemCopy(void* destination, const void* source, ptrdiff_t n) noexcept {
  if (n <= 0) return destination;
  std::memmove(destination, source, static_cast<size_t>(n));
  return static_cast<char*>(destination) + n;
}

// A count of zero or less compares as equal without reading either pointer.
bool MemEqual(const void* a, const void* b, ptrdiff_t n) noexcept {
  if (n <= 0) return true;
  return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

// Returns the difference of the first unequal bytes, taken as unsigned: 0x80 against 0x7F gives 1.
// memcmp would promise only the sign.
int MemCompare(const void* a, const void* b, size_t n) noexcept {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  return 0;
}

const void* MemScanByte(uint8_t value, const void* buffer, size_t n) noexcept {
  if (!n) return nullptr;
  return std::memchr(buffer, value, n);
}

// Looks at even byte offsets only, so a match straddling two units is not found.
const void* MemScanWord(uint16_t value, const void* buffer, size_t n) noexcept {
  const auto* p = static_cast<const unsigned char*>(buffer);
  for (size_t i = 0; i < n; ++i) {
    uint16_t u;
    // Copying the two bytes out lets the buffer be unaligned; the value is compared in the
    // machine's own byte order.
    std::memcpy(&u, p + 2 * i, 2);
    if (u == value) return p + 2 * i;
  }
  return nullptr;
}

const void* MemSearch(const void* buffer, size_t n, const void* pattern,
                      ptrdiff_t patternLength) noexcept {
  // An empty pattern is never found. This test also guarantees that q[0] below exists.
  if (patternLength <= 0 || static_cast<size_t>(patternLength) > n) return nullptr;
  const auto* p = static_cast<const unsigned char*>(buffer);
  const auto* q = static_cast<const unsigned char*>(pattern);
  const size_t m = static_cast<size_t>(patternLength);
  // Writing the bound as i + m <= n still tries the last possible start, n - m.
  for (size_t i = 0; i + m <= n; ++i)
    if (p[i] == q[0] && std::memcmp(p + i, q, m) == 0) return p + i;
  return nullptr;
}

size_t MemCountByte(uint8_t value, const void* buffer, size_t n) noexcept {
  const auto* p = static_cast<const unsigned char*>(buffer);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i)
    if (p[i] == value) ++count;
  return count;
}

size_t MemCountWord(uint16_t value, const void* buffer, size_t n) noexcept {
  const auto* p = static_cast<const unsigned char*>(buffer);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    uint16_t u;
    std::memcpy(&u, p + 2 * i, 2);
    if (u == value) ++count;
  }
  return count;
}

uint32_t PeakLevel(const int16_t* samples, size_t count) noexcept {
  uint32_t peak = 0;
  for (size_t i = 0; i < count; ++i) {
    // Widened to 32 bits before negation, so that -32768 can become 32768.
    const int32_t s = samples[i];
    const uint32_t a = static_cast<uint32_t>(s < 0 ? -s : s);
    if (a > peak) peak = a;
  }
  return peak;
}

// Acts on descriptor 2 of the whole process. The result belongs to the caller and should go to
// RestoreStdErr once; on -1 standard error still points where it did.
int RedirectStdErrToNull() noexcept {
  // Close-on-exec keeps the saved copy from leaking into programs started meanwhile. dup2 does not
  // carry that flag over, so those programs do inherit the silenced descriptor 2.
  const int saved = fcntl(2, F_DUPFD_CLOEXEC, 0);
  if (saved < 0) return -1;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) {
    close(saved);
    return -1;
  }
  if (dup2(null, 2) < 0) {
    close(null);
    close(saved);
    return -1;
  }
  // Descriptor 2 now refers to /dev/null by itself, so the extra one can go, unless open returned
  // 2, where closing it would undo the redirection.
  if (null != 2) close(null);
  return saved;
}

void RestoreStdErr(int saved) noexcept {
  if (saved < 0) return;
  // dup2 closes the /dev/null descriptor at 2 as it replaces it; the saved number is invalid after
  // the close below.
  dup2(saved, 2);
  close(saved);
}
