// The standalone fake network server as a child process (see
// jix_fake_server_process.h).
#include "support/jix_fake_server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

// Runs a helper program as a child process: Start spawns it, reads one line from a pipe on its
// standard output and takes the number there as the port. WaitExit polls for an exit of the
// child's own, Stop forces one, and both reap the child. The pid and the pipe's read end are the
// state they share; -1 means not held, so Stop may be called repeatedly and also cleans up for
// Start, WaitExit and the destructor.
extern char** environ;

namespace jix_test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, because poll would take a negative timeout as waiting forever.
int MsLeft(Clock::time_point Deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string ReadLog(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An exit with 3 gives 3, a death by SIGKILL (9) gives 137.
int ExitCodeOf(int Status) {
  if (WIFEXITED(Status)) return WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
  return -1;
}

}  // namespace

std::string FakeServerProgram() { return JIX_FAKE_SERVER_PROGRAM; }

TJixFakeServerProcess::~TJixFakeServerProcess() { Stop(); }

bool TJixFakeServerProcess::Start(const std::vector<std::string>& Args, const std::string& LogPath,
                                  std::string& Error, int TimeoutMs) {
  Stop();
  const std::string program = FakeServerProgram();
  if (::access(program.c_str(), X_OK) != 0) {
    Error = "the fake server program is not built: " + program;
    return false;
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    Error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> all{program};
  all.insert(all.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, which must stay unchanged until posix_spawn
  // returns.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  // The parent's write end is closed next; while it is open, a child that exits would not show as
  // end of file on the pipe.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    Error = "posix_spawn " + program + ": " + std::strerror(rc);
    return false;
  }
  f_Pid = pid;
  f_Out = out[0];
  // The first line of standard output is the port.
  std::string line;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (line.find('\n') == std::string::npos && line.size() < 64) {
    pollfd p{f_Out, POLLIN, 0};
    const int left = MsLeft(deadline);
    if (left == 0 || ::poll(&p, 1, left) <= 0) break;
    char c;
    const ssize_t r = ::read(f_Out, &c, 1);
    if (r <= 0) break;
    line.push_back(c);
  }
  const unsigned long port = std::strtoul(line.c_str(), nullptr, 10);
  // The newline is required, since "80" could be the start of "8080". Text without a number parses
  // as 0 and is refused too.
  if (line.find('\n') == std::string::npos || port == 0 || port > 65535) {
    Stop();
    Error = "the fake server printed no port (\"" + line + "\"); log: " + ReadLog(LogPath);
    return false;
  }
  f_Port = static_cast<uint16_t>(port);
  return true;
}

bool TJixFakeServerProcess::WaitExit(int TimeoutMs, int& ExitCode) {
  if (f_Pid <= 0) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    int status = 0;
    if (::waitpid(f_Pid, &status, WNOHANG) == f_Pid) {
      // Cleared before Stop, which then only closes the pipe; a reaped pid may already belong to
      // another process.
      f_Pid = -1;
      ExitCode = ExitCodeOf(status);
      Stop();
      return true;
    }
    if (MsLeft(deadline) == 0) return false;
    timespec ts{0, 20 * 1000000L};
    ::nanosleep(&ts, nullptr);
  }
}

int TJixFakeServerProcess::Stop() {
  int code = -1;
  if (f_Pid > 0) {
    ::kill(f_Pid, SIGTERM);
    int status = 0;
    bool reaped = false;
    // 100 rounds of 20 ms make the 2 s grace period.
    for (int i = 0; i < 100 && !reaped; ++i) {
      if (::waitpid(f_Pid, &status, WNOHANG) == f_Pid) {
        reaped = true;
      } else {
        timespec ts{0, 20 * 1000000L};
        ::nanosleep(&ts, nullptr);
      }
    }
    if (!reaped) {
      ::kill(f_Pid, SIGKILL);
      ::waitpid(f_Pid, &status, 0);
    }
    code = ExitCodeOf(status);
    f_Pid = -1;
  }
  if (f_Out != -1) {
    ::close(f_Out);
    f_Out = -1;
  }
  return code;
}

}  // namespace jix_test
