#include "foundation/nuv_thread.h"

#include <limits.h>

#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// The thread that ran this unit's static initialisers is the main thread
// until SetMainThread says otherwise.
std::atomic<pthread_t> g_MainThread{pthread_self()};

thread_local TNuvThread* t_CurrentThread = nullptr;

// One queued Synchronize call. It lives on the caller's stack and is in the
// queue only while the caller waits for it, so it never outlives its thread.
struct SyncCall {
  const std::function<void()>* Fn = nullptr;
  TNuvThread* Owner = nullptr;
  enum State { Queued, Running, Done, Cancelled } Status = Queued;
  std::exception_ptr Error;
  std::condition_variable DoneCond;
  SyncCall* Next = nullptr;
};

// The state shared by every thread of the layer; one lock guards all of it.
struct SyncState {
  std::mutex Mutex;
  // The main thread sleeps on this: a call arrived or a thread finished.
  std::condition_variable MainCond;
  // Non-main waiters of WaitFor sleep on this: a thread finished.
  std::condition_variable FinishedCond;
  SyncCall* Head = nullptr;
  SyncCall* Tail = nullptr;

  void Append(SyncCall* c) {
    c->Next = nullptr;
    if (Tail != nullptr) {
      Tail->Next = c;
    } else {
      Head = c;
    }
    Tail = c;
  }
  SyncCall* PopFront() {
    SyncCall* c = Head;
    if (c != nullptr) {
      Head = c->Next;
      if (Head == nullptr) Tail = nullptr;
      c->Next = nullptr;
    }
    return c;
  }
  int32_t Count() const {
    int32_t n = 0;
    for (const SyncCall* p = Head; p != nullptr; p = p->Next) ++n;
    return n;
  }
  void Remove(SyncCall* c) {
    SyncCall* prev = nullptr;
    for (SyncCall* p = Head; p != nullptr; prev = p, p = p->Next) {
      if (p != c) continue;
      if (prev != nullptr) {
        prev->Next = p->Next;
      } else {
        Head = p->Next;
      }
      if (Tail == p) Tail = prev;
      p->Next = nullptr;
      return;
    }
  }
};

// Never destroyed: threads may still use it while static objects go away.
SyncState& State() {
  static SyncState* state = new SyncState;
  return *state;
}

// Runs one call taken from the queue (lock held on entry and on return).
void RunCall(std::unique_lock<std::mutex>& lock, SyncCall* c) {
  c->Status = SyncCall::Running;
  lock.unlock();
  std::exception_ptr error;
  try {
    (*c->Fn)();
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  c->Error = error;
  c->Status = SyncCall::Done;
  c->DoneCond.notify_all();
}

// Main thread, lock held: runs the calls queued now (not the ones that arrive
// while they run, so that a busy thread cannot keep the pump here for ever).
int32_t RunQueued(std::unique_lock<std::mutex>& lock) {
  SyncState& s = State();
  const int32_t queued = s.Count();
  int32_t ran = 0;
  while (ran < queued) {
    SyncCall* c = s.PopFront();
    if (c == nullptr) break;
    RunCall(lock, c);
    ++ran;
  }
  return ran;
}

}  // namespace

bool IsMainThread() noexcept {
  return pthread_equal(pthread_self(), g_MainThread.load(std::memory_order_acquire)) != 0;
}

void SetMainThread() noexcept { g_MainThread.store(pthread_self(), std::memory_order_release); }

// ---------------------------------------------------------------- TEvent

TEvent::TEvent(bool manualReset, bool initialState)
    : f_ManualReset(manualReset), f_Signaled(initialState) {}

void TEvent::SetEvent() {
  std::lock_guard<std::mutex> lock(f_Mutex);
  f_Signaled = true;
  if (f_ManualReset) {
    f_Cond.notify_all();
  } else {
    f_Cond.notify_one();
  }
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(f_Mutex);
  f_Signaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(f_Mutex);
  const auto ready = [this] { return f_Signaled; };
  if (timeoutMs == NUV_INFINITE) {
    f_Cond.wait(lock, ready);
  } else if (!f_Cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return TWaitResult::wrTimeout;
  }
  if (!f_ManualReset) f_Signaled = false;
  return TWaitResult::wrSignaled;
}

// ---------------------------------------------------------------- TNuvThread

TNuvThread::TNuvThread(size_t stackSize, const char* name) : f_StackSize(stackSize) {
  if (f_StackSize < static_cast<size_t>(PTHREAD_STACK_MIN)) f_StackSize = PTHREAD_STACK_MIN;
  if (name != nullptr) std::strncpy(f_Name, name, MAX_NAME_LENGTH);
}

TNuvThread::~TNuvThread() {
  if (!Started()) return;
  Terminate();
  try {
    WaitFor();
  } catch (...) {
    // Only reached when a thread destroys its own object; nothing to join.
  }
}

TNuvThread* TNuvThread::CurrentThread() noexcept { return t_CurrentThread; }

void TNuvThread::Start() {
  if (f_Started.exchange(true, std::memory_order_acq_rel)) {
    throw EThreadError("Cannot call Start on a running or finished thread");
  }
  // Started before the thread runs, so that the thread sees itself started.
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, f_StackSize);
    pthread_t handle;
    if (rc == 0) rc = pthread_create(&handle, &attr, &TNuvThread::ThreadProc, this);
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    f_Started.store(false, std::memory_order_release);
    char buf[256];
    const char* text = strerror_r(rc, buf, sizeof buf);
    throw EThreadError(AnsiString("Thread creation error: ") + (text != nullptr ? text : ""));
  }
}

void* TNuvThread::ThreadProc(void* arg) {
  auto* self = static_cast<TNuvThread*>(arg);
  // Read by the joiner only after Finished, so no other write can race it.
  self->f_Handle = pthread_self();
  // The thread names itself, so the name is there before Execute runs. A
  // name the system refuses only costs the name.
  if (self->f_Name[0] != '\0') (void)pthread_setname_np(pthread_self(), self->f_Name);
  t_CurrentThread = self;
  try {
    self->Execute();
  } catch (...) {
    std::lock_guard<std::mutex> lock(self->f_FatalMutex);
    self->f_FatalException = std::current_exception();
  }
  t_CurrentThread = nullptr;
  SyncState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.Mutex);
    self->f_Finished.store(true, std::memory_order_release);
    s.MainCond.notify_all();
    s.FinishedCond.notify_all();
  }
  return nullptr;
}

void TNuvThread::Terminate() noexcept { f_Terminated.store(1, std::memory_order_release); }

std::exception_ptr TNuvThread::FatalException() const {
  std::lock_guard<std::mutex> lock(f_FatalMutex);
  return f_FatalException;
}

void TNuvThread::Join() {
  std::lock_guard<std::mutex> lock(f_JoinMutex);
  if (f_Joined) return;
  pthread_join(f_Handle, nullptr);
  f_Joined = true;
}

void TNuvThread::GiveUp() {
  // Lock of the layer held. Nobody will run this thread's calls on its behalf
  // any more.
  SyncState& s = State();
  f_WaiterGaveUp = true;
  for (SyncCall* p = s.Head; p != nullptr;) {
    SyncCall* next = p->Next;
    if (p->Owner == this) {
      s.Remove(p);
      p->Status = SyncCall::Cancelled;
      p->DoneCond.notify_all();
    }
    p = next;
  }
}

void TNuvThread::WaitFor() { (void)WaitFor(NUV_INFINITE); }

bool TNuvThread::WaitFor(uint32_t timeoutMs) {
  if (!Started()) return true;
  if (t_CurrentThread == this) throw EThreadError("Thread cannot wait for itself");
  const bool limited = timeoutMs != NUV_INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  SyncState& s = State();
  {
    std::unique_lock<std::mutex> lock(s.Mutex);
    f_WaiterGaveUp = false;
    const bool main = IsMainThread();
    while (!Finished()) {
      if (main && RunQueued(lock) != 0) continue;
      if (Finished()) break;
      std::condition_variable& cond = main ? s.MainCond : s.FinishedCond;
      if (!limited) {
        cond.wait(lock);
      } else if (cond.wait_until(lock, deadline) == std::cv_status::timeout && !Finished()) {
        GiveUp();
        return false;
      }
    }
  }
  Join();
  return true;
}

// ---------------------------------------------------------------- Synchronize

bool Synchronize(const std::function<void()>& fn) {
  if (IsMainThread()) {
    if (fn) fn();
    return true;
  }
  if (!fn) return true;
  TNuvThread* owner = t_CurrentThread;
  SyncState& s = State();
  SyncCall call;
  call.Fn = &fn;
  call.Owner = owner;
  std::unique_lock<std::mutex> lock(s.Mutex);
  if (owner != nullptr && owner->f_WaiterGaveUp) return false;
  s.Append(&call);
  s.MainCond.notify_all();
  call.DoneCond.wait(lock, [&call] {
    return call.Status == SyncCall::Done || call.Status == SyncCall::Cancelled;
  });
  if (call.Status == SyncCall::Cancelled) return false;
  if (call.Error) {
    std::exception_ptr error = call.Error;
    lock.unlock();
    std::rethrow_exception(error);
  }
  return true;
}

bool CheckSynchronize(uint32_t timeoutMs) {
  if (!IsMainThread()) return false;
  SyncState& s = State();
  std::unique_lock<std::mutex> lock(s.Mutex);
  if (s.Head == nullptr && timeoutMs != 0) {
    const auto ready = [&s] { return s.Head != nullptr; };
    if (timeoutMs == NUV_INFINITE) {
      s.MainCond.wait(lock, ready);
    } else {
      s.MainCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
  }
  return RunQueued(lock) != 0;
}

int32_t PendingSynchronizeCalls() {
  SyncState& s = State();
  std::lock_guard<std::mutex> lock(s.Mutex);
  return s.Count();
}
