/*
 * Provides the sleeping and the shutdown of a thread that owns one connection. SleepBackoff relies
 * on SleepFor, which repeats SleepOnce until the time is up or the stop check ends it.
 */
#include "link/nuv_jix_side_thread.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "foundation/nuv_clock.h"
#include "foundation/nuv_waiter2_base.h"

namespace {

// The plain sleep that stands in for a waiter that cannot sleep.
constexpr uint32_t kFallbackSliceMs = 100;

// nanosleep writes the remaining time back into ts, so a sleep broken by a signal goes on with the
// rest.
void PlainSleep(uint32_t ms) noexcept {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

TJIXSideThread::TJIXSideThread(std::unique_ptr<TJIXConnection> connection, const char* name)
    : TNuvThread(DEFAULT_STACK_SIZE, name), f_Connection(std::move(connection)) {}

// The derived members are already gone here, so a derived class must call StopAndWait in its own
// destructor.
TJIXSideThread::~TJIXSideThread() {
  StopAndWait();
}

TTickMs TJIXSideThread::Now() const {
  return f_Clock ? f_Clock() : GetTickMs();
}

int32_t TJIXSideThread::SleepOnce(uint32_t ms) noexcept {
  if (ms >= WAITER2_MAX_TIMEOUT) ms = WAITER2_MAX_TIMEOUT - 1;
  int32_t r = WAITER2_ERROR;
  try {
    r = f_Sleep ? f_Sleep(*f_Connection, ms) : f_Connection->Wait(ms);
  } catch (...) {
    r = WAITER2_ERROR;
  }
  if (r == WAITER2_ERROR) PlainSleep(std::min(ms, kFallbackSliceMs));
  return r;
}

bool TJIXSideThread::SleepFor(uint32_t ms, const std::function<bool()>& stop) {
  const TTickMs start = Now();
  for (;;) {
    if (stop && stop()) return false;
    // Measured from the start each time, so wake-ups do not lengthen the total.
    const uint32_t elapsed = Now() - start;
    if (elapsed >= ms) return true;
    (void)SleepOnce(ms - elapsed);
  }
}

bool TJIXSideThread::SleepBackoff(const std::function<bool()>& stop) {
  const uint32_t ms = BackoffMs();
  // Doubled before sleeping, so a stopped sleep counts too: 1000, 2000 and so on to 32000, then
  // 60000.
  f_BackoffMs.store(std::min(ms * 2, BACKOFF_MAX_MS), std::memory_order_release);
  return SleepFor(ms, stop);
}

void TJIXSideThread::CloseQuietly() noexcept {
  try {
    f_Connection->Close();
  } catch (...) {
    // The connection is reset by its next Connect anyway.
  }
}

void TJIXSideThread::StopAndWait() noexcept {
  if (!Started()) return;
  // Requested before the wake-up, so that the woken thread finds it set.
  Terminate();
  f_Connection->Abort();
  f_Connection->WakeUp();
  try {
    WaitFor();
  } catch (...) {
    // Only when a thread destroys its own object; nothing to wait for.
  }
}
