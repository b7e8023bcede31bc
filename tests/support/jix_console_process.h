// The jixconsole program (or any program) as a child process of a test:
// started through posix_spawn with an argument vector (no shell) in a given
// working directory, standard input from /dev/null, standard output and
// standard error each written to a file. Stopped with SIGKILL when the test
// ends and always reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace jix_test {

class TJixChildProcess {
 public:
  TJixChildProcess() = default;
  ~TJixChildProcess();
  TJixChildProcess(const TJixChildProcess&) = delete;
  TJixChildProcess& operator=(const TJixChildProcess&) = delete;

  // Starts Program with Args (argv[0] is Program). Cwd empty: the test's own.
  // OutPath / ErrPath receive standard output and error (appended). Env:
  // "NAME=value" entries added to (or replacing those of) the environment.
  bool Start(const std::string& Program, const std::vector<std::string>& Args,
             const std::string& Cwd, const std::string& OutPath, const std::string& ErrPath,
             std::string& Error, const std::vector<std::string>& Env = {});
  pid_t Pid() const { return f_Pid; }
  bool Running() const { return f_Pid > 0; }
  bool Signal(int Sig) const;
  // Waits up to TimeoutMs for the end; true with the exit code (128 + signal
  // when a signal ended it).
  bool WaitExit(int TimeoutMs, int& ExitCode);
  // SIGKILL and reap; nothing when it has ended.
  void Kill();

 private:
  pid_t f_Pid = -1;
};

struct TJixRunResult {
  int ExitCode = -1;  // -1: did not end in time (then killed)
  std::string Out;
  std::string Err;
};

// Runs a program to its end (at most TimeoutMs) with its output in files of
// ScratchDir.
TJixRunResult RunToEnd(const std::string& Program, const std::vector<std::string>& Args,
                       const std::string& Cwd, const std::string& ScratchDir, int TimeoutMs = 20000,
                       const std::vector<std::string>& Env = {});

}  // namespace jix_test
