// Arbitrary bytes as a WAV file through the probe and both readers: every
// header is either refused with an exception of ours or decoded to the end,
// within bounds and with at most as many samples as the data can give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/nuv_mapped_memory_stream.h"
#include "audio/nuv_wave_file_gsm.h"
#include "audio/nuv_wave_file_pcm.h"

namespace {

void DecodeAll(TWaveFile& reader, TStream& stream, int32_t perCall, size_t size) {
  stream.SetPosition(0);
  try {
    reader.Open(stream);
  } catch (const Exception&) {
    if (reader.IsOpened()) std::abort();
    return;
  }
  const int32_t spb = reader._get_SamplesPerBlock();
  if (spb < 1 || spb > 320) std::abort();
  std::vector<int16_t> buffer(static_cast<size_t>(perCall) * spb);
  // A bound on the output: every byte becomes at most one sample, or, when
  // converted up to 8000 Hz from the lowest rate accepted, 256 of them.
  const size_t limit = size * 257 + 8192;
  size_t total = 0;
  try {
    for (;;) {
      const int32_t n = reader.ReadBlocks(buffer.data(), perCall);
      if (n < 0 || n > perCall) std::abort();
      if (n == 0) break;
      total += static_cast<size_t>(n) * spb;
      if (total > limit) std::abort();
    }
  } catch (const Exception&) {
  }
  reader.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  TMappedMemoryStream stream(data, static_cast<int64_t>(size));
  for (bool convert : {false, true}) {
    const int32_t probe = ProbeSoundFile(stream, convert);
    if (probe < -2 || probe > 0xFFFF) std::abort();
    if (stream.Position() != 0) std::abort();
  }
  TWaveFilePcm pcm;
  TWaveFileGsm gsm;
  DecodeAll(pcm, stream, 320, size);
  DecodeAll(pcm, stream, 7, size);
  DecodeAll(gsm, stream, 1, size);
  DecodeAll(gsm, stream, 5, size);
  return 0;
}
