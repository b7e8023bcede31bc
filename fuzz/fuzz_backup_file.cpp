// Feeds arbitrary bytes as a backup-server list file: reading never fails on
// content, every entry read is valid, and writing the list and reading it back
// gives the same list.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_cli_backup_file.h"

namespace {

std::string g_Dir;

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(g_Dir, ec);
}

const std::string& Dir() {
  if (g_Dir.empty()) {
    char templ[] = "/tmp/jix-fuzz-backup-XXXXXX";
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
