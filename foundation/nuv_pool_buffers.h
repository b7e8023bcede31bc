// A pool of equal-size buffers carved from one memory block. The free buffers
// sit in FreeList: take them with Pop / PopMany, give them back with Push /
// PushMany, or return a whole ring with FreeList.MoveAllFrom.
//
// Code that holds a buffer holds it in a TNuvPoolBlock (one) or a
// TNuvPoolBlocks<N> (a batch): they give what they hold back to FreeList when
// they go out of scope, on error paths too. Rings stay rings of bare pointers
// (a move between rings is a copy of pointers under the locks); a pointer
// leaves a handle into a ring with Release / PushTo / ReleaseTo and comes
// back out of one into a handle with Adopt / PopFrom / TakeFrom. The pool's
// watermark handlers must not raise (the system's do nothing): a handler
// that raises inside a take leaves the taken pointers with nobody.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "foundation/nuv_buffer_ptr.h"
#include "foundation/nuv_types.h"

NUV_DECLARE_EXCEPTION_TEXT(EPoolBufferException, Exception, "pool of buffers is overflow");

class TNuvPoolBuffers {
 public:
  // bufferSize is raised to the next multiple of 8 (below 1: 8); the block is
  // filled with 0xFF. count below 1 raises Exception "Capacity can not be 0".
  TNuvPoolBuffers(int32_t bufferSize, int32_t count);
  TNuvPoolBuffers(const TNuvPoolBuffers&) = delete;
  TNuvPoolBuffers& operator=(const TNuvPoolBuffers&) = delete;

  // Empties FreeList and puts every buffer of the pool into it, in ascending
  // address order. Only while no buffer is held elsewhere.
  void Reset();
  void SetOnFreeLow(std::function<void()> event);
  void SetOnFreeHigh(std::function<void()> event);

  int32_t Count() const noexcept { return f_Count; }
  int32_t BufferSize() const noexcept { return f_BufferSize; }
  uint8_t* Block() const noexcept { return f_Block.get(); }
  // True when p is the start of one of the pool's buffers.
  bool Owns(const void* p) const noexcept;

 private:
  int32_t f_Count;
  int32_t f_BufferSize;
  std::unique_ptr<uint8_t[]> f_Block;

 public:
  // The free buffers (capacity Count, watermark divisor 4).
  TNuvBufferPtr FreeList;
};

// One buffer of a pool, owned: it goes back to the pool's FreeList when the
// handle goes out of scope, is reset or is assigned another block, unless it
// was handed on. Move-only; a moved-from handle is empty. Costs what the bare
// pointer costs: two words, and the one push that gives the buffer back.
class TNuvPoolBlock {
 public:
  TNuvPoolBlock() noexcept = default;
  // Takes one free buffer of the pool; empty when the pool has none (not an
  // error: the caller handles the shortage).
  explicit TNuvPoolBlock(TNuvPoolBuffers& pool) : f_Pool(&pool) {
    void* p = nullptr;
    if (pool.FreeList.PopMany(&p, 1) == 1) f_Data = p;
  }
  // Takes over a buffer of this pool that the caller holds, typically a
  // pointer out of a ring (null gives an empty handle).
  TNuvPoolBlock(TNuvPoolBuffers& pool, void* buffer) noexcept : f_Pool(&pool), f_Data(buffer) {}
  static TNuvPoolBlock Adopt(TNuvPoolBuffers& pool, void* buffer) noexcept {
    return TNuvPoolBlock(pool, buffer);
  }
  // The oldest pointer of a ring of this pool's buffers, owned; an empty
  // handle when the ring is empty (never raises).
  static TNuvPoolBlock PopFrom(TNuvPoolBuffers& pool, TNuvBufferPtr& ring) {
    void* p = nullptr;
    (void)ring.PopMany(&p, 1);
    return TNuvPoolBlock(pool, p);
  }

  ~TNuvPoolBlock() {
    if (f_Data != nullptr) GiveBack();
  }
  TNuvPoolBlock(TNuvPoolBlock&& other) noexcept : f_Pool(other.f_Pool), f_Data(other.f_Data) {
    other.f_Data = nullptr;
  }
  TNuvPoolBlock& operator=(TNuvPoolBlock&& other) noexcept {
    if (this != &other) {
      Reset();
      f_Pool = other.f_Pool;
      f_Data = other.f_Data;
      other.f_Data = nullptr;
    }
    return *this;
  }
  TNuvPoolBlock(const TNuvPoolBlock&) = delete;
  TNuvPoolBlock& operator=(const TNuvPoolBlock&) = delete;

  bool Empty() const noexcept { return f_Data == nullptr; }
  explicit operator bool() const noexcept { return f_Data != nullptr; }
  // Null when empty.
  void* Data() const noexcept { return f_Data; }
  int16_t* Samples() const noexcept { return static_cast<int16_t*>(f_Data); }
  uint8_t* Bytes() const noexcept { return static_cast<uint8_t*>(f_Data); }
  // The buffer's size in bytes; 0 when empty.
  int32_t Size() const noexcept { return f_Data != nullptr ? f_Pool->BufferSize() : 0; }
  // The pool the block goes back to; null for a default-constructed handle.
  TNuvPoolBuffers* Pool() const noexcept { return f_Pool; }

  // Hands the buffer on (into a ring, a queue item, a call that takes it
  // over): the handle is empty and no longer gives it back.
  void* Release() noexcept {
    void* p = f_Data;
    f_Data = nullptr;
    return p;
  }
  // Into a ring when it has room: true, and the handle is empty. A full ring
  // leaves the block in the handle (which gives it back in the end).
  bool PushTo(TNuvBufferPtr& ring) {
    if (f_Data == nullptr || ring.PushMany(&f_Data, 1) != 1) return false;
    f_Data = nullptr;
    return true;
  }
  // Gives the buffer back now.
  void Reset() noexcept {
    if (f_Data != nullptr) GiveBack();
  }

 private:
  void GiveBack() noexcept;

  TNuvPoolBuffers* f_Pool = nullptr;
  void* f_Data = nullptr;
};

// The guard of older code: the same handle.
using TNuvPoolBufferGuard = TNuvPoolBlock;

// Up to N buffers of one pool, owned, oldest first: what a step takes from a
// ring in one PopMany and hands on in one PushMany, with whatever it still
// holds going back to the pool in one PushMany when it leaves, on error paths
// too. Every move between a batch and a ring takes that ring's lock once.
template <int32_t N>
class TNuvPoolBlocks {
  static_assert(N > 0, "a batch holds at least one block");

 public:
  explicit TNuvPoolBlocks(TNuvPoolBuffers& pool) noexcept : f_Pool(pool) {}
  ~TNuvPoolBlocks() { Reset(); }
  TNuvPoolBlocks(const TNuvPoolBlocks&) = delete;
  TNuvPoolBlocks& operator=(const TNuvPoolBlocks&) = delete;

  static constexpr int32_t Capacity() noexcept { return N; }
  int32_t Count() const noexcept { return f_Count; }
  bool Empty() const noexcept { return f_Count == 0; }
  int32_t Room() const noexcept { return N - f_Count; }
  TNuvPoolBuffers& Pool() const noexcept { return f_Pool; }
  // The held pointers, contiguous, oldest first (valid until the next change).
  void* const* Data() const noexcept { return f_Items + f_First; }
  void* operator[](int32_t i) const noexcept { return f_Items[f_First + i]; }
  int16_t* Samples(int32_t i) const noexcept { return static_cast<int16_t*>((*this)[i]); }
  uint8_t* Bytes(int32_t i) const noexcept { return static_cast<uint8_t*>((*this)[i]); }

  // Takes up to n of the oldest pointers of ring (the pool's FreeList, or a
  // ring of this pool's buffers), at most the room left; returns how many.
  int32_t TakeFrom(TNuvBufferPtr& ring, int32_t n = N) {
    if (n > Room()) n = Room();
    if (n < 1) return 0;
    MakeRoomAtEnd(n);
    const int32_t got = ring.PopMany(f_Items + f_First + f_Count, n);
    f_Count += got;
    return got;
  }
  // Free buffers of the pool.
  int32_t TakeFromPool(int32_t n = N) { return TakeFrom(f_Pool.FreeList, n); }
  // Takes over one buffer of this pool the caller holds (null is ignored and
  // gives true). False when the batch is full: the pointer stays the caller's.
  bool Adopt(void* block) noexcept {
    if (block == nullptr) return true;
    if (f_Count >= N) return false;
    MakeRoomAtEnd(1);
    f_Items[f_First + f_Count++] = block;
    return true;
  }
  // Takes a handle's block (of this pool); false when the batch is full or the
  // block belongs to another pool, and the handle keeps it.
  bool Add(TNuvPoolBlock& block) noexcept {
    if (block.Empty()) return true;
    if (block.Pool() != &f_Pool || !Adopt(block.Data())) return false;
    (void)block.Release();
    return true;
  }

  // Hands the held blocks into ring, oldest first, as many as it has room
  // for; the rest stay held. Returns how many went.
  int32_t ReleaseTo(TNuvBufferPtr& ring) {
    const int32_t done = ring.PushMany(f_Items + f_First, f_Count);
    Drop(done);
    return done;
  }
  // The oldest held block as a handle of its own (empty when none is held).
  TNuvPoolBlock TakeFront() noexcept { return TNuvPoolBlock(f_Pool, ReleaseFront()); }
  // Hands the oldest held pointer on (null when none is held).
  void* ReleaseFront() noexcept {
    if (f_Count == 0) return nullptr;
    void* p = f_Items[f_First];
    Drop(1);
    return p;
  }
  // The caller handed the first n held pointers on through Data() (n below 0
  // or above Count: all of them).
  void ReleaseFirst(int32_t n) noexcept { Drop(n < 0 || n > f_Count ? f_Count : n); }
  void ReleaseAll() noexcept { Drop(f_Count); }
  // The oldest n held blocks (n above Count: all of them) back to the pool
  // now, in one push; returns how many went.
  int32_t ReturnFirst(int32_t n) {
    if (n > f_Count) n = f_Count;
    if (n < 1) return 0;
    (void)f_Pool.FreeList.PushMany(f_Items + f_First, n);
    Drop(n);
    return n;
  }
  // Everything held back to the pool now, in one push.
  void Reset() noexcept {
    if (f_Count == 0) return;
    try {
      (void)f_Pool.FreeList.PushMany(f_Items + f_First, f_Count);
    } catch (...) {
      // Only a watermark handler can raise here; destructors never throw.
    }
    f_First = 0;
    f_Count = 0;
  }

 private:
  void Drop(int32_t n) noexcept {
    f_First += n;
    f_Count -= n;
    if (f_Count == 0) f_First = 0;
  }
  // n more entries fit behind the held ones (the caller checked the room).
  void MakeRoomAtEnd(int32_t n) noexcept {
    if (f_First + f_Count + n <= N) return;
    std::memmove(f_Items, f_Items + f_First, sizeof(void*) * static_cast<size_t>(f_Count));
    f_First = 0;
  }

  TNuvPoolBuffers& f_Pool;
  int32_t f_First = 0;
  int32_t f_Count = 0;
  void* f_Items[N];
};
