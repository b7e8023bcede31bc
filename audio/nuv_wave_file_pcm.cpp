/*
 * Turns integer PCM frames into 16-bit mono, resampling when the file's rate differs from the
 * target. Open sizes the reads and steps from the checked header and creates the converter only if
 * it is needed. ReadBlocks tops up the byte ring, takes whole frames from it and either writes
 * them straight to the caller or sends them through MixDown and the converter. Converted samples
 * wait in f_OutFloat, tracked by f_PendingPos and f_PendingCount, and are handed out before more
 * input is taken.
 */
#include "audio/nuv_wave_file_pcm.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "audio/nuv_resample.h"

static_assert(std::endian::native == std::endian::little,
              "16-bit mono samples are handed out as they are in the file");

namespace {

[[noreturn]] void Corrupted() {
  throw EWaveFileErrorWaveCorrupted(u"Header of wave file is corrupted");
}

// 8-bit samples are unsigned and come out at 16-bit scale, 128 becoming 0. 24 and 32-bit samples
// keep their full width, and MixDown scales them after averaging.
inline int32_t SampleAt(const uint8_t* p, int32_t bytes) noexcept {
  switch (bytes) {
    case 1:
      return p[0] * 256 - 32768;
    case 2:
      return static_cast<int16_t>(p[0] | p[1] << 8);
    case 3:
      // The bytes go to the top of the word so that the shift back extends the sign: FF FF FF
      // becomes 0xFFFFFF00 and then -1.
      return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                  static_cast<uint32_t>(p[1]) << 16 |
                                  static_cast<uint32_t>(p[2]) << 24) >>
             8;
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 |
                                  static_cast<uint32_t>(p[3]) << 24);
  }
}

}  // namespace

TWaveFilePcm::TWaveFilePcm(int32_t targetRate)
    : f_TargetRate(targetRate),
      f_Raw(new uint8_t[RAW_BUFFER_SIZE]),
      f_Mono(new int16_t[MAX_STEP_FRAMES * 2]),
      f_InFloat(new float[MAX_STEP_FRAMES]),
      f_OutFloat(new float[MAX_STEP_FRAMES]) {}

TWaveFilePcm::~TWaveFilePcm() {
  FreeResampler(f_Src);
}

int32_t TWaveFilePcm::StepLimitFor(uint32_t rate, int32_t blockAlign) const noexcept {
  // The limit counts four units per frame, so 16384 stands for 4096 frames. From 4000 Hz to 8000
  // Hz with block align 2 it is 8192 - 4 = 8188, or 2047 frames, whose roughly 4094 output samples
  // fit the 4096 available.
  int64_t limit = 16384;
  if (f_TargetRate > 0 && rate != static_cast<uint32_t>(f_TargetRate) &&
      rate < static_cast<uint32_t>(f_TargetRate)) {
    // Upsampling: fewer input frames per step, so that the output of one
    // step still fits the output buffer.
    limit =
        static_cast<int64_t>(rate) * 16384 / f_TargetRate - 2 * static_cast<int64_t>(blockAlign);
  }
  if (limit < 4) return 0;
  return static_cast<int32_t>(std::min<int64_t>(limit / 4, MAX_STEP_FRAMES) * 4);
}

void TWaveFilePcm::CheckHeader() {
  if (FmtSize() < 16) Corrupted();
  const int32_t tag = FmtU16(0);
  if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_EXTENSIBLE) {
    throw EWaveFileErrorNotWave(u"Not PCM wave");
  }
  if (tag == WAVE_FORMAT_EXTENSIBLE && ExtensibleSubFormat() != WAVE_FORMAT_PCM) {
    throw EWaveFileErrorNotWave(u"Not PCM wave");
  }
  // Nothing below may be trusted: each field sizes a step of the decoder.
  const int32_t channels = FmtU16(2);
  const uint32_t rate = FmtU32(4);
  const int32_t align = FmtU16(12);
  const int32_t bits = BitsPerSample();
  if (channels == 0 || rate == 0 || align == 0 || bits == 0 || bits % 8 != 0) Corrupted();
  if (bits > 32) throw EWaveFileErrorWaveCorrupted(u"Unsupported sample size of wave file");
  // Stereo 16-bit needs 2 * 2 = 4. MixDown steps by align but finds channels by sample size, so
  // the two must agree.
  if (align != channels * (bits / 8)) Corrupted();
  // A 16-bit block align always fits the raw read buffer of 64 KiB.
  static_assert(RAW_BUFFER_SIZE >= 0xFFFF);
  if (f_TargetRate > 0 && rate != static_cast<uint32_t>(f_TargetRate)) {
    // The rate is capped only to keep the cast from going negative; a rate above INT32_MAX is
    // refused just below.
    const double ratio =
        ResampleRatio(f_TargetRate, static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX)));
    if (rate > INT32_MAX || src_is_valid_ratio(ratio) == 0 || StepLimitFor(rate, align) == 0) {
      throw EWaveFileErrorWaveCorrupted(u"Unsupported sample rate of wave file");
    }
  }
}

void TWaveFilePcm::Open(TStream& stream) {
  TWaveFile::Open(stream);
  try {
    const uint32_t rate = FmtU32(4);
    f_BlockAlign = FmtU16(12);
    f_BytesPerSample = BitsPerSample() / 8;
    f_Channels = FmtU16(2);
    // Rounds down to whole frames so that a full read never splits one: align 6 gives 10922 * 6 =
    // 65532. CheckHeader has already ruled out a zero align.
    f_RawReadSize = RAW_BUFFER_SIZE / f_BlockAlign * f_BlockAlign;
    f_Bytes.Clear();
    f_Eof = false;
    f_PendingPos = f_PendingCount = 0;
    f_Ratio = 1.0;
    FreeResampler(f_Src);
    if (f_TargetRate > 0 && rate != static_cast<uint32_t>(f_TargetRate)) {
      int error = 0;
      f_Src = src_new(SRC_SINC_FASTEST, 1, &error);
      if (f_Src == nullptr) throw Exception(AnsiString("SRC_new: ") + src_strerror(error));
      f_Ratio = ResampleRatio(f_TargetRate, static_cast<int32_t>(rate));
    }
    f_StepLimit = StepLimitFor(rate, f_BlockAlign);
  } catch (...) {
    // The base Open has already marked the file as opened, so a failure here must undo that or
    // ReadBlocks would run on a half-made setup.
    Close();
    throw;
  }
}

void TWaveFilePcm::Close() {
  TWaveFile::Close();
  f_Bytes.Clear();
  FreeResampler(f_Src);
  f_PendingPos = f_PendingCount = 0;
}

void TWaveFilePcm::TopUp() {
  // Waits until a full piece fits, so the write cannot overrun the ring.
  while (!f_Eof && f_Bytes.FreeSpace() >= f_RawReadSize) {
    const int32_t n = ReadData(f_Raw.get(), f_RawReadSize);
    if (n <= 0) {
      f_Eof = true;
      break;
    }
    f_Bytes.Write(f_Raw.get(), n);
  }
}

void TWaveFilePcm::MixDown(const uint8_t* frames, int32_t count, int16_t* out) const noexcept {
  const int32_t bytes = f_BytesPerSample;
  const int32_t channels = f_Channels;
  // One channel of 8 or 16 bits already fits the output, so it skips averaging and clamping and
  // -32768 survives. The general path below limits samples to -32767.
  if (channels == 1 && bytes <= 2) {
    for (int32_t i = 0; i < count; ++i)
      out[i] = static_cast<int16_t>(SampleAt(frames + i * bytes, bytes));
    return;
  }
  const int32_t align = f_BlockAlign;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* f = frames + static_cast<ptrdiff_t>(i) * align;
    // 64 bits are needed because a header may declare up to 65535 channels of 32-bit samples.
    int64_t sum = 0;
    for (int32_t c = 0; c < channels; ++c) sum += SampleAt(f + c * bytes, bytes);
    int64_t v = sum / channels;
    if (bytes == 3) v /= 256;
    if (bytes == 4) v /= 65536;
    out[i] = static_cast<int16_t>(std::clamp<int64_t>(v, -32767, 32767));
  }
}

int32_t TWaveFilePcm::ReadBlocks(void* dest, int32_t count) {
  RequireOpened();
  auto* out = static_cast<int16_t*>(dest);
  int32_t done = 0;
  while (count > 0 && !StopRequested()) {
    // Leftover output goes first, which keeps the samples in order and empties f_OutFloat before
    // the next step overwrites it.
    if (f_PendingCount > 0) {
      const int32_t n = std::min(f_PendingCount, count);
      FloatToInt16Scaled(f_OutFloat.get() + f_PendingPos, out, n);
      f_PendingPos += n;
      f_PendingCount -= n;
      out += n;
      count -= n;
      done += n;
      continue;
    }
    TopUp();
    int32_t frames = f_Bytes.Count() / f_BlockAlign;
    // After TopUp this means the audio has ended; bytes of an incomplete last frame are not
    // played.
    if (frames == 0) break;
    frames = std::min(frames, f_RawReadSize / f_BlockAlign);
    if (f_Src == nullptr) {
      frames = std::min(frames, count);
      if (f_BytesPerSample == 2 && f_Channels == 1) {
        if (f_BlockAlign != 2) throw Exception(u"Align must be 2");
        f_Bytes.Read(out, frames * 2);
      } else {
        f_Bytes.Read(f_Raw.get(), frames * f_BlockAlign);
        MixDown(f_Raw.get(), frames, out);
      }
      out += frames;
      count -= frames;
      done += frames;
      continue;
    }
    // count does not limit the step. If 2048 samples come out and the caller wants 100, the other
    // 1948 wait for later calls.
    frames = std::min(frames, f_StepLimit / 4);
    f_Bytes.Read(f_Raw.get(), frames * f_BlockAlign);
    MixDown(f_Raw.get(), frames, f_Mono.get());
    src_short_to_float_array(f_Mono.get(), f_InFloat.get(), frames);
    src_data_set(&f_Data, f_InFloat.get(), f_OutFloat.get(), frames, f_Ratio, MAX_STEP_FRAMES,
                 false);
    if (const int e = src_process(f_Src, &f_Data)) throw Exception(AnsiString(src_strerror(e)));
    long used = 0, generated = 0;
    (void)src_data_get(&f_Data, &used, &generated);
    // These frames have already left the ring and the next step overwrites the input buffer, so
    // any that were not consumed would be lost.
    if (used != frames) {
      char text[96];
      std::snprintf(text, sizeof text, "input count does not match used count: %d <> %ld", frames,
                    used);
      throw Exception(AnsiString(text));
    }
    f_PendingPos = 0;
    // May be 0 while the converter is still filling its filter; the loop then simply feeds it
    // another step.
    f_PendingCount = static_cast<int32_t>(generated);
  }
  return done;
}
