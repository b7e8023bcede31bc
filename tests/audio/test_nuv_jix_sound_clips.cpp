// labels: unit real-peer
// The built-in clips: their sizes, blocks and "fact" values, headers the GSM
// reader takes, audible content, and the script that made them remakes them
// byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "audio/nuv_jix_sound_clips.h"
#include "tests/audio/wave_test_tools.h"

namespace {

using namespace wave_test;

struct TClipCase {
  const char* Name;
  const uint8_t* Data;
  size_t Size;
  int Blocks;
  uint32_t Fact;
};

const TClipCase kClips[] = {
    {"B", JIXSoundClipB, sizeof JIXSoundClipB, 6, 1784},
    {"C", JIXSoundClipC, sizeof JIXSoundClipC, 10, 2883},
    {"D", JIXSoundClipD, sizeof JIXSoundClipD, 30, 9600},
};

std::string Image(const TClipCase& c) {
  return std::string(reinterpret_cast<const char*>(c.Data), c.Size);
}

TEST(SoundClips, SizesBlocksAndFactValues) {
  for (const TClipCase& c : kClips) {
    SCOPED_TRACE(c.Name);
    const std::string image = Image(c);
    EXPECT_EQ(c.Size, 60u + 65u * c.Blocks);
    // The 60-byte header: RIFF, a 20-byte GSM "fmt ", a "fact", "data".
    EXPECT_EQ(image.substr(0, 4), "RIFF");
    EXPECT_EQ(Get32(image, 4), c.Size - 8);
    EXPECT_EQ(FindChunk(image, "fmt "), 12u);
    EXPECT_EQ(FindChunk(image, "fact"), 40u);
    EXPECT_EQ(FindChunk(image, "data"), 52u);
    EXPECT_EQ(Get32(image, 56), 65u * c.Blocks);
    EXPECT_EQ(image.substr(20, 20), GsmFmtBody());

    TMappedMemoryStream stream(c.Data, static_cast<int64_t>(c.Size));
    TWaveFileGsm reader;
    reader.Open(stream);
    EXPECT_EQ(reader.FactValue(), c.Fact);
    reader.Close();
    const std::vector<int16_t> samples = DecodeGsm(image);
    EXPECT_EQ(samples.size(), 320u * c.Blocks);
    // A signal, not silence, and well inside full scale.
    const uint32_t peak = PeakLevel(samples.data(), samples.size());
    EXPECT_GT(peak, 8000u);
    EXPECT_LT(peak, 30000u);
  }
}

TEST(SoundClips, TheScriptRemakesThemExactly) {
  audio_test::RequireTools({"sox"});
  jix_test::TTempDir dir;
  ASSERT_EQ(audio_test::RunProgram(
                {std::string(JIX_SOURCE_DIR) + "/tools/make-sound-clips", "--wav", dir.Path()}),
            0);
  for (const TClipCase& c : kClips) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(jix_test::ReadTextFile(dir / (std::string(c.Name) + ".wav")) == Image(c));
  }
}

}  // namespace
