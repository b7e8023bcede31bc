// The PCM WAV reader: 8, 16, 24 or 32-bit integer samples, any number of
// channels (mixed down to mono) and any rate libsamplerate can bring to the
// target rate (the fastest sinc converter). The file is read in large pieces
// through a byte ring so that a caller may ask for a few samples at a time.
#pragma once

#include <samplerate.h>

#include <cstdint>
#include <memory>

#include "audio/nuv_wave_file.h"
#include "foundation/nuv_buffer_tus.h"

class TWaveFilePcm : public TWaveFile {
 public:
  static constexpr int32_t RAW_BUFFER_SIZE = 65536;
  static constexpr int32_t BYTE_BUFFER_SIZE = 131072;
  // Frames of one conversion step and of its output.
  static constexpr int32_t MAX_STEP_FRAMES = 4096;

  // targetRate 0 or below: no conversion (the file's own rate is kept).
  explicit TWaveFilePcm(int32_t targetRate = 8000);
  ~TWaveFilePcm() override;

  // A block is one mono sample.
  int32_t _get_SamplesPerBlock() override { return 1; }
  int32_t _get_BytesPerBlock() override { return _get_BlockAlign(); }

  // The fields are checked before anything is read: "Header of wave file is
  // corrupted" for a body shorter than 16 bytes and for zero or mismatched
  // channels, bits, block align or rate; "Not PCM wave" for other formats
  // (WAVE_FORMAT_EXTENSIBLE only with the PCM sub-format); the unsupported
  // texts for samples above 32 bits and for a rate that cannot be converted.
  void CheckHeader() override;
  // Sets up the conversion when the file's rate is not the target rate.
  void Open(TStream& stream) override;
  // Empties the byte ring and frees the converter.
  void Close() override;
  // count and the result are mono samples.
  int32_t ReadBlocks(void* dest, int32_t count) override;

  bool Converting() const noexcept { return f_Src != nullptr; }
  double Ratio() const noexcept { return f_Ratio; }
  // Frames given to the converter in one step at most.
  int32_t StepFrames() const noexcept { return f_StepLimit / 4; }
  int32_t RawReadSize() const noexcept { return f_RawReadSize; }

 protected:
  const char* ReaderName() const noexcept override { return "TWaveFilePcm"; }

 private:
  // The step limit L for a file of this rate and block align (see Open);
  // below 4 the file cannot be converted.
  int32_t StepLimitFor(uint32_t rate, int32_t blockAlign) const noexcept;
  void TopUp();
  // Mixes count frames of the raw layout down to mono samples.
  void MixDown(const uint8_t* frames, int32_t count, int16_t* out) const noexcept;

  int32_t f_TargetRate;
  std::unique_ptr<uint8_t[]> f_Raw;
  TNuvBufferThreadUnSafe f_Bytes{BYTE_BUFFER_SIZE};
  std::unique_ptr<int16_t[]> f_Mono;
  std::unique_ptr<float[]> f_InFloat;
  std::unique_ptr<float[]> f_OutFloat;
  SRC_STATE* f_Src = nullptr;
  SRC_DATA f_Data{};
  double f_Ratio = 1.0;
  int32_t f_BlockAlign = 0;
  int32_t f_BytesPerSample = 0;
  int32_t f_Channels = 0;
  int32_t f_RawReadSize = 0;
  bool f_Eof = false;
  int32_t f_StepLimit = 0;
  int32_t f_PendingPos = 0;
  int32_t f_PendingCount = 0;
};
