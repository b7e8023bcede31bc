/*
 * Serves reads and seeks over a caller's memory block through a pointer, copying nothing up front,
 * so the memory must stay valid while reads go on.
 */
#include "audio/nuv_mapped_memory_stream.h"

#include <cstring>

TMappedMemoryStream::TMappedMemoryStream(const void* memory, int64_t size) noexcept
    : f_Memory(static_cast<const uint8_t*>(memory)),
      f_Size(memory != nullptr && size > 0 ? size : 0) {}

int32_t TMappedMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || f_Position >= f_Size) return 0;
  const int64_t left = f_Size - f_Position;
  // The cast cannot truncate, as left is below count there: 3 bytes left and a count of 10 give 3.
  const int32_t n = left < count ? static_cast<int32_t>(left) : count;
  std::memcpy(buffer, f_Memory + f_Position, static_cast<size_t>(n));
  f_Position += n;
  return n;
}

int32_t TMappedMemoryStream::Write(const void* /*buffer*/, int32_t /*count*/) {
  return 0;
}

int64_t TMappedMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = f_Position;
  if (origin == TSeekOrigin::soEnd) base = f_Size;
  // Overflow of base + offset is a position no stream can have.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) {
    throw EMemoryStreamError(u"Invalid stream position");
  }
  // A position past f_Size is accepted; Read then returns 0.
  f_Position = base + offset;
  return f_Position;
}
