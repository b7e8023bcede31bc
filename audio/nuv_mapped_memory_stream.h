// A read-only stream over a block of memory that the stream does not own
// (the built-in sounds in the program's data). Writing stores nothing.
#pragma once

#include <cstdint>

#include "audio/nuv_stream.h"

NUV_DECLARE_EXCEPTION(EMemoryStreamError, Exception);

class TMappedMemoryStream : public TStream {
 public:
  // The block must outlive the stream. A negative size is taken as 0.
  TMappedMemoryStream(const void* memory, int64_t size) noexcept;

  // Reads from the position up to the end of the block; 0 past the end.
  int32_t Read(void* buffer, int32_t count) override;
  // Stores nothing and returns 0.
  int32_t Write(const void* buffer, int32_t count) override;
  // Any position from 0 on, also past the end; a position before the start
  // raises EMemoryStreamError "Invalid stream position".
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return f_Size; }

  const void* Memory() const noexcept { return f_Memory; }

 private:
  const uint8_t* f_Memory;
  int64_t f_Size;
  int64_t f_Position = 0;
};
