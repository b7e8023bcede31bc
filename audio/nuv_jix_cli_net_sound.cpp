/*
 * Turns the rule text into a table and looks sounds up in it. Feed cuts the bytes into lines,
 * EndLine applies the limits and ParseConnectSoundLine makes the rules, whether the text comes
 * from memory or from a file. The parser keeps its line state between Feed calls, so pieces may
 * break anywhere, but Finish must follow the last one to take in a line without an end. Lookup
 * takes the first match, so specific rules belong before general ones.
 */
#include "audio/nuv_jix_cli_net_sound.h"

#include <memory>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_cfg_tables.h"

namespace {

constexpr size_t kReadBlock = 65536;

}  // namespace

// The rule is written only after every check has passed, so a false result leaves it untouched.
// "alpha|6667||ding.wav" gives server ALPHA, port 6667, any network and ding.wav.
bool ParseConnectSoundLine(const AnsiString& line, TJIXConnectSoundRec& rule) {
  const AnsiString text = TrimA(line);
  if (text.empty() || text[0] == '#' || text[0] == ';') return false;
  if (FieldCountA(text, '|') < 4) return false;
  AnsiString server, port, network, sound;
  (void)GetFieldA(text, 1, '|', server);
  (void)GetFieldA(text, 2, '|', port);
  (void)GetFieldA(text, 3, '|', network);
  (void)GetFieldA(text, 4, '|', sound);
  sound = TrimA(sound);
  if (sound.empty()) return false;
  int32_t portValue = 0;
  port = TrimA(port);
  if (!port.empty() && !AnsiStrToPort(port, portValue)) return false;
  rule.Server = UpperCaseU(Utf8ToUnicode(TrimA(server)));
  rule.Port = portValue;
  rule.Network = Utf8ToUnicode(TrimA(network));
  rule.NetworkUpper = UpperCaseU(rule.Network);
  rule.SoundFile = Utf8ToUnicode(sound);
  return true;
}

// ---------------------------------------------------------------------------

void TJIXConnectSoundParser::EndLine() {
  if (f_Lines >= JIX_CONNECT_SOUND_MAX_LINES) {
    f_Truncated = true;
  } else {
    ++f_Lines;
    // An overlong line uses up a line number but is dropped whole, so its first 2048 bytes are
    // never taken for a rule.
    if (!f_Overlong) {
      // A byte-order mark can only begin the first line.
      if (f_Lines == 1 && f_Line.compare(0, 3, "\xEF\xBB\xBF") == 0) f_Line.erase(0, 3);
      TJIXConnectSoundRec rule;
      if (ParseConnectSoundLine(f_Line, rule)) f_Table.push_back(std::move(rule));
    }
  }
  f_Line.clear();
  f_Overlong = false;
}

bool TJIXConnectSoundParser::Feed(const void* data, size_t length) {
  const auto* p = static_cast<const char*>(data);
  for (size_t i = 0; i < length && !f_Truncated; ++i) {
    const char c = p[i];
    // The LF of a CR LF pair is swallowed here. The flag is a member so that this also works when
    // the pair is split between two Feed calls.
    if (c == '\n' && f_AfterCr) {
      f_AfterCr = false;
      continue;
    }
    f_AfterCr = c == '\r';
    if (c == '\n' || c == '\r') {
      EndLine();
    } else if (f_Line.size() < JIX_CONNECT_SOUND_MAX_LINE) {
      f_Line += c;
    } else {
      f_Overlong = true;
    }
  }
  return !f_Truncated;
}

void TJIXConnectSoundParser::Finish() {
  if (!f_Line.empty() || f_Overlong) EndLine();
}

bool ParseConnectSounds(const void* data, size_t length, TJIXConnectSoundArray& table) {
  table.clear();
  TJIXConnectSoundParser parser(table);
  parser.Feed(data, length);
  // Finish can itself reach the line limit, so Complete is asked only afterwards.
  parser.Finish();
  return parser.Complete();
}

bool LoadConnectSounds(const UnicodeString& fileName, TJIXConnectSoundArray& table) {
  table.clear();
  const AnsiString name = UnicodeToSysProc(fileName);
  TNuvFile file;
  RaiseFileOpenError(TryOpenFile(file, name, kFileModeRead), name);
  // Rules are gathered aside, so a read error leaves the caller's table empty instead of half
  // filled.
  TJIXConnectSoundArray rules;
  TJIXConnectSoundParser parser(rules);
  std::unique_ptr<char[]> buffer(new char[kReadBlock]);
  for (;;) {
    size_t got = 0;
    if (const int e = TryReadFileBlock(file, buffer.get(), kReadBlock, got))
      RaiseFileReadError(e, name);
    if (got == 0 || !parser.Feed(buffer.get(), got)) break;
  }
  parser.Finish();
  (void)TryCloseFile(file);
  table = std::move(rules);
  return parser.Complete();
}

bool FindConnectSound(const UnicodeString& server, int32_t port, const UnicodeString& network,
                      UnicodeString& soundFile, const TJIXConnectSoundArray& table) {
  // The rules were upper-cased when parsed, so only the query has to be converted, once per
  // lookup.
  const UnicodeString serverUpper = UpperCaseU(server);
  const UnicodeString networkUpper = UpperCaseU(network);
  for (const TJIXConnectSoundRec& rule : table) {
    if (!rule.Server.empty() && rule.Server != serverUpper) continue;
    if (rule.Port != 0 && rule.Port != port) continue;
    if (!rule.Network.empty() && rule.Network != network && rule.NetworkUpper != networkUpper)
      continue;
    soundFile = rule.SoundFile;
    return true;
  }
  return false;
}
