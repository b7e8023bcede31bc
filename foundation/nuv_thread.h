// The thread layer: a thread class over pthreads with a settable stack size,
// a critical section, an event object, and Synchronize, which runs a function
// on the main thread while that thread waits for another thread (or pumps
// explicitly with CheckSynchronize).
//
// The main thread is the thread that ran the static initialisers of this unit
// (for a normal program and for the test programs that is the thread that runs
// main()). A program that must treat another thread as its main thread calls
// SetMainThread() on that thread before any other thread is started.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "foundation/nuv_types.h"

// Failures of the thread layer itself (thread creation, misuse).
NUV_DECLARE_EXCEPTION(EThreadError, Exception);

// A time-out value that means "wait without limit".
constexpr uint32_t NUV_INFINITE = 0xFFFFFFFFu;

// A recursive lock: the thread that holds it may enter it again. Also usable
// with std::lock_guard / std::unique_lock (lock, unlock, try_lock).
class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { f_Mutex.lock(); }
  void Leave() { f_Mutex.unlock(); }
  bool TryEnter() { return f_Mutex.try_lock(); }

  void lock() { f_Mutex.lock(); }
  void unlock() { f_Mutex.unlock(); }
  bool try_lock() { return f_Mutex.try_lock(); }

 private:
  std::recursive_mutex f_Mutex;
};

// What a wait on an event gives.
enum class TWaitResult : int32_t { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };

// An event object. A manual-reset event stays signalled until ResetEvent; an
// auto-reset event wakes one waiter and resets itself. SetEvent may be called
// from any thread.
class TEvent {
 public:
  TEvent(bool manualReset, bool initialState);
  virtual ~TEvent() = default;
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits up to timeoutMs (NUV_INFINITE: without limit) for the event to be
  // signalled. Does not pump Synchronize calls.
  TWaitResult WaitFor(uint32_t timeoutMs);

 private:
  std::mutex f_Mutex;
  std::condition_variable f_Cond;
  bool f_ManualReset;
  bool f_Signaled;
};

// A thread object. Derive, override Execute (the thread body), construct, then
// call Start. Execute should return soon after Terminated() becomes true.
//
// A derived class must stop its thread (Terminate, wake it, WaitFor) in its
// own destructor, before its own members go away; the base destructor only
// does the same as a last resort.
//
// WaitFor on the main thread pumps Synchronize calls until the thread ends.
// An exception that escapes Execute is caught and kept (FatalException).
//
// A thread given a name carries it as its system name once it runs (what
// top -H, ps -L and /proc/PID/task/TID/comm show); the system keeps at most
// MAX_NAME_LENGTH bytes of it.
class TNuvThread {
 public:
  static constexpr size_t DEFAULT_STACK_SIZE = 4u * 1024u * 1024u;
  static constexpr size_t MAX_NAME_LENGTH = 15;

  explicit TNuvThread(size_t stackSize = DEFAULT_STACK_SIZE, const char* name = nullptr);
  virtual ~TNuvThread();
  TNuvThread(const TNuvThread&) = delete;
  TNuvThread& operator=(const TNuvThread&) = delete;

  // Creates the pthread with the stack size and runs Execute on it. Raises
  // EThreadError when the thread cannot be created or was started before.
  void Start();

  // Asks the thread to end: Terminated() becomes true. Any thread may call it.
  void Terminate() noexcept;
  bool Terminated() const noexcept { return f_Terminated.load(std::memory_order_acquire) != 0; }

  // Started: Start has succeeded. Finished: Execute has returned (or raised).
  bool Started() const noexcept { return f_Started.load(std::memory_order_acquire); }
  bool Finished() const noexcept { return f_Finished.load(std::memory_order_acquire); }

  // Waits until the thread has ended and joins it; returns at once for a
  // thread never started. On the main thread it runs queued Synchronize calls
  // meanwhile. Raises EThreadError when called from the thread itself.
  void WaitFor();
  // The same with a limit: true when the thread has ended. When the time runs
  // out the waiter has given up on the thread: its queued Synchronize call is
  // cancelled and further Synchronize calls from it return false at once,
  // until the next WaitFor on it begins.
  bool WaitFor(uint32_t timeoutMs);

  size_t StackSize() const noexcept { return f_StackSize; }
  // The name given at construction, cut to MAX_NAME_LENGTH bytes.
  const char* Name() const noexcept { return f_Name; }
  // The exception that ended Execute, or null.
  std::exception_ptr FatalException() const;

  // The TNuvThread whose Execute runs on the calling thread, or null.
  static TNuvThread* CurrentThread() noexcept;

 protected:
  virtual void Execute() = 0;

 private:
  static void* ThreadProc(void* arg);
  void Join();
  void GiveUp();
  friend bool Synchronize(const std::function<void()>& fn);

  size_t f_StackSize;
  char f_Name[MAX_NAME_LENGTH + 1] = {};
  pthread_t f_Handle{};  // written by the thread itself
  std::atomic<uint8_t> f_Terminated{0};
  std::atomic<bool> f_Started{false};
  std::atomic<bool> f_Finished{false};
  // Guarded by the layer's synchronize lock.
  bool f_WaiterGaveUp = false;
  std::mutex f_JoinMutex;
  bool f_Joined = false;
  mutable std::mutex f_FatalMutex;
  std::exception_ptr f_FatalException;
};

// Runs fn on the main thread and returns when it has run. On the main thread
// it runs fn at once. From another thread it queues fn and blocks until the
// main thread has run it (inside WaitFor, CheckSynchronize or a TNuvThread
// destructor). An exception raised by fn is raised again in the caller.
// Returns true when fn ran; false when the call was cancelled because the
// waiter of the calling TNuvThread gave up on it (timed WaitFor ran out).
bool Synchronize(const std::function<void()>& fn);

// On the main thread: runs every queued Synchronize call; when none is queued
// it waits up to timeoutMs for one to arrive. Returns true when at least one
// call ran. On any other thread it does nothing and returns false. An
// exception raised by a call goes back to that call's caller, not here.
bool CheckSynchronize(uint32_t timeoutMs = 0);

// Calls queued now and not yet taken by the main thread.
int32_t PendingSynchronizeCalls();

bool IsMainThread() noexcept;
// Makes the calling thread the main thread (see the top of this header).
void SetMainThread() noexcept;
