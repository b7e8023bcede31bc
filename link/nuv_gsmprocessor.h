// One GSM 06.10 full-rate codec state in the WAV49 packing: a 65-byte block
// carries two 20 ms frames, 320 samples at 8000 Hz. WAV49 alternates the frame
// sizes (32 and 33 bytes) and carries state from one frame to the next, so one
// state serves one direction of one stream: an encoder and a decoder of the
// same link each need their own.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"

NUV_DECLARE_EXCEPTION(EGSMProcessorError, Exception);
NUV_DECLARE_EXCEPTION_TEXT(EGSMProcessorCanNotCreateContext, EGSMProcessorError,
                           "Could not create GSM context");
NUV_DECLARE_EXCEPTION_TEXT(EGSMProcessorInvalidOperation, EGSMProcessorError,
                           "Invalid GSM operation");

class TGSM49Processor {
 public:
  static constexpr int BLOCK_BYTES = 65;
  static constexpr int BLOCK_SAMPLES = 320;
  static constexpr int FRAME_SAMPLES = 160;

  // Creates the libgsm state with WAV49 and frame chaining on.
  TGSM49Processor();
  ~TGSM49Processor();
  TGSM49Processor(const TGSM49Processor&) = delete;
  TGSM49Processor& operator=(const TGSM49Processor&) = delete;

  // The libgsm state (a `gsm`), for callers that drive libgsm directly.
  void* Handle() const noexcept { return f_Handle; }

  // Decodes one 65-byte block into 320 samples: the first frame from offset
  // 0, the second from offset 33. False when a frame does not decode; the
  // samples are then undefined.
  [[nodiscard]] bool DecodeBlock(const uint8_t* block, int16_t* samples) noexcept;
  // Encodes 320 samples into one 65-byte block: the first frame at offset 0,
  // the second at offset 32 (it completes the shared half byte).
  void EncodeBlock(const int16_t* samples, uint8_t* block) noexcept;

 private:
  void* f_Handle = nullptr;
};
