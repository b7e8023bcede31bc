// The connect-sound table file ("connsounds.cfg"): which sound the gateway
// plays when it has connected, by server, port and network.
//
// UTF-8 text, a byte-order mark at the start allowed. Each line is trimmed;
// empty lines and lines beginning with "#" or ";" are comments. A rule line
// has at least four fields separated by "|" (more are ignored):
//   server | port | network | sound file
// server: empty for any, compared without regard to ASCII case; port: empty
// for any, else 1..65535 (anything else skips the line); network: empty for
// any; sound file: an empty field skips the line. Lines of fewer than four
// fields are skipped. A line longer than JIX_CONNECT_SOUND_MAX_LINE bytes is
// skipped, and only the first JIX_CONNECT_SOUND_MAX_LINES lines are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/nuv_types.h"

struct TJIXConnectSoundRec {
  UnicodeString Server;   // upper-cased; empty: any server
  int32_t Port = 0;       // 0: any port
  UnicodeString Network;  // as written; empty: any network
  UnicodeString NetworkUpper;
  UnicodeString SoundFile;  // as written
  bool operator==(const TJIXConnectSoundRec&) const = default;
};

// The rules in file order.
using TJIXConnectSoundArray = std::vector<TJIXConnectSoundRec>;

constexpr size_t JIX_CONNECT_SOUND_MAX_LINE = 2048;
constexpr int32_t JIX_CONNECT_SOUND_MAX_LINES = 4096;

// One line (without its end) as a rule; false for comments and for lines
// that are no rule.
bool ParseConnectSoundLine(const AnsiString& line, TJIXConnectSoundRec& rule);

// Splits text into lines (LF, CR or CR LF) within the bounds above and
// collects the rules. Feed the text in pieces of any size, then Finish.
class TJIXConnectSoundParser {
 public:
  explicit TJIXConnectSoundParser(TJIXConnectSoundArray& table) : f_Table(table) {}
  // False once the line limit is reached (the rest is not needed).
  bool Feed(const void* data, size_t length);
  void Finish();
  // False when the text had more lines than were read.
  bool Complete() const noexcept { return !f_Truncated; }

 private:
  void EndLine();

  TJIXConnectSoundArray& f_Table;
  AnsiString f_Line;
  bool f_Overlong = false;
  bool f_AfterCr = false;
  bool f_Truncated = false;
  int32_t f_Lines = 0;
};

// The rules of a whole text; false when it had more lines than were read.
bool ParseConnectSounds(const void* data, size_t length, TJIXConnectSoundArray& table);

// Reads the file into table (replacing what it held). Open and read errors
// raise the file exceptions. False when the file had more lines than were
// read.
bool LoadConnectSounds(const UnicodeString& fileName, TJIXConnectSoundArray& table);

// The first rule that matches gives soundFile; false (soundFile unchanged)
// when none does.
bool FindConnectSound(const UnicodeString& server, int32_t port, const UnicodeString& network,
                      UnicodeString& soundFile, const TJIXConnectSoundArray& table);
