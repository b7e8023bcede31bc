/*
 * Writes small scripts for child processes, reads back what those children leave behind, and
 * inspects processes and descriptors through /proc. The generators only return text: it goes
 * through WriteScript, the script is run, and WaitUntil can poll for its output file, which
 * ReadArgvDump parses for argument dumps. CountZombieChildren and ProcessAlive share one parser of
 * the stat file. For descriptor checks, the result of OpenDescriptors is kept and later handed to
 * NewInheritableDescriptors. No state is kept here between calls.
 */
#include "support/jix_test_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/jix_state_files_support.h"

namespace jix_test {

namespace {

// A Python bytes literal of a path.
std::string PyBytes(const std::string& s) {
  std::string r = "b'";
  // Unsigned, so that byte 0xE9 prints as \xe9 and is not sign-extended. With every byte escaped,
  // a quote or newline in the path cannot end the literal.
  for (unsigned char c : s) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    r += buf;
  }
  return r + "'";
}

// State letter and parent pid from /proc/<pid>/stat; false when unreadable.
bool ReadStat(pid_t pid, char& state, pid_t& ppid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The command name is in parentheses and may hold anything.
  const size_t close = line.rfind(')');
  // The state letter stands two characters after the last parenthesis: "7 (a) b) S 1" leaves "S
  // 1", so state S and parent 1.
  if (close == std::string::npos || close + 4 > line.size()) return false;
  std::istringstream rest(line.substr(close + 2));
  long parent = 0;
  if (!(rest >> state >> parent)) return false;
  ppid = static_cast<pid_t>(parent);
  return true;
}

}  // namespace

bool WriteScript(const std::string& Path, const std::string& Body) {
  // The chmod sets the mode again because the umask can take bits from a mode given at creation.
  return WriteAll(Path, Body, 0755) && ::chmod(Path.c_str(), 0755) == 0;
}

std::string ArgvDumpScript(const std::string& OutPath) {
  return std::string("#!") + kPython3 +
         "\n"
         "import os, sys\n"
         "out = " + PyBytes(OutPath) + "\n"
         "tmp = out + b'.part'\n"
         "with open(tmp, 'wb') as f:\n"
         "    for a in sys.argv[1:]:\n"
         "        f.write(os.fsencode(a) + b'\\0')\n"
         "os.rename(tmp, out)\n";
}

// An argument counts only once its NUL has been read, so "a\0\0" gives "a" and an empty string.
// Args is emptied even when the file is missing.
bool ReadArgvDump(const std::string& Path, std::vector<std::string>& Args) {
  Args.clear();
  std::ifstream in(Path, std::ios::binary);
  if (!in) return false;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      Args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return true;
}

std::string FdListScript(const std::string& OutPath) {
  return std::string("#!") + kPython3 +
         "\n"
         "import os\n"
         "fds = []\n"
         "for fd in range(0, 65536):\n"
         "    try:\n"
         "        os.fstat(fd)\n"
         "        fds.append(str(fd))\n"
         "    except OSError:\n"
         "        pass\n"
         "out = " + PyBytes(OutPath) + "\n"
         "with open(out + b'.part', 'w') as f:\n"
         "    f.write(','.join(fds))\n"
         "os.rename(out + b'.part', out)\n";
}

bool WaitUntil(const std::function<bool()>& Pred, int TimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    if (Pred()) return true;
    // One last look after the deadline catches a condition that came true since the check above;
    // Pred therefore runs even with a zero time-out.
    if (std::chrono::steady_clock::now() >= deadline) return Pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int CountZombieChildren() {
  const pid_t self = ::getpid();
  int count = 0;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return -1;
  while (struct dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    char state = 0;
    pid_t ppid = 0;
    // A process that vanishes between the directory read and this one just fails ReadStat and is
    // not counted.
    if (ReadStat(static_cast<pid_t>(pid), state, ppid) && ppid == self && state == 'Z') ++count;
  }
  ::closedir(d);
  return count;
}

bool ProcessAlive(pid_t Pid) {
  // Signal 0 only tests for existence. Zero and negative values would address process groups, so
  // they are turned away first.
  if (Pid <= 0 || ::kill(Pid, 0) != 0) return false;
  char state = 0;
  pid_t ppid = 0;
  if (!ReadStat(Pid, state, ppid)) return false;
  // A zombie still accepts signal 0, so the state letter has to decide.
  return state != 'Z' && state != 'X';
}

pid_t ReadPidFile(const std::string& Path) {
  std::ifstream in(Path);
  long pid = -1;
  if (!(in >> pid)) return -1;
  return static_cast<pid_t>(pid);
}

std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  for (const std::string& name : ListDir("/proc/self/fd")) {
    char* end = nullptr;
    const long fd = std::strtol(name.c_str(), &end, 10);
    if (end != name.c_str() && *end == '\0') fds.push_back(static_cast<int>(fd));
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::vector<int> NewInheritableDescriptors(const std::vector<int>& Before) {
  std::vector<int> found;
  for (int fd : OpenDescriptors()) {
    if (std::find(Before.begin(), Before.end(), fd) != Before.end()) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    // The listing's own descriptor is gone by now (EBADF): not a leak.
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) found.push_back(fd);
  }
  return found;
}

}  // namespace jix_test
