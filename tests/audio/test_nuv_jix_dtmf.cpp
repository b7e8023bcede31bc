// DTMF decoder on synthesized tones: the debouncing rules, tone lengths at
// several block alignments, twist, levels and noise.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio/nuv_jix_dtmf.h"
#include "tests/audio/audio_test_tools.h"

namespace {

using audio_test::AddSine;
using audio_test::DbfsToAmplitude;
using audio_test::ToSamples;

constexpr int kBlock = 320;

void KeyFrequencies(char key, double& low, double& high) {
  static const char* const kRows[4] = {"123A", "456B", "789C", "*0#D"};
  static const double kLow[4] = {697, 770, 852, 941};
  static const double kHigh[4] = {1209, 1336, 1477, 1633};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (kRows[r][c] == key) {
        low = kLow[r];
        high = kHigh[c];
        return;
      }
    }
  }
  ADD_FAILURE() << "no such key " << key;
}

struct TToneSpec {
  char key;
  int samples;
  double lowDbfs = -10.0;
  double highDbfs = -10.0;
};

// Lead silence, then the tones one after another (silence where key is 0),
// then 200 ms of silence.
std::vector<int16_t> Synthesize(int lead, const std::vector<TToneSpec>& tones) {
  std::vector<double> v(static_cast<size_t>(lead), 0.0);
  for (const auto& t : tones) {
    const size_t at = v.size();
    v.resize(at + static_cast<size_t>(t.samples), 0.0);
    if (t.key == 0) continue;
    double lo = 0, hi = 0;
    KeyFrequencies(t.key, lo, hi);
    AddSine(v, at, static_cast<size_t>(t.samples), lo, DbfsToAmplitude(t.lowDbfs));
    AddSine(v, at, static_cast<size_t>(t.samples), hi, DbfsToAmplitude(t.highDbfs), 8000.0, 0.7);
  }
  v.resize(v.size() + 1600, 0.0);
  return ToSamples(v);
}

// Feeds whole blocks as the capture path does and collects the digits.
std::string Decode(const std::vector<int16_t>& s) {
  TDTMFDecoder d(8000);
  std::string r;
  char ch = 0;
  for (size_t i = 0; i + kBlock <= s.size(); i += kBlock) {
    d.DecodeBlock(s.data() + i, kBlock);
    if (d.GetDigit(ch)) r += ch;
  }
  return r;
}

std::vector<int16_t> Blocks(const std::vector<char>& keys) {
  std::vector<TToneSpec> t;
  for (char k : keys) t.push_back({k, kBlock});
  return Synthesize(0, t);
}

// Feeds block-aligned keys one block at a time and records on which block a
// digit was reported ('.' for none).
std::string Timeline(const std::vector<char>& keys) {
  const auto s = Blocks(keys);
  TDTMFDecoder d(8000);
  std::string r;
  for (size_t b = 0; b < keys.size() + 2; ++b) {
    d.DecodeBlock(s.data() + b * kBlock, kBlock);
    char ch = 0;
    r += d.GetDigit(ch) ? ch : '.';
  }
  return r;
}

TEST(DtmfDebounce, ReportsOnceWhenTheToneEndsOrChanges) {
  const struct {
    std::vector<char> keys;
    const char* expected;
  } cases[] = {
      // held 5 blocks, then silence: one report, on the first silent block
      {{'5', '5', '5', '5', '5'}, ".....5."},
      // held 2 blocks: nothing
      {{'5', '5'}, "...."},
      // exactly 3 blocks is enough
      {{'#', '#', '#'}, "...#."},
      // "1" 4 blocks, then "2" 4 blocks: "1" on the first "2" block
      {{'1', '1', '1', '1', '2', '2', '2', '2'}, "....1...2."},
      // one stray "1" block before "2": the stray block only restarts the count
      {{'1', '2', '2', '2', '2', '2', '2'}, ".......2."},
      {{'1', '1', '2', '2', '2', '2', '2'}, ".......2."},
      // a stray block inside a held tone splits it; the rest is too short
      {{'7', '7', '7', '9', '7', '7'}, "...7...."},
      // silence only
      {{0, 0}, "...."},
  };
  for (const auto& c : cases) EXPECT_EQ(Timeline(c.keys), c.expected);
}

TEST(DtmfDebounce, SingleToneAndChordsAreNoKeys) {
  std::vector<double> v;
  AddSine(v, 0, 1600, 697.0, 20000.0);
  EXPECT_EQ(Decode(ToSamples(v)), "");
  std::vector<double> chord;
  AddSine(chord, 0, 1600, 697.0, 8000.0);
  AddSine(chord, 0, 1600, 1209.0, 8000.0);
  AddSine(chord, 0, 1600, 1336.0, 8000.0);
  EXPECT_EQ(Decode(ToSamples(chord)), "");
  TDTMFDecoder d(8000);
  const auto s = ToSamples(chord);
  d.DecodeBlock(s.data(), kBlock);
  char ch = 0;
  EXPECT_FALSE(d.GetDigit(ch));
  EXPECT_EQ(d.Candidate(), 0);
}

TEST(DtmfDecoder, EveryKeyIsRecognised) {
  const std::string keys = "1234567890ABCD*#";
  std::vector<TToneSpec> t;
  for (char k : keys) {
    t.push_back({k, 4 * kBlock});
    t.push_back({0, 2 * kBlock});
  }
  EXPECT_EQ(Decode(Synthesize(0, t)), keys);
}

TEST(DtmfDecoder, ResetForgetsTheCandidate) {
  const auto s = Blocks({'3', '3', '3', '3'});
  TDTMFDecoder d(8000);
  char ch = 0;
  for (int b = 0; b < 4; ++b) {
    d.DecodeBlock(s.data() + b * kBlock, kBlock);
    EXPECT_FALSE(d.GetDigit(ch));
  }
  EXPECT_EQ(d.Candidate(), '3');
  d.Reset();
  EXPECT_EQ(d.Candidate(), 0);
  EXPECT_EQ(d.RepeatCount(), 0);
  const std::vector<int16_t> silence(kBlock, 0);
  d.DecodeBlock(silence.data(), kBlock);
  EXPECT_FALSE(d.GetDigit(ch));
}

// Tone lengths at several positions against the block grid. A tone covering
// three whole blocks is always reported, one touching at most two blocks
// never; in between it may be, but never as another key or twice.
TEST(DtmfDecoder, ToneLengthsAtSeveralBlockAlignments) {
  for (int ms : {50, 70, 80, 90, 100, 120, 130, 150, 160, 200}) {
    for (int offset : {0, 40, 80, 120, 160, 200, 240, 280}) {
      const int len = ms * 8;
      const auto s = Synthesize(kBlock + offset, {{'8', len}});
      const std::string got = Decode(s);
      const int firstWhole = (kBlock + offset + kBlock - 1) / kBlock;
      const int wholeBlocks = (kBlock + offset + len) / kBlock - firstWhole;
      const int touched =
          (kBlock + offset + len + kBlock - 1) / kBlock - (kBlock + offset) / kBlock;
      SCOPED_TRACE(testing::Message() << ms << " ms at offset " << offset);
      if (wholeBlocks >= 3) {
        EXPECT_EQ(got, "8");
      } else if (touched <= 2) {
        EXPECT_EQ(got, "");
      } else {
        EXPECT_TRUE(got.empty() || got == "8") << got;
      }
    }
  }
}

// Twist: the row tone twist dB louder than the column tone (negative: softer).
std::string DecodeWithTwist(char key, double twist) {
  return Decode(Synthesize(100, {{key, 1600, -12.0 + twist / 2, -12.0 - twist / 2}}));
}

TEST(DtmfDecoder, TwistFromMinus8ToPlus8Decibels) {
  for (int twist = -8; twist <= 8; ++twist) EXPECT_EQ(DecodeWithTwist('1', twist), "1") << twist;
  // Every key within 7 dB; the weaker tone must stay above the reference level
  // (a quarter of all eight magnitudes), so far beyond that nothing is found.
  for (char key : std::string("1234567890ABCD*#")) {
    for (double twist : {-7.0, 7.0})
      EXPECT_EQ(DecodeWithTwist(key, twist), std::string(1, key)) << key << twist;
    for (double twist : {-11.0, 11.0}) EXPECT_EQ(DecodeWithTwist(key, twist), "") << key << twist;
  }
}

TEST(DtmfDecoder, LevelsFromMinus10ToMinus60Dbfs) {
  for (double level : {-3.0, -10.0, -20.0, -30.0, -40.0, -50.0, -60.0}) {
    const auto s =
        Synthesize(100, {{'0', 1600, level, level}, {0, 800}, {'D', 1600, level, level}});
    EXPECT_EQ(Decode(s), "0D") << level;
  }
  // Below the reference level nothing is reported.
  const auto s = Synthesize(100, {{'0', 1600, -75.0, -75.0}});
  EXPECT_EQ(Decode(s), "");
}

TEST(DtmfDecoder, GapBetweenTwoEqualKeys) {
  // A gap of two blocks always leaves one whole silent block between the
  // tones, which separates them; without a gap the tones are one.
  for (int offset : {0, 100, 200, 319}) {
    const auto joined = Synthesize(offset, {{'9', 1600}, {'9', 1600}});
    EXPECT_EQ(Decode(joined), "9") << offset;
    for (int gapMs : {80, 100, 200}) {
      const auto s = Synthesize(offset, {{'9', 1600}, {0, gapMs * 8}, {'9', 1600}});
      EXPECT_EQ(Decode(s), "99") << gapMs << " ms at offset " << offset;
    }
  }
}

// A moment of a key that never arrives (the capture skipped it: an input
// overrun, a sound server that dropped it) leaves a jump in the tone; the
// block that holds the jump has the tone's energy but no clean key. The key
// goes on through it and is reported once, wherever the jump falls.
TEST(DtmfDecoder, AKeyWithAMomentMissingIsOneKey) {
  for (int missingMs : {5, 10, 20}) {
    for (int offset : {0, 40, 80, 120, 160, 200, 240, 280}) {
      for (int at = 80; at <= 170; at += 10) {
        auto s = Synthesize(offset, {{'#', 250 * 8}});
        const auto from = s.begin() + offset + at * 8;
        s.erase(from, from + missingMs * 8);
        EXPECT_EQ(Decode(s), "#") << missingMs << " ms missing " << at << " ms into the key at offset " << offset;
      }
    }
  }
}

TEST(DtmfDecoder, WhiteNoiseGivesNoKey) {
  std::mt19937 rng(12345);
  for (double level : {-40.0, -20.0, -6.0, 0.0}) {
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(8000 * 10);
    for (auto& x : v) x = d(rng) * DbfsToAmplitude(level);
    EXPECT_EQ(Decode(ToSamples(v)), "") << level;
  }
}

TEST(DtmfDecoder, KeyInNoiseIsFound) {
  std::mt19937 rng(99);
  std::normal_distribution<double> d(0.0, DbfsToAmplitude(-35.0));
  std::vector<double> v(8000 * 2);
  for (auto& x : v) x = d(rng);
  AddSine(v, 4000, 1600, 852.0, DbfsToAmplitude(-15.0));
  AddSine(v, 4000, 1600, 1477.0, DbfsToAmplitude(-15.0));
  EXPECT_EQ(Decode(ToSamples(v)), "9");
}

TEST(DtmfDecoder, MagnitudesOfABlock) {
  const auto s = Blocks({'1'});
  TDTMFDecoder d(8000);
  d.DecodeBlock(s.data(), kBlock);
  // The two tones of "1" dominate; the others see only leakage.
  EXPECT_GT(d.Magnitude(0), 10 * d.Magnitude(1));
  EXPECT_GT(d.Magnitude(4), 10 * d.Magnitude(5));
  char ch = 0;
  EXPECT_FALSE(d.GetDigit(ch));
  EXPECT_NEAR(d.Mean(), (d.Magnitude(0) + d.Magnitude(4)) / 4, d.Mean() * 0.1);
  EXPECT_EQ(d.Candidate(), '1');
  EXPECT_EQ(d.RequiredRepeats(), 3);
  // Filters are cleared after each block: the same block gives the same result.
  const float m0 = d.Magnitude(0);
  d.DecodeBlock(s.data(), kBlock);
  EXPECT_EQ(d.Magnitude(0), m0);
}

}  // namespace
