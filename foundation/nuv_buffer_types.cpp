/*
 * Keeps a NUL-terminated byte block on the malloc heap. Init and Reserve both get the new block
 * through AllocBytes, which throws instead of returning null, and release the old one only
 * afterwards, so a failed allocation leaves the buffer unchanged. A move empties its source, whose
 * destructor then frees nothing.
 */
#include "foundation/nuv_buffer_types.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

uint8_t* AllocBytes(int64_t size) {
  if (size < 1 || size > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  void* p = std::malloc(static_cast<size_t>(size));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

}  // namespace

TByteBuffer::~TByteBuffer() { ByteBufferFree(*this); }

TByteBuffer::TByteBuffer(TByteBuffer&& other) noexcept
    : Data(std::exchange(other.Data, nullptr)),
      Capacity(std::exchange(other.Capacity, 0)),
      Length(std::exchange(other.Length, 0)) {}

TByteBuffer& TByteBuffer::operator=(TByteBuffer&& other) noexcept {
  if (this != &other) {
    ByteBufferFree(*this);
    Data = std::exchange(other.Data, nullptr);
    Capacity = std::exchange(other.Capacity, 0);
    Length = std::exchange(other.Length, 0);
  }
  return *this;
}

void ByteBufferFree(TByteBuffer& buffer) noexcept {
  std::free(buffer.Data);
  buffer.Data = nullptr;
  buffer.Capacity = 0;
  buffer.Length = 0;
}

void ByteBufferInit(TByteBuffer& buffer, int32_t hint) {
  if (hint < 1) hint = 128;
  // Done in 64 bits so that a hint near the 32-bit limit cannot overflow before AllocBytes checks
  // it. A hint of 5 gives 9, cut to 8: still at least hint + 1.
  const int64_t capacity = (static_cast<int64_t>(hint) + 4) & ~int64_t{3};
  uint8_t* data = AllocBytes(capacity);
  ByteBufferFree(buffer);
  buffer.Data = data;
  buffer.Capacity = static_cast<int32_t>(capacity);
  buffer.Data[0] = 0;
  buffer.Length = 0;
}

void ByteBufferReserve(TByteBuffer& buffer, int32_t needed) {
  if (needed < 0) return;
  if (static_cast<int64_t>(buffer.Capacity) >= static_cast<int64_t>(needed) + 1) return;
  // The extra quarter spares a reallocation on every small growth: needed = 100 gives 129, cut to
  // 128.
  const int64_t capacity = (static_cast<int64_t>(needed) + needed / 4 + 4) & ~int64_t{3};
  uint8_t* data = AllocBytes(capacity);
  int32_t length = buffer.Length;
  if (length < 0) length = 0;
  // One byte stays free for the NUL.
  if (length > capacity - 1) length = static_cast<int32_t>(capacity - 1);
  if (length > 0 && buffer.Data != nullptr) std::memcpy(data, buffer.Data, static_cast<size_t>(length));
  data[length] = 0;
  std::free(buffer.Data);
  buffer.Data = data;
  buffer.Capacity = static_cast<int32_t>(capacity);
  buffer.Length = length;
}
