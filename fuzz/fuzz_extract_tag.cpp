// ExtractTag over arbitrary lines: the first byte picks a tag name, the rest
// is the line. Checks that a found value really sits between the two tags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "link/nuv_jix_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {"AL", "VX", "CEF", "U8TF", "KP", "A", ""};
  if (size == 0) return 0;
  const std::string_view name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
  AnsiString value;
  if (ExtractTag(name, line, value)) {
    const AnsiString open = "<" + AnsiString(name) + ">";
    const AnsiString close = "</" + AnsiString(name) + ">";
    const size_t start = line.find(open);
    if (start == std::string_view::npos) std::abort();
    if (line.substr(start + open.size(), value.size()) != value) std::abort();
    if (line.substr(start + open.size() + value.size(), close.size()) != close) std::abort();
  } else if (!value.empty()) {
    std::abort();
  }
  // A made tag is always found again.
  AnsiString again;
  if (!name.empty()) {
    const AnsiString made = MakeTag(AnsiString(name), AnsiString(line.substr(0, line.find('<'))));
    if (!ExtractTag(name, made, again)) std::abort();
  }
  return 0;
}
