// Feeds arbitrary bytes to the INI reader through a real file and reads every
// section back by its own name, checking what the reader promises: sections
// are unique without regard to ASCII case and every listed one is found.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/nuv_inifile_utf8.h"

namespace {

// The input file is unlinked at once and reached through /proc, so that no
// file is left behind however the fuzzer ends.
struct TInput {
  int Fd = -1;
  std::string Name;
};

const TInput& Input() {
  static const TInput input = [] {
    char tmpl[] = "/tmp/fuzz_inifile_XXXXXX";
    TInput in;
    in.Fd = mkstemp(tmpl);
    if (in.Fd < 0) abort();
    unlink(tmpl);
    in.Name = "/proc/self/fd/" + std::to_string(in.Fd);
    return in;
  }();
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TInput& in = Input();
  if (ftruncate(in.Fd, 0) != 0) abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(in.Fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  const std::string& name = in.Name;

  TIniFileUTF8 ini(name, false);
  if (!ini.Loaded()) abort();
  const TUnicodeStringList& sections = ini.Sections();
  for (int i = 0; i < sections.Count(); ++i) {
    const UnicodeString& s = sections.GetStringU(i);
    if (s.empty() || !ini.SectionExists(s)) abort();
    if (sections.IndexOfU(s) != i) abort();  // listed once
    (void)ini.ReadString(s, u"Name", u"");
    (void)ini.ReadInteger(s, u"Port", -1);
    (void)ini.ReadIntegerEx(s, u"Port", -1, -2, -3);
    (void)ini.ReadInt64(s, u"Id", 0);
    (void)ini.ReadBool(s, u"Enabled", false);
    (void)ini.ReadBoolOrInt(s, u"Mode", -1);
    (void)ini.ReadFloat(s, u"Level", 0.0f);
    const UnicodeString v = ini.ReadStringNonEmpty(s, u"Host", u"m", u"e");
    if (v.empty()) abort();
  }
  (void)ini.ReadRawValue(u"Main", u"Key", u"");
  return 0;
}
