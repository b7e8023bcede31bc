// A pool of equal-size buffers carved from one memory block. The free buffers
// sit in FreeList: take them with Pop / PopMany, give them back with Push /
// PushMany, or return a whole ring with FreeList.MoveAllFrom.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Holds one pooled buffer and gives it back to the pool when it goes out of
// scope, on error paths too, unless Release() handed it on.
class TNuvPoolBufferGuard {
 public:
  // Takes a buffer from the pool; Data() is null when the pool is empty.
  explicit TNuvPoolBufferGuard(TNuvPoolBuffers& pool);
  // Takes over a buffer the caller holds (may be null).
  TNuvPoolBufferGuard(TNuvPoolBuffers& pool, void* buffer) noexcept : f_Pool(pool), f_Data(buffer) {}
  ~TNuvPoolBufferGuard();
  TNuvPoolBufferGuard(const TNuvPoolBufferGuard&) = delete;
  TNuvPoolBufferGuard& operator=(const TNuvPoolBufferGuard&) = delete;

  void* Data() const noexcept { return f_Data; }
  // Hands the buffer on; the guard no longer returns it.
  void* Release() noexcept {
    void* p = f_Data;
    f_Data = nullptr;
    return p;
  }

 private:
  TNuvPoolBuffers& f_Pool;
  void* f_Data;
};
