// Exceptions of the byte ring, and the growable byte buffer a line reader
// keeps for the line being assembled.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"

NUV_DECLARE_EXCEPTION(ENuvBufferException, Exception);
NUV_DECLARE_EXCEPTION(ENuvBufferNotEnought, ENuvBufferException);
NUV_DECLARE_EXCEPTION_TEXT(ENuvBufferNotEnoughtData, ENuvBufferNotEnought, "Not enough data in buffer");
NUV_DECLARE_EXCEPTION_TEXT(ENuvBufferNotEnoughtFreeSpace, ENuvBufferNotEnought,
                           "Not enough free space in buffer");

// A growable byte buffer: Data holds Capacity bytes, Length of them in use,
// followed by a NUL. The record owns Data and frees it when it goes away.
struct TByteBuffer {
  uint8_t* Data = nullptr;
  int32_t Capacity = 0;
  int32_t Length = 0;

  TByteBuffer() = default;
  ~TByteBuffer();
  TByteBuffer(const TByteBuffer&) = delete;
  TByteBuffer& operator=(const TByteBuffer&) = delete;
  TByteBuffer(TByteBuffer&& other) noexcept;
  TByteBuffer& operator=(TByteBuffer&& other) noexcept;
};

// (Re)initialises the buffer: a hint below 1 becomes 128; Capacity is
// hint + 4 with its two lowest bits cleared; Data[0] = 0, Length = 0. An
// earlier block of the buffer is freed.
void ByteBufferInit(TByteBuffer& buffer, int32_t hint);
// Makes room for needed bytes plus the NUL: when Capacity < needed + 1 the
// block grows to needed + needed / 4 + 4 bytes (two lowest bits cleared),
// keeping the Length bytes in use. Raises std::bad_alloc for a size past the
// 32-bit range.
void ByteBufferReserve(TByteBuffer& buffer, int32_t needed);
// Frees the block and zeroes the record.
void ByteBufferFree(TByteBuffer& buffer) noexcept;
