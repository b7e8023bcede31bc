// labels: real-peer
// timeout: 180
// DTMF decoder on sound made by sox and espeak-ng, compared with multimon-ng's
// DTMF decoder on the same audio (converted to the 22050 Hz it reads).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "audio/nuv_jix_dtmf.h"
#include "support/jix_state_files_support.h"
#include "support/jix_test_env.h"
#include "tests/audio/audio_test_tools.h"

namespace {

using audio_test::MakeFixture;
using audio_test::RequireTools;
using audio_test::RunProgram;
using jix_test::TTempDir;

std::string Decode(const std::vector<int16_t>& s) {
  TDTMFDecoder d(8000);
  std::string r;
  char ch = 0;
  size_t i = 0;
  for (; i + 320 <= s.size(); i += 320) {
    d.DecodeBlock(s.data() + i, 320);
    if (d.GetDigit(ch)) r += ch;
  }
  const std::vector<int16_t> silence(320, 0);
  d.DecodeBlock(silence.data(), 320);
  if (d.GetDigit(ch)) r += ch;
  return r;
}

// multimon-ng's digits for an 8000 Hz raw file.
std::string Multimon(const TTempDir& dir, const std::string& raw8000) {
  const std::string raw22050 = dir / "ref22050.raw";
  const std::string out = dir / "multimon.txt";
  EXPECT_EQ(
      RunProgram({audio_test::FixtureScript(), "resample", raw8000, "8000", raw22050, "22050"}), 0);
  EXPECT_EQ(RunProgram({"multimon-ng", "-q", "-c", "-a", "DTMF", "-t", "raw", raw22050}, out), 0);
  std::string digits;
  const std::string text = jix_test::ReadTextFile(out);
  const std::string tag = "DTMF: ";
  for (size_t p = text.find(tag); p != std::string::npos; p = text.find(tag, p + 1)) {
    if (p + tag.size() < text.size()) digits += text[p + tag.size()];
  }
  return digits;
}

bool IsSubsequence(const std::string& part, const std::string& whole) {
  size_t j = 0;
  for (char c : whole) {
    if (j < part.size() && part[j] == c) ++j;
  }
  return j == part.size();
}

class DtmfPeers : public testing::Test {
 protected:
  void SetUp() override {
    RequireTools({"sox", "espeak-ng", "multimon-ng"});
    ASSERT_FALSE(f_Dir.Path().empty());
  }
  std::vector<int16_t> Keys(const std::string& keys, int toneMs, int gapMs, int leadMs,
                            double lowDbfs = -10.0, double highDbfs = -10.0) {
    return MakeFixture({"dtmf", f_Raw, "8000", keys, std::to_string(toneMs), std::to_string(gapMs),
                        std::to_string(lowDbfs), std::to_string(highDbfs), std::to_string(leadMs)},
                       f_Raw);
  }
  TTempDir f_Dir;
  std::string f_Raw = f_Dir / "fixture.raw";
};

TEST_F(DtmfPeers, SameDigitsAsMultimonOnTonesOf100MsAndMore) {
  const std::string keys = "123A456B789C*0#D";
  for (int toneMs : {100, 120, 150, 200}) {
    for (int leadMs : {0, 7, 13, 25}) {
      SCOPED_TRACE(testing::Message() << toneMs << " ms tones after " << leadMs << " ms");
      const auto s = Keys(keys, toneMs, 100, leadMs);
      ASSERT_FALSE(s.empty());
      EXPECT_EQ(Multimon(f_Dir, f_Raw), keys);
      EXPECT_EQ(Decode(s), keys);
    }
  }
}

// At 90 ms a tone may cover only two whole 40 ms blocks and two short ends,
// less than the three blocks a digit needs: some digits can be missed, but
// none is invented or changed.
TEST_F(DtmfPeers, NinetyMsTonesGiveNoWrongDigit) {
  const std::string keys = "123A456B789C*0#D";
  for (int leadMs : {0, 5, 10, 20, 30}) {
    const auto s = Keys(keys, 90, 100, leadMs);
    EXPECT_EQ(Multimon(f_Dir, f_Raw), keys) << leadMs;
    const std::string ours = Decode(s);
    EXPECT_TRUE(IsSubsequence(ours, keys)) << ours << " at " << leadMs;
    EXPECT_GE(ours.size(), keys.size() / 2) << ours << " at " << leadMs;
  }
}

// multimon-ng accepts about 4 dB of twist; within that both agree. Beyond it
// only this decoder still finds the keys (about 7 dB for every key).
TEST_F(DtmfPeers, RepeatedKeysAndTwist) {
  const std::string keys = "1199##00DD";
  for (double twist : {-6.0, -4.0, 0.0, 4.0, 6.0}) {
    SCOPED_TRACE(twist);
    const auto s = Keys(keys, 150, 100, 11, -14.0 + twist / 2, -14.0 - twist / 2);
    if (twist >= -4.0 && twist <= 4.0) {
      EXPECT_EQ(Multimon(f_Dir, f_Raw), keys);
    }
    EXPECT_EQ(Decode(s), keys);
  }
}

TEST_F(DtmfPeers, TwentySecondsOfSpeechGiveNoDigit) {
  const auto s = MakeFixture({"speech", f_Raw, "8000", "20"}, f_Raw);
  ASSERT_EQ(s.size(), 8000u * 20);
  size_t loud = 0;
  for (int16_t x : s) loud += (x > 3000 || x < -3000) ? 1 : 0;
  ASSERT_GT(loud, 8000u) << "the speech fixture is nearly silent";
  EXPECT_EQ(Decode(s), "");
  EXPECT_EQ(Multimon(f_Dir, f_Raw), "");
}

TEST_F(DtmfPeers, WhiteNoiseGivesNoDigit) {
  for (const char* level : {"-40", "-20", "-6"}) {
    const auto s = MakeFixture({"noise", f_Raw, "8000", "10", level}, f_Raw);
    ASSERT_EQ(s.size(), 80000u);
    EXPECT_EQ(Decode(s), "") << level;
  }
}

// Making the speech fixture leaves nothing in the home of whoever runs the
// tests: espeak-ng's sound-server client would put its runtime link into
// ~/.config/pulse when it finds no runtime directory.
TEST_F(DtmfPeers, SpeechFixtureLeavesNothingInTheUsersHome) {
  const std::string home = f_Dir / "home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  jix_test::TEnvGuard env({"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "PULSE_SERVER"});
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("PULSE_SERVER");
  const std::vector<int16_t> speech = MakeFixture({"speech", f_Raw, "8000", "1"}, f_Raw);
  env.Restore();
  EXPECT_EQ(speech.size(), 8000u);
  EXPECT_EQ(jix_test::ListDir(home), std::vector<std::string>{});
}

}  // namespace
