// A bounded, locked first-in-first-out ring of pointers with a low and a high
// watermark and an event for each. Audio blocks travel between threads in
// these rings. Nothing is allocated after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/nuv_thread.h"
#include "foundation/nuv_types.h"

NUV_DECLARE_EXCEPTION(EPtrBufferError, Exception);
NUV_DECLARE_EXCEPTION_TEXT(EPtrBufferErrorOverflow, EPtrBufferError, "pointer buffer overflow");
NUV_DECLARE_EXCEPTION_TEXT(EPtrBufferErrorUnderflow, EPtrBufferError, "pointer buffer underflow");

class TNuvBufferPtr {
 public:
  // capacity below 1 raises Exception "Capacity can not be 0". The watermarks
  // are capacity / divisor and capacity * (divisor - 1) / divisor, rounded to
  // the nearest integer with halves to the even neighbour (divisor below 1 is
  // taken as 1).
  explicit TNuvBufferPtr(int32_t capacity, int32_t divisor = 4);
  TNuvBufferPtr(const TNuvBufferPtr&) = delete;
  TNuvBufferPtr& operator=(const TNuvBufferPtr&) = delete;

  // Appends one pointer; a full ring raises EPtrBufferErrorOverflow.
  void Push(void* p);
  // Appends items[0 ..] while n and free room last; returns how many.
  int32_t PushMany(void* const* items, int32_t n);
  // The oldest pointer; an empty ring raises EPtrBufferErrorUnderflow.
  void* Pop();
  // Takes up to n oldest pointers into items, oldest first; returns how many.
  int32_t PopMany(void** items, int32_t n);
  // Moves the oldest pointers of source into this ring until this one is full
  // or source is empty; returns how many. Both locks are held together (taken
  // in one fixed order, so moves in opposite directions cannot deadlock).
  int32_t MoveAllFrom(TNuvBufferPtr& source);
  // The same, at most n pointers; n below 1 moves nothing and takes no lock.
  int32_t MoveFrom(TNuvBufferPtr& source, int32_t n);
  // Drops every stored pointer (the buffers are not touched); fires nothing.
  void Clear();

  // Lock-free snapshots.
  int32_t Count() const noexcept { return f_Count.load(std::memory_order_acquire); }
  int32_t FreeRoom() const noexcept { return f_Capacity - Count(); }
  int32_t Capacity() const noexcept { return f_Capacity; }
  int32_t LowWater() const noexcept { return f_LowWater; }
  int32_t HighWater() const noexcept { return f_HighWater; }

  // OnHighWater fires after an operation that adds pointers took the count
  // from below HighWater to HighWater or more; OnLowWater after one that
  // removes pointers took it from above LowWater to LowWater or less. Both run
  // on the calling thread after every ring lock involved is released (for a
  // move: the source's OnLowWater first, then this ring's OnHighWater).
  // Assign them before other threads use the ring.
  std::function<void()> OnLowWater;
  std::function<void()> OnHighWater;

 private:
  // Lock held by the caller.
  int32_t PushLocked(void* const* items, int32_t n) noexcept;
  int32_t PopLocked(void** items, int32_t n) noexcept;
  bool CrossedHigh(int32_t before, int32_t after) const noexcept {
    return before < f_HighWater && after >= f_HighWater;
  }
  bool CrossedLow(int32_t before, int32_t after) const noexcept {
    return before > f_LowWater && after <= f_LowWater;
  }
  int32_t MoveLocked(TNuvBufferPtr& source, int32_t n);

  std::vector<void*> f_Items;
  int32_t f_Capacity;
  std::atomic<int32_t> f_Count{0};
  int32_t f_Head = 0;  // next write
  int32_t f_Tail = 0;  // next read
  TCriticalSection f_Lock;
  int32_t f_LowWater;
  int32_t f_HighWater;
};
