// The common face of the sound-file readers: a reader decodes the audio of
// one stream into 16-bit mono samples at 8000 Hz, a block at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/nuv_stream.h"
#include "foundation/nuv_types.h"

class TSoundReader {
 public:
  TSoundReader() = default;
  virtual ~TSoundReader() = default;
  TSoundReader(const TSoundReader&) = delete;
  TSoundReader& operator=(const TSoundReader&) = delete;

  virtual int32_t _get_Channels() = 0;
  virtual int32_t _get_BytesPerSample() = 0;
  virtual int32_t _get_BytesPerBlock() = 0;
  virtual uint32_t _get_SampleRate() = 0;
  // Mono samples that one block of ReadBlocks stands for.
  virtual int32_t _get_SamplesPerBlock() = 0;
  virtual int32_t _get_FormatTag() = 0;
  virtual int32_t _get_BlockAlign() = 0;
  // Refuses a header this reader cannot decode; called by Open.
  virtual void CheckHeader() = 0;
  // Stores the stream and clears the stop flag. The stream must outlive the
  // reader's use of it (until Close).
  virtual void Open(TStream& stream);
  virtual void Close() = 0;
  // Decodes up to count blocks into dest; fewer at the end of the audio or
  // when the stop flag is set, 0 at the end.
  virtual int32_t ReadBlocks(void* dest, int32_t count) = 0;

  // Any thread may set the stop flag to make a read in progress return early.
  void SetStop() noexcept { f_Stop.store(1, std::memory_order_release); }
  bool StopRequested() const noexcept { return f_Stop.load(std::memory_order_acquire) != 0; }

 protected:
  TStream* f_Stream = nullptr;

 private:
  std::atomic<uint8_t> f_Stop{0};
};
