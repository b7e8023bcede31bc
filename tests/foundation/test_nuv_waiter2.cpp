// The waiter with real pipes, socketpairs, signals and descriptor limits; the
// system-call seam is used only to make one step fail or to watch the calls.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/nuv_waiter2_socket.h"

namespace {

int HighestDescriptor() {
  int high = -1;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') high = std::max(high, std::atoi(e->d_name));
  }
  closedir(d);
  return high;
}

int OpenDescriptorCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

std::string Utf8(const UnicodeString& s) { return nuv_detail::Utf16ToUtf8ForMessage(s); }

// Resources seen by the callback of the last Wait.
std::vector<PWaiter2Resource> g_Seen;
void RecordResource(PWaiter2Resource r) { g_Seen.push_back(r); }

// A descriptor pair closed at the end of the test.
struct TPair {
  int fd[2] = {-1, -1};
  ~TPair() {
    for (int f : fd)
      if (f != -1) close(f);
  }
};

}  // namespace

TEST(Waiter2, ConstructionClampsTheCapacityAndRegistersThePipeFirst) {
  struct Case {
    int32_t asked, kept;
  };
  for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{1, 1}, Case{5000, 3000}}) {
    TWaiter2Socket w(c.asked);
    EXPECT_EQ(w.Capacity(), c.kept) << c.asked;
    EXPECT_EQ(w.Count(), 1);
    EXPECT_EQ(w.LastIndex(), 0);
    ASSERT_NE(w.PipeResource(), nullptr);
    EXPECT_EQ(w.Resource(0), w.PipeResource());
    EXPECT_EQ(w.PipeResource()->Fd, w.PipeRead());
    EXPECT_EQ(w.PipeResource()->Owner, nullptr);
    EXPECT_EQ(w.Resources().size(), static_cast<size_t>(c.kept) + 1);
    EXPECT_EQ(w.GetResourceSize(), sizeof(TWaiter2Resource));
    // Both pipe ends are non-blocking and close-on-exec.
    for (int fd : {w.PipeRead(), w.PipeWrite()}) {
      EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
  }
}

TEST(Waiter2, SignalsCollapseIntoOneWakeUpAndAPollTimesOut) {
  TWaiter2Socket w(0);
  EXPECT_EQ(w.WaitForSignal(0), WAITER2_TIMEOUT);
  w.Signal();
  w.Signal();
  EXPECT_EQ(w.WaitForSignal(0), WAITER2_INTERRUPT);
  EXPECT_EQ(w.WaitForSignal(0), WAITER2_TIMEOUT);
  // A signal nobody waited for is still there for the next wait...
  w.Signal();
  EXPECT_EQ(w.Wait(0, nullptr), WAITER2_INTERRUPT);
  // ...unless it is reset.
  w.Signal();
  w.ResetSignal();
  EXPECT_EQ(w.WaitForSignal(0), WAITER2_TIMEOUT);
}

TEST(Waiter2, RefusesTimeoutsOfADayOrMoreExceptWithoutLimit) {
  TWaiter2Socket w(0);
  struct Case {
    uint32_t timeout;
    const char* text;  // null: accepted
  };
  for (const Case c : {Case{86399999u, nullptr}, Case{0xFFFFFFFFu, nullptr},
                       Case{86400000u, "Timeout is too large: 86400000"},
                       Case{static_cast<uint32_t>(-2), "Timeout is too large: 4294967294"}}) {
    if (c.text == nullptr) {
      w.Signal();  // accepted time-outs return at once on the pending signal
      EXPECT_EQ(w.WaitForSignal(c.timeout), WAITER2_INTERRUPT) << c.timeout;
    } else {
      try {
        w.WaitForSignal(c.timeout);
        ADD_FAILURE() << "no exception for " << c.timeout;
      } catch (const EWaiterTooLargeTime& e) {
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_STREQ(e.ClassName(), "EWaiterTooLargeTime");
      }
    }
  }
}

TEST(Waiter2, TheResourceTableHasRoomForCapacityDescriptorsBesidesThePipe) {
  TPair p;
  ASSERT_EQ(pipe(p.fd), 0);
  TWaiter2Socket none(0);
  try {
    none.AddResource(nullptr, p.fd[0]);
    ADD_FAILURE() << "no exception";
  } catch (const EWaiterNoFreeResources& e) {
    EXPECT_STREQ(e.what(), "No free wait resources");
  }
  TWaiter2Socket one(1);
  int owner = 7;
  PWaiter2Resource r = one.AddResource(&owner, p.fd[0]);
  EXPECT_EQ(r->Owner, &owner);
  EXPECT_EQ(r->Fd, p.fd[0]);
  EXPECT_EQ(r->Index, 1);
  EXPECT_EQ(r->Mask, 0);
  EXPECT_EQ(one.Count(), 2);
  EXPECT_THROW(one.AddResource(nullptr, p.fd[1]), EWaiterNoFreeResources);
  try {
    one.WaitForSignal(0);
    ADD_FAILURE() << "no exception";
  } catch (const EWaiterTooManyResources& e) {
    EXPECT_STREQ(e.what(), "Too many resources");
  }
  one.RemoveResource(r);
  EXPECT_EQ(one.Count(), 1);
  EXPECT_EQ(one.WaitForSignal(0), WAITER2_TIMEOUT);
}

TEST(Waiter2, ReportsAReadablePipeAndAWritableSocketAsDescriptor) {
  TPair p, s;
  ASSERT_EQ(pipe(p.fd), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s.fd), 0);
  TWaiter2Socket w(2);
  int pipeOwner = 1, sockOwner = 2;
  PWaiter2Resource rp = w.AddResource(&pipeOwner, p.fd[0]);
  PWaiter2Resource rs = w.AddResource(&sockOwner, s.fd[0]);
  // Registered but not watched: nothing is reported.
  ASSERT_EQ(write(p.fd[1], "x", 1), 1);
  g_Seen.clear();
  EXPECT_EQ(w.Wait(0, RecordResource), WAITER2_TIMEOUT);

  w.SetMask(rp, WAITER2_MASK_READ);
  g_Seen.clear();
  EXPECT_EQ(w.Wait(WAITER2_INFINITE, RecordResource), WAITER2_DESCRIPTOR);
  ASSERT_EQ(g_Seen.size(), 1u);
  EXPECT_EQ(g_Seen[0], rp);
  EXPECT_EQ(g_Seen[0]->Owner, &pipeOwner);

  // The socket: readable only after its peer wrote; writable at once.
  w.SetMask(rp, 0);
  w.SetMask(rs, WAITER2_MASK_READ);
  EXPECT_EQ(w.Wait(0, nullptr), WAITER2_TIMEOUT);
  ASSERT_EQ(write(s.fd[1], "y", 1), 1);
  g_Seen.clear();
  EXPECT_EQ(w.Wait(0, RecordResource), WAITER2_DESCRIPTOR);
  ASSERT_EQ(g_Seen.size(), 1u);
  EXPECT_EQ(g_Seen[0]->Owner, &sockOwner);
  char c;
  ASSERT_EQ(read(s.fd[0], &c, 1), 1);
  w.SetMask(rs, WAITER2_MASK_CONNECT);
  EXPECT_EQ(w.Wait(0, nullptr), WAITER2_DESCRIPTOR);
  EXPECT_EQ(rs->Events, static_cast<uint32_t>(EPOLLOUT));
}

TEST(Waiter2, ASignalTakesPrecedenceOverAReadySocketWhoseCallbackStillRuns) {
  TPair s;
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s.fd), 0);
  TWaiter2Socket w(1);
  PWaiter2Resource r = w.AddResource(nullptr, s.fd[0]);
  w.SetMask(r, WAITER2_MASK_WRITE);
  w.Signal();
  g_Seen.clear();
  EXPECT_EQ(w.Wait(0, RecordResource), WAITER2_INTERRUPT);
  ASSERT_EQ(g_Seen.size(), 1u);
  EXPECT_EQ(g_Seen[0], r);
  // The pipe was drained: the socket alone is reported next.
  EXPECT_EQ(w.Wait(0, nullptr), WAITER2_DESCRIPTOR);
}

TEST(Waiter2, RemovingARecordMovesTheLaterOnesDownAtTheirOwnAddresses) {
  TPair a, b, c;
  ASSERT_EQ(pipe(a.fd), 0);
  ASSERT_EQ(pipe(b.fd), 0);
  ASSERT_EQ(pipe(c.fd), 0);
  TWaiter2Socket w(3);
  PWaiter2Resource ra = w.AddResource(nullptr, a.fd[0]);
  PWaiter2Resource rb = w.AddResource(nullptr, b.fd[0]);
  PWaiter2Resource rc = w.AddResource(nullptr, c.fd[0]);
  for (PWaiter2Resource r : {ra, rb, rc}) w.SetMask(r, WAITER2_MASK_READ);
  w.RemoveResource(ra);
  EXPECT_EQ(w.Count(), 3);
  EXPECT_EQ(w.LastIndex(), 2);
  EXPECT_EQ(w.Resource(1), rb);
  EXPECT_EQ(w.Resource(2), rc);
  EXPECT_EQ(w.Resource(3), nullptr);
  EXPECT_EQ(rb->Index, 1);
  EXPECT_EQ(rc->Index, 2);
  // The removed descriptor left the epoll set; the moved ones still report
  // through their unchanged records.
  ASSERT_EQ(write(a.fd[1], "x", 1), 1);
  EXPECT_EQ(w.Wait(0, nullptr), WAITER2_TIMEOUT);
  ASSERT_EQ(write(c.fd[1], "x", 1), 1);
  g_Seen.clear();
  EXPECT_EQ(w.Wait(0, RecordResource), WAITER2_DESCRIPTOR);
  ASSERT_EQ(g_Seen.size(), 1u);
  EXPECT_EQ(g_Seen[0], rc);
  // The freed slot is used again.
  PWaiter2Resource rd = w.AddResource(nullptr, a.fd[0]);
  EXPECT_EQ(rd->Index, 3);
  EXPECT_EQ(rd->Mask, 0);
}

namespace {

std::atomic<int> g_CtlCalls{0};
int CountingEpollCtl(int epfd, int op, int fd, struct epoll_event* ev) {
  ++g_CtlCalls;
  return epoll_ctl(epfd, op, fd, ev);
}

}  // namespace

TEST(Waiter2, SetMaskCallsEpollOnlyWhenTheWatchedEventsChange) {
  TWaiter2SysCalls sys = Waiter2RealSysCalls();
  sys.EpollCtl = CountingEpollCtl;
  TPair s;
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s.fd), 0);
  TWaiter2Socket w(1, &sys);
  PWaiter2Resource r = w.AddResource(nullptr, s.fd[0]);
  struct Step {
    uint8_t mask;
    int calls;       // epoll_ctl calls it makes
    uint32_t events; // registered afterwards
  };
  for (const Step st : {Step{1, 1, EPOLLIN}, Step{1, 0, EPOLLIN}, Step{4, 0, EPOLLIN},
                        Step{2, 1, EPOLLOUT}, Step{3, 1, EPOLLIN | EPOLLOUT},
                        Step{11, 0, EPOLLIN | EPOLLOUT}, Step{0, 1, 0}, Step{8, 1, EPOLLOUT}}) {
    const int before = g_CtlCalls.load();
    w.SetMask(r, st.mask);
    EXPECT_EQ(g_CtlCalls.load() - before, st.calls) << int(st.mask);
    EXPECT_EQ(r->Mask, st.mask);
    EXPECT_EQ(r->Events, st.events) << int(st.mask);
  }
}

namespace {
std::atomic<int> g_EpollWaits{0};
int EpollWaitCounting(int epfd, struct epoll_event* ev, int max, int timeout) {
  ++g_EpollWaits;
  return epoll_wait(epfd, ev, max, timeout);
}

// True once the thread Tid of this process sleeps in the kernel (its state
// in /proc is "S"), false after TimeoutMs.
bool WaitAsleep(pid_t tid, int timeoutMs) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    char buf[512] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    // "tid (name) S ...": the state follows the name's closing bracket.
    const char* close = n > 0 ? std::strrchr(buf, ')') : nullptr;
    if (close != nullptr && close[1] == ' ' && close[2] == 'S') return true;
    std::this_thread::yield();
  }
  return false;
}
}  // namespace

TEST(Waiter2, SignalFromAnotherThreadEndsAWaitWithoutLimit) {
  TWaiter2SysCalls sys = Waiter2RealSysCalls();
  sys.EpollWait = EpollWaitCounting;
  TWaiter2Socket w(0, &sys);
  g_EpollWaits = 0;
  // The signal comes once the sleeper is in its wait and asleep there (the
  // only thing it can sleep on after entering it), not before it.
  const pid_t sleeper = gettid();
  std::thread other([&] {
    while (g_EpollWaits.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(WaitAsleep(sleeper, 10000));
    w.Signal();
  });
  EXPECT_EQ(w.WaitForSignal(WAITER2_INFINITE), WAITER2_INTERRUPT);
  other.join();
  // The one wait that was running when the signal came is the one it ended.
  EXPECT_EQ(g_EpollWaits.load(), 1);
}

TEST(Waiter2, NoRequestIsLostBetweenSeveralSignallingThreadsAndTheSleeper) {
  // The request pattern of the threads: store the request, then Signal; the
  // owner wakes and takes every request stored so far.
  TWaiter2Socket w(0);
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::atomic<int> pending{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        pending.fetch_add(1, std::memory_order_release);
        w.Signal();
      }
    });
  }
  int taken = 0;
  int wakeUps = 0;
  while (taken < kThreads * kEach) {
    ASSERT_EQ(w.WaitForSignal(WAITER2_INFINITE), WAITER2_INTERRUPT);
    ++wakeUps;
    taken += pending.exchange(0, std::memory_order_acquire);
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(taken, kThreads * kEach);
  EXPECT_LE(wakeUps, kThreads * kEach);
}

namespace {

std::atomic<int> g_Interrupts{0};
std::atomic<int> g_HandlerRuns{0};
int InterruptCountingEpollWait(int epfd, struct epoll_event* ev, int max, int timeout) {
  const int rc = epoll_wait(epfd, ev, max, timeout);
  if (rc < 0 && errno == EINTR) ++g_Interrupts;
  return rc;
}
void CountingHandler(int) { ++g_HandlerRuns; }

TWaiter2Socket* g_HandlerWaiter = nullptr;
std::atomic<int> g_HandlerSignalResult{-1};
void SignallingHandler(int) { g_HandlerSignalResult = g_HandlerWaiter->TrySignal(); }

}  // namespace

TEST(Waiter2, AWaitInterruptedBySystemSignalsGoesOnUntilItIsWoken) {
  struct sigaction sa {}, old{};
  sa.sa_handler = CountingHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: epoll_wait fails with EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  TWaiter2SysCalls sys = Waiter2RealSysCalls();
  sys.EpollWait = InterruptCountingEpollWait;
  TWaiter2Socket w(0, &sys);
  g_Interrupts = 0;
  g_HandlerRuns = 0;
  const pthread_t sleeper = pthread_self();
  std::atomic<bool> stop{false};
  std::thread other([&] {
    // Keep interrupting until the sleeper has seen EINTR a few times.
    while (g_Interrupts.load() < 3 && !stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pthread_kill(sleeper, SIGUSR1);
    }
    w.Signal();
  });
  EXPECT_EQ(w.WaitForSignal(WAITER2_INFINITE), WAITER2_INTERRUPT);
  stop = true;
  other.join();
  EXPECT_GE(g_Interrupts.load(), 3);
  EXPECT_GE(g_HandlerRuns.load(), 3);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(Waiter2, TrySignalWorksFromASignalHandler) {
  TWaiter2Socket w(0);
  g_HandlerWaiter = &w;
  struct sigaction sa {}, old{};
  sa.sa_handler = SignallingHandler;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
  errno = 1234;
  raise(SIGUSR2);
  EXPECT_EQ(errno, 1234);  // the handler left errno alone
  EXPECT_EQ(g_HandlerSignalResult.load(), 0);
  EXPECT_EQ(w.WaitForSignal(0), WAITER2_INTERRUPT);
  sigaction(SIGUSR2, &old, nullptr);
  g_HandlerWaiter = nullptr;
}

namespace {

int FailingEpollWait(int epfd, struct epoll_event* ev, int, int timeout) {
  // The real call, with a length the kernel refuses (EINVAL).
  return epoll_wait(epfd, ev, 0, timeout);
}

}  // namespace

TEST(Waiter2, AFailedWaitReturnsErrorWithTheErrorNumber) {
  TWaiter2SysCalls sys = Waiter2RealSysCalls();
  sys.EpollWait = FailingEpollWait;
  TWaiter2Socket w(0, &sys);
  w.Signal();
  EXPECT_EQ(w.WaitForSignal(0), WAITER2_ERROR);
  EXPECT_EQ(w.LastError(), EINVAL);
}

TEST(Waiter2, AFullPipeIsNotAnError) {
  TWaiter2Socket w(0);
  // Far more signals than the pipe holds: the surplus is dropped silently.
  for (int i = 0; i < 200000; ++i) ASSERT_EQ(w.TrySignal(), 0);
  EXPECT_EQ(w.WaitForSignal(0), WAITER2_INTERRUPT);
  EXPECT_EQ(w.WaitForSignal(0), WAITER2_TIMEOUT);
}

// ------------------------------------------------------- construction clean-up

namespace {

// Which step fails, and with which error number.
std::atomic<int> g_FailStep{0};
enum { kFailPipe = 1, kFailGetFl, kFailSetFlSecond, kFailEpollCreate, kFailEpollCtl };
std::atomic<int> g_FcntlCalls{0};

int StepPipe(int fds[2]) {
  if (g_FailStep == kFailPipe) {
    errno = EMFILE;
    return -1;
  }
  return Waiter2RealSysCalls().Pipe(fds);
}
int StepFcntl(int fd, int cmd, int arg) {
  const int n = ++g_FcntlCalls;
  if ((g_FailStep == kFailGetFl && n == 1) || (g_FailStep == kFailSetFlSecond && n == 4)) {
    errno = EBADF;
    return -1;
  }
  return fcntl(fd, cmd, arg);
}
int StepEpollCreate() {
  if (g_FailStep == kFailEpollCreate) {
    errno = ENOMEM;
    return -1;
  }
  return Waiter2RealSysCalls().EpollCreate();
}
int StepEpollCtl(int epfd, int op, int fd, struct epoll_event* ev) {
  if (g_FailStep == kFailEpollCtl) {
    errno = ENOSPC;
    return -1;
  }
  return epoll_ctl(epfd, op, fd, ev);
}

}  // namespace

TEST(Waiter2, AFailingConstructionStepRaisesItsClassAndLeaksNoDescriptor) {
  TWaiter2SysCalls sys = Waiter2RealSysCalls();
  sys.Pipe = StepPipe;
  sys.Fcntl = StepFcntl;
  sys.EpollCreate = StepEpollCreate;
  sys.EpollCtl = StepEpollCtl;
  struct Case {
    int step;
    const char* className;
    int errorNumber;
  };
  const int baseline = OpenDescriptorCount();
  for (const Case c : {Case{kFailPipe, "EWaiterErrorCreatePipe", EMFILE},
                       Case{kFailGetFl, "EWaiterErrorFcntl", EBADF},
                       Case{kFailSetFlSecond, "EWaiterErrorFcntl", EBADF},
                       Case{kFailEpollCreate, "EWaiterErrorEpollCreate", ENOMEM},
                       Case{kFailEpollCtl, "EWaiterErrorEpollCtl", ENOSPC}}) {
    g_FailStep = c.step;
    g_FcntlCalls = 0;
    try {
      TWaiter2Socket w(1, &sys);
      ADD_FAILURE() << "no exception at step " << c.step;
    } catch (const EWaiterException& e) {
      EXPECT_STREQ(e.ClassName(), c.className);
      EXPECT_EQ(Utf8(e.Message()), std::string(strerror(c.errorNumber)));
    }
    EXPECT_EQ(OpenDescriptorCount(), baseline) << "step " << c.step;
  }
  g_FailStep = 0;
  {
    TWaiter2Socket w(1, &sys);
    EXPECT_EQ(OpenDescriptorCount(), baseline + 3);  // two pipe ends, epoll
  }
  EXPECT_EQ(OpenDescriptorCount(), baseline);
}

TEST(Waiter2, RunningOutOfDescriptorsForRealLeaksNothing) {
  // Leave exactly k free descriptor numbers under the limit: with 1 the pipe
  // cannot be made, with 2 the epoll descriptor cannot.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Sanitizer run-times check object types with a pipe of their own; let
  // them see these types once while descriptors are still to be had.
  TWaiter2Socket warm(0);
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) throw EWaiterErrorCreatePipe(UnicodeString(u"warm-up"));
      throw EWaiterErrorEpollCreate(UnicodeString(u"warm-up"));
    } catch (const EWaiterException& e) {
      EXPECT_NE(e.ClassName(), nullptr);
    }
  }
  struct Case {
    int freeSlots;
    const char* className;
  };
  for (const Case c : {Case{1, "EWaiterErrorCreatePipe"}, Case{2, "EWaiterErrorEpollCreate"}}) {
    std::vector<int> fillers;
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(HighestDescriptor() + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    int fd;
    while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) != -1) fillers.push_back(fd);
    ASSERT_GE(static_cast<int>(fillers.size()), c.freeSlots);
    for (int i = 0; i < c.freeSlots; ++i) {
      close(fillers.back());
      fillers.pop_back();
    }
    const int before = OpenDescriptorCount();
    std::string got;
    try {
      TWaiter2Socket w(0);
    } catch (const EWaiterException& e) {
      got = e.ClassName();
    }
    const int after = OpenDescriptorCount();
    for (int f : fillers) close(f);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(got, c.className);
    EXPECT_EQ(after, before);
  }
}
