#include "support/jix_state_files_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sanitizer/common_interface_defs.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace jix_test {

TTempDir::TTempDir(const char* parent) {
  std::string templ = std::string(parent) + "/jix-state-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  f_Path = templ;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(f_Path, ec);
}

TScopedTemp::TScopedTemp(const std::string& dir) {
  if (const char* old = ::getenv("TEMP")) {
    f_Old = old;
    f_HadOld = true;
  }
  ::setenv("TEMP", dir.c_str(), 1);
}

TScopedTemp::~TScopedTemp() {
  if (f_HadOld) {
    ::setenv("TEMP", f_Old.c_str(), 1);
  } else {
    ::unsetenv("TEMP");
  }
}

std::string ReadAll(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string data;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return data;
}

bool WriteAll(const std::string& path, const std::string& data, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool ok = ::fchmod(fd, mode) == 0 &&
                  ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(fd);
  return ok;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Present only in a build with a sanitizer.
#pragma weak __sanitizer_sandbox_on_notify

namespace {

// Writes the whole text to a /proc file; false on failure.
bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In a single-threaded child: a user namespace of its own, in which the
// caller keeps its user and group ids and holds the rights to mount, with a
// mount namespace that it owns. Any user may do this, root too, so the tests
// that need a mount of their own run the same way for both.
std::string EnterPrivateMountNamespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // Only a process of one thread may enter a user namespace. ThreadSanitizer
  // starts its own thread again in a forked child; told that the process
  // goes into a sandbox, it stops that thread (see RunInMountNamespace).
  if (&__sanitizer_sandbox_on_notify != nullptr) {
    __sanitizer_sandbox_arguments args{};
    args.coverage_fd = -1;
    __sanitizer_sandbox_on_notify(&args);
    // The thread has been joined, but the kernel lets go of it a moment
    // later: until then the process still counts two.
    for (int i = 0; i < 2000 && ListDir("/proc/self/task").size() > 1; ++i) ::usleep(1000);
  }
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return std::string("<mount failed: unshare: ") + std::strerror(errno) + ">";
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
      !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
    return std::string("<mount failed: id maps: ") + std::strerror(errno) + ">";
  // Private from the start: nothing mounted here reaches the parent.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("<mount failed: ") + std::strerror(errno) + ">";
  return "";
}

}  // namespace

std::string RunInMountNamespace(const std::function<std::string()>& body) {
  // ThreadSanitizer learns how to stop its own thread when the process
  // starts its first thread; a test that has started none starts one here,
  // so that the child can stop the sanitizer's before it enters the user
  // namespace.
  if (&__sanitizer_sandbox_on_notify != nullptr) std::thread([] {}).join();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "<mount failed: pipe>";
  const pid_t pid = ::fork();
  if (pid < 0) return "<mount failed: fork>";
  if (pid == 0) {
    ::close(fds[0]);
    std::string result = EnterPrivateMountNamespace();
    if (result.empty()) {
      try {
        result = body();
      } catch (const std::exception& e) {
        result = std::string("<exception> ") + e.what();
      }
    }
    const char* p = result.data();
    size_t left = result.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += "<child failed>";
  return result;
}

std::string RunWithReadOnlyDir(const std::string& dir, const std::function<std::string()>& body) {
  return RunInMountNamespace([&]() -> std::string {
    // A mount inherited from the parent namespace keeps its nosuid, nodev
    // and noexec here: the read-only remount must name them again.
    struct statvfs vfs {};
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::statvfs(dir.c_str(), &vfs) != 0)
      return std::string("<mount failed: ") + std::strerror(errno) + ">";
    const unsigned long kept = vfs.f_flag & (ST_NOSUID | ST_NODEV | ST_NOEXEC | ST_NOATIME |
                                             ST_NODIRATIME | ST_RELATIME);
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept, nullptr) != 0)
      return std::string("<mount failed: ") + std::strerror(errno) + ">";
    return body();
  });
}

std::string RunWithTmpfsAt(const std::string& dir, const std::function<std::string()>& body) {
  return RunInMountNamespace([&]() -> std::string {
    if (::mount("jix-test", dir.c_str(), "tmpfs", 0, "mode=0755") != 0)
      return std::string("<mount failed: ") + std::strerror(errno) + ">";
    return body();
  });
}

int RunWithoutFileRights(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return 251;
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                             ::setuid(65534) != 0))
      ::_exit(250);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 251;
}

}  // namespace jix_test
