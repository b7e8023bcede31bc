// labels: unit real-peer
// The GSM 6.10 WAV reader against sox: bit-identical to sox's decode, one
// block per call, a fresh codec state per file, and the pad byte sox writes
// after an odd data chunk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/nuv_wave_file_gsm.h"
#include "tests/audio/wave_test_tools.h"

namespace {

using namespace wave_test;
using jix_test::TTempDir;

TEST(WaveFileGsm, DecodesSoxFilesBitIdenticallyToSox) {
  audio_test::RequireTools({"sox"});
  TTempDir dir;
  // 0.3 s: 7.5 blocks, so sox writes 8 blocks, an odd data size and a pad.
  for (const char* seconds : {"0.3", "2.5"}) {
    SCOPED_TRACE(seconds);
    const std::string wav = dir / "g.wav", ref = dir / "ref.raw";
    Fixture({"gsm", wav, seconds});
    ASSERT_EQ(audio_test::RunProgram(
                  {"sox", "-D", "-V1", wav, "-t", "raw", "-e", "signed", "-b", "16", ref}),
              0);
    const std::string image = jix_test::ReadTextFile(wav);
    const std::vector<int16_t> want = audio_test::ReadRaw(ref);
    const std::vector<int16_t> got = DecodeGsm(image, 3);
    ASSERT_EQ(got.size() % 320, 0u);
    ASSERT_GE(got.size(), want.size());
    ASSERT_LT(got.size() - want.size(), 320u);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    // The same file again: the codec state starts afresh.
    EXPECT_EQ(DecodeGsm(image, 1), got);
  }
}

TEST(WaveFileGsm, SixBlocksComeOneAtATimeThenTheEnd) {
  audio_test::RequireTools({"sox"});
  TTempDir dir;
  const std::string wav = dir / "g.wav";
  // 1784 samples make six blocks, as the short built-in clip has.
  ASSERT_EQ(audio_test::RunProgram({"sox", "-D", "-V1", "-r", "8000", "-n", "-r", "8000", "-c", "1",
                                    "-e", "gsm-full-rate", wav, "synth", "1784s", "sine", "1000",
                                    "vol", "0.5"}),
            0);
  const std::string image = jix_test::ReadTextFile(wav);
  ASSERT_EQ(image.size(), 450u);
  TMappedMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
  TWaveFileGsm reader;
  reader.Open(stream);
  EXPECT_EQ(reader._get_SamplesPerBlock(), 320);
  EXPECT_EQ(reader._get_BytesPerBlock(), 640);
  EXPECT_EQ(reader._get_BlockAlign(), 640);
  EXPECT_EQ(reader._get_BytesPerSample(), 2);
  EXPECT_EQ(reader.FactValue(), 1784u);
  int16_t block[320];
  for (int i = 0; i < 6; ++i) EXPECT_EQ(reader.ReadBlocks(block, 1), 1) << i;
  EXPECT_EQ(reader.ReadBlocks(block, 1), 0);
  reader.Close();
  EXPECT_FALSE(reader.IsOpened());
}

TEST(WaveFileGsm, AStoppedReaderReturnsAtOnce) {
  const std::string image =
      Riff(Chunk("fmt ", GsmFmtBody()) + Chunk("fact", std::string("\x40\x01\x00\x00", 4)) +
           Chunk("data", std::string(65 * 4, '\0')));
  TMappedMemoryStream stream(image.data(), static_cast<int64_t>(image.size()));
  TWaveFileGsm reader;
  reader.Open(stream);
  int16_t blocks[320 * 4];
  reader.SetStop();
  EXPECT_EQ(reader.ReadBlocks(blocks, 4), 0);
}

}  // namespace
