#include "console/nuv_jix_console_pid.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/nuv_fileutils.h"

void WritePidFile(const AnsiString& fileName, pid_t pid) {
  TNuvFile file;
  int code = nuv_detail::TryOpenFileFlags(file, fileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                          0644, nullptr);
  if (code != 0) RaiseFileCreateError(code, fileName);
  const AnsiString text = IntToStrA(pid) + "\n";
  code = TryWriteFileBlock(file, text.data(), text.size());
  const int closeCode = TryCloseFile(file);
  if (code == 0) code = closeCode;
  if (code != 0) {
    (void)TryDeleteFile(fileName);
    RaiseFileWriteError(code, fileName);
  }
}

int32_t ReadPidFile(const AnsiString& fileName) {
  TNuvFile file;
  int code = TryOpenFile(file, fileName, kFileModeRead);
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
