// Reader of the UTF-8 configuration file: loaded once into memory, answered by
// section and key with typed reads that fall back to their defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/nuv_types.h"
#include "foundation/nuv_unicodestringlist.h"

// Number format of ReadFloat.
struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
};

// The largest file the reader takes, in bytes (16 MiB): far above any
// configuration, far below what would exhaust a small board's memory.
constexpr uint64_t kIniFileMaxBytes = 16 * 1024 * 1024;

class TIniFileUTF8 {
 public:
  // Loads the file. With forceOpen false a missing file gives an empty object
  // (every read returns its default); a file that exists but cannot be opened
  // raises EFileExceptionOpenError, a read error EFileException. Only a
  // regular file of at most kIniFileMaxBytes is read: anything else (a FIFO,
  // a device, a directory) raises EFileExceptionOpenError
  // "error of opening file \"<name>\": not a regular file" at once, without
  // waiting for a FIFO's writer, and a larger file
  // "error of opening file \"<name>\": larger than 16 MiB".
  TIniFileUTF8(const AnsiString& fileName, bool forceOpen);
  ~TIniFileUTF8();
  TIniFileUTF8(const TIniFileUTF8&) = delete;
  TIniFileUTF8& operator=(const TIniFileUTF8&) = delete;

  bool Loaded() const noexcept { return f_Loaded; }
  const AnsiString& FileName() const noexcept { return f_FileName; }
  bool ForceOpen() const noexcept { return f_ForceOpen; }
  // Section names in order of first appearance.
  const TUnicodeStringList& Sections() const noexcept { return f_Sections; }

  bool SectionExists(const UnicodeString& section) const;
  bool ValueExists(const UnicodeString& section, const UnicodeString& key) const;

  // The value exactly as stored, or def when the section or key is absent.
  UnicodeString ReadRawValue(const UnicodeString& section, const UnicodeString& key,
                             const UnicodeString& def) const;
  // TrimU of the value (def trimmed too).
  UnicodeString ReadString(const UnicodeString& section, const UnicodeString& key,
                           const UnicodeString& def) const;
  // TrimLeftU of the value: leading blanks removed, trailing ones kept.
  UnicodeString ReadStringTrimLeft(const UnicodeString& section, const UnicodeString& key,
                                   const UnicodeString& def) const;
  // Absent: defMissing; present: the trimmed value, or defEmpty when empty.
  UnicodeString ReadStringNonEmpty(const UnicodeString& section, const UnicodeString& key,
                                   const UnicodeString& defMissing,
                                   const UnicodeString& defEmpty) const;
  int32_t ReadInteger(const UnicodeString& section, const UnicodeString& key, int32_t def) const;
  // Absent: defMissing; blank: defEmpty; not an integer: defInvalid.
  int32_t ReadIntegerEx(const UnicodeString& section, const UnicodeString& key, int32_t defMissing,
                        int32_t defEmpty, int32_t defInvalid) const;
  int64_t ReadInt64(const UnicodeString& section, const UnicodeString& key, int64_t def) const;
  bool ReadBool(const UnicodeString& section, const UnicodeString& key, bool def) const;
  // An integer gives 1 (non-zero) or 0, else a yes/no word gives 1 or 0; def
  // (-1 for "not set" at the callers) when absent or neither.
  int32_t ReadBoolOrInt(const UnicodeString& section, const UnicodeString& key, int32_t def) const;
  // A decimal number with the separator of fs, no thousands separator.
  float ReadFloat(const UnicodeString& section, const UnicodeString& key, float def,
                  const TFormatSettings& fs = TFormatSettings()) const;

 private:
  struct TKeyList;
  void Load();
  void AddLine(const AnsiString& line, int& current);
  // Index of the section, or -1.
  int FindSection(const UnicodeString& section) const;
  // The stored value, or nullptr.
  const UnicodeString* Find(const UnicodeString& section, const UnicodeString& key) const;

  bool f_Loaded = false;
  AnsiString f_FileName;
  TUnicodeStringList f_Sections;
  bool f_ForceOpen = false;
  // One key list per entry of f_Sections, and the sections by folded name.
  std::vector<std::unique_ptr<TKeyList>> f_KeyLists;
  std::unordered_map<UnicodeString, int> f_SectionIndex;
};

// "TRUE" or "FALSE".
UnicodeString BoolToStrU(bool b);
// "Yes" or "No".
UnicodeString BoolToYesNo(bool b);
