/*
 * Carves one block into equal buffers and tracks the free ones as pointers in FreeList.
 * Construction rounds the size, allocates the block and then fills the list through Reset; handles
 * later return their buffer through GiveBack.
 */
#include "foundation/nuv_pool_buffers.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

// Works in 64 bits so that adding 7 cannot overflow: 13 gives 20 / 8 * 8 = 16, and a result beyond
// int32_t throws.
int32_t RoundBufferSize(int32_t size) {
  if (size < 1) return 8;
  const int64_t rounded = (static_cast<int64_t>(size) + 7) / 8 * 8;
  if (rounded > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  return static_cast<int32_t>(rounded);
}

std::unique_ptr<uint8_t[]> AllocateBlock(int32_t bufferSize, int32_t count) {
  if (count < 1) throw Exception("Capacity can not be 0");
  const uint64_t bytes = static_cast<uint64_t>(bufferSize) * static_cast<uint64_t>(count);
  if (bytes > std::numeric_limits<size_t>::max()) throw std::bad_alloc();
  std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(bytes)]);
  std::memset(block.get(), 0xFF, static_cast<size_t>(bytes));
  return block;
}

}  // namespace

// Members are initialised in declaration order: the block needs the rounded size, and a count
// below 1 throws before FreeList is built.
TNuvPoolBuffers::TNuvPoolBuffers(int32_t bufferSize, int32_t count)
    : f_Count(count),
      f_BufferSize(RoundBufferSize(bufferSize)),
      f_Block(AllocateBlock(f_BufferSize, count)),
      FreeList(count, 4) {
  Reset();
}

void TNuvPoolBuffers::Reset() {
  FreeList.Clear();
  void* batch[256];
  int32_t next = 0;
  while (next < f_Count) {
    int32_t n = 0;
    while (n < 256 && next < f_Count) {
      batch[n++] = f_Block.get() + static_cast<size_t>(next) * static_cast<size_t>(f_BufferSize);
      ++next;
    }
    // Pushes up to 256 pointers at a time, so 600 buffers go in as 256, 256 and 88.
    if (FreeList.PushMany(batch, n) != n) throw EPoolBufferException();
  }
}

void TNuvPoolBuffers::SetOnFreeLow(std::function<void()> event) { FreeList.OnLowWater = std::move(event); }

void TNuvPoolBuffers::SetOnFreeHigh(std::function<void()> event) { FreeList.OnHighWater = std::move(event); }

bool TNuvPoolBuffers::Owns(const void* p) const noexcept {
  const auto* b = static_cast<const uint8_t*>(p);
  const uint8_t* base = f_Block.get();
  if (b < base) return false;
  const size_t offset = static_cast<size_t>(b - base);
  const size_t size = static_cast<size_t>(f_BufferSize);
  // A pointer into the middle of a buffer fails the remainder test.
  return offset < size * static_cast<size_t>(f_Count) && offset % size == 0;
}

void TNuvPoolBlock::GiveBack() noexcept {
  void* p = f_Data;
  // Emptied before the push, so the handle cannot return the buffer twice.
  f_Data = nullptr;
  // PushMany never raises; a full free list would mean a buffer given back
  // twice by some holder, and the second copy is dropped.
  try {
    (void)f_Pool->FreeList.PushMany(&p, 1);
  } catch (...) {
    // Only a watermark handler can raise here; destructors never throw.
  }
}
