// The readers that fill the configuration record from the configuration
// file, one per section, and the loader that reads a whole file in the fixed
// order of sections.
//
// The readers never fail because of a value: a key that is missing or whose
// value is not acceptable takes its default. Section and key names ignore
// ASCII case. Each reader overwrites every field it owns.
//
// Kinds of value (every value is taken with blanks around it removed, except
// the left-trimmed texts, which keep trailing blanks):
//   text, int (decimal), unsigned (0..4294967295 stored as int32), yes/no
//   (boolean words or a number), yes/no-or-number (-1 when missing or not
//   recognised), tri-state, port (1..65535), float ("." as separator),
//   enumerated (the parsers of nuv_jix_cfg_tables.h).
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_setup.h"

class TIniFileUTF8;

// ---------------------------------------------------------------------------
// Kinds of value shared by the readers.

// The value read as a 64-bit integer, kept when it lies in 0..4294967295
// (values from 2147483648 read back as negative numbers), else the default.
int32_t ReadUInt32(const TIniFileUTF8& ini, const UnicodeString& section, const UnicodeString& key,
                   int32_t deflt);
// Missing or unrecognised: NOT_SET; 0 / false words: NO; non-zero / true: YES.
TJIXTriState ReadTriState(const TIniFileUTF8& ini, const UnicodeString& section,
                          const UnicodeString& key);
// A decimal port 1..65535, else the default (which may be -1).
int32_t ReadPort(const TIniFileUTF8& ini, const UnicodeString& section, const UnicodeString& key,
                 int32_t deflt);

// ---------------------------------------------------------------------------
// [Auth], [Audio], [Radio], [Internet], [Server], [Manager], [Message].

void ReadAccountSection(const TIniFileUTF8& ini, const UnicodeString& sectionName,
                        TJIXAccount& account, TJIXClientType defaultClientType);
// [Auth] through ReadAccountSection.
void ReadAuthSection(const TIniFileUTF8& ini, TJIXAccount& account,
                     TJIXClientType defaultClientType);
// The six AGC keys of [Audio] with the prefix "In" or "Out".
void ReadAGCKeys(const TIniFileUTF8& ini, const UnicodeString& prefix, TAGCParams& agc);
void ReadAudioSection(const TIniFileUTF8& ini, TJIXAudioParams& audio);
void ReadRadioSection(const TIniFileUTF8& ini, TJIXCfgSection_Radio& radio);
void ReadInternetSection(const TIniFileUTF8& ini, TJIXInternetParameters& internet);
void ReadServerWorkSection(const TIniFileUTF8& ini, TJIXServerParametersWork& work);
void ReadServerConnSection(const TIniFileUTF8& ini, TJIXServerParametersConn& conn);
void ReadManagerSection(const TIniFileUTF8& ini, TSection_Manager& manager);
void ReadMessageSection(const TIniFileUTF8& ini, TSection_Message& message);

// For runs without a configuration file: the fields whose default is not
// zero or empty get it, so that a record whose fields were zeroed equals one
// read from a file without any [Audio] key (as a default-constructed record
// already does, see DefaultSetupData).
void SetAudioDefaults(TJIXAudioParams& audio);
// Enabled, Level, Mode, TimeConst -1; MaxGain -1.0; Threshold left at 0.0.
void SetAGCDefaults(TAGCParams& agc);

// ---------------------------------------------------------------------------
// [System], [Sounds], [Hours], [Informer], [Recorder].

// Stores the three directories, reads [System] and selects the GPIO scheme
// for the whole process.
void ReadSystemSection(const TIniFileUTF8& ini, TJIXSystemParameters& system,
                       const UnicodeString& currentDir, const UnicodeString& exeDir,
                       const UnicodeString& configDir);
void ReadSoundsSection(const TIniFileUTF8& ini, TJIXSoundParameters& sounds);
void ReadHoursSection(const TIniFileUTF8& ini, TJIXHoursParameters& hours);
void ReadInformerSection(const TIniFileUTF8& ini, TJIXInformerCfgParams& informer);
void ReadRecorderSection(const TIniFileUTF8& ini, TJIXWriterCfgParams& recorder);

// LogClientListDelimiter: "" gives ";"; "\UXhhhh", "\Xhh" (hex) and "\ddd"
// (decimal) give that character when the code lies in 0..65535, else ";";
// any other text gives its first character.
char16_t ParseClientListDelimiter(const UnicodeString& value);

// ---------------------------------------------------------------------------
// Whole files.

// Every section reader in the fixed order: [Auth] (default client type
// GATEWAY), [Audio], [Radio], [Internet], [Server] address part, [Server]
// behaviour part, [Manager], [Message], [System], [Sounds], [Hours],
// [Informer], [Recorder].
void ReadSetupSections(const TIniFileUTF8& ini, TJIXSetupData& setup,
                       const UnicodeString& currentDir, const UnicodeString& exeDir,
                       const UnicodeString& configDir);

// Loads the configuration file (8-bit name in the system charset) into the
// record. A missing file raises Exception "config file \"<name>\" not found";
// errors of the INI reader pass through, and the sections read before them
// stay filled. The configuration directory is the file's own directory.
void LoadConfigFile(const AnsiString& fileName, TJIXSetupData& setup,
                    const UnicodeString& currentDir, const UnicodeString& exeDir);

// ---------------------------------------------------------------------------
// Shared by the readers' source files: one section of one open INI reader,
// with one read operation per kind of value (the INI reader's own typed reads
// where it has the kind).
namespace nuv_cfg_detail {

// DefaultSetupData(), made once: the readers take every default from it, so
// that a default is written in one place, the record (nuv_jix_setup.h).
const TJIXSetupData& Defaults();

class TSectionReader {
 public:
  TSectionReader(const TIniFileUTF8& ini, const UnicodeString& section)
      : f_Ini(ini), f_Section(section) {}

  // Trimmed text; the default when the key (or the section) is missing.
  UnicodeString Text(const UnicodeString& key, const UnicodeString& deflt = {}) const;
  // Leading white space removed, trailing kept.
  UnicodeString TextTrimLeft(const UnicodeString& key, const UnicodeString& deflt = {}) const;
  // True when the key is present (with any value, also an empty one).
  bool Has(const UnicodeString& key) const;
  int32_t Int(const UnicodeString& key, int32_t deflt) const;
  int32_t UInt(const UnicodeString& key, int32_t deflt) const;
  bool Bool(const UnicodeString& key, bool deflt) const;
  int32_t BoolOrInt(const UnicodeString& key, int32_t deflt) const;
  TJIXTriState Tri(const UnicodeString& key) const;
  int32_t Port(const UnicodeString& key, int32_t deflt) const;
  float Float(const UnicodeString& key, float deflt) const;

 private:
  const TIniFileUTF8& f_Ini;
  UnicodeString f_Section;
};

}  // namespace nuv_cfg_detail
