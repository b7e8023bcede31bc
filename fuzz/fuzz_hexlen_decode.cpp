// HexLenDecode over arbitrary bytes: never reads past the end, never moves
// the cursor on failure, and decodes everything HexLenEncode writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/nuv_jix_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy so that the sanitizer sees any read past the end.
  std::vector<char> buf(data, data + size);
  const char* begin = buf.data();
  const char* end = begin + buf.size();
  const char* cur = begin;
  uint32_t len = 0;
  if (HexLenDecode(cur, end, len)) {
    if (cur < begin + 2 || cur > end) std::abort();
  } else if (cur != begin) {
    std::abort();
  }
  // Walk a chain of length-prefixed strings as the list parsers do.
  cur = begin;
  while (cur < end && HexLenDecode(cur, end, len)) {
    if (len > static_cast<size_t>(end - cur)) break;
    cur += len;
  }
  // Round trip of the input's own length.
  const AnsiString enc = HexLenEncode(std::string_view(begin, buf.size()));
  const char* c2 = enc.data();
  uint32_t l2 = 0;
  if (!HexLenDecode(c2, enc.data() + enc.size(), l2) || l2 != size) std::abort();
  if (static_cast<size_t>(enc.data() + enc.size() - c2) != size) std::abort();
  return 0;
}
