// Helpers of the sound-file tests: WAV images built byte by byte (for the
// broken headers), chunk surgery on sox's files, decoding through the
// readers, and the comparison with sox's own conversion.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/nuv_mapped_memory_stream.h"
#include "audio/nuv_wave_file_gsm.h"
#include "audio/nuv_wave_file_pcm.h"
#include "tests/audio/audio_test_tools.h"

namespace wave_test {

inline void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
inline uint32_t Get32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// A chunk: id, size (the body's length unless given) and body, with the pad
// byte after an odd body.
inline std::string Chunk(const std::string& id, const std::string& body, int64_t size = -1) {
  std::string s = id;
  Put32(s, static_cast<uint32_t>(size < 0 ? body.size() : size));
  s += body;
  if (body.size() % 2 == 1) s += '\0';
  return s;
}

// "RIFF", size, "WAVE" and the chunks.
inline std::string Riff(const std::string& chunks, const std::string& waveId = "WAVE",
                        const std::string& riffId = "RIFF") {
  std::string s = riffId;
  Put32(s, static_cast<uint32_t>(chunks.size() + 4));
  return s + waveId + chunks;
}

// A 16-byte PCM "fmt " body (plus extra bytes when given).
inline std::string FmtBody(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t align,
                           uint32_t bits, const std::string& extra = "") {
  std::string s;
  Put16(s, tag);
  Put16(s, channels);
  Put32(s, rate);
  Put32(s, rate * align);
  Put16(s, align);
  Put16(s, bits);
  return s + extra;
}

// A WAVE_FORMAT_EXTENSIBLE body with the given sub-format code.
inline std::string ExtensibleBody(uint32_t channels, uint32_t rate, uint32_t bits,
                                  uint32_t subFormat) {
  std::string extra;
  Put16(extra, 22);    // cbSize
  Put16(extra, bits);  // valid bits
  Put32(extra, channels == 1 ? 4 : 3);
  Put16(extra, subFormat);
  extra += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  return FmtBody(0xFFFE, channels, rate, channels * bits / 8, bits, extra);
}

// The 20-byte GSM 6.10 body.
inline std::string GsmFmtBody(uint32_t channels = 1, uint32_t rate = 8000, uint32_t align = 65,
                              uint32_t extraSize = 2, uint32_t samplesPerBlock = 320) {
  std::string s;
  Put16(s, 0x31);
  Put16(s, channels);
  Put32(s, rate);
  Put32(s, 1625);
  Put16(s, align);
  Put16(s, 0);
  Put16(s, extraSize);
  Put16(s, samplesPerBlock);
  return s;
}

inline std::string Samples16(const std::vector<int16_t>& v) {
  std::string s;
  for (int16_t x : v) Put16(s, static_cast<uint16_t>(x));
  return s;
}

// A mono 16-bit 8000 Hz PCM file of the samples.
inline std::string PcmWav(const std::vector<int16_t>& samples, uint32_t rate = 8000) {
  return Riff(Chunk("fmt ", FmtBody(1, 1, rate, 2, 16)) + Chunk("data", Samples16(samples)));
}

// The offset of a chunk's header in a RIFF image, or npos.
inline size_t FindChunk(const std::string& wav, const std::string& id) {
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    if (wav.compare(at, 4, id) == 0) return at;
    const uint32_t size = Get32(wav, at + 4);
    at += 8 + size + (size & 1);
  }
  return std::string::npos;
}

// Inserts a chunk right before the chunk `before` (at the end when absent).
inline std::string InsertChunk(const std::string& wav, const std::string& chunk,
                               const std::string& before) {
  const size_t at = FindChunk(wav, before);
  std::string s =
      at == std::string::npos ? wav + chunk : wav.substr(0, at) + chunk + wav.substr(at);
  const uint32_t riff = static_cast<uint32_t>(s.size() - 8);
  for (int i = 0; i < 4; ++i) s[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
  return s;
}

// Decodes a whole image with a reader: every sample it gives, in order.
// Raises what the reader raises.
inline std::vector<int16_t> DecodeAll(TWaveFile& reader, TStream& stream, int32_t perCall = 320) {
  reader.Open(stream);
  const int32_t spb = reader._get_SamplesPerBlock();
  std::vector<int16_t> out;
  std::vector<int16_t> buf(static_cast<size_t>(perCall) * spb);
  for (;;) {
    const int32_t n = reader.ReadBlocks(buf.data(), perCall);
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n) * spb);
  }
  reader.Close();
  return out;
}

inline std::vector<int16_t> DecodePcm(const std::string& image, int32_t perCall = 320) {
  TMappedMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
  TWaveFilePcm reader;
  return DecodeAll(reader, stream, perCall);
}

inline std::vector<int16_t> DecodeGsm(const std::string& image, int32_t perCall = 1) {
  TMappedMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
  TWaveFileGsm reader;
  return DecodeAll(reader, stream, perCall);
}

struct TMatch {
  double Correlation = 0;  // normalised, at the best lag
  int Lag = 0;             // got[i + Lag] matches ref[i]
  double LevelDb = 0;      // RMS of got over RMS of ref, over the compared span
};

// Compares got with ref over their common length without `edge` samples at
// either end, searching lags within +-maxLag.
inline TMatch Compare(const std::vector<int16_t>& ref, const std::vector<int16_t>& got,
                      size_t edge = 200, int maxLag = 16) {
  TMatch best;
  best.Correlation = -2;
  const size_t n = std::min(ref.size(), got.size());
  if (n <= 2 * edge + 2 * static_cast<size_t>(maxLag)) return best;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = edge + maxLag; i + edge + maxLag < n; ++i) {
      const double x = ref[i], y = got[static_cast<size_t>(static_cast<ptrdiff_t>(i) + lag)];
      sxy += x * y;
      sxx += x * x;
      syy += y * y;
    }
    const double c = sxy / std::sqrt(sxx * syy + 1e-9);
    if (c > best.Correlation) {
      best.Correlation = c;
      best.Lag = lag;
      best.LevelDb = 10.0 * std::log10((syy + 1e-9) / (sxx + 1e-9));
    }
  }
  return best;
}

// Runs the fixture script; fails the test when it does not succeed.
inline void Fixture(const std::vector<std::string>& args) {
  std::vector<std::string> argv{audio_test::FixtureScript()};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(audio_test::RunProgram(argv), 0) << "make-fixtures.sh " << args.front() << " failed";
}

}  // namespace wave_test
