// The thread layer: thread objects, critical sections, events and
// Synchronize with the main-thread pump. Runs under ThreadSanitizer too.
#include "foundation/nuv_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/nuv_multi.h"

namespace {

// A thread whose body is a function; stops itself in its destructor as every
// derived thread class must.
class TFnThread : public TNuvThread {
 public:
  explicit TFnThread(std::function<void(TFnThread&)> body, size_t stack = DEFAULT_STACK_SIZE,
                     const char* name = nullptr)
      : TNuvThread(stack, name), f_Body(std::move(body)) {}
  ~TFnThread() override {
    Terminate();
    WaitFor();
  }
  using TNuvThread::Terminated;

 protected:
  void Execute() override { f_Body(*this); }

 private:
  std::function<void(TFnThread&)> f_Body;
};

// Spins (yielding) until pred holds; the main thread pumps meanwhile.
template <typename Pred>
void PumpUntil(Pred pred) {
  while (!pred()) CheckSynchronize(1);
}

}  // namespace

TEST(NuvThread, TestsRunOnTheMainThread) { EXPECT_TRUE(IsMainThread()); }

TEST(NuvThread, RunsExecuteOnItsOwnStackOfTheRequestedSize) {
  std::atomic<size_t> stack{0};
  std::atomic<bool> onMain{true};
  TFnThread t([&](TFnThread&) {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    stack = size;
    onMain = IsMainThread();
  });
  EXPECT_EQ(t.StackSize(), 4u * 1024u * 1024u);
  EXPECT_FALSE(t.Started());
  t.Start();
  EXPECT_TRUE(t.Started());
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_GE(stack.load(), 4u * 1024u * 1024u);
  EXPECT_FALSE(onMain.load());
  EXPECT_EQ(t.FatalException(), nullptr);
}

// What top -H and /proc show for the calling thread.
static std::string OwnSystemName() {
  std::ifstream comm("/proc/self/task/" + std::to_string(gettid()) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(NuvThread, CarriesItsNameAsTheSystemThreadNameFromItsFirstStep) {
  const std::string inherited = OwnSystemName();
  ASSERT_FALSE(inherited.empty());
  const struct {
    const char* given;
    std::string kept;  // Name()
    std::string seen;  // the system's name of the running thread
  } cases[] = {
      {"audio", "audio", "audio"},
      // The system keeps 15 bytes; a longer name is cut, not refused.
      {"a name of twenty byte", "a name of twent", "a name of twent"},
      {nullptr, "", inherited},
      {"", "", inherited},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given == nullptr ? "(null)" : c.given);
    std::string seen;
    TFnThread t([&](TFnThread&) { seen = OwnSystemName(); }, TNuvThread::DEFAULT_STACK_SIZE,
                c.given);
    EXPECT_EQ(std::string(t.Name()), c.kept);
    t.Start();
    t.WaitFor();
    EXPECT_EQ(seen, c.seen);
  }
  EXPECT_EQ(OwnSystemName(), inherited);
}

TEST(NuvThread, TerminateEndsALoopThatWatchesTerminated) {
  std::atomic<int> passes{0};
  TFnThread t([&](TFnThread& self) {
    while (!self.Terminated()) {
      ++passes;
      std::this_thread::yield();
    }
  });
  t.Start();
  while (passes.load() < 10) std::this_thread::yield();
  EXPECT_FALSE(t.Finished());
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Terminated());
  EXPECT_TRUE(t.Finished());
}

TEST(NuvThread, KeepsTheExceptionThatEndedExecute) {
  TFnThread t([](TFnThread&) { throw std::runtime_error("body failed"); });
  t.Start();
  t.WaitFor();
  ASSERT_NE(t.FatalException(), nullptr);
  try {
    std::rethrow_exception(t.FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "body failed");
  }
}

TEST(NuvThread, RefusesASecondStartAndAWaitForItself) {
  std::atomic<bool> selfWaitRaised{false};
  TFnThread t([&](TFnThread& self) {
    try {
      self.WaitFor();
    } catch (const EThreadError&) {
      selfWaitRaised = true;
    }
  });
  t.Start();
  EXPECT_THROW(t.Start(), EThreadError);
  t.WaitFor();
  EXPECT_TRUE(selfWaitRaised.load());
  // A thread never started is waited for at once.
  TFnThread idle([](TFnThread&) {});
  idle.WaitFor();
  EXPECT_TRUE(idle.WaitFor(0));
}

TEST(NuvThread, WaitForFromAnotherThreadJoinsWithoutPumping) {
  std::atomic<bool> release{false};
  TFnThread worker([&](TFnThread&) {
    while (!release.load()) std::this_thread::yield();
  });
  worker.Start();
  std::atomic<bool> joined{false};
  std::thread waiter([&] {
    worker.WaitFor();
    joined = true;
  });
  release = true;
  waiter.join();
  EXPECT_TRUE(joined.load());
  EXPECT_TRUE(worker.Finished());
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  TCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // the holder may enter again
  cs.Leave();
  std::atomic<bool> otherGotIt{true};
  std::thread other([&] {
    otherGotIt = cs.TryEnter();
    if (otherGotIt) cs.Leave();
  });
  other.join();
  EXPECT_FALSE(otherGotIt.load());
  cs.Leave();

  // Counting with the lock from several threads loses nothing.
  int64_t total = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        std::lock_guard<TCriticalSection> lock(cs);
        ++total;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(total, 40000);
}

TEST(Event, AutoResetWakesOneWaiterPerSetAndResetsItself) {
  TEventAuto ev;
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrTimeout);
  ev.SetEvent();
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrTimeout);

  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (ev.WaitFor(NUV_INFINITE) == TWaitResult::wrSignaled) ++woken;
    });
  }
  for (int i = 1; i <= 3; ++i) {
    ev.SetEvent();
    // Each set releases exactly one of the sleepers.
    while (woken.load() < i) std::this_thread::yield();
  }
  for (auto& th : waiters) th.join();
  EXPECT_EQ(woken.load(), 3);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  TEvent ev(true, false);
  ev.SetEvent();
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrSignaled);
  ev.ResetEvent();
  EXPECT_EQ(ev.WaitFor(0), TWaitResult::wrTimeout);
  TEvent initially(true, true);
  EXPECT_EQ(initially.WaitFor(0), TWaitResult::wrSignaled);
}

// ------------------------------------------------------------- Synchronize

TEST(Synchronize, OnTheMainThreadRunsAtOnce) {
  int ran = 0;
  EXPECT_TRUE(Synchronize([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(PendingSynchronizeCalls(), 0);
}

TEST(Synchronize, FromSeveralThreadsRunsEveryCallOnTheMainThreadWhileItWaits) {
  constexpr int kThreads = 6;
  constexpr int kCalls = 300;
  // Touched only on the main thread, so a plain counter: TSan would report a
  // call that ran anywhere else.
  int64_t counter = 0;
  std::vector<int> lastSeen(kThreads, -1);
  bool orderKept = true;
  bool allOnMain = true;
  std::vector<std::unique_ptr<TFnThread>> threads;
  for (int id = 0; id < kThreads; ++id) {
    threads.push_back(std::make_unique<TFnThread>([&, id](TFnThread&) {
      for (int k = 0; k < kCalls; ++k) {
        EXPECT_TRUE(Synchronize([&, id, k] {
          allOnMain = allOnMain && IsMainThread();
          if (lastSeen[id] != k - 1) orderKept = false;
          lastSeen[id] = k;
          ++counter;
        }));
      }
    }));
  }
  for (auto& t : threads) t->Start();
  // Waiting for the first thread pumps the calls of all of them.
  for (auto& t : threads) t->WaitFor();
  EXPECT_EQ(counter, kThreads * kCalls);
  EXPECT_TRUE(orderKept);
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(PendingSynchronizeCalls(), 0);
}

TEST(Synchronize, ReachesTheMainThreadWhileItWaitsForAnOwnerThatWaitsForItsWorker) {
  // Like the engine: main waits for the owner, the owner stops a worker that
  // raises an event through Synchronize on its way out.
  int ranOnMain = 0;
  TFnThread owner([&](TFnThread&) {
    TFnThread worker([&](TFnThread&) { Synchronize([&] { ranOnMain += IsMainThread() ? 1 : 0; }); });
    worker.Start();
    worker.WaitFor();  // not the main thread: plain join
    Synchronize([&] { ranOnMain += IsMainThread() ? 1 : 0; });
  });
  owner.Start();
  owner.WaitFor();
  EXPECT_EQ(ranOnMain, 2);
}

TEST(Synchronize, RaisesTheCallsExceptionInTheCallingThread) {
  std::atomic<bool> caught{false};
  TFnThread t([&](TFnThread&) {
    try {
      Synchronize([] { throw EThreadError("handler failed"); });
    } catch (const EThreadError& e) {
      caught = std::string(e.what()) == "handler failed";
    }
  });
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(caught.load());
  EXPECT_EQ(t.FatalException(), nullptr);
}

TEST(Synchronize, CheckSynchronizeRunsQueuedCallsAndReportsWhetherAnyRan) {
  EXPECT_FALSE(CheckSynchronize(0));
  std::atomic<int> done{0};
  int ran = 0;
  TFnThread t([&](TFnThread&) {
    Synchronize([&] { ++ran; });
    done = 1;
  });
  t.Start();
  PumpUntil([&] { return done.load() == 1; });
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(CheckSynchronize(0));
  t.WaitFor();
}

TEST(Synchronize, CheckSynchronizeOffTheMainThreadDoesNothing) {
  std::atomic<bool> result{true};
  std::thread other([&] { result = CheckSynchronize(0); });
  other.join();
  EXPECT_FALSE(result.load());
}

TEST(Synchronize, AThreadWhoseWaiterGaveUpIsNotLeftHanging) {
  // The call is queued; the only waiter of the thread (not the main thread,
  // which does not pump here) gives up on it: the queued call is dropped and
  // a later Synchronize of the same thread returns at once.
  std::atomic<int> results{0};
  std::atomic<bool> firstReturned{false};
  bool ran = false;
  TFnThread t([&](TFnThread&) {
    if (!Synchronize([&] { ran = true; })) results.fetch_add(1);
    firstReturned = true;
    if (!Synchronize([&] { ran = true; })) results.fetch_add(1);
  });
  t.Start();
  while (PendingSynchronizeCalls() == 0) std::this_thread::yield();
  std::thread waiter([&] { EXPECT_FALSE(t.WaitFor(0)); });
  waiter.join();
  // The thread ends although nobody ever ran its calls.
  while (!t.Finished()) std::this_thread::yield();
  EXPECT_TRUE(firstReturned.load());
  EXPECT_EQ(results.load(), 2);
  // Its call left the queue with it: a pump now runs nothing.
  EXPECT_EQ(PendingSynchronizeCalls(), 0);
  EXPECT_FALSE(CheckSynchronize(0));
  EXPECT_FALSE(ran);
  t.WaitFor();
}

TEST(Synchronize, AWaitThatRunsOutOnTheMainThreadStillServesQueuedCalls) {
  std::atomic<bool> go{false};
  std::atomic<bool> cancelledSeen{false};
  int ran = 0;
  TFnThread t([&](TFnThread&) {
    Synchronize([&] { ++ran; });  // served by the timed wait below
    while (!go.load()) std::this_thread::yield();
    // The main thread gave up on this thread meanwhile.
    cancelledSeen = !Synchronize([&] { ++ran; });
  });
  t.Start();
  PumpUntil([&] { return ran == 1; });
  EXPECT_FALSE(t.WaitFor(0));
  go = true;
  while (!t.Finished()) std::this_thread::yield();
  EXPECT_TRUE(cancelledSeen.load());
  EXPECT_EQ(ran, 1);
  // A new wait takes the thread back: nothing is left over.
  EXPECT_TRUE(t.WaitFor(NUV_INFINITE));
}

TEST(Synchronize, WaitForReturnsWhenItsThreadEndsWhileAnotherThreadsCallIsQueued) {
  std::atomic<bool> queuedFirst{false};
  int ran = 0;
  // The caller queues its call, and only then does the awaited thread end.
  TFnThread caller([&](TFnThread&) { Synchronize([&] { ++ran; }); });
  TFnThread quick([&](TFnThread&) {
    while (!queuedFirst.load()) std::this_thread::yield();
  });
  caller.Start();
  while (PendingSynchronizeCalls() == 0) std::this_thread::yield();
  quick.Start();
  queuedFirst = true;
  quick.WaitFor();
  // Whether the call ran inside that wait or not, it is served by the next
  // pump and the caller ends.
  caller.WaitFor();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(PendingSynchronizeCalls(), 0);
}

TEST(Synchronize, DestroyingAThreadBlockedInSynchronizePumpsItsCall) {
  int ran = 0;
  {
    TFnThread t([&](TFnThread& self) {
      while (!self.Terminated()) std::this_thread::yield();
      Synchronize([&] { ++ran; });
    });
    t.Start();
  }  // the destructor terminates and waits, pumping
  EXPECT_EQ(ran, 1);
}
