/*
 * Keeps the items in a ring under one lock. Both Push overloads check the room for the item's
 * kind, fill the tail slot and then advance the tail; every removal goes through TakeHeadLocked,
 * which empties the head slot and advances the head. f_Count tells a full ring from an empty one,
 * because the two indexes are equal in both cases. Pop and PopMany leave an audio block to the
 * caller, while Discard, DiscardEarlier and Clear hand it to the pool, if one is set, after
 * releasing the lock.
 */
#include "link/nuv_jix_qflat.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// Also sizes the pointer array on Discard's stack, so a batch cannot collect more blocks than fit.
constexpr int32_t kDiscardBatch = 128;

}  // namespace

TJIXQueueFlat::TJIXQueueFlat(int32_t capacity, TNuvPoolBuffers* pool)
    : f_Capacity(std::max<int32_t>(capacity, 0)), f_Pool(pool) {
  // A queue too small for the whole reserve keeps what it can, and always at
  // least one slot that any item may take.
  f_DataReserve = std::clamp<int32_t>(CONTROL_RESERVE, 0, std::max<int32_t>(f_Capacity - 1, 0));
  // Capacity 10 gives reserves of 3 and 1: audio stops at 7 queued items, a start at 9, and a stop
  // is taken up to 10. Capacity 1 gives 0 and 0, so any kind may take the single slot.
  f_StartReserve = std::min<int32_t>(1, f_DataReserve);
  f_Items.resize(static_cast<size_t>(f_Capacity));
}

TJIXQueueFlat::~TJIXQueueFlat() { Clear(); }

bool TJIXQueueFlat::HasRoomLocked(TJIXQueueFlatCmdKind kind) const noexcept {
  const int32_t free = f_Capacity - f_Count;
  switch (kind) {
    case TJIXQueueFlatCmdKind::PLAY_STOP:
      return free > 0;
    case TJIXQueueFlatCmdKind::PLAY_START:
      return free > f_StartReserve;
    case TJIXQueueFlatCmdKind::PLAY_DATA:
    case TJIXQueueFlatCmdKind::CLIENT_LIST:
      return free > f_DataReserve;
    default:
      return false;
  }
}

// Call it only after the tail slot is filled, since it moves f_Tail on to the next one. With
// capacity 4 the tail goes from 3 back to 0.
void TJIXQueueFlat::CountInLocked(TJIXQueueFlatCmdKind kind) noexcept {
  if (kind == TJIXQueueFlatCmdKind::PLAY_START) ++f_StartCount;
  if (kind == TJIXQueueFlatCmdKind::PLAY_STOP) ++f_StopCount;
  ++f_Count;
  if (++f_Tail >= f_Capacity) f_Tail = 0;
}

bool TJIXQueueFlat::Push(const TJIXQueueFlatCmd& cmd) {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  if (!HasRoomLocked(cmd.Kind)) return false;
  // Only the payload of this kind is written; the slot's other fields are already empty, because
  // TakeHeadLocked resets each slot it frees.
  TJIXQueueFlatCmd& slot = f_Items[static_cast<size_t>(f_Tail)];
  switch (cmd.Kind) {
    case TJIXQueueFlatCmdKind::PLAY_START:
      slot.Client = cmd.Client;
      break;
    case TJIXQueueFlatCmdKind::PLAY_STOP:
      slot.Stats = cmd.Stats;
      break;
    case TJIXQueueFlatCmdKind::PLAY_DATA:
      slot.Block = cmd.Block;
      break;
    case TJIXQueueFlatCmdKind::CLIENT_LIST:
      slot.Clients = cmd.Clients;
      break;
    default:
      break;
  }
  slot.Kind = cmd.Kind;
  slot.LinkAttempt = cmd.LinkAttempt;
  CountInLocked(cmd.Kind);
  return true;
}

// A refused cmd keeps its payload, as nothing is moved before the room check. Block is a plain
// pointer and stays in cmd even on success, but then it belongs to the queue and the caller must
// not release it.
bool TJIXQueueFlat::Push(TJIXQueueFlatCmd&& cmd) {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  if (!HasRoomLocked(cmd.Kind)) return false;
  TJIXQueueFlatCmd& slot = f_Items[static_cast<size_t>(f_Tail)];
  switch (cmd.Kind) {
    case TJIXQueueFlatCmdKind::PLAY_START:
      slot.Client = std::move(cmd.Client);
      break;
    case TJIXQueueFlatCmdKind::PLAY_STOP:
      slot.Stats = cmd.Stats;
      break;
    case TJIXQueueFlatCmdKind::PLAY_DATA:
      slot.Block = cmd.Block;
      break;
    case TJIXQueueFlatCmdKind::CLIENT_LIST:
      slot.Clients = std::move(cmd.Clients);
      break;
    default:
      break;
  }
  slot.Kind = cmd.Kind;
  slot.LinkAttempt = cmd.LinkAttempt;
  CountInLocked(cmd.Kind);
  return true;
}

// The returned pointer outlives the lock. It stays valid because the ring is never resized and
// Push writes only to free slots, until the head is removed.
const TJIXQueueFlatCmd* TJIXQueueFlat::PeekRun(int32_t& runLength) {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  runLength = 0;
  if (f_Count < 1) return nullptr;
  const TJIXQueueFlatCmd* head = &f_Items[static_cast<size_t>(f_Head)];
  int32_t i = f_Head;
  // The count bound keeps the scan off free slots and ends it when the whole ring holds one kind.
  // With capacity 4, head 3 and the kinds data, data, stop in slots 3, 0 and 1, the run length is
  // 2.
  while (runLength < f_Count && f_Items[static_cast<size_t>(i)].Kind == head->Kind) {
    ++runLength;
    if (++i >= f_Capacity) i = 0;
  }
  return head;
}

// Needs f_Count above 0, which every caller checks under the same hold of the lock. Whatever cmd
// held before is dropped, and an old Block in it is forgotten, not freed.
void TJIXQueueFlat::TakeHeadLocked(TJIXQueueFlatCmd& cmd) noexcept {
  TJIXQueueFlatCmd& slot = f_Items[static_cast<size_t>(f_Head)];
  cmd.Reset();
  cmd.Kind = slot.Kind;
  cmd.LinkAttempt = slot.LinkAttempt;
  switch (slot.Kind) {
    case TJIXQueueFlatCmdKind::PLAY_START:
      cmd.Client = std::move(slot.Client);
      --f_StartCount;
      break;
    case TJIXQueueFlatCmdKind::PLAY_STOP:
      cmd.Stats = slot.Stats;
      --f_StopCount;
      break;
    case TJIXQueueFlatCmdKind::PLAY_DATA:
      cmd.Block = slot.Block;
      break;
    case TJIXQueueFlatCmdKind::CLIENT_LIST:
      cmd.Clients = std::move(slot.Clients);
      break;
    default:
      break;
  }
  // Clears the copied Block pointer as well, so that the block has one owner, cmd, from here on.
  slot.Reset();
  if (++f_Head >= f_Capacity) f_Head = 0;
  --f_Count;
}

bool TJIXQueueFlat::Pop(TJIXQueueFlatCmd& cmd) {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  if (f_Count < 1) return false;
  TakeHeadLocked(cmd);
  return true;
}

int32_t TJIXQueueFlat::PopMany(TJIXQueueFlatCmd* cmds, int32_t max) {
  if (cmds == nullptr || max < 1) return 0;
  std::lock_guard<TCriticalSection> lock(f_Lock);
  int32_t n = 0;
  while (n < max && f_Count > 0) TakeHeadLocked(cmds[n++]);
  return n;
}

// With 300 items queued and n = 300 the batches are 128, 128 and 44. The lock is free between
// batches, so items pushed meanwhile can be removed too, up to n in all.
int32_t TJIXQueueFlat::Discard(int32_t n) {
  int32_t removed = 0;
  void* blocks[kDiscardBatch];
  TJIXQueueFlatCmd cmd;
  while (removed < n) {
    int32_t nBlocks = 0;
    int32_t batch = 0;
    {
      std::lock_guard<TCriticalSection> lock(f_Lock);
      while (batch < kDiscardBatch && removed < n && f_Count > 0) {
        TakeHeadLocked(cmd);
        if (cmd.Kind == TJIXQueueFlatCmdKind::PLAY_DATA && cmd.Block != nullptr)
          blocks[nBlocks++] = cmd.Block;
        cmd.Reset();
        ++batch;
        ++removed;
      }
    }
    if (nBlocks > 0 && f_Pool != nullptr) f_Pool->FreeList.PushMany(blocks, nBlocks);
    // An empty batch means the queue ran out before n was reached; without this exit the loop
    // would not end.
    if (batch == 0) break;
  }
  return removed;
}

void TJIXQueueFlat::Clear() {
  TJIXQueueFlatCmd cmd;
  for (;;) {
    {
      std::lock_guard<TCriticalSection> lock(f_Lock);
      // Emptiness is tested anew for each item, so Clear also removes what is pushed while it
      // runs.
      if (f_Count < 1) break;
      TakeHeadLocked(cmd);
    }
    if (cmd.Kind == TJIXQueueFlatCmdKind::PLAY_DATA && cmd.Block != nullptr && f_Pool != nullptr)
      f_Pool->FreeList.PushMany(&cmd.Block, 1);
    cmd.Reset();
  }
}

int32_t TJIXQueueFlat::DiscardEarlier(uint32_t linkAttempt) {
  int32_t removed = 0;
  TJIXQueueFlatCmd cmd;
  for (;;) {
    {
      std::lock_guard<TCriticalSection> lock(f_Lock);
      // Attempts are compared for equality, not order, and the scan ends at the first match: for
      // the attempts 4, 4, 5, 4 and linkAttempt 5, two items go and the last 4 stays.
      if (f_Count < 1 || f_Items[static_cast<size_t>(f_Head)].LinkAttempt == linkAttempt) break;
      TakeHeadLocked(cmd);
    }
    if (cmd.Kind == TJIXQueueFlatCmdKind::PLAY_DATA && cmd.Block != nullptr && f_Pool != nullptr)
      f_Pool->FreeList.PushMany(&cmd.Block, 1);
    cmd.Reset();
    ++removed;
  }
  return removed;
}

int32_t TJIXQueueFlat::Count() const {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  return f_Count;
}

int32_t TJIXQueueFlat::StartCount() const {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  return f_StartCount;
}

int32_t TJIXQueueFlat::StopCount() const {
  std::lock_guard<TCriticalSection> lock(f_Lock);
  return f_StopCount;
}
