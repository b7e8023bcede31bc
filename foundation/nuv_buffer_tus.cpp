/*
 * A first-in-first-out byte ring of fixed size that takes no lock, so callers must keep threads
 * from using it at the same time. Writes and reads are all or nothing: the size is checked before
 * any byte is copied. Both copy piece by piece and wrap at the end of storage.
 */
#include "foundation/nuv_buffer_tus.h"

#include <cstring>
#include <limits>

namespace {

// Rounds up to a multiple of 8, so 9 becomes 16. The upper limit is applied first so that adding 7
// cannot overflow.
int32_t RoundCapacity(int32_t capacity) {
  if (capacity < 8) return 8;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max() / 8 * 8;
  if (capacity > kMax) return kMax;
  return (capacity + 7) / 8 * 8;
}

}  // namespace

TNuvBufferThreadUnSafe::TNuvBufferThreadUnSafe(int32_t capacity) : f_Capacity(RoundCapacity(capacity)) {
  f_Data.reset(new uint8_t[static_cast<size_t>(f_Capacity)]);
  std::memset(f_Data.get(), 0xFF, static_cast<size_t>(f_Capacity));
  f_Limit = f_Data.get() + f_Capacity;
  f_ReadPtr = f_WritePtr = f_Data.get();
}

void TNuvBufferThreadUnSafe::Write(const void* buffer, int32_t n) {
  if (n <= 0) return;
  if (n > f_Capacity - f_Count) throw ENuvBufferNotEnoughtFreeSpace();
  const auto* src = static_cast<const uint8_t*>(buffer);
  int32_t left = n;
  while (left > 0) {
    // The free room from WritePtr runs to ReadPtr or to the end of storage.
    const int32_t room = f_WritePtr < f_ReadPtr ? static_cast<int32_t>(f_ReadPtr - f_WritePtr)
                                                : static_cast<int32_t>(f_Limit - f_WritePtr);
    // With capacity 16, 12 bytes written and 10 read, writing 8 more puts 4 at the end and 4 at
    // the start.
    const int32_t piece = left < room ? left : room;
    std::memcpy(f_WritePtr, src, static_cast<size_t>(piece));
    src += piece;
    left -= piece;
    f_WritePtr += piece;
    if (f_WritePtr == f_Limit) f_WritePtr = f_Data.get();
  }
  f_Count += n;
}

void TNuvBufferThreadUnSafe::Read(void* buffer, int32_t n) {
  if (n <= 0) return;
  if (n > f_Count) throw ENuvBufferNotEnoughtData();
  auto* dst = static_cast<uint8_t*>(buffer);
  int32_t left = n;
  while (left > 0) {
    // Equal pointers mean a full ring here, as the count check ruled out an empty one.
    const int32_t avail = f_ReadPtr < f_WritePtr ? static_cast<int32_t>(f_WritePtr - f_ReadPtr)
                                                 : static_cast<int32_t>(f_Limit - f_ReadPtr);
    const int32_t piece = left < avail ? left : avail;
    std::memcpy(dst, f_ReadPtr, static_cast<size_t>(piece));
    dst += piece;
    left -= piece;
    f_ReadPtr += piece;
    if (f_ReadPtr == f_Limit) f_ReadPtr = f_Data.get();
  }
  f_Count -= n;
  // Starting over when empty lets the next write go in as one piece.
  if (f_Count == 0) f_ReadPtr = f_WritePtr = f_Data.get();
}

void TNuvBufferThreadUnSafe::Clear() noexcept {
  f_Count = 0;
  f_ReadPtr = f_WritePtr = f_Data.get();
}
