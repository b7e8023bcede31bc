// A fixed-capacity first-in-first-out ring of bytes without a lock, for one
// thread at a time (the sound-file readers keep file data in it).
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/nuv_buffer_types.h"

class TNuvBufferThreadUnSafe {
 public:
  // capacity below 8 becomes 8, otherwise it is raised to a multiple of 8.
  // The storage is filled with 0xFF.
  explicit TNuvBufferThreadUnSafe(int32_t capacity);
  TNuvBufferThreadUnSafe(const TNuvBufferThreadUnSafe&) = delete;
  TNuvBufferThreadUnSafe& operator=(const TNuvBufferThreadUnSafe&) = delete;

  // Appends n bytes; n <= 0 does nothing; more than FreeSpace() raises
  // ENuvBufferNotEnoughtFreeSpace before anything is written.
  void Write(const void* buffer, int32_t n);
  // Takes the n oldest bytes; n <= 0 does nothing; more than Count() raises
  // ENuvBufferNotEnoughtData before anything is taken.
  void Read(void* buffer, int32_t n);
  // Empty, both positions back at the start of the storage.
  void Clear() noexcept;

  int32_t Capacity() const noexcept { return f_Capacity; }
  int32_t Count() const noexcept { return f_Count; }
  int32_t FreeSpace() const noexcept { return f_Capacity - f_Count; }
  // Offsets of the read and write positions from the start of the storage.
  int32_t ReadOffset() const noexcept { return static_cast<int32_t>(f_ReadPtr - f_Data.get()); }
  int32_t WriteOffset() const noexcept { return static_cast<int32_t>(f_WritePtr - f_Data.get()); }

 private:
  std::unique_ptr<uint8_t[]> f_Data;
  uint8_t* f_Limit;
  uint8_t* f_ReadPtr;
  uint8_t* f_WritePtr;
  int32_t f_Capacity;
  int32_t f_Count = 0;
};
