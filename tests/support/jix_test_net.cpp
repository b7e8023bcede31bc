// Network test tools (see jix_test_net.h).
#include "jix_test_net.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Handed to posix_spawn, so that a started server gets the environment the test has at that
// moment.
extern char** environ;

namespace jix_test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: poll takes a negative timeout as a wait without end, so a deadline that has
// passed must give 0.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void SleepMs(int ms) {
  // 1500 ms become 1 s and 500000000 ns. nanosleep writes the time still left back into ts, so
  // after a signal the loop sleeps only the rest.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// True also when the peer has closed or the socket has an error, as poll reports those too; the
// recv that follows tells them apart. A signal starts the wait again with the full timeout.
bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r >= 0) return r > 0;
    if (errno != EINTR) return false;
  }
}

// Makes a real connection and drops it at once, so the server probed sees one client that sends
// nothing.
bool PortAccepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return false;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// ---- files ----

bool WriteTextFile(const std::string& Path, const std::string& Content) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The mode
  // counts only for a file created here; an existing one keeps its own.
  int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd == -1) return false;
  bool ok = WriteAll(fd, Content);
  ::close(fd);
  return ok;
}

// A file that cannot be opened reads as an empty text, so callers cannot tell it from an empty
// file.
std::string ReadTextFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- descriptors ----

uint16_t FreeLoopbackPort() {
  // The listener closes on return, so the port is free but not reserved: another process may take
  // it before the caller does.
  TLoopbackListener l(1);
  return l.Port();
}

// Binds a port but never listens on it: connects are refused, and while the object lives the port
// is not handed out as a free one.
TRefusingPort::TRefusingPort(bool ServerMayShare) {
  f_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (f_Fd == -1) return;
  int on = 1;
  // Has to be set before bind. A server that sets SO_REUSEPORT too can then bind the same port
  // while this socket still holds it.
  if (ServerMayShare && ::setsockopt(f_Fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    ::close(f_Fd);
    f_Fd = -1;
    return;
  }
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  // Port 0 in the address lets the kernel choose; getsockname then reads back which port it chose.
  if (::bind(f_Fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
      ::getsockname(f_Fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    ::close(f_Fd);
    f_Fd = -1;
    return;
  }
  f_Port = ntohs(sin.sin_port);
}

TRefusingPort::~TRefusingPort() {
  if (f_Fd != -1) ::close(f_Fd);
}

// One deadline covers the whole read, not each piece. Bytes are appended to Out, and those that
// came before a failure stay there.
bool ReadExact(int Fd, size_t Count, std::string& Out, int TimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  size_t got = 0;
  char buf[4096];
  while (got < Count) {
    if (!WaitReadable(Fd, MsLeft(deadline))) return false;
    // Never asks for more than is missing, so later bytes stay in the socket for the next read: a
    // Count of 5000 asks for at most 4096 first, then for what is left.
    size_t want = std::min(sizeof buf, Count - got);
    ssize_t r = ::recv(Fd, buf, want, 0);
    if (r <= 0) return false;
    Out.append(buf, static_cast<size_t>(r));
    got += static_cast<size_t>(r);
  }
  return true;
}

// Reads single bytes, because a larger read could swallow data that follows the terminator and
// belongs to the next step.
bool ReadUntil(int Fd, const std::string& Terminator, std::string& Out, int TimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  const size_t start = Out.size();
  char c;
  for (;;) {
    // Only bytes read by this call count. If Out already ended in the terminator on entry,
    // Out.size() - start is 0 and the old text does not match.
    if (Out.size() - start >= Terminator.size() &&
        Out.compare(Out.size() - Terminator.size(), Terminator.size(), Terminator) == 0) {
      return true;
    }
    if (!WaitReadable(Fd, MsLeft(deadline))) return false;
    ssize_t r = ::recv(Fd, &c, 1, 0);
    if (r <= 0) return false;
    Out.push_back(c);
  }
}

bool WriteAll(int Fd, const std::string& Data) {
  size_t done = 0;
  while (done < Data.size()) {
    // Without MSG_NOSIGNAL a peer that has closed would end the whole test process with SIGPIPE
    // instead of giving an error here.
    ssize_t r = ::send(Fd, Data.data() + done, Data.size() - done, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    // Lets the same function write plain files, as WriteTextFile does: send refuses a descriptor
    // that is no socket, and write takes over.
    if (r < 0 && errno == ENOTSOCK) r = ::write(Fd, Data.data() + done, Data.size() - done);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// ---- listener ----

TLoopbackListener::TLoopbackListener(int Backlog, bool IPv6) {
  int fd = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage ss{};
  socklen_t len;
  if (IPv6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_addr = in6addr_loopback;
    len = sizeof(sockaddr_in6);
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(sockaddr_in);
  }
  // The port in ss is still 0, so the kernel picks one, and getsockname overwrites ss with the
  // address that holds it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, Backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    ::close(fd);
    return;
  }
  f_Port = ntohs(IPv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  // Set last, so that after a failure on the way the object holds no descriptor and Accept returns
  // -1.
  f_Fd = fd;
}

TLoopbackListener::~TLoopbackListener() {
  if (f_Fd != -1) ::close(f_Fd);
}

// The descriptor returned belongs to the caller, who must close it; -1 stands for a timeout as
// well as for an error.
int TLoopbackListener::Accept(int TimeoutMs) {
  if (f_Fd == -1 || !WaitReadable(f_Fd, TimeoutMs)) return -1;
  return ::accept4(f_Fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// ---- scripted peer ----

TScriptedPeer::TScriptedPeer(bool IPv6) : f_Listener(16, IPv6) {}

TScriptedPeer::~TScriptedPeer() {
  // The thread uses the members, so it must be joined before they go. It looks at the flag between
  // steps and in its short waits; a read step under way may first run to its own timeout.
  f_Stop.store(true);
  if (f_Thread.joinable()) f_Thread.join();
}

TScriptedPeer& TScriptedPeer::Expect(size_t Count) {
  // Steps are added without a lock and read by the thread, so the script must be complete before
  // Start.
  f_Steps.push_back({TStep::Read, {}, Count, 0});
  return *this;
}
TScriptedPeer& TScriptedPeer::ExpectUntil(const std::string& Terminator) {
  f_Steps.push_back({TStep::ReadUntil, Terminator, 0, 0});
  return *this;
}
TScriptedPeer& TScriptedPeer::Send(const std::string& Bytes) {
  f_Steps.push_back({TStep::Write, Bytes, 0, 0});
  return *this;
}
TScriptedPeer& TScriptedPeer::Trickle(const std::string& Bytes, int PauseMs) {
  f_Steps.push_back({TStep::TrickleWrite, Bytes, 0, PauseMs});
  return *this;
}
TScriptedPeer& TScriptedPeer::Silence(int MaxMs) {
  f_Steps.push_back({TStep::Quiet, {}, 0, MaxMs});
  return *this;
}
TScriptedPeer& TScriptedPeer::Close() {
  f_Steps.push_back({TStep::Shut, {}, 0, 0});
  return *this;
}

void TScriptedPeer::Start() { f_Thread = std::thread([this] { Run(); }); }

void TScriptedPeer::Fail(const std::string& Text) {
  std::lock_guard<std::mutex> lock(f_Lock);
  // Keeps the first error only, since later ones tend to follow from it.
  if (f_Error.empty()) f_Error = Text;
}

void TScriptedPeer::Run() {
  int fd = -1;
  // 100 waits of 100 ms give a client about ten seconds to connect, while a stop is noticed within
  // one wait.
  for (int i = 0; i < 100 && fd == -1 && !f_Stop.load(); ++i) fd = f_Listener.Accept(100);
  if (fd == -1) {
    Fail("no client connected");
  } else {
    for (size_t i = 0; i < f_Steps.size() && !f_Stop.load(); ++i) {
      const TStep& s = f_Steps[i];
      std::string got;
      bool ok = true;
      switch (s.Kind) {
        case TStep::Read:
          ok = ReadExact(fd, s.Count, got, 10000);
          break;
        case TStep::ReadUntil:
          ok = ReadUntil(fd, s.Bytes, got, 10000);
          break;
        case TStep::Write:
          ok = WriteAll(fd, s.Bytes);
          break;
        case TStep::TrickleWrite:
          // One send per byte with a pause after each, the last one included: 5 bytes at 20 ms
          // take at least 100 ms.
          for (char c : s.Bytes) {
            if (f_Stop.load() || !WriteAll(fd, std::string(1, c))) {
              ok = false;
              break;
            }
            SleepMs(s.Ms);
          }
          break;
        case TStep::Quiet: {
          {
            std::lock_guard<std::mutex> lock(f_Lock);
            // Announced before the wait begins, so that WaitSilent returns while the peer is still
            // quiet. The flag is not cleared again.
            f_Silent = true;
          }
          f_Changed.notify_all();
          const auto deadline = Clock::now() + std::chrono::milliseconds(s.Ms);
          while (!f_Stop.load() && MsLeft(deadline) > 0) {
            // Slices of at most 50 ms let the destructor end a long silence early.
            if (!WaitReadable(fd, std::min(50, MsLeft(deadline)))) continue;
            char buf[512];
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            // Leaves only the inner loop: a client that closes during the silence ends the step
            // without making it fail.
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
          }
          break;
        }
        case TStep::Shut:
          ::close(fd);
          fd = -1;
          break;
      }
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        // Added once the step has ended, also when it failed, so Received shows what arrived
        // before a timeout but nothing of a read still under way.
        f_Received += got;
      }
      if (!ok) {
        Fail("step " + std::to_string(i) + " failed");
        break;
      }
      // After a Close step there is no connection left, so steps behind it are not run.
      if (fd == -1) break;
    }
    // Closing a socket with unread data resets the connection, which could cost the client bytes
    // it has not read yet. The drain ends after 100 ms without data.
    if (fd != -1) {
      // Drain what the client still sends (e.g. while closing), then close.
      while (!f_Stop.load() && WaitReadable(fd, 100)) {
        char buf[512];
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        std::lock_guard<std::mutex> lock(f_Lock);
        f_Received.append(buf, static_cast<size_t>(r));
      }
      ::close(fd);
    }
  }
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    // Set on every way out, failures included: a true WaitDone says only that the script is over,
    // and Error tells how it went.
    f_Done = true;
  }
  f_Changed.notify_all();
}

bool TScriptedPeer::WaitDone(int TimeoutMs) {
  std::unique_lock<std::mutex> lock(f_Lock);
  return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return f_Done; });
}

bool TScriptedPeer::WaitSilent(int TimeoutMs) {
  std::unique_lock<std::mutex> lock(f_Lock);
  // f_Done ends the wait too, so a script that stops before its silence gives false at once and
  // not after the whole timeout.
  return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return f_Silent || f_Done; }) &&
         f_Silent;
}

std::string TScriptedPeer::Received() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Received;
}

std::string TScriptedPeer::Error() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Error;
}

// ---- echo target ----

TEchoTarget::TEchoTarget(const std::string& Banner) : f_Banner(Banner) {
  // Started in the constructor's body, when all members the thread uses are already initialized.
  f_Thread = std::thread([this] { Run(); });
}

TEchoTarget::~TEchoTarget() {
  f_Stop.store(true);
  if (f_Thread.joinable()) f_Thread.join();
}

void TEchoTarget::Run() {
  std::vector<int> clients;
  while (!f_Stop.load()) {
    // Built anew each round: entry 0 is the listener, the others are the clients. The 50 ms
    // timeout of poll bounds how long a stop goes unseen.
    std::vector<pollfd> fds;
    fds.push_back({f_Listener.Fd(), POLLIN, 0});
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      int c = ::accept4(f_Listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c != -1) {
        f_Connections.fetch_add(1);
        WriteAll(c, f_Banner);
        // Not in fds yet, so the loop below passes over the new client until the next round has
        // polled it.
        clients.push_back(c);
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (r <= 0) {
        ::close(fds[i].fd);
        // The loop walks fds, not clients, so erasing here does not disturb it.
        clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
      } else {
        WriteAll(fds[i].fd, std::string(buf, static_cast<size_t>(r)));
      }
    }
  }
  for (int c : clients) ::close(c);
}

// ---- full backlog ----

TFullBacklogListener::TFullBacklogListener() : f_Listener(0) {
  if (!f_Listener.Ok()) return;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(f_Listener.Port());
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connect until one connect no longer completes: from then on the queue is
  // full and further SYNs are dropped.
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, as a blocking connect to a full queue would hang here while the kernel repeats
    // its SYN.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd == -1) return;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    bool done = r == 0;
    if (!done && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // A loopback handshake takes far less than 300 ms, so a connect still pending after that
      // means the queue is full.
      done = ::poll(&p, 1, 300) > 0;
    }
    // Kept open until the destructor, the pending one too, because the queue stays full only while
    // nobody takes or drops these connections.
    f_Fillers.push_back(fd);
    if (!done) {
      f_Ok = true;
      return;
    }
  }
}

TFullBacklogListener::~TFullBacklogListener() {
  for (int fd : f_Fillers) ::close(fd);
}

// ---- processes ----

std::string FindProgram(const std::string& Name) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream ss(path);
    std::string d;
    while (std::getline(ss, d, ':')) {
      if (!d.empty()) dirs.push_back(d);
    }
  }
  // Servers often live in the sbin directories, which an ordinary user's PATH may lack. They come
  // last, so PATH wins.
  dirs.push_back("/usr/sbin");
  dirs.push_back("/usr/bin");
  dirs.push_back("/sbin");
  for (const std::string& d : dirs) {
    std::string full = d + "/" + Name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return std::string();
}

TPeerProcess::~TPeerProcess() { Stop(); }

void TPeerProcess::Stop() {
  // Also keeps -1 away from kill, where it would signal every process the user may reach.
  if (f_Pid <= 0) return;
  kill(f_Pid, SIGTERM);
  int status = 0;
  // 100 checks 20 ms apart give the process about two seconds to end by itself. SIGKILL cannot be
  // ignored, so the waitpid after it may block.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(f_Pid, &status, WNOHANG) == f_Pid) {
      f_Pid = -1;
      return;
    }
    SleepMs(20);
  }
  kill(f_Pid, SIGKILL);
  waitpid(f_Pid, &status, 0);
  f_Pid = -1;
}

bool TPeerProcess::Start(const std::vector<std::string>& Argv, uint16_t Port, const std::string& LogPath,
                         std::string& Error) {
  Stop();
  if (Argv.empty() || access(Argv[0].c_str(), X_OK) != 0) {
    Error = "program not installed: " + (Argv.empty() ? std::string("?") : Argv[0]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in the order they were added: descriptor 1 must be the log before 2 becomes
  // its copy.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  // The pointers lead into the strings of Argv, which outlive the spawn; the list must end with a
  // null pointer.
  for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, Argv[0].c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    // posix_spawn returns the error number itself, so rc is used here and not errno.
    Error = "posix_spawn " + Argv[0] + ": " + std::strerror(rc);
    return false;
  }
  f_Pid = pid;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (MsLeft(deadline) > 0) {
    int status = 0;
    // Looked at before the port, since another process holding the port would answer the probe as
    // well. The exited child is reaped here, so f_Pid is cleared and Stop cannot signal a reused
    // id.
    if (waitpid(f_Pid, &status, WNOHANG) == f_Pid) {
      f_Pid = -1;
      Error = Argv[0] + " exited at start; log: " + ReadTextFile(LogPath);
      return false;
    }
    if (PortAccepts(Port)) return true;
    SleepMs(20);
  }
  Error = Argv[0] + " does not listen on port " + std::to_string(Port) + "; log: " + ReadTextFile(LogPath);
  Stop();
  return false;
}

namespace {

// Picks a port, writes the configuration and starts; a port taken by someone
// else meanwhile gives another try.
template <typename MakeArgv>
bool StartOnFreePort(const std::string& program, const TTempDir& dir, const std::string& name, MakeArgv makeArgv,
                     TRealProxy& proxy, std::string& error) {
  const std::string path = FindProgram(program);
  if (path.empty()) {
    error = program + " is not installed (tools/install-deps installs it)";
    return false;
  }
  if (dir.Path().empty()) {
    error = "no temporary directory";
    return false;
  }
  // Each try takes a new port and a log of its own, such as tinyproxy-0.log and then
  // tinyproxy-1.log. Any failed start is tried again, and error keeps the text of the last one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    proxy.Port = FreeLoopbackPort();
    proxy.LogPath = (dir / name + "-" + std::to_string(attempt) + ".log");
    std::vector<std::string> argv;
    if (!makeArgv(path, proxy.Port, argv)) {
      error = "cannot write the configuration of " + program;
      return false;
    }
    // Replacing the process of an earlier try destroys it, which stops it if it still runs.
    proxy.Process = std::make_unique<TPeerProcess>();
    if (proxy.Process->Start(argv, proxy.Port, proxy.LogPath, error)) return true;
  }
  return false;
}

}  // namespace

bool StartTinyproxy(const TTempDir& Dir, const TTinyproxyOptions& Options, TRealProxy& Proxy, std::string& Error) {
  return StartOnFreePort(
      "tinyproxy", Dir, "tinyproxy",
      [&](const std::string& path, uint16_t port, std::vector<std::string>& argv) {
        std::string conf = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n";
        if (!Options.User.empty()) conf += "BasicAuth " + Options.User + " " + Options.Password + "\n";
        // With no ConnectPort line tinyproxy allows CONNECT to every port; the first such line
        // limits it to those listed.
        for (uint16_t p : Options.ConnectPorts) conf += "ConnectPort " + std::to_string(p) + "\n";
        const std::string file = (Dir / "tinyproxy.conf");
        // -d keeps tinyproxy in the foreground, so the process spawned is the server itself and
        // can be watched and stopped by its id.
        argv = {path, "-d", "-c", file};
        return WriteTextFile(file, conf);
      },
      Proxy, Error);
}

bool StartMicrosocks(const TTempDir& Dir, const std::string& User, const std::string& Password, TRealProxy& Proxy,
                     std::string& Error) {
  return StartOnFreePort(
      "microsocks", Dir, "microsocks",
      [&](const std::string& path, uint16_t port, std::vector<std::string>& argv) {
        argv = {path, "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (!User.empty()) {
          argv.insert(argv.end(), {"-u", User, "-P", Password});
        }
        // All settings are on the command line, so there is no file whose writing could fail.
        return true;
      },
      Proxy, Error);
}

bool StartDante(const TTempDir& Dir, const TDanteOptions& Options, TRealProxy& Proxy, std::string& Error) {
  return StartOnFreePort(
      "danted", Dir, "danted",
      [&](const std::string& path, uint16_t port, std::vector<std::string>& argv) {
        std::string conf = "logoutput: " + (Dir / "danted-server.log") + "\ninternal: 127.0.0.1 port = " +
                           std::to_string(port) +
                           "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n";
        // Started by root, danted works as nobody; started by anyone else it
        // stays that user, who cannot switch to another.
        if (::geteuid() == 0) conf += "user.privileged: root\nuser.unprivileged: nobody\n";
        conf += "client pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n}\n";
        // Dante applies the first rule that matches, so the blocks must stand before the general
        // pass below.
        for (uint16_t p : Options.BlockedPorts) {
          conf += "socks block {\n  from: 0.0.0.0/0 to: 127.0.0.1/32 port = " + std::to_string(p) + "\n}\n";
        }
        conf += "socks pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n  command: connect\n}\n";
        const std::string file = (Dir / "danted.conf");
        argv = {path, "-f", file, "-p", (Dir / "danted.pid"), "-N", "1"};
        return WriteTextFile(file, conf);
      },
      Proxy, Error);
}

}  // namespace jix_test
