/*
 * Converts text to bytes and writes them to a descriptor. Direct lines leave at once, while
 * LogLineNoFlush gathers converted lines in f_Pending. The direct writers call Flush first, so
 * kept lines come out ahead of any later one. Nothing here locks f_Pending, so calls on one object
 * must not overlap.
 */
#include "console/nuv_jix_run_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"

TJIXRunOutput::TJIXRunOutput(int fd, TDateTimeSource now) : f_Fd(fd), f_Now(std::move(now)) {}

namespace {

bool IsControl(char16_t c) noexcept {
  return (c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

UnicodeString SafeLogText(const UnicodeString& text) {
  size_t i = 0;
  while (i < text.size() && !IsControl(text[i])) ++i;
  if (i == text.size()) return text;
  static const char16_t kHex[] = u"0123456789ABCDEF";
  UnicodeString out = text.substr(0, i);
  // A replaced character grows from one to four, so the 16 spare places hold five replacements
  // before the string has to grow again.
  out.reserve(text.size() + 16);
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (!IsControl(c)) {
      out += c;
      continue;
    }
    out += u"\\x";
    // Two digits are enough because the highest control is 0x9F. For 0x85 the shift gives 8 and
    // the mask 5, so \x85 is written.
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
  }
  return out;
}

bool WriteAllToFd(int fd, const AnsiString& bytes) noexcept {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After 4 of 10 bytes the next write starts at offset 4 with 6 left.
    done += static_cast<size_t>(n);
  }
  return true;
}

void TJIXRunOutput::WriteBytes(const AnsiString& bytes) {
  if (f_Fd < 0) return;
  // A console that went away must not end the gateway.
  (void)WriteAllToFd(f_Fd, bytes);
}

void TJIXRunOutput::WriteLine(const UnicodeString& text) {
  if (f_Fd < 0) return;
  Flush();
  WriteBytes(UnicodeToSysCharset(text) + "\n");
}

void TJIXRunOutput::WriteLineUtf8(const UnicodeString& text) {
  if (f_Fd < 0) return;
  Flush();
  WriteBytes(UnicodeToUtf8(text) + "\n");
}

UnicodeString TJIXRunOutput::Stamp() const {
  return DateTimeToDisplayText(f_Now ? f_Now() : NowLocal());
}

void TJIXRunOutput::LogLine(const UnicodeString& text) {
  if (f_Fd < 0) return;
  Flush();
  WriteBytes(UnicodeToSysCharset(Stamp() + u": " + SafeLogText(text)) + "\n");
}

void TJIXRunOutput::LogLineNoFlush(const UnicodeString& stamp, const UnicodeString& text) {
  if (f_Fd < 0) return;
  f_Pending += UnicodeToSysCharset(stamp + u": " + SafeLogText(text)) + "\n";
}

void TJIXRunOutput::Flush() {
  if (f_Pending.empty()) return;
  AnsiString bytes;
  // The buffer is emptied before the write, so lines whose write fails are dropped and not
  // repeated by the next flush.
  bytes.swap(f_Pending);
  WriteBytes(bytes);
}

void MoveFileOntoStdOutErr(const AnsiString& fileName) {
  const int fd = fileName.empty()
                     ? -1
                     : open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) RaiseFileOpenCreateError(fileName.empty() ? ENOENT : errno, fileName);
  // Keeps the errno of the first failure, since close may overwrite it before the error is raised.
  int code = 0;
  if (dup2(fd, STDOUT_FILENO) < 0) code = errno;
  if (code == 0 && dup2(fd, STDERR_FILENO) < 0) code = errno;
  close(fd);
  if (code != 0) RaiseFileOpenCreateError(code, fileName);
}
