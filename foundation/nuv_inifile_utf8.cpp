/*
 * Loads a configuration file once, in the constructor, and then answers lookups from memory.
 * Loading reads the bytes, cuts them into lines and hands each line to AddLine, which keeps the
 * current section between calls. Section and key names are folded before they are stored in the
 * hash indexes and again before each lookup, so both sides have to use the same folding. Values
 * are stored untrimmed; the typed readers trim and parse them on each call and return a default
 * when that fails.
 */
#include "foundation/nuv_inifile_utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"

namespace {

constexpr size_t kReadBufferSize = 131072;

// Names are matched with the case of the ASCII letters ignored.
UnicodeString FoldName(const UnicodeString& s) { return UpperCaseU(s); }

// Optional sign, digits with at most one separator, optional exponent; at
// least one digit before the exponent.
bool TryParseFloat(const UnicodeString& s, char16_t separator, float& value) {
  AnsiString text;
  size_t i = 0;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) text += static_cast<char>(s[i++]);
  bool digits = false, separatorSeen = false;
  for (; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'0' && c <= u'9') {
      text += static_cast<char>(c);
      digits = true;
    } else if (c == separator && !separatorSeen) {
      text += '.';
      separatorSeen = true;
    } else {
      break;
    }
  }
  // Refuses a lone sign or separator, while "5." and ".5" both pass.
  if (!digits) return false;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    text += 'e';
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) text += static_cast<char>(s[i++]);
    bool expDigits = false;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
      text += static_cast<char>(s[i]);
      expDigits = true;
    }
    if (!expDigits) return false;
  }
  if (i != s.size()) return false;
  const char* begin = text.data();
  if (*begin == '+') ++begin;  // from_chars takes no plus sign
  double d = 0;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), d);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // The range is checked while the number is still a double, because converting one beyond the
  // range of float is undefined.
  if (!std::isfinite(d) || std::fabs(d) > 3.4028234663852886e38) return false;
  value = static_cast<float>(d);
  return true;
}

}  // namespace

// A repeated key overwrites its slot in Values, so the indexes held in Index stay valid.
struct TIniFileUTF8::TKeyList {
  std::vector<UnicodeString> Values;  // in order of first appearance
  std::unordered_map<UnicodeString, int> Index;  // folded key -> index in Values
};

// An exception from Load leaves the constructor, so no half-loaded object can be used.
TIniFileUTF8::TIniFileUTF8(const AnsiString& fileName, bool forceOpen)
    : f_FileName(fileName), f_ForceOpen(forceOpen) {
  Load();
}

TIniFileUTF8::~TIniFileUTF8() = default;

void TIniFileUTF8::Load() {
  // Leaves f_Loaded false and the containers empty, which is how a missing file differs from an
  // empty one.
  if (!f_ForceOpen && !FileExists(f_FileName)) return;
  // Opened without blocking, so that a FIFO does not wait for a writer, and
  // then taken only when the descriptor is a regular file within the limit;
  // read whole, and never beyond the limit should the file grow meanwhile.
  TNuvFile file;
  RaiseFileOpenError(nuv_detail::TryOpenFileFlags(file, f_FileName,
                                                  O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, nullptr),
                     f_FileName);
  const auto refuse = [this](const char16_t* why) {
    throw EFileExceptionOpenError(u"error of opening file \"" + SysToUnicodeProc(f_FileName) +
                                  u"\": " + why);
  };
  struct stat st {};
  // Asks the open descriptor, not the path, so the checks apply to the very file that is read even
  // if the name is replaced meanwhile.
  if (::fstat(file.Handle(), &st) != 0) RaiseFileOpenError(errno, f_FileName);
  if (!S_ISREG(st.st_mode)) refuse(u"not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kIniFileMaxBytes) refuse(u"larger than 16 MiB");
  AnsiString data;
  std::vector<char> buffer(kReadBufferSize);
  for (;;) {
    size_t got = 0;
    RaiseFileReadError(TryReadFileBlock(file, buffer.data(), buffer.size(), got), f_FileName);
    if (got == 0) break;
    // The size seen by fstat can be outdated by now, so the total is checked again before each
    // append.
    if (data.size() + got > kIniFileMaxBytes) refuse(u"larger than 16 MiB");
    data.append(buffer.data(), got);
  }
  (void)TryCloseFile(file);
  f_Loaded = true;
  // Lines end at LF, CR or CR LF.
  AnsiString line;
  // Stays -1 until the first section header; AddLine updates it through the reference.
  int current = -1;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find_first_of("\r\n", pos);
    if (end == AnsiString::npos) end = data.size();
    line.assign(data, pos, end - pos);
    // A byte order mark counts only at the start of the file. Left in place, it would hide a '['
    // on the first line.
    if (pos == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    pos = end;
    // Steps over one line end. In "a\r\nb" the first line ends at 1 and pos moves by 2 to 3; a
    // last line without a line end leaves pos at the end of the data.
    if (pos < data.size())
      pos += data[pos] == '\r' && pos + 1 < data.size() && data[pos + 1] == '\n' ? 2 : 1;
    AddLine(line, current);
  }
}

// Handles one line: a blank or comment line is ignored, a header selects or creates a section, and
// "key=value" is stored in the section selected last. Anything else is dropped without an error.
void TIniFileUTF8::AddLine(const AnsiString& line, int& current) {
  size_t start = 0;
  while (start < line.size() && static_cast<unsigned char>(line[start]) <= 32) ++start;
  if (start == line.size()) return;
  const char* p = line.data() + start;
  const size_t n = line.size() - start;
  if (p[0] == ';' || p[0] == '#') return;
  if (p[0] == '[') {
    // The first ']' ends the name and the rest of the line is ignored. A header without ']' or
    // with an empty name leaves current as it was.
    const void* close = std::memchr(p + 1, ']', n - 1);
    if (close == nullptr) return;
    const size_t len = static_cast<size_t>(static_cast<const char*>(close) - (p + 1));
    if (len == 0) return;
    const UnicodeString name = Utf8BufToUnicode(p + 1, static_cast<ptrdiff_t>(len));
    const UnicodeString folded = FoldName(name);
    auto it = f_SectionIndex.find(folded);
    if (it != f_SectionIndex.end()) {
      // A header seen before reopens its section, so keys from both places end up in one list.
      current = it->second;
    } else {
      // The name and its key list are appended together, because one index has to address both
      // f_Sections and f_KeyLists.
      current = f_Sections.AddU(name);
      f_KeyLists.push_back(std::make_unique<TKeyList>());
      f_SectionIndex.emplace(folded, current);
    }
    return;
  }
  if (current < 0) return;  // keys before the first section
  const void* eq = std::memchr(p, '=', n);
  // The first '=' splits the line, so later ones belong to the value; an empty key is refused.
  if (eq == nullptr || eq == p) return;
  size_t keyLen = static_cast<size_t>(static_cast<const char*>(eq) - p);
  while (keyLen > 0 && (p[keyLen - 1] == ' ' || p[keyLen - 1] == '\t')) --keyLen;
  // For "Key = 5 " the '=' is at 4, keyLen shrinks from 4 to 3, and the value starts at 5 as " 5
  // ", blanks included. A ';' after the '=' is part of the value too.
  const size_t valueStart = static_cast<size_t>(static_cast<const char*>(eq) - p) + 1;
  const UnicodeString key = Utf8BufToUnicode(p, static_cast<ptrdiff_t>(keyLen));
  const UnicodeString value =
      Utf8BufToUnicode(p + valueStart, static_cast<ptrdiff_t>(n - valueStart));
  TKeyList& list = *f_KeyLists[static_cast<size_t>(current)];
  const UnicodeString folded = FoldName(key);
  auto it = list.Index.find(folded);
  if (it != list.Index.end()) {
    list.Values[static_cast<size_t>(it->second)] = value;  // the last one wins
  } else {
    list.Values.push_back(value);
    list.Index.emplace(folded, static_cast<int>(list.Values.size()) - 1);
  }
}

int TIniFileUTF8::FindSection(const UnicodeString& section) const {
  auto it = f_SectionIndex.find(FoldName(section));
  return it == f_SectionIndex.end() ? -1 : it->second;
}

// The pointer goes straight into the stored values. It stays good for the object's life, since the
// lists grow only during construction.
const UnicodeString* TIniFileUTF8::Find(const UnicodeString& section,
                                        const UnicodeString& key) const {
  int s = FindSection(section);
  if (s < 0) return nullptr;
  const TKeyList& list = *f_KeyLists[static_cast<size_t>(s)];
  auto it = list.Index.find(FoldName(key));
  if (it == list.Index.end()) return nullptr;
  return &list.Values[static_cast<size_t>(it->second)];
}

bool TIniFileUTF8::SectionExists(const UnicodeString& section) const {
  return FindSection(section) >= 0;
}

bool TIniFileUTF8::ValueExists(const UnicodeString& section, const UnicodeString& key) const {
  return Find(section, key) != nullptr;
}

UnicodeString TIniFileUTF8::ReadRawValue(const UnicodeString& section, const UnicodeString& key,
                                         const UnicodeString& def) const {
  const UnicodeString* v = Find(section, key);
  return v != nullptr ? *v : def;
}

UnicodeString TIniFileUTF8::ReadString(const UnicodeString& section, const UnicodeString& key,
                                       const UnicodeString& def) const {
  return TrimU(ReadRawValue(section, key, def));
}

UnicodeString TIniFileUTF8::ReadStringTrimLeft(const UnicodeString& section,
                                               const UnicodeString& key,
                                               const UnicodeString& def) const {
  return TrimLeftU(ReadRawValue(section, key, def));
}

// Only the stored value is trimmed; both defaults come back exactly as passed.
UnicodeString TIniFileUTF8::ReadStringNonEmpty(const UnicodeString& section,
                                               const UnicodeString& key,
                                               const UnicodeString& defMissing,
                                               const UnicodeString& defEmpty) const {
  const UnicodeString* v = Find(section, key);
  if (v == nullptr) return defMissing;
  UnicodeString t = TrimU(*v);
  return t.empty() ? defEmpty : t;
}

// An absent key goes through the parser as an empty string, so absent and unparsable values share
// one path. ReadIntegerEx is the form that tells them apart.
int32_t TIniFileUTF8::ReadInteger(const UnicodeString& section, const UnicodeString& key,
                                  int32_t def) const {
  int32_t value = 0;
  return TryStrToIntU(ReadString(section, key, UnicodeString()), value) ? value : def;
}

int32_t TIniFileUTF8::ReadIntegerEx(const UnicodeString& section, const UnicodeString& key,
                                    int32_t defMissing, int32_t defEmpty,
                                    int32_t defInvalid) const {
  const UnicodeString* v = Find(section, key);
  if (v == nullptr) return defMissing;
  // Trimmed like every other reader, so that "Key = 5 " reads as 5.
  const UnicodeString t = TrimU(*v);
  if (t.empty()) return defEmpty;
  int32_t value = 0;
  return TryStrToIntU(t, value) ? value : defInvalid;
}

int64_t TIniFileUTF8::ReadInt64(const UnicodeString& section, const UnicodeString& key,
                                int64_t def) const {
  int64_t value = 0;
  return TryStrToInt64U(ReadString(section, key, UnicodeString()), value) ? value : def;
}

// The default travels as text through the same trim and parse as a stored value, and is also the
// answer when the parse fails.
bool TIniFileUTF8::ReadBool(const UnicodeString& section, const UnicodeString& key,
                            bool def) const {
  bool value = false;
  return TryStrToBoolU(ReadString(section, key, BoolToStrU(def)), value) ? value : def;
}

int32_t TIniFileUTF8::ReadBoolOrInt(const UnicodeString& section, const UnicodeString& key,
                                    int32_t def) const {
  const UnicodeString* v = Find(section, key);
  if (v == nullptr) return def;
  // Trimmed, so that "Key = yes" is recognised.
  const UnicodeString t = TrimU(*v);
  int32_t i = 0;
  // The integer test comes first, so any number is settled here: "7" gives 1 and "0" gives 0. Only
  // other text reaches the word test.
  if (TryStrToIntU(t, i)) return i != 0 ? 1 : 0;
  bool b = false;
  if (TryStrToBoolU(t, b)) return b ? 1 : 0;
  return def;
}

// Looks the key up directly, so the default is returned as the same float without a detour through
// text.
float TIniFileUTF8::ReadFloat(const UnicodeString& section, const UnicodeString& key, float def,
                              const TFormatSettings& fs) const {
  const UnicodeString* v = Find(section, key);
  if (v == nullptr) return def;
  float value = 0;
  return TryParseFloat(TrimU(*v), fs.DecimalSeparator, value) ? value : def;
}

UnicodeString BoolToStrU(bool b) {
  return b ? u"TRUE" : u"FALSE";
}

UnicodeString BoolToYesNo(bool b) {
  return b ? u"Yes" : u"No";
}
