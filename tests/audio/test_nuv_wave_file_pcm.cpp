// labels: unit real-peer
// The PCM reader against sox: every sample size, mono and stereo, the usual
// rates, plain and WAVE_FORMAT_EXTENSIBLE headers, decoded to 8000 Hz mono
// and compared with sox's own conversion; the mix-down and block rules on
// hand-made files.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "audio/nuv_jix_filestream.h"
#include "audio/nuv_wave_file_pcm.h"
#include "tests/audio/wave_test_tools.h"

namespace {

using namespace wave_test;
using jix_test::TTempDir;

// rate, channels, bits, header ("" lets sox choose, "plain" forces tag 1)
using TFormat = std::tuple<int, int, int, std::string>;

class PcmAgainstSox : public ::testing::TestWithParam<TFormat> {};

TEST_P(PcmAgainstSox, DecodesLikeSoxConvertsTo8000HzMono) {
  audio_test::RequireTools({"sox"});
  const auto [rate, channels, bits, header] = GetParam();
  TTempDir dir;
  const std::string wav = dir / "in.wav", ref = dir / "ref.raw";
  std::vector<std::string> args{
      "wav", wav, std::to_string(rate), std::to_string(channels), std::to_string(bits), "0.6"};
  if (!header.empty()) args.push_back(header);
  Fixture(args);
  Fixture({"reference", wav, ref});
  const std::string image = jix_test::ReadTextFile(wav);
  const std::vector<int16_t> want = audio_test::ReadRaw(ref);

  // From the file on disk, through the file stream the player uses.
  TJIXFileStream stream(AnsiToUnicodeRaw(wav), kStreamOpenRead | kStreamShareDenyWrite);
  stream.Open();
  TWaveFilePcm reader;
  const std::vector<int16_t> got = DecodeAll(reader, stream, 320);
  ASSERT_GT(want.size(), 4000u);

  if (rate == 8000) {
    // No conversion: the same samples, give or take the rounding of a mix.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    EXPECT_LE(worst, (channels == 1 && bits <= 16) ? 0 : 1);
    return;
  }
  // Converted: the converter keeps its last few milliseconds.
  EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(want.size()), 80.0);
  const TMatch m = Compare(want, got);
  EXPECT_GT(m.Correlation, 0.99);
  EXPECT_LE(std::abs(m.Lag), 2);
  EXPECT_NEAR(m.LevelDb, 0.0, 0.5);
}

std::string FormatName(const ::testing::TestParamInfo<TFormat>& info) {
  const auto& [rate, channels, bits, header] = info.param;
  return std::to_string(rate) + "Hz_" + std::to_string(channels) + "ch_" + std::to_string(bits) +
         "bit" + (header.empty() ? "" : "_" + header);
}

INSTANTIATE_TEST_SUITE_P(Formats, PcmAgainstSox,
                         ::testing::Combine(::testing::Values(8000, 11025, 22050, 44100, 48000),
                                            ::testing::Values(1, 2),
                                            ::testing::Values(8, 16, 24, 32),
                                            ::testing::Values(std::string())),
                         FormatName);
// sox's default header for 24 and 32 bits is WAVE_FORMAT_EXTENSIBLE; the plain
// one for the same samples, and more channels than two.
INSTANTIATE_TEST_SUITE_P(Headers, PcmAgainstSox,
                         ::testing::Values(TFormat{8000, 1, 24, "plain"},
                                           TFormat{44100, 2, 32, "plain"},
                                           TFormat{22050, 4, 16, ""}, TFormat{8000, 3, 16, ""}),
                         FormatName);

TEST(WaveFilePcm, SoxFilesWithChunksAroundTheDataPlayOnlyTheAudio) {
  audio_test::RequireTools({"sox"});
  TTempDir dir;
  const std::string wav = dir / "in.wav", ref = dir / "ref.raw";
  // 24-bit mono: sox writes an odd data size and its pad byte.
  Fixture({"wav", wav, "8000", "1", "24", "0.3001", "plain"});
  Fixture({"reference", wav, ref});
  const std::string plain = jix_test::ReadTextFile(wav);
  ASSERT_EQ(Get32(plain, FindChunk(plain, "data") + 4) % 2, 1u);
  std::string image = InsertChunk(plain, Chunk("LIST", std::string(201, 'L')), "fmt ");
  image = InsertChunk(image, Chunk("junk", std::string(3, 'j')), "data");
  image += Chunk("LIST", std::string("INFOICMT\x07\x00\x00\x00comment", 19)) +
           Chunk("id3 ", std::string(129, '\x55'));
  const std::vector<int16_t> want = audio_test::ReadRaw(ref);
  const std::vector<int16_t> got = DecodePcm(image);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(got[i] - want[i]), 1) << i;
}

TEST(WaveFilePcm, MixesChannelsDownWithTruncationAndLimits) {
  struct TCase {
    const char* Name;
    int Channels, Bits;
    std::string Frames;
    std::vector<int16_t> Want;
  };
  auto s24 = [](int32_t v) {
    std::string s;
    for (int i = 0; i < 3; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  auto s32 = [](int32_t v) {
    std::string s;
    Put32(s, static_cast<uint32_t>(v));
    return s;
  };
  const TCase cases[] = {
      {"8bit_mono", 1, 8, std::string("\x80\x00\xFF\x81", 4), {0, -32768, 32512, 256}},
      {"8bit_stereo", 2, 8, std::string("\x00\x00\xFF\xFF\x00\xFF", 6), {-32767, 32512, -128}},
      {"16bit_stereo",
       2,
       16,
       Samples16({1000, 2000, -3, 0, -32768, -32768, 32767, 32767}),
       {1500, -1, -32767, 32767}},
      {"24bit_mono", 1, 24, s24(256 * 1234) + s24(-8388608) + s24(-255), {1234, -32767, 0}},
      {"24bit_stereo", 2, 24, s24(256 * 100) + s24(256 * 301), {200}},
      {"32bit_mono",
       1,
       32,
       s32(65536 * -77) + s32(INT32_MIN) + s32(INT32_MAX),
       {-77, -32767, 32767}},
      {"32bit_3ch", 3, 32, s32(65536 * 3) + s32(65536 * 3) + s32(65536 * 4), {3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int align = c.Channels * c.Bits / 8;
    const std::string image =
        Riff(Chunk("fmt ", FmtBody(1, c.Channels, 8000, align, c.Bits)) + Chunk("data", c.Frames));
    EXPECT_EQ(DecodePcm(image, 7), c.Want);
  }
}

TEST(WaveFilePcm, AThousandSamplesComeAsThreeFullBlocksAndFortySamples) {
  std::vector<int16_t> in(1000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 7 - 3000);
  const std::string image = PcmWav(in);
  TMappedMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
  TWaveFilePcm reader;
  reader.Open(stream);
  EXPECT_EQ(reader._get_SamplesPerBlock(), 1);
  EXPECT_EQ(reader._get_BytesPerBlock(), 2);
  EXPECT_FALSE(reader.Converting());
  std::vector<int16_t> got(1200), block(320);
  std::vector<int32_t> counts;
  size_t at = 0;
  for (int32_t n; (n = reader.ReadBlocks(block.data(), 320)) > 0;) {
    counts.push_back(n);
    std::copy_n(block.begin(), n, got.begin() + static_cast<ptrdiff_t>(at));
    at += static_cast<size_t>(n);
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{320, 320, 320, 40}));
  got.resize(at);
  EXPECT_EQ(got, in);
  EXPECT_EQ(reader.ReadBlocks(block.data(), 320), 0);
}

TEST(WaveFilePcm, ConversionStepsStayWithinTheBuffers) {
  struct TCase {
    uint32_t Rate;
    int Channels;
    int32_t StepFrames;
  };
  // 44100 Hz: 4096 frames a step; below 8000 Hz fewer, so that one step's
  // output still fits its 4096-sample buffer.
  const TCase cases[] = {
      {44100, 2, 4096}, {48000, 1, 4096}, {4000, 1, 2047}, {7999, 2, 4093}, {32, 1, 15}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rate);
    const int align = 2 * c.Channels;
    const size_t frames = static_cast<size_t>(c.Rate) * 2;  // two seconds
    std::vector<int16_t> samples(frames * c.Channels);
    for (size_t i = 0; i < frames; ++i)
      for (int ch = 0; ch < c.Channels; ++ch)
        samples[i * c.Channels + ch] =
            static_cast<int16_t>(8000 * std::sin(2 * audio_test::kPi * 5 * i / c.Rate));
    const std::string image = Riff(Chunk("fmt ", FmtBody(1, c.Channels, c.Rate, align, 16)) +
                                   Chunk("data", Samples16(samples)));
    TMappedMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
    TWaveFilePcm reader;
    reader.Open(stream);
    EXPECT_TRUE(reader.Converting());
    EXPECT_EQ(reader.StepFrames(), c.StepFrames);
    std::vector<int16_t> block(320);
    size_t total = 0;
    for (int32_t n; (n = reader.ReadBlocks(block.data(), 320)) > 0;)
      total += static_cast<size_t>(n);
    // The converter keeps its last input frames (the end of input is never
    // given), which at very low rates is a good part of a second of output.
    EXPECT_NEAR(static_cast<double>(total), 16000.0, 300.0 + 20.0 * 8000.0 / c.Rate);
  }
}

TEST(WaveFilePcm, TheLargestFrameAHeaderCanDeclareIsRead) {
  // 65535 channels of 8 bits: one frame fills the read buffer.
  const std::string frames = std::string(65535, '\x90') + std::string(65535, '\x70');
  const std::string image =
      Riff(Chunk("fmt ", FmtBody(1, 65535, 8000, 65535, 8)) + Chunk("data", frames));
  TMappedMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
  TWaveFilePcm reader;
  EXPECT_EQ(DecodeAll(reader, stream, 5), (std::vector<int16_t>{4096, -4096}));
  EXPECT_EQ(reader.RawReadSize(), 65535);
}

TEST(WaveFilePcm, TheStopFlagEndsAReadAndOpenClearsIt) {
  const std::string image = PcmWav(std::vector<int16_t>(4000, 5));
  TMappedMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
  TWaveFilePcm reader;
  reader.Open(stream);
  std::vector<int16_t> block(320);
  EXPECT_EQ(reader.ReadBlocks(block.data(), 320), 320);
  reader.SetStop();
  EXPECT_EQ(reader.ReadBlocks(block.data(), 320), 0);
  reader.Close();
  stream.SetPosition(0);
  reader.Open(stream);
  EXPECT_EQ(reader.ReadBlocks(block.data(), 320), 320);
}

}  // namespace
