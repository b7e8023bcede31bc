// The console's text target: lines written to a file descriptor, which is
// the program's standard output (after the log file has been moved onto it
// for the commands that log to a file). Every line is converted to the
// system charset (or UTF-8 where said) and, unless said, written at once.
//
// Log lines (time-stamped) carry the texts of the network: server lines,
// messages, notices, names in lists. Their text is written in the safe form
// of SafeLogText, so that every log line is one line of visible characters
// whatever the server sent. Plain lines (the banner, the listings of the
// informational commands) are the program's own and are written as given.
#pragma once

#include "foundation/nuv_clock.h"
#include "foundation/nuv_types.h"

class TJIXRunOutput {
 public:
  // fd: the descriptor written to (not owned); below 0 writes nothing.
  // now: the clock of the time stamps (the local clock when empty).
  explicit TJIXRunOutput(int fd, TDateTimeSource now = {});

  int Fd() const noexcept { return f_Fd; }

  // The text in the system charset and "\n".
  void WriteLine(const UnicodeString& text);
  // The text in UTF-8 and "\n".
  void WriteLineUtf8(const UnicodeString& text);
  // The current time stamp, ": " and SafeLogText of the text.
  void LogLine(const UnicodeString& text);
  // The given stamp, ": " and SafeLogText of the text, kept until the next
  // flush.
  void LogLineNoFlush(const UnicodeString& stamp, const UnicodeString& text);
  // Writes out what LogLineNoFlush kept.
  void Flush();
  // The time stamp of a log line written now.
  UnicodeString Stamp() const;

 private:
  void WriteBytes(const AnsiString& bytes);

  int f_Fd;
  TDateTimeSource f_Now;
  AnsiString f_Pending;
};

// The safe form of a text in a log line: every control character, that is
// C0 but TAB (U+0000..U+0008, U+000A..U+001F), DEL (U+007F) and C1
// (U+0080..U+009F), is replaced by a backslash, "x" and its code in two
// upper-case hex digits: ESC shows as \x1B, CR as \x0D, LF as \x0A, NUL as
// \x00, the 8-bit CSI as \x9B. So no text can move the cursor, colour or
// clear the screen, ring, end its line or start a forged one. Every other
// character stays as it is (a backslash too: the form is for reading, it is
// not meant to be turned back), so a text without controls is unchanged.
UnicodeString SafeLogText(const UnicodeString& text);

// Writes all bytes to fd, going on after EINTR and partial writes; false on
// any other failure.
bool WriteAllToFd(int fd, const AnsiString& bytes) noexcept;

// Opens fileName for appending (created when absent, mode 0666 less umask)
// and moves it onto standard output and standard error. The new file is
// opened first, so that a failure keeps the old targets and no line is
// lost. Raises the file open error naming the file.
void MoveFileOntoStdOutErr(const AnsiString& fileName);
