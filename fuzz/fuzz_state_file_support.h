// What the state-file fuzz targets share: one private directory per process,
// removed at exit (the system charset is fixed to UTF-8 there too, so that
// runs repeat), and the input bytes written as a file in it.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"

namespace jix_fuzz {

inline std::string& ScratchDirPath() {
  static std::string path;
  return path;
}

inline void RemoveScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchDirPath(), ec);
}

// The directory, made from `templ` (ending in "XXXXXX") on the first call.
inline const std::string& ScratchDir(const char* templ) {
  std::string& path = ScratchDirPath();
  if (path.empty()) {
    std::string name = templ;
    if (::mkdtemp(name.data()) == nullptr) abort();
    path = name;
    std::atexit(RemoveScratchDir);
    SetSysCharset(u"UTF-8");
  }
  return path;
}

// Creates or replaces the file with exactly these bytes.
inline void WriteInputFile(const std::string& path, const uint8_t* data, size_t size) {
  TNuvFile file;
  if (TryCreateFile(file, path) != 0) abort();
  if (size > 0 && TryWriteFileBlock(file, data, size) != 0) abort();
  (void)TryCloseFile(file);
}

}  // namespace jix_fuzz
