// The standalone fake network server (the program jix_fake_server) as a child
// process of a test: started through posix_spawn with an argument vector (no
// shell), its listening port read from the first line of its standard
// output, its log (standard error) written to a file. Stopped with SIGTERM
// (SIGKILL after a grace period) and always reaped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace jix_test {

// Full path of the built jix_fake_server program.
std::string FakeServerProgram();

class TJixFakeServerProcess {
 public:
  TJixFakeServerProcess() = default;
  ~TJixFakeServerProcess();
  TJixFakeServerProcess(const TJixFakeServerProcess&) = delete;
  TJixFakeServerProcess& operator=(const TJixFakeServerProcess&) = delete;

  // Starts FakeServerProgram() with Args and waits up to TimeoutMs for the
  // port line. False with Error (holding the log) when it does not start,
  // exits or prints no port.
  bool Start(const std::vector<std::string>& Args, const std::string& LogPath, std::string& Error,
             int TimeoutMs = 10000);
  uint16_t Port() const { return f_Port; }
  pid_t Pid() const { return f_Pid; }
  // Waits up to TimeoutMs for the program to end on its own; true with its
  // exit code (128 + signal when killed by one).
  bool WaitExit(int TimeoutMs, int& ExitCode);
  // SIGTERM, then SIGKILL after 2 s; reaps. Returns the exit code, -1 when
  // nothing ran.
  int Stop();

 private:
  pid_t f_Pid = -1;
  int f_Out = -1;
  uint16_t f_Port = 0;
};

}  // namespace jix_test
