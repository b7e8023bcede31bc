// Feeds arbitrary bytes as a dynamic-password file: loading never fails on
// content, every entry loaded is valid, and saving the list and loading it
// back gives the same list without stamps to fill in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_state_file_support.h"
#include "settings/nuv_jix_dyn_pass_file.h"

namespace {

TNuvDateTime FixedNow() { return TNuvDateTime{2014, 3, 7, 12, 0, 0, 5}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = jix_fuzz::ScratchDir("/tmp/jix-fuzz-dynpass-XXXXXX");
  const std::string input = dir + "/input.dat";
  const std::string output = dir + "/output.dat";
  jix_fuzz::WriteInputFile(input, data, size);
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
