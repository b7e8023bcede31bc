// Test tools for the side threads of the connection layer (the
// dynamic-password thread and the main-server probe): a virtual clock with a
// sleep that records what the thread asked for, and a log of the events a
// thread raised. Header-only, because it needs the link library that only the
// link tests link.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/nuv_waiter2_base.h"
#include "link/nuv_jix_conn.h"
#include "link/nuv_jix_side_thread.h"

namespace jix_test {

// The thread's clock and sleeps on virtual time. A sleep returns at once and
// moves the clock on by what was asked, except the long idle sleeps (from
// RealFromMs up) and the durations in Block, which really wait on the
// connection's waiter, so that a wake-up still ends them.
class TVirtualSleeper {
 public:
  explicit TVirtualSleeper(uint32_t RealFromMs = 100000) : f_RealFrom(RealFromMs) {}

  // Only before the thread runs.
  void Block(uint32_t Ms) { f_Block.insert(Ms); }
  // Only before the thread runs: sleeps of Ms wait on the waiter until a
  // wake-up ends them, however long that takes (at most ten minutes), so a
  // test that checks that something ends such a sleep never races its end.
  void BlockUntilWake(uint32_t Ms) {
    f_Block.insert(Ms);
    f_UntilWake.insert(Ms);
  }
  // Only before the thread runs, for a duration in Block: the first sleep of
  // Ms that a wake-up ends then waits, before it returns, until Release.
  void HoldAfterWake(uint32_t Ms) { f_HoldMs = Ms; }
  // Waits until that sleep is held.
  bool WaitHeld(int TimeoutMs) const {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return f_Held; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      f_Released = true;
    }
    f_Changed.notify_all();
  }
  void Install(TJIXSideThread& Thread) {
    Thread.SetTickSource([this] { return f_Now.load(); });
    Thread.SetSleepProc([this](TJIXConnection& c, uint32_t ms) { return Sleep(c, ms); });
  }

  // Every sleep asked for so far, in order.
  std::vector<uint32_t> Sleeps() const {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Sleeps;
  }
  // The sleeps asked for that were shorter than the idle sleeps.
  std::vector<uint32_t> ShortSleeps() const {
    std::vector<uint32_t> out;
    for (uint32_t ms : Sleeps()) {
      if (ms < f_RealFrom) out.push_back(ms);
    }
    return out;
  }
  // Waits until a sleep of Ms has begun (counting from the Nth such sleep).
  bool WaitSleep(uint32_t Ms, int TimeoutMs, size_t Nth = 1) const {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] {
      return static_cast<size_t>(std::count(f_Sleeps.begin(), f_Sleeps.end(), Ms)) >= Nth;
    });
  }
  bool WaitShortSleeps(size_t Count, int TimeoutMs) const {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] {
      return static_cast<size_t>(std::count_if(f_Sleeps.begin(), f_Sleeps.end(), [&](uint32_t ms) {
               return ms < f_RealFrom;
             })) >= Count;
    });
  }
  TTickMs Now() const { return f_Now.load(); }
  // The results of the sleeps that really waited, in order.
  std::vector<int32_t> RealResults() const {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_RealResults;
  }
  bool WaitRealResults(size_t Count, int TimeoutMs) const {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                              [&] { return f_RealResults.size() >= Count; });
  }

 private:
  int32_t Sleep(TJIXConnection& c, uint32_t ms) {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      f_Sleeps.push_back(ms);
    }
    f_Changed.notify_all();
    if (ms >= f_RealFrom || f_Block.count(ms) != 0) {
      const int32_t r = c.Wait(f_UntilWake.count(ms) != 0 ? std::max<uint32_t>(ms, 600000) : ms);
      if (r == WAITER2_TIMEOUT) f_Now.fetch_add(ms);
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        f_RealResults.push_back(r);
      }
      f_Changed.notify_all();
      if (r != WAITER2_TIMEOUT && ms == f_HoldMs) {
        std::unique_lock<std::mutex> lock(f_Lock);
        if (!f_Held) {
          f_Held = true;
          f_Changed.notify_all();
          (void)f_Changed.wait_for(lock, std::chrono::seconds(20), [&] { return f_Released; });
        }
      }
      return r;
    }
    f_Now.fetch_add(ms);
    return WAITER2_TIMEOUT;
  }

  const uint32_t f_RealFrom;
  std::set<uint32_t> f_Block;
  std::set<uint32_t> f_UntilWake;
  uint32_t f_HoldMs = 0;
  bool f_Held = false;      // under f_Lock
  bool f_Released = false;  // under f_Lock
  std::atomic<TTickMs> f_Now{100000};
  mutable std::mutex f_Lock;
  mutable std::condition_variable f_Changed;
  std::vector<uint32_t> f_Sleeps;
  std::vector<int32_t> f_RealResults;
};

// Returns once the thread has run a whole pass that began after the call (it
// is woken for each, so only while it sleeps between passes, never inside a
// wait that a wake-up does not end): every request made before has been
// acted on. False after TimeoutMs.
inline bool SettleSideThread(TJIXSideThread& Thread, int TimeoutMs = 10000) {
  // The pass under way may have looked at the requests before these; the
  // next one begins after them, and it has ended when one more begins.
  const uint32_t target = Thread.Passes() + 2;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (static_cast<int32_t>(Thread.Passes() - target) < 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Thread.Connection().WakeUp();
    // The thread counts its passes without telling anyone: a short poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One event a thread raised: its name and its arguments as UTF-8 texts.
struct TLoggedEvent {
  std::string Name;
  std::vector<std::string> Args;
};

// The events of a thread, in order, safe to fill from the thread.
class TEventLog {
 public:
  void Add(const std::string& Name, std::vector<std::string> Args = {}) {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      f_Events.push_back({Name, std::move(Args)});
    }
    f_Changed.notify_all();
  }
  std::vector<TLoggedEvent> Events() const {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Events;
  }
  int Count(const std::string& Name) const {
    std::lock_guard<std::mutex> lock(f_Lock);
    return static_cast<int>(std::count_if(f_Events.begin(), f_Events.end(),
                                          [&](const TLoggedEvent& e) { return e.Name == Name; }));
  }
  // Waits until Count events of that name were raised.
  bool Wait(const std::string& Name, int TimeoutMs, int Count = 1) const {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] {
      return std::count_if(f_Events.begin(), f_Events.end(),
                           [&](const TLoggedEvent& e) { return e.Name == Name; }) >= Count;
    });
  }
  // Waits until an event of that name with exactly these arguments was raised.
  bool WaitWith(const std::string& Name, const std::vector<std::string>& Args, int TimeoutMs) const {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] {
      return std::any_of(f_Events.begin(), f_Events.end(),
                         [&](const TLoggedEvent& e) { return e.Name == Name && e.Args == Args; });
    });
  }
  // Waits until Count events of any of these names were raised in all.
  bool WaitAny(const std::vector<std::string>& Names, int TimeoutMs, int Count = 1) const {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] {
      return std::count_if(f_Events.begin(), f_Events.end(), [&](const TLoggedEvent& e) {
               return std::find(Names.begin(), Names.end(), e.Name) != Names.end();
             }) >= Count;
    });
  }
  // The last event of that name (an empty one when there is none).
  TLoggedEvent Last(const std::string& Name) const {
    std::lock_guard<std::mutex> lock(f_Lock);
    for (auto it = f_Events.rbegin(); it != f_Events.rend(); ++it) {
      if (it->Name == Name) return *it;
    }
    return {};
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Events.clear();
  }

 private:
  mutable std::mutex f_Lock;
  mutable std::condition_variable f_Changed;
  std::vector<TLoggedEvent> f_Events;
};

}  // namespace jix_test
