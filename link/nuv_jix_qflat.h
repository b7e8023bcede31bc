// The play-command queue: a fixed ring of play commands between the protocol
// thread (PLAY_START, PLAY_DATA, PLAY_STOP) and the engine (which also puts
// CLIENT_LIST items in). Slots are allocated once; items are copied in and
// moved out, audio blocks travel as pointers.
//
// A full queue drops audio, never the control items: the last slots are kept
// for control items, so that PLAY_DATA and CLIENT_LIST are refused while
// there is still room for the PLAY_STOP of the talk in progress and for one
// more PLAY_START with its PLAY_STOP.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/nuv_pool_buffers.h"
#include "foundation/nuv_thread.h"
#include "link/nuv_jix_queue_cmd.h"

class TJIXQueueFlat {
 public:
  // Slots kept for control items (fewer in queues too small for them): a
  // PLAY_DATA or CLIENT_LIST item needs more than this many free slots, a
  // PLAY_START more than one, a PLAY_STOP one.
  static constexpr int32_t CONTROL_RESERVE = 3;

  // Capacity below 0 counts as 0. The pool (not owned) takes the blocks back
  // that Discard, Clear and the destructor remove; it must outlive the queue.
  TJIXQueueFlat(int32_t capacity, TNuvPoolBuffers* pool);
  // Releases the items; queued PLAY_DATA blocks go back to the pool.
  ~TJIXQueueFlat();
  TJIXQueueFlat(const TJIXQueueFlat&) = delete;
  TJIXQueueFlat& operator=(const TJIXQueueFlat&) = delete;

  // Stores a copy of Cmd (its kind and that kind's payload) at the tail.
  // False, nothing changed, when the kind has no room left (see above) or
  // Kind is NONE. The caller decides what a refused item means.
  bool Push(const TJIXQueueFlatCmd& cmd);
  // The same, moving the payload out of Cmd when it is taken.
  bool Push(TJIXQueueFlatCmd&& cmd);
  // The head item, or null with RunLength 0 when the queue is empty.
  // RunLength counts the items from the head on that have its Kind. Only the
  // reading thread may use the item, and only until it pops it.
  const TJIXQueueFlatCmd* PeekRun(int32_t& runLength);
  // Moves the head item out into Cmd; false when the queue is empty.
  bool Pop(TJIXQueueFlatCmd& cmd);
  // Up to Max items into Cmds[0 ..], in order, under one hold of the lock.
  int32_t PopMany(TJIXQueueFlatCmd* cmds, int32_t max);
  // Removes up to N items from the head, at most 128 per hold of the lock;
  // their blocks go back to the pool in one call per batch, after the lock is
  // released. Returns how many were removed.
  int32_t Discard(int32_t n);
  // Removes every item; each block goes back to the pool at once.
  void Clear();
  // Removes the items at the head that belong to another link attempt than
  // LinkAttempt, each block going back to the pool; the first item of
  // LinkAttempt and all behind it stay. Items are queued in the order of
  // their links, so these are the items of the links before. Returns how
  // many were removed.
  int32_t DiscardEarlier(uint32_t linkAttempt);

  int32_t Count() const;
  int32_t StartCount() const;
  int32_t StopCount() const;
  int32_t Capacity() const noexcept { return f_Capacity; }

 private:
  // Lock held.
  bool HasRoomLocked(TJIXQueueFlatCmdKind kind) const noexcept;
  void CountInLocked(TJIXQueueFlatCmdKind kind) noexcept;
  void TakeHeadLocked(TJIXQueueFlatCmd& cmd) noexcept;

  int32_t f_StartCount = 0;
  int32_t f_StopCount = 0;
  int32_t f_Capacity;
  int32_t f_DataReserve;
  int32_t f_StartReserve;
  std::vector<TJIXQueueFlatCmd> f_Items;
  int32_t f_Tail = 0;  // next slot to write
  int32_t f_Head = 0;  // next slot to read
  int32_t f_Count = 0;
  TNuvPoolBuffers* f_Pool;
  mutable TCriticalSection f_Lock;
};
