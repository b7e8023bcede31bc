// labels: unit real-peer
// The GSM codec wrapper against sox's own GSM 06.10 WAV files: decoding is
// bit-identical to sox's decode, encoding round-trips speech-like sound, and
// the two states of a link stay independent.
#include "link/nuv_gsmprocessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/audio/audio_test_tools.h"

namespace {

using audio_test::RunProgram;
using jix_test::TTempDir;

// Feeds TGSM49Processor blocks of 65 coded bytes, each standing for 320 samples. The first test
// has sox make a GSM WAV, pulls out the coded bytes with the chunk walker below and compares the
// decode with sox's raw output. The second runs an encoder and a decoder object side by side and
// scores the loss in decibels. The third decodes one fixed block.
uint32_t Le32(const std::string& s, size_t at) {
  // The casts come first because char may be signed: without them a byte such as 0xE9 would widen
  // to a negative int and set the bits above it.
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// The bytes of the "data" chunk of a RIFF/WAVE file.
std::string DataChunk(const std::string& wav) {
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    const uint32_t size = Le32(wav, at + 4);
    if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
    // Chunks are padded to even length: after 65 payload bytes the next one starts 8 + 65 + 1 = 74
    // bytes on.
    at += 8 + size + (size & 1);
  }
  return {};
}

double Snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t skip) {
  double sig = 0, err = 0;
  for (size_t i = skip; i < ref.size() && i < got.size(); ++i) {
    sig += double(ref[i]) * ref[i];
    err += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
  }
  return 10.0 * std::log10(sig / (err + 1e-9));
}

TEST(GSM49Processor, DecodesSoxFilesBitIdenticallyToSox) {
  audio_test::RequireTools({"sox"});
  TTempDir dir;
  const std::string wav = dir / "tone.wav", raw = dir / "ref.raw";
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "8000", "-c", "1", "-e", "gsm-full-rate", wav, "synth",
                        "1.2", "sine", "300-2400", "vol", "0.7"}),
            0);
  ASSERT_EQ(RunProgram({"sox", wav, "-t", "raw", "-e", "signed", "-b", "16", raw}), 0);
  const std::string data = DataChunk(jix_test::ReadTextFile(wav));
  const std::vector<int16_t> ref = audio_test::ReadRaw(raw);
  // 1.2 seconds at 8000 Hz make 9600 samples, or 30 blocks, so 20 is a loose floor that still
  // catches a missing data chunk, which comes back as an empty string.
  ASSERT_GE(data.size(), 20u * 65);
  ASSERT_EQ(data.size() % 65, 0u);

  TGSM49Processor gsm;
  std::vector<int16_t> got(data.size() / 65 * 320);
  for (size_t b = 0; b < data.size() / 65; ++b)
    ASSERT_TRUE(gsm.DecodeBlock(reinterpret_cast<const uint8_t*>(data.data()) + b * 65, &got[b * 320]));
  ASSERT_GE(got.size(), ref.size());
  // Whole blocks are decoded, so got may run past ref; the comparison stops at ref's end.
  EXPECT_EQ(std::memcmp(got.data(), ref.data(), ref.size() * 2), 0);
}

TEST(GSM49Processor, EncodeThenDecodeKeepsTheSoundAndSeparateStatesStayClean) {
  std::vector<int16_t> in(320 * 50);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0) +
                                 3000 * std::sin(2 * M_PI * 1230 * i / 8000.0));
  TGSM49Processor enc, dec;
  std::vector<uint8_t> blocks(50 * 65);
  std::vector<int16_t> out(in.size());
  // Interleaved use of two states, as the protocol does for its two directions.
  for (size_t b = 0; b < 50; ++b) {
    enc.EncodeBlock(&in[b * 320], &blocks[b * 65]);
    ASSERT_TRUE(dec.DecodeBlock(&blocks[b * 65], &out[b * 320]));
  }
  // The codec is lossy, hence a floor in decibels; the first two blocks (640 samples), coded from
  // fresh states, are not scored.
  EXPECT_GT(Snr(in, out, 640), 8.0);
}

TEST(GSM49Processor, TheFillerBlockDecodes) {
  static const char kHex[] =
      "204817d684028024499224890280244992248902802449922489028024499224098274614d28004892244992"
      "280048922449922800489224499228004892244992";
  ASSERT_EQ(std::strlen(kHex), 130u);
  uint8_t block[65];
  for (int i = 0; i < 65; ++i) block[i] = static_cast<uint8_t>(std::stoi(std::string(kHex + 2 * i, 2), nullptr, 16));
  TGSM49Processor gsm;
  int16_t samples[320];
  EXPECT_TRUE(gsm.DecodeBlock(block, samples));
}

}  // namespace
