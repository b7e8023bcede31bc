// The GSM 06.10 WAV reader: mono 8000 Hz files in the WAV49 packing (65-byte
// blocks of two frames, 320 samples), as sox and the network use it.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/nuv_wave_file.h"
#include "foundation/nuv_buffer_tus.h"
#include "link/nuv_gsmprocessor.h"

NUV_DECLARE_EXCEPTION(EWaveGsmFileError, EWaveFileError);
NUV_DECLARE_EXCEPTION(EWaveGsmFileErrorCorrupted, EWaveGsmFileError);
NUV_DECLARE_EXCEPTION(EWaveGsmFileErrorNoFactChunk, EWaveGsmFileError);
NUV_DECLARE_EXCEPTION(EWaveGsmFileErrorNotGSM, EWaveGsmFileError);
NUV_DECLARE_EXCEPTION(EWaveGsmFileErrorInvalidChannelsNumber, EWaveGsmFileError);
NUV_DECLARE_EXCEPTION(EWaveGsmFileErrorInvalidSampleRate, EWaveGsmFileError);

class TWaveFileGsm : public TWaveFile {
 public:
  static constexpr int32_t BLOCK_BYTES = TGSM49Processor::BLOCK_BYTES;      // 65
  static constexpr int32_t BLOCK_SAMPLES = TGSM49Processor::BLOCK_SAMPLES;  // 320
  static constexpr int32_t RAW_BUFFER_SIZE = 252 * BLOCK_BYTES;             // 16380
  static constexpr int32_t BYTE_BUFFER_SIZE = 504 * BLOCK_BYTES;            // 32760

  TWaveFileGsm();

  int32_t _get_BytesPerSample() override { return 2; }
  int32_t _get_BytesPerBlock() override { return BLOCK_SAMPLES * 2; }
  int32_t _get_BlockAlign() override { return BLOCK_SAMPLES * 2; }
  // The header's samples per block (320).
  int32_t _get_SamplesPerBlock() override { return FmtU16(18); }

  // A 20-byte "fmt " body of tag 0x31, mono, 8000 Hz, block align 65, extra
  // size 2 and 320 samples per block, and a "fact" chunk of 4 bytes.
  void CheckHeader() override;
  // Starts a fresh codec state for the new file.
  void Open(TStream& stream) override;
  void Close() override;
  // count and the result are blocks of 320 samples (640 bytes each). A block
  // that does not decode is dropped and not counted.
  int32_t ReadBlocks(void* dest, int32_t count) override;

 protected:
  const char* ReaderName() const noexcept override { return "TWaveFileGsm"; }

 private:
  std::unique_ptr<uint8_t[]> f_Raw;
  TNuvBufferThreadUnSafe f_Bytes{BYTE_BUFFER_SIZE};
  std::unique_ptr<TGSM49Processor> f_Gsm;
  bool f_Eof = false;
};
