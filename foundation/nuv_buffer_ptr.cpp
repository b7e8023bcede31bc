/*
 * Passes pointers between threads through a fixed ring under one lock per ring. Single-item calls
 * go through the batch calls, which copy under the lock, work out whether the count crossed a
 * watermark and run the handler after unlocking. A move holds two rings' locks and copies slots
 * directly from one storage to the other. The count alone tells a full ring from an empty one,
 * since the write and read indices are equal in both.
 */
#include "foundation/nuv_buffer_ptr.h"

#include <cmath>
#include <mutex>

namespace {

// Runs in the initialiser of f_Items, so a zero or negative capacity throws before it is cast to
// size_t as the vector's size.
int32_t CheckedCapacity(int32_t capacity) {
  if (capacity < 1) throw Exception("Capacity can not be 0");
  return capacity;
}

// Single precision, then to the nearest integer with halves to even (the
// default rounding mode).
int32_t RoundWater(float value) { return static_cast<int32_t>(std::lrint(value)); }

}  // namespace

TNuvBufferPtr::TNuvBufferPtr(int32_t capacity, int32_t divisor)
    : f_Items(static_cast<size_t>(CheckedCapacity(capacity)), nullptr), f_Capacity(capacity) {
  // With capacity 10 and divisor 4 the marks are 2.5 and 7.5, stored as 2 and 8. Divisor 1 gives a
  // low mark equal to the capacity and a high mark of 0; no count can cross either, so neither
  // event fires.
  if (divisor < 1) divisor = 1;
  const float cap = static_cast<float>(capacity) * 1.0f;
  f_LowWater = RoundWater(cap / static_cast<float>(divisor));
  f_HighWater = RoundWater(cap * static_cast<float>(divisor - 1) / static_cast<float>(divisor));
}

int32_t TNuvBufferPtr::PushLocked(void* const* items, int32_t n) noexcept {
  int32_t count = f_Count.load(std::memory_order_relaxed);
  int32_t done = 0;
  while (done < n && count < f_Capacity) {
    f_Items[static_cast<size_t>(f_Head)] = items[done++];
    if (++f_Head == f_Capacity) f_Head = 0;
    ++count;
  }
  // Published once, after the slots are filled; the release pairs with the acquire in Count(),
  // which reads without the lock.
  f_Count.store(count, std::memory_order_release);
  return done;
}

int32_t TNuvBufferPtr::PopLocked(void** items, int32_t n) noexcept {
  int32_t count = f_Count.load(std::memory_order_relaxed);
  int32_t done = 0;
  while (done < n && count > 0) {
    items[done++] = f_Items[static_cast<size_t>(f_Tail)];
    if (++f_Tail == f_Capacity) f_Tail = 0;
    --count;
  }
  f_Count.store(count, std::memory_order_release);
  return done;
}

void TNuvBufferPtr::Push(void* p) {
  if (PushMany(&p, 1) == 0) throw EPtrBufferErrorOverflow();
}

int32_t TNuvBufferPtr::PushMany(void* const* items, int32_t n) {
  if (n < 1 || items == nullptr) return 0;
  int32_t done;
  bool fire;
  {
    std::lock_guard<TCriticalSection> lock(f_Lock);
    const int32_t before = f_Count.load(std::memory_order_relaxed);
    done = PushLocked(items, n);
    // Decided under the lock, so both counts belong to this call alone; when the handler runs, the
    // real count may already differ.
    fire = CrossedHigh(before, before + done);
  }
  if (fire && OnHighWater) OnHighWater();
  return done;
}

void* TNuvBufferPtr::Pop() {
  void* p = nullptr;
  if (PopMany(&p, 1) == 0) throw EPtrBufferErrorUnderflow();
  return p;
}

int32_t TNuvBufferPtr::PopMany(void** items, int32_t n) {
  if (n < 1 || items == nullptr) return 0;
  int32_t done;
  bool fire;
  {
    std::lock_guard<TCriticalSection> lock(f_Lock);
    const int32_t before = f_Count.load(std::memory_order_relaxed);
    done = PopLocked(items, n);
    fire = CrossedLow(before, before - done);
  }
  if (fire && OnLowWater) OnLowWater();
  return done;
}

int32_t TNuvBufferPtr::MoveAllFrom(TNuvBufferPtr& source) { return MoveLocked(source, f_Capacity); }

int32_t TNuvBufferPtr::MoveFrom(TNuvBufferPtr& source, int32_t n) {
  if (n < 1) return 0;
  return MoveLocked(source, n);
}

// Takes both locks itself. A ring given as its own source returns early, before its one lock would
// be taken twice.
int32_t TNuvBufferPtr::MoveLocked(TNuvBufferPtr& source, int32_t n) {
  if (&source == this) return 0;
  // One global order (by address) for the two locks.
  TCriticalSection& first = this < &source ? f_Lock : source.f_Lock;
  TCriticalSection& second = this < &source ? source.f_Lock : f_Lock;
  int32_t moved = 0;
  bool fireSourceLow;
  bool fireHigh;
  {
    std::lock_guard<TCriticalSection> lock1(first);
    std::lock_guard<TCriticalSection> lock2(second);
    const int32_t destBefore = f_Count.load(std::memory_order_relaxed);
    const int32_t srcBefore = source.f_Count.load(std::memory_order_relaxed);
    int32_t want = f_Capacity - destBefore;
    if (want > n) want = n;
    if (want > srcBefore) want = srcBefore;
    // Straight from the source's storage into ours, run by contiguous run.
    while (moved < want) {
      // A run stops where either storage ends. With both capacities 8, the source tail at 6, this
      // head at 0 and 5 to move, the runs are 2 and 3.
      int32_t run = want - moved;
      const int32_t srcRun = source.f_Capacity - source.f_Tail;
      const int32_t dstRun = f_Capacity - f_Head;
      if (run > srcRun) run = srcRun;
      if (run > dstRun) run = dstRun;
      void** from = source.f_Items.data() + source.f_Tail;
      void** to = f_Items.data() + f_Head;
      for (int32_t i = 0; i < run; ++i) to[i] = from[i];
      source.f_Tail += run;
      if (source.f_Tail == source.f_Capacity) source.f_Tail = 0;
      f_Head += run;
      if (f_Head == f_Capacity) f_Head = 0;
      moved += run;
    }
    source.f_Count.store(srcBefore - moved, std::memory_order_release);
    f_Count.store(destBefore + moved, std::memory_order_release);
    fireSourceLow = source.CrossedLow(srcBefore, srcBefore - moved);
    fireHigh = CrossedHigh(destBefore, destBefore + moved);
  }
  if (fireSourceLow && source.OnLowWater) source.OnLowWater();
  if (fireHigh && OnHighWater) OnHighWater();
  return moved;
}

void TNuvBufferPtr::Clear() {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  // Old pointers stay in their slots but are not read again, because a count of 0 stops every pop
  // and move.
  f_Head = 0;
  f_Tail = 0;
  f_Count.store(0, std::memory_order_release);
}
