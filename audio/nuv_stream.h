// The byte stream the sound-file readers read from: a file on disk
// (TJIXFileStream) or a block of memory (TMappedMemoryStream).
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"

enum class TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Up to count bytes; fewer only at the end of the stream, 0 there.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // The number of bytes stored.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // The new position. A position before the start raises.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // The length of the stream in bytes.
  virtual int64_t Size() = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
};
