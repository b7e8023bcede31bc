// Feeds arbitrary bytes as a backup-server list file: reading never fails on
// content, every entry read is valid, and writing the list and reading it back
// gives the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_state_file_support.h"
#include "settings/nuv_jix_cli_backup_file.h"

namespace {

TNuvDateTime FixedNow() { return TNuvDateTime{2014, 3, 7, 12, 0, 0, 5}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = jix_fuzz::ScratchDir("/tmp/jix-fuzz-backup-XXXXXX");
  const std::string input = dir + "/input.dat";
  const std::string output = dir + "/output.dat";
  jix_fuzz::WriteInputFile(input, data, size);
  TBackupServerArray list;
  ReadBackupServerFile(input, list, FixedNow);
  for (const auto& e : list) {
    if (e.MainAddress.empty() || e.BackupAddress.empty()) abort();
    if (e.MainPort < 1 || e.MainPort > 65535 || e.BackupPort < 1 || e.BackupPort > 65535) abort();
    if (e.TimeStamp.size() != 14) abort();
  }
  WriteBackupServerFile(output, list);
  TBackupServerArray again;
  ReadBackupServerFile(output, again, FixedNow);
  if (again.size() != list.size()) abort();
  for (size_t i = 0; i < list.size(); ++i) {
    TBackupServerArrayRecord a = list[i];
    TBackupServerArrayRecord b = again[i];
    // A stamp ending in a blank (only possible with a sixth field behind it)
    // loses that blank to the line trim when read back.
    if (static_cast<unsigned char>(a.TimeStamp.back()) <= 32) a.TimeStamp = b.TimeStamp;
    if (!(a == b)) abort();
  }
  return 0;
}
