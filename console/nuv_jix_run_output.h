// The console's text target: lines written to a file descriptor, which is
// the program's standard output (after the log file has been moved onto it
// for the commands that log to a file). Every line is converted to the
// system charset (or UTF-8 where said) and, unless said, written at once.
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
  // The current time stamp, ": " and the text.
  void LogLine(const UnicodeString& text);
  // The given stamp, ": " and the text, kept until the next flush.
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

// Writes all bytes to fd, going on after EINTR and partial writes; false on
// any other failure.
bool WriteAllToFd(int fd, const AnsiString& bytes) noexcept;

// Opens fileName for appending (created when absent, mode 0666 less umask)
// and moves it onto standard output and standard error. The new file is
// opened first, so that a failure keeps the old targets and no line is
// lost. Raises the file open error naming the file.
void MoveFileOntoStdOutErr(const AnsiString& fileName);
