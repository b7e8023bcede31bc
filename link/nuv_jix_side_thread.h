// The common frame of the two side threads of the connection layer, the
// dynamic-password thread and the main-server probe: a thread that owns one
// connection and sleeps on that connection's waiter, so that a request from
// the engine (a flag followed by the connection's WakeUp) reaches it at once.
//
// What they share beyond that is the refusal to spin. Every sleep goes
// through SleepOnce, which sleeps even when the waiter cannot (a socket still
// registered, an epoll failure), and a pass that ended in an exception is
// followed by a back-off sleep of 1 s, doubling up to 60 s, that the owner
// resets when a pass succeeds.
//
// The clock and the sleep are injectable (set them in the creation callback,
// before the thread runs), so that tests drive the back-off and the waits on a
// virtual clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/nuv_thread.h"
#include "foundation/nuv_types.h"
#include "link/nuv_jix_conn.h"

class TJIXSideThread : public TNuvThread {
 public:
  // One interruptible sleep of at most Ms on the connection's waiter; returns
  // the waiter's result (WAITER2_TIMEOUT, WAITER2_INTERRUPT, WAITER2_ERROR).
  using TSleepProc = std::function<int32_t(TJIXConnection& connection, uint32_t ms)>;

  static constexpr uint32_t BACKOFF_FIRST_MS = 1000;
  static constexpr uint32_t BACKOFF_MAX_MS = 60000;

  ~TJIXSideThread() override;

  // Only in the creation callback, before the thread runs.
  void SetTickSource(TTickSource clock) { f_Clock = std::move(clock); }
  void SetSleepProc(TSleepProc sleep) { f_Sleep = std::move(sleep); }

  // Set when the thread body begins.
  bool BodyStarted() const noexcept { return f_BodyStarted.load(std::memory_order_acquire) != 0; }
  // Passes of the thread loop so far: what a test counts to see that no
  // failure makes the loop spin.
  uint32_t Passes() const noexcept { return f_Passes.load(std::memory_order_acquire); }
  // The next back-off sleep.
  uint32_t BackoffMs() const noexcept { return f_BackoffMs.load(std::memory_order_acquire); }

  // The thread's own connection. Other threads may only call its WakeUp and
  // Abort.
  TJIXConnection& Connection() noexcept { return *f_Connection; }

 protected:
  // name: the thread's system name (TNuvThread).
  TJIXSideThread(std::unique_ptr<TJIXConnection> connection, const char* name);

  TTickMs Now() const;
  void BeginBody() noexcept { f_BodyStarted.store(1, std::memory_order_release); }
  void CountPass() noexcept { f_Passes.fetch_add(1, std::memory_order_acq_rel); }

  // One sleep of at most Ms, ended early by a wake-up. Never raises. When the
  // waiter refuses to sleep it sleeps a short plain slice instead, so that a
  // broken waiter slows the loop down rather than letting it spin.
  int32_t SleepOnce(uint32_t ms) noexcept;
  // Sleeps Ms in all; a wake-up ends it early only when Stop says so (checked
  // before the first sleep and after each wake-up). True when the full time
  // passed.
  bool SleepFor(uint32_t ms, const std::function<bool()>& stop);
  // The back-off after a failed pass: sleeps BackoffMs (see SleepFor), then
  // doubles it up to BACKOFF_MAX_MS.
  bool SleepBackoff(const std::function<bool()>& stop);
  void ResetBackoff() noexcept { f_BackoffMs.store(BACKOFF_FIRST_MS, std::memory_order_release); }

  // Closes the connection on the owner thread, ignoring failures.
  void CloseQuietly() noexcept;
  // For the destructors of the derived classes: terminate, abort the
  // connection, wake the thread and wait for it. Safe to call twice.
  void StopAndWait() noexcept;

  std::unique_ptr<TJIXConnection> f_Connection;

 private:
  TTickSource f_Clock;
  TSleepProc f_Sleep;
  std::atomic<uint8_t> f_BodyStarted{0};
  std::atomic<uint32_t> f_Passes{0};
  std::atomic<uint32_t> f_BackoffMs{BACKOFF_FIRST_MS};
};
