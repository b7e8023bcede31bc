// Feeds arbitrary bytes as a dynamic-password file: loading never fails on
// content, every entry loaded is valid, and saving the list and loading it
// back gives the same list without stamps to fill in.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_dyn_pass_file.h"

namespace {

std::string g_Dir;

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(g_Dir, ec);
}

const std::string& Dir() {
  if (g_Dir.empty()) {
    char templ[] = "/tmp/jix-fuzz-dynpass-XXXXXX";
    if (::mkdtemp(templ) == nullptr) abort();
    g_Dir = templ;
    std::atexit(RemoveDir);
    SetSysCharset(u"UTF-8");
  }
  return g_Dir;
}

TNuvDateTime FixedNow() { return TNuvDateTime{2014, 3, 7, 12, 0, 0, 5}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = Dir() + "/input.dat";
  const std::string output = Dir() + "/output.dat";
  {
    TNuvFile file;
    if (TryCreateFile(file, input) != 0) abort();
    if (size > 0 && TryWriteFileBlock(file, data, size) != 0) abort();
    (void)TryCloseFile(file);
  }
  TDynPassArray list;
  (void)LoadDynPassFile(input, list, FixedNow);
  for (const auto& e : list) {
    if (e.EMail.empty() || e.Password.empty() || e.TimeStamp.size() != 14) abort();
  }
  SaveDynPassFile(output, list);
  TDynPassArray again;
  if (LoadDynPassFile(output, again, FixedNow)) abort();
  if (again != list) abort();
  return 0;
}
