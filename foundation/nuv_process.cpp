#include "foundation/nuv_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "foundation/nuv_clock.h"
#include "foundation/nuv_fileutils.h"

extern char** environ;

namespace {

// How often children are looked at when no pidfd could be had for one.
constexpr int kPollFallbackMs = 100;

int LastError() noexcept { return errno != 0 ? errno : EIO; }

// A descriptor that becomes readable when the child ends (close-on-exec by
// nature), or -1 where the kernel has none; the callers then poll.
int OpenPidFd(pid_t pid) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The spawn attributes and file actions every child gets, destroyed on every
// path.
class TSpawnSetup {
 public:
  TSpawnSetup() = default;
  ~TSpawnSetup() {
    if (f_HaveActions) posix_spawn_file_actions_destroy(&f_Actions);
    if (f_HaveAttr) posix_spawnattr_destroy(&f_Attr);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  int Init(bool ownGroup) noexcept {
    int e = posix_spawn_file_actions_init(&f_Actions);
    if (e != 0) return e;
    f_HaveActions = true;
    // Whatever the process holds beyond the standard three stays with it,
    // also descriptors that some library opened without close-on-exec.
    e = posix_spawn_file_actions_addclosefrom_np(&f_Actions, 3);
    if (e != 0) return e;
    e = posix_spawnattr_init(&f_Attr);
    if (e != 0) return e;
    f_HaveAttr = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
    if ((e = posix_spawnattr_setsigmask(&f_Attr, &none)) != 0) return e;
    if ((e = posix_spawnattr_setsigdefault(&f_Attr, &all)) != 0) return e;
    if (ownGroup && (e = posix_spawnattr_setpgroup(&f_Attr, 0)) != 0) return e;
    return posix_spawnattr_setflags(&f_Attr, flags);
  }
  const posix_spawn_file_actions_t* Actions() const noexcept { return &f_Actions; }
  const posix_spawnattr_t* Attr() const noexcept { return &f_Attr; }

 private:
  posix_spawn_file_actions_t f_Actions{};
  posix_spawnattr_t f_Attr{};
  bool f_HaveActions = false;
  bool f_HaveAttr = false;
};

// Sends sig to the child's process group, or to the child alone when it has
// left the group.
void SignalChild(pid_t pid, bool group, int sig) noexcept {
  if (group && ::kill(-pid, sig) == 0) return;
  (void)::kill(pid, sig);
}

// 0 while the child runs; pid when it was reaped (status set); -1 when it is
// not ours to reap any more.
pid_t TryReap(pid_t pid, int* status) noexcept {
  for (;;) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
}

// ---------------------------------------------------------------------------
// The reaper of detached children: one thread for the whole process, started
// with the first detached child. It sleeps on the children's pidfds (and on a
// wake-up pipe for new entries) and collects every child that has ended, each
// by its own pid.

class TReaper {
 public:
  // Never destroyed: the thread may run while static objects go away.
  static TReaper& Instance() {
    static TReaper* reaper = new TReaper;
    return *reaper;
  }

  void Add(pid_t pid) noexcept {
    std::lock_guard<std::mutex> lock(f_Lock);
    TChild child{pid, OpenPidFd(pid)};
    try {
      f_Children.push_back(child);
    } catch (...) {
      // Out of memory for one entry: the process is failing anyway.
      if (child.PidFd >= 0) ::close(child.PidFd);
      return;
    }
    if (EnsureRunning()) {
      if (child.PidFd >= 0) {
        struct epoll_event ev {};
        ev.events = EPOLLIN;
        ev.data.fd = child.PidFd;
        if (::epoll_ctl(f_EpollFd, EPOLL_CTL_ADD, child.PidFd, &ev) != 0) {
          ::close(child.PidFd);
          f_Children.back().PidFd = -1;
        }
      }
      const char byte = 1;
      (void)!::write(f_Wake[1], &byte, 1);
    } else {
      // Without the thread the children are collected at every new start.
      SweepLocked();
    }
  }

  int32_t Count() noexcept {
    std::lock_guard<std::mutex> lock(f_Lock);
    if (!f_Running) SweepLocked();
    return static_cast<int32_t>(f_Children.size());
  }

 private:
  struct TChild {
    pid_t Pid;
    int PidFd;  // -1: looked at every kPollFallbackMs
  };

  TReaper() = default;

  // Lock held. Makes the epoll set, the wake-up pipe and the thread once.
  bool EnsureRunning() noexcept {
    if (f_Running) return true;
    if (f_EpollFd < 0) f_EpollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (f_EpollFd < 0) return false;
    if (f_Wake[0] < 0) {
      if (::pipe2(f_Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        f_Wake[0] = f_Wake[1] = -1;
        return false;
      }
      struct epoll_event ev {};
      ev.events = EPOLLIN;
      ev.data.fd = f_Wake[0];
      if (::epoll_ctl(f_EpollFd, EPOLL_CTL_ADD, f_Wake[0], &ev) != 0) return false;
    }
    // The thread blocks every signal, so that signals meant for the program
    // go to its own threads.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
      pthread_t thread;
      rc = pthread_create(&thread, &attr, &TReaper::ThreadProc, this);
      pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    f_Running = rc == 0;
    return f_Running;
  }

  static void* ThreadProc(void* arg) {
    (void)pthread_setname_np(pthread_self(), "reaper");
    static_cast<TReaper*>(arg)->Run();
    return nullptr;
  }

  void Run() noexcept {
    struct epoll_event events[32];
    for (;;) {
      int timeout = -1;
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        for (const TChild& c : f_Children) {
          if (c.PidFd < 0) timeout = kPollFallbackMs;
        }
      }
      (void)::epoll_wait(f_EpollFd, events, 32, timeout);
      char drain[64];
      while (::read(f_Wake[0], drain, sizeof drain) > 0) {
      }
      std::lock_guard<std::mutex> lock(f_Lock);
      SweepLocked();
    }
  }

  // Lock held. Collects every child that has ended.
  void SweepLocked() noexcept {
    for (size_t i = 0; i < f_Children.size();) {
      TChild& c = f_Children[i];
      int status = 0;
      if (TryReap(c.Pid, &status) == 0) {
        ++i;
        continue;
      }
      // Closing the pidfd also takes it out of the epoll set.
      if (c.PidFd >= 0) ::close(c.PidFd);
      c = f_Children.back();
      f_Children.pop_back();
    }
  }

  std::mutex f_Lock;
  std::vector<TChild> f_Children;
  int f_EpollFd = -1;
  int f_Wake[2] = {-1, -1};
  bool f_Running = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// TNuvChildStop

TNuvChildStop::TNuvChildStop(uint32_t graceMs) : f_GraceMs(graceMs) {
  if (::pipe2(f_Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int e = LastError();
    f_Pipe[0] = f_Pipe[1] = -1;
    throw EProcessError(SysErrorText(e));
  }
}

TNuvChildStop::~TNuvChildStop() {
  if (f_Pipe[0] >= 0) ::close(f_Pipe[0]);
  if (f_Pipe[1] >= 0) ::close(f_Pipe[1]);
}

void TNuvChildStop::RequestStop() noexcept {
  f_Requested.store(1, std::memory_order_release);
  const char byte = 1;
  // A full pipe is awake already.
  (void)!::write(f_Pipe[1], &byte, 1);
}

// ---------------------------------------------------------------------------
// Starting and waiting

int TrySpawnProcess(const AnsiString& program, const std::vector<AnsiString>& args, bool ownGroup,
                    pid_t& pid) noexcept {
  pid = -1;
  if (program.empty()) return ENOENT;
  try {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const AnsiString& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    TSpawnSetup setup;
    if (int e = setup.Init(ownGroup)) return e;
    pid_t child = -1;
    // glibc reports a failed exec here (and collects that child itself), so
    // a program that cannot run is never taken as started.
    const int e = ::posix_spawn(&child, program.c_str(), setup.Actions(), setup.Attr(),
                                argv.data(), environ);
    if (e != 0) return e;
    pid = child;
    return 0;
  } catch (...) {
    return ENOMEM;
  }
}

int TryRunProcessAndWait(const AnsiString& program, const std::vector<AnsiString>& args,
                         TNuvChildStop* stop, int* waitStatus) noexcept {
  if (waitStatus != nullptr) *waitStatus = 0;
  if (stop != nullptr && stop->StopRequested()) return ECANCELED;
  pid_t pid = -1;
  if (int e = TrySpawnProcess(program, args, /*ownGroup=*/true, pid)) return e;
  const int pidfd = OpenPidFd(pid);
  bool termSent = false;
  bool killSent = false;
  TTickMs termAt = 0;
  int status = 0;
  for (;;) {
    const pid_t r = TryReap(pid, &status);
    if (r == pid) break;
    if (r < 0) {
      status = 0;
      break;
    }
    if (!termSent && stop != nullptr && stop->StopRequested()) {
      SignalChild(pid, true, SIGTERM);
      termSent = true;
      termAt = GetTickMs();
    }
    int timeout = pidfd >= 0 ? -1 : kPollFallbackMs;
    if (termSent && !killSent) {
      const TTickMs spent = GetTickMs() - termAt;
      if (spent >= stop->GraceMs()) {
        SignalChild(pid, true, SIGKILL);
        killSent = true;
      } else {
        const TTickMs left = stop->GraceMs() - spent;
        const int leftMs = left > static_cast<TTickMs>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        if (timeout < 0 || leftMs < timeout) timeout = leftMs;
      }
    }
    struct pollfd fds[2];
    nfds_t n = 0;
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    // Once the stop is under way its pipe stays readable; it is no longer
    // watched then.
    if (stop != nullptr && !termSent) fds[n++] = {stop->WakeFd(), POLLIN, 0};
    (void)::poll(fds, n, timeout);
  }
  if (pidfd >= 0) ::close(pidfd);
  if (waitStatus != nullptr) *waitStatus = status;
  return 0;
}

int TrySpawnDetached(const AnsiString& program, const std::vector<AnsiString>& args) noexcept {
  pid_t pid = -1;
  if (int e = TrySpawnProcess(program, args, /*ownGroup=*/false, pid)) return e;
  TReaper::Instance().Add(pid);
  return 0;
}

int32_t DetachedChildCount() noexcept { return TReaper::Instance().Count(); }
