/*
 * Decodes WAV49 audio by moving it from the data chunk through a byte ring into the codec, one
 * 65-byte block at a time. Open runs the shared header walk, which calls CheckHeader here, and
 * then replaces the codec. ReadBlocks refills the ring and decodes straight into the caller's
 * buffer.
 */
#include "audio/nuv_wave_file_gsm.h"

#include <algorithm>

TWaveFileGsm::TWaveFileGsm() : f_Raw(new uint8_t[RAW_BUFFER_SIZE]), f_Gsm(new TGSM49Processor) {}

void TWaveFileGsm::CheckHeader() {
  // 20 bytes are the 18 common ones plus the samples-per-block field at offset 18.
  if (FmtSize() != 20)
    throw EWaveGsmFileErrorCorrupted(u"Header of wave gsm 610 file is corrupted");
  if (FmtU16(0) != WAVE_FORMAT_GSM610) throw EWaveGsmFileErrorNotGSM(u"Not GSM format");
  if (FmtU16(2) != 1) throw EWaveGsmFileErrorInvalidChannelsNumber(u"Not mono sound");
  if (FmtU32(4) != 8000) throw EWaveGsmFileErrorInvalidSampleRate(u"Sample rate is not 8000 Hz");
  if (FmtU16(12) != BLOCK_BYTES) throw EWaveGsmFileErrorNotGSM(u"Not GSM format");
  if (FmtU16(16) != 2 || FmtU16(18) != BLOCK_SAMPLES) {
    throw EWaveGsmFileErrorCorrupted(u"Unknown format of header of wave gsm 610 file");
  }
  if (!HasFact() || FactSize() != 4) {
    throw EWaveGsmFileErrorNoFactChunk(u"No \"fact\" chunk in wave");
  }
}

void TWaveFileGsm::Open(TStream& stream) {
  TWaveFile::Open(stream);
  f_Bytes.Clear();
  f_Eof = false;
  // WAV49 carries state from frame to frame: a new file starts afresh.
  try {
    f_Gsm = std::make_unique<TGSM49Processor>();
  } catch (...) {
    Close();
    throw;
  }
}

void TWaveFileGsm::Close() {
  TWaveFile::Close();
  f_Bytes.Clear();
}

int32_t TWaveFileGsm::ReadBlocks(void* dest, int32_t count) {
  RequireOpened();
  auto* out = static_cast<int16_t*>(dest);
  int32_t done = 0;
  while (count > 0 && !StopRequested()) {
    // Refills only when a full raw buffer fits, so the write cannot overrun the ring.
    while (!f_Eof && f_Bytes.FreeSpace() >= RAW_BUFFER_SIZE) {
      const int32_t n = ReadData(f_Raw.get(), RAW_BUFFER_SIZE);
      if (n <= 0) {
        f_Eof = true;
        break;
      }
      f_Bytes.Write(f_Raw.get(), n);
    }
    const int32_t blocks =
        std::min({f_Bytes.Count() / BLOCK_BYTES, count, RAW_BUFFER_SIZE / BLOCK_BYTES});
    // Fewer than 65 bytes remain at the end of the audio; a partial block is not decoded.
    if (blocks == 0) break;
    f_Bytes.Read(f_Raw.get(), blocks * BLOCK_BYTES);
    for (int32_t b = 0; b < blocks; ++b) {
      // out stays put, so the next good block takes the dropped one's place.
      if (!f_Gsm->DecodeBlock(f_Raw.get() + b * BLOCK_BYTES, out)) continue;
      out += BLOCK_SAMPLES;
      --count;
      ++done;
    }
  }
  return done;
}
