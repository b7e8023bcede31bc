// Network test tools: loopback listeners, a scripted
// peer that plays a byte-exact exchange (a fake proxy or server), an echo
// target behind real proxies, a listener whose backlog is full (connects to it
// time out), and starters for the real proxy programs on free loopback ports.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// TTempDir (a mkdtemp directory removed at the end) comes from here.
#include "support/jix_state_files_support.h"

namespace jix_test {

// Writes Content to Path (created or truncated); false on failure.
bool WriteTextFile(const std::string& Path, const std::string& Content);
std::string ReadTextFile(const std::string& Path);

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort();

// A port on 127.0.0.1 that refuses every connect for as long as the object
// lives: bound without listening (and without SO_REUSEADDR), so no test
// running alongside can start listening on it meanwhile. ServerMayShare
// binds it with SO_REUSEPORT, which the fake server's listener sets too: a
// fake server started on this port listens there while it runs, and once it
// has stopped the port refuses again, never taken by another test's server
// (a test of a server that goes down keeps its port so).
class TRefusingPort {
 public:
  explicit TRefusingPort(bool ServerMayShare = false);
  ~TRefusingPort();
  TRefusingPort(const TRefusingPort&) = delete;
  TRefusingPort& operator=(const TRefusingPort&) = delete;
  bool Ok() const { return f_Fd != -1; }
  uint16_t Port() const { return f_Port; }

 private:
  int f_Fd = -1;
  uint16_t f_Port = 0;
};

// Blocking helpers on a descriptor, each bounded by TimeoutMs.
bool ReadExact(int Fd, size_t Count, std::string& Out, int TimeoutMs);
// Reads until Terminator has arrived (kept in Out).
bool ReadUntil(int Fd, const std::string& Terminator, std::string& Out, int TimeoutMs);
bool WriteAll(int Fd, const std::string& Data);

// A listening TCP socket on 127.0.0.1 (or ::1).
class TLoopbackListener {
 public:
  explicit TLoopbackListener(int Backlog = 16, bool IPv6 = false);
  ~TLoopbackListener();
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;
  bool Ok() const { return f_Fd != -1; }
  int Fd() const { return f_Fd; }
  uint16_t Port() const { return f_Port; }
  // One accepted connection within TimeoutMs (close-on-exec), -1 on time-out.
  int Accept(int TimeoutMs);

 private:
  int f_Fd = -1;
  uint16_t f_Port = 0;
};

// A peer that accepts one connection and plays a script of steps on its own
// thread. Everything it reads is recorded, so tests compare request bytes
// exactly. Build the script, then Start().
class TScriptedPeer {
 public:
  explicit TScriptedPeer(bool IPv6 = false);
  ~TScriptedPeer();
  TScriptedPeer(const TScriptedPeer&) = delete;
  TScriptedPeer& operator=(const TScriptedPeer&) = delete;

  // Reads exactly Count bytes.
  TScriptedPeer& Expect(size_t Count);
  // Reads until Terminator (included) has arrived.
  TScriptedPeer& ExpectUntil(const std::string& Terminator);
  // Writes the bytes.
  TScriptedPeer& Send(const std::string& Bytes);
  // Writes the bytes one at a time with PauseMs between them.
  TScriptedPeer& Trickle(const std::string& Bytes, int PauseMs);
  // Says nothing until the client closes or MaxMs pass (bytes that arrive
  // meanwhile are recorded). Reaching it sets Silent().
  TScriptedPeer& Silence(int MaxMs);
  // Closes the connection.
  TScriptedPeer& Close();

  void Start();
  uint16_t Port() const { return f_Listener.Port(); }
  // Waits until the script has ended (true) or TimeoutMs pass.
  bool WaitDone(int TimeoutMs);
  // Waits until a Silence step has been reached.
  bool WaitSilent(int TimeoutMs);
  // All bytes read so far.
  std::string Received() const;
  // Empty when every step succeeded; otherwise what went wrong.
  std::string Error() const;

 private:
  struct TStep {
    enum TKind { Read, ReadUntil, Write, TrickleWrite, Quiet, Shut } Kind;
    std::string Bytes;
    size_t Count = 0;
    int Ms = 0;
  };
  void Run();
  void Fail(const std::string& Text);

  TLoopbackListener f_Listener;
  std::vector<TStep> f_Steps;
  std::thread f_Thread;
  mutable std::mutex f_Lock;
  std::condition_variable f_Changed;
  std::string f_Received;
  std::string f_Error;
  bool f_Done = false;
  bool f_Silent = false;
  std::atomic<bool> f_Stop{false};
};

// A target behind a real proxy: each connection gets Banner, then every line
// it sends comes back. Serves connections until destroyed.
class TEchoTarget {
 public:
  explicit TEchoTarget(const std::string& Banner = "JIX-TARGET\n");
  ~TEchoTarget();
  TEchoTarget(const TEchoTarget&) = delete;
  TEchoTarget& operator=(const TEchoTarget&) = delete;
  uint16_t Port() const { return f_Listener.Port(); }
  int Connections() const { return f_Connections.load(); }

 private:
  void Run();
  TLoopbackListener f_Listener;
  std::string f_Banner;
  std::atomic<bool> f_Stop{false};
  std::atomic<int> f_Connections{0};
  std::thread f_Thread;
};

// A listener with a full accept queue: a SYN to it is dropped, so a connect
// neither succeeds nor is refused until the client gives up.
class TFullBacklogListener {
 public:
  TFullBacklogListener();
  ~TFullBacklogListener();
  TFullBacklogListener(const TFullBacklogListener&) = delete;
  TFullBacklogListener& operator=(const TFullBacklogListener&) = delete;
  // False when the queue could not be filled.
  bool Ok() const { return f_Ok; }
  uint16_t Port() const { return f_Listener.Port(); }

 private:
  TLoopbackListener f_Listener;
  std::vector<int> f_Fillers;
  bool f_Ok = false;
};

// Full path of an installed program (searched in PATH, /usr/sbin, /usr/bin),
// empty when it is not installed.
std::string FindProgram(const std::string& Name);

// A child process started through posix_spawn (no shell), stdin from
// /dev/null, stdout and stderr into a log file. Stopped with SIGTERM (SIGKILL
// after a grace period) and reaped at the end.
class TPeerProcess {
 public:
  TPeerProcess() = default;
  ~TPeerProcess();
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;
  // Starts Argv (Argv[0] a full path) and waits until 127.0.0.1:Port accepts
  // connections. False with Error set when it cannot start or never listens.
  bool Start(const std::vector<std::string>& Argv, uint16_t Port, const std::string& LogPath, std::string& Error);
  void Stop();
  pid_t Pid() const { return f_Pid; }

 private:
  pid_t f_Pid = -1;
};

// A real proxy on a free loopback port with a configuration written into Dir.
struct TRealProxy {
  std::unique_ptr<TPeerProcess> Process;
  uint16_t Port = 0;
  std::string LogPath;
};

struct TTinyproxyOptions {
  std::string User;      // BasicAuth when not empty
  std::string Password;
  std::vector<uint16_t> ConnectPorts;  // CONNECT only to these when not empty
};
// tinyproxy (HTTP CONNECT).
bool StartTinyproxy(const TTempDir& Dir, const TTinyproxyOptions& Options, TRealProxy& Proxy, std::string& Error);
// microsocks (SOCKS5); user and password when User is not empty.
bool StartMicrosocks(const TTempDir& Dir, const std::string& User, const std::string& Password, TRealProxy& Proxy,
                     std::string& Error);
struct TDanteOptions {
  std::vector<uint16_t> BlockedPorts;  // connects to 127.0.0.1 on these are refused
};
// danted (SOCKS4 and SOCKS5, no authentication).
bool StartDante(const TTempDir& Dir, const TDanteOptions& Options, TRealProxy& Proxy, std::string& Error);

}  // namespace jix_test
