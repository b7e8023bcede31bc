#include "console/nuv_jix_console_pid.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/nuv_fileutils.h"

namespace {

// The file created where nothing is, with the text in it.
void CreateExclusive(const AnsiString& fileName, const AnsiString& text) {
  TNuvFile file;
  int code = nuv_detail::TryOpenFileFlags(file, fileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                          0644, nullptr);
  if (code != 0) RaiseFileCreateError(code, fileName);
  code = TryWriteFileBlock(file, text.data(), text.size());
  const int closeCode = TryCloseFile(file);
  if (code == 0) code = closeCode;
  if (code != 0) {
    (void)TryDeleteFile(fileName);
    RaiseFileWriteError(code, fileName);
  }
}

}  // namespace

void WritePidFile(const AnsiString& fileName, pid_t pid) {
  const AnsiString text = IntToStrA(pid) + "\n";
  const size_t slash = fileName.rfind('/');
  const AnsiString dir = slash == AnsiString::npos ? AnsiString(".")
                         : slash == 0              ? AnsiString("/")
                                                   : fileName.substr(0, slash);
  const AnsiString base = slash == AnsiString::npos ? fileName : fileName.substr(slash + 1);
  // Written whole under a name of its own, then linked to its name, which
  // fails where anything is: a reader never finds the file without its
  // number, so a start that looks at it at that moment never takes it for
  // a stale one.
  TNuvFile file;
  int code = fileName.empty() ? ENOENT : TryCreateUniqueFile(file, dir, base + ".");
  if (code != 0) RaiseFileCreateError(code, fileName);
  const AnsiString staged = file.Name();
  code = TryWriteFileBlock(file, text.data(), text.size());
  if (code == 0 && ::fchmod(file.Handle(), 0644) != 0) code = errno;
  const int closeCode = TryCloseFile(file);
  if (code == 0) code = closeCode;
  if (code == 0 && ::link(staged.c_str(), fileName.c_str()) != 0) code = errno;
  (void)TryDeleteFile(staged);
  if (code == 0) return;
  if (code == EEXIST) RaiseFileCreateError(code, fileName);
  // A file system without hard links: created in place.
  if (code == EPERM || code == EOPNOTSUPP || code == ENOSYS) return CreateExclusive(fileName, text);
  RaiseFileWriteError(code, fileName);
}

int32_t ReadPidFile(const AnsiString& fileName) {
  TNuvFile file;
  // Without blocking: a FIFO in its place reads as empty.
  int code = nuv_detail::TryOpenFileFlags(file, fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0,
                                          nullptr);
  if (code != 0) throw Exception(SysErrorText(code));
  char buffer[128];
  size_t got = 0;
  code = TryReadFileBlock(file, buffer, sizeof buffer, got);
  (void)TryCloseFile(file);
  if (code != 0) throw Exception(SysErrorText(code));
  if (got > 20) got = 20;
  AnsiString text(buffer, got);
  const size_t cut = text.find_first_of(AnsiString("\0\n", 2));
  if (cut != AnsiString::npos) text.resize(cut);
  int32_t pid = 0;
  if (!TryPCharToInt(TrimA(text).c_str(), pid)) throw Exception(u"invalid PID value");
  return pid;
}

namespace {

// The target of a /proc exe link, without the " (deleted)" that marks a
// program file replaced while it runs.
bool ReadExeLink(const AnsiString& link, AnsiString& target) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return false;
  target.assign(buffer, static_cast<size_t>(n));
  static const AnsiString deleted = " (deleted)";
  if (target.size() > deleted.size() &&
      target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
    target.resize(target.size() - deleted.size());
  }
  return true;
}

}  // namespace

bool IsOwnProgramProcess(int32_t pid) {
  if (pid <= 1) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  AnsiString theirs;
  AnsiString ours;
  if (!ReadExeLink("/proc/" + IntToStrA(pid) + "/exe", theirs)) return false;
  if (!ReadExeLink("/proc/self/exe", ours)) return false;
  if (theirs == ours) return true;
  // The same file reached by another path.
  struct stat a {};
  struct stat b {};
  return stat(theirs.c_str(), &a) == 0 && stat(ours.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

TJIXPidFileState ProbePidFile(const AnsiString& fileName, int32_t& pid) {
  pid = 0;
  struct stat st {};
  if (lstat(fileName.c_str(), &st) != 0 && errno == ENOENT) return TJIXPidFileState::Absent;
  try {
    pid = ReadPidFile(fileName);
  } catch (const Exception&) {
    return TJIXPidFileState::Stale;
  }
  return IsOwnProgramProcess(pid) ? TJIXPidFileState::Running : TJIXPidFileState::Stale;
}
