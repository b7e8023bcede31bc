/*
 * Parses hexadecimal text into 32 bits and computes CRC-32 with a table built at compile time. The
 * string forms both feed the byte-wise update, so a checksum can be continued across buffers and
 * strings.
 */
#include "foundation/nuv_hex.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

int HexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Writes value only on success. Leading zeros cost nothing: the limit is on v, so "FFFFFFFF"
// passes (v is 0x0FFFFFFF before its last digit) and "100000000" fails.
bool TryHexToUInt32(const UnicodeString& s, uint32_t& value) noexcept {
  size_t i = 0;
  while (i < s.size() && s[i] < 33) ++i;
  if (i >= s.size()) return false;
  uint32_t v = 0;
  for (; i < s.size(); ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0) return false;
    if (v >= (1u << 28)) return false;  // one more digit would leave 32 bits
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  value = v;
  return true;
}

uint32_t Crc32Update(uint32_t crc, const void* buffer, size_t length) noexcept {
  const auto* p = static_cast<const unsigned char*>(buffer);
  // Undoes the inversion the previous call ended with, so chained calls equal one call over the
  // joined bytes.
  uint32_t c = ~crc;
  for (size_t i = 0; i < length; ++i) c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t Crc32UpdateA(uint32_t crc, const AnsiString& s) noexcept {
  return Crc32Update(crc, s.data(), s.size());
}

uint32_t Crc32UpdateU(uint32_t crc, const UnicodeString& s) noexcept {
  unsigned char pair[2];
  for (char16_t u : s) {
    pair[0] = static_cast<unsigned char>(u & 0xFF);
    pair[1] = static_cast<unsigned char>(u >> 8);
    crc = Crc32Update(crc, pair, 2);
  }
  return crc;
}
