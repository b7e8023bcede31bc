// Automatic gain control: set-up limits, the detectors, the three gain
// paths (too loud, rising, steady) with their option bits, rounding and
// limiting of the output, and the settings mapping.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "audio/nuv_agc.h"
#include "tests/audio/audio_test_tools.h"

namespace {

using audio_test::AddSine;
using audio_test::ToSamples;

// Drives the gain control block by block: AgcSetup turns settings into a state, AgcDetectLevel
// measures a block, and AgcProcess scales the samples in place and leaves Gain, Level and Hold in
// the state for the next block. Since the next block's path depends on those three, tests select a
// path by writing them after AgcSetup and before the block. Expected gains are recomputed here
// from the target, the measured level and a divisor. The last tests cover the mapping from stored
// settings to working ones and the decibel conversion.
constexpr int kBlock = 320;

// At 8000 Hz the default 1000 Hz gives 8 samples a period, so a block holds 40 whole periods and
// repeated blocks measure the same level.
std::vector<int16_t> Sine(double amplitude, double freq = 1000.0) {
  std::vector<double> v;
  AddSine(v, 0, kBlock, freq, amplitude);
  return ToSamples(v);
}

// The block points at the vector's own storage, so the caller's samples are overwritten; keep a
// copy to compare with the input.
void Agc(TAGCState& st, std::vector<int16_t>& buf) {
  AgcProcess(TAGCBlock{buf.data(), static_cast<int32_t>(buf.size())}, st);
}

TEST(AgcSetup, ClampsTheSettings) {
  TAGCState st;
  // Level 40 is raised to 50, so the target is 327.67 * 50 = 16383.5; 80 dB is cut to 60 dB, a
  // factor of 1000; time 1 is raised to 5.
  EXPECT_EQ(AgcSetup(st, 40, 80.0f, 0, 1, 0.0f), 128);
  EXPECT_FLOAT_EQ(st.Target, 16383.5f);
  EXPECT_FLOAT_EQ(st.MaxGain, 1000.0f);
  EXPECT_FLOAT_EQ(st.TimeConst, static_cast<float>(5 * 3.6844541479999995));
  EXPECT_EQ(st.Gain, 1.0f);
  EXPECT_EQ(st.Level, 1.0f);
  EXPECT_EQ(st.Hold, 128);
  EXPECT_EQ(st.Limit, 32767);

  AgcSetup(st, 150, -3.0f, 0, 9999, 50.0f);
  EXPECT_FLOAT_EQ(st.Target, 32767.0f);
  EXPECT_EQ(st.MaxGain, 1.0f);
  EXPECT_FLOAT_EQ(st.TimeConst, static_cast<float>(500 * 3.6844541479999995));
  // NAN fails ordinary range comparisons, so it needs its own check that it ends as gain 1, like a
  // negative setting.
  AgcSetup(st, 95, NAN, 2, 50, 72.0f);
  EXPECT_EQ(st.MaxGain, 1.0f);
  AgcSetup(st, 95, 20.0f, 2, 50, 72.0f);
  EXPECT_FLOAT_EQ(st.MaxGain, 10.0f);
}

TEST(AgcSetup, DetectorAndOptionBits) {
  // The detector number is limited, not masked: 8 becomes 7, where masking with 7 would give 0.
  // The option bits above it survive, as in 0x30F to 0x307.
  const struct {
    int32_t mode, flags;
  } cases[] = {{0, 0}, {7, 7}, {8, 7}, {15, 7}, {0x105, 0x105}, {0x30F, 0x307}, {0x10F, 0x107}};
  for (const auto& c : cases) {
    TAGCState st;
    AgcSetup(st, 95, 30.0f, c.mode, 50, 72.0f);
    EXPECT_EQ(st.Flags, c.flags) << c.mode;
  }
}

TEST(AgcDetect, EightDetectors) {
  // Half the block at +-1000 alternating, half silent: A = 500, R = 707.1, P = 1000.
  std::vector<int16_t> b(kBlock, 0);
  for (int i = 0; i < kBlock / 2; ++i) b[i] = i % 2 ? -1000 : 1000;
  const double a = 500.0;
  const double r = std::sqrt(500000.0);
  // With these samples the eight values are about 1000, 1000, 2000, 1707.1, 1500, 1207.1, 1414.2
  // and 1838.5. Detectors 0 and 1 agree here, so this block cannot tell those two apart.
  const double expected[8] = {
      1000.0, r * 1.4142135, r * 2.828427, (a + r) * 1.4142135, a + r * 1.4142135,
      a + r,  r * 2.0,       r * 2.6};
  for (int det = 0; det < 8; ++det) {
    EXPECT_NEAR(AgcDetectLevel(b.data(), kBlock, det), expected[det], 0.01) << det;
  }
  EXPECT_EQ(AgcDetectLevel(b.data(), kBlock, 8), -1.0f);
  // The peak is at least 1; an all-zero block reads 0 on the mean detectors.
  const std::vector<int16_t> zero(kBlock, 0);
  EXPECT_EQ(AgcDetectLevel(zero.data(), kBlock, 0), 1.0f);
  EXPECT_EQ(AgcDetectLevel(zero.data(), kBlock, 2), 0.0f);
  const std::vector<int16_t> lowest(kBlock, -32768);
  // The magnitude of -32768 does not fit in int16_t, so the peak has to be taken in a wider type
  // to read 32768.
  EXPECT_EQ(AgcDetectLevel(lowest.data(), kBlock, 0), 32768.0f);
}

TEST(AgcProcess, QuietBlocksAreLeftAlone) {
  for (int det = 0; det < 8; ++det) {
    TAGCState st;
    AgcSetup(st, 95, 30.0f, det, 50, 72.0f);
    std::vector<int16_t> b(kBlock, 0);
    // Mean magnitude is 1 and RMS about 1.41, so the highest reading, from detector 2, is only 4.
    for (int i = 0; i < kBlock; i += 2) b[i] = (i % 4) ? 2 : -2;  // level far below 8
    const auto copy = b;
    const TAGCState before = st;
    Agc(st, b);
    EXPECT_EQ(b, copy) << det;
    EXPECT_EQ(st.Gain, before.Gain);
    EXPECT_EQ(st.Hold, before.Hold);
    EXPECT_EQ(st.Level, before.Level);
  }
  TAGCState st;
  AgcSetup(st, 95, 30.0f, 2, 50, 72.0f);
  std::vector<int16_t> empty;
  AgcProcess(TAGCBlock{empty.data(), 0}, st);
  AgcProcess(TAGCBlock{nullptr, -5}, st);
  EXPECT_EQ(st.Gain, 1.0f);
}

TEST(AgcProcess, RisingLevelRampsTheGainAcrossTheBlock) {
  TAGCState st;
  AgcSetup(st, 100, 60.0f, 0, 50, 72.0f);
  std::vector<int16_t> b(kBlock, 1000);
  Agc(st, b);
  const float c = 32767.0f / 1000.0f;
  // The wanted gain is 32.767, but one block covers only 1/184.2 of the distance from 1, giving
  // about 1.172.
  const float g = 1.0f + (c - 1.0f) / st.TimeConst;
  const float step = (g - 1.0f) / kBlock;
  for (int k = 1; k <= kBlock; ++k) {
    // The factor grows before it is applied, so sample 1 already has one step and sample 320 gets
    // the full new gain: 1000 becomes 1001 at the start and 1172 at the end.
    ASSERT_EQ(b[k - 1], static_cast<int16_t>(std::nearbyint(1000.0f * (1.0f + k * step)))) << k;
  }
  EXPECT_FLOAT_EQ(st.Gain, g);
  EXPECT_GT(b[kBlock - 1], b[0]);
  EXPECT_EQ(st.Level, 1000.0f);
  EXPECT_EQ(st.Hold, 0);
}

TEST(AgcProcess, TooLoudJumpsWithoutRamp) {
  TAGCState st;
  AgcSetup(st, 50, 30.0f, 0, 50, 72.0f);
  std::vector<int16_t> b(kBlock, 30000);
  b[5] = -30000;
  Agc(st, b);
  const float c = st.Target / 30000.0f;
  EXPECT_FLOAT_EQ(st.Gain, c);
  EXPECT_EQ(st.Hold, 0);
  EXPECT_EQ(st.Level, 30000.0f);
  const auto expected = static_cast<int16_t>(std::nearbyint(30000.0f * c));
  // The product lies at about 16383.5, halfway between two integers, so float error may round it
  // either way.
  EXPECT_NEAR(expected, 16384, 1);
  EXPECT_EQ(b[0], expected);
  EXPECT_EQ(b[kBlock - 1], expected);
  EXPECT_EQ(b[5], -expected);
}

TEST(AgcProcess, LowestSampleIsLimitedTo32767) {
  TAGCState st;
  // Detector 1 reads about 8192 here, and 3 * 8192 stays under the target, so the block is not too
  // loud. The peak detector would read 32768 and cut the gain before any sample reached the limit.
  AgcSetup(st, 100, 30.0f, 1, 5, 72.0f);
  std::vector<int16_t> b(kBlock, 0);
  for (int i = 0; i < kBlock; ++i) b[i] = (i % 32) == 0 ? -32768 : 10;
  st.Gain = 3.0f;  // gain above 1 while the level is far below the target
  Agc(st, b);
  for (int i = 0; i < kBlock; i += 32) EXPECT_EQ(b[i], -32767) << i;
  EXPECT_EQ(b[1], 30);
}

// A step in level, for every detector: the too-loud block is brought to the
// target by that detector's measure, and quiet audio afterwards is brought up
// again only slowly.
TEST(AgcProcess, StepInLevelForEveryDetector) {
  for (int det = 0; det < 8; ++det) {
    SCOPED_TRACE(det);
    TAGCState st;
    AgcSetup(st, 80, 30.0f, det, 20, 72.0f);
    for (int i = 0; i < 100; ++i) {
      auto b = Sine(500.0);
      Agc(st, b);
    }
    const float settled = st.Gain;
    EXPECT_GT(settled, 5.0f);
    auto loud = Sine(20000.0);
    const float inLevel = AgcDetectLevel(loud.data(), kBlock, det);
    Agc(st, loud);
    // The gain lands on the wanted value in one block, with no divisor.
    EXPECT_FLOAT_EQ(st.Gain, std::min(st.Target / inLevel, st.MaxGain));
    EXPECT_NEAR(AgcDetectLevel(loud.data(), kBlock, det), st.Target, st.Target * 0.01);
    auto quiet = Sine(500.0);
    Agc(st, quiet);
    EXPECT_LT(st.Gain, settled);
    // The loud block reset Hold to 0; the quiet one is below the stored Level, so it counts as the
    // first steady block.
    EXPECT_EQ(st.Hold, 1);
  }
}

// The divisor chosen for each path, seen through the gain after one block.
float NextGain(const TAGCState& st, float level, float divisor) {
  // For the sine of 2000 below, detector 2 reads about 4000 and the target is 29490.3, so c is
  // about 7.37; from gain 1, divisor 16 gives 1.398 and divisor 64 gives 1.100.
  float c = std::min(st.Target / level, st.MaxGain);
  return st.Gain + (c - st.Gain) / divisor;
}

TEST(AgcProcess, OptionBitsChooseTheSmoothing) {
  const struct {
    int32_t mode;
    int32_t hold;     // before the block
    float lastLevel;  // state's Level before the block
    float divisor;    // 0: TimeConst
    const char* what;
  } cases[] = {
      {2, 128, 1.0f, 0.0f, "rising"},
      {2, 10, 1e9f, 0.0f, "steady, short hold"},
      {2, 63, 1e9f, 64.0f, "steady, long hold"},
      {2 | AgcOptNoLongHold, 63, 1e9f, 0.0f, "long hold disabled"},
      {2 | AgcOptFixedDivisors, 128, 1.0f, 16.0f, "fixed, rising after a long hold"},
      {2 | AgcOptFixedDivisors, 100, 1.0f, 32.0f, "fixed, rising"},
      {2 | AgcOptFixedDivisors, 10, 1e9f, 128.0f, "fixed, steady"},
      {2 | AgcOptFixedDivisors, 200, 1e9f, 64.0f, "fixed, long hold"},
      {2 | AgcOptFixedDivisors | AgcOptNoLongHold, 200, 1e9f, 128.0f, "fixed, no long hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TAGCState st;
    AgcSetup(st, 90, 30.0f, c.mode, 40, 72.0f);
    st.Hold = c.hold;
    // A last level of 1 makes the block count as rising, while 1e9 is above anything it can
    // measure and makes it steady.
    st.Level = c.lastLevel;
    auto b = Sine(2000.0);
    const float level = AgcDetectLevel(b.data(), kBlock, 2);
    const float expected = NextGain(st, level, c.divisor == 0.0f ? st.TimeConst : c.divisor);
    Agc(st, b);
    EXPECT_NEAR(st.Gain, expected, 1e-4f);
  }
}

TEST(AgcProcess, HoldSaturatesInsteadOfOverflowing) {
  TAGCState st;
  AgcSetup(st, 90, 30.0f, 2, 40, 72.0f);
  // One more steady block would overflow the signed counter, which is undefined behaviour, so it
  // must stay at the maximum.
  st.Hold = INT32_MAX;
  st.Level = 1e9f;
  auto b = Sine(2000.0);
  Agc(st, b);
  EXPECT_EQ(st.Hold, INT32_MAX);
}

TEST(AgcProcess, UnknownDetectorRaises) {
  TAGCState st;
  AgcSetup(st, 90, 30.0f, 2, 40, 72.0f);
  // Written directly because AgcSetup limits the detector to 7 and would never let 9 through.
  st.Flags = 9;
  auto b = Sine(2000.0);
  try {
    Agc(st, b);
    FAIL() << "no exception";
  } catch (const EAgcUnknownMode& e) {
    EXPECT_STREQ(e.what(), "Unknown AGC mode");
    EXPECT_STREQ(e.ClassName(), "EAgcUnknownMode");
  }
}

TEST(AgcCfgToWork, FillsTheSixSettingsThroughTheValidators) {
  TAGCParams notSet;
  notSet.Enabled = -1;
  notSet.Level = -1;
  notSet.MaxGain = -1.0f;
  notSet.Mode = -1;
  notSet.TimeConst = -1;
  notSet.Threshold = 0.0f;
  TAGCWorkParams w;
  // Starts true so that the false expected below proves the field was written.
  w.Enabled = true;
  AgcCfgToWork(w, notSet);
  EXPECT_FALSE(w.Enabled);
  EXPECT_EQ(w.Level, 95);
  EXPECT_EQ(w.MaxGain, 30.0f);
  EXPECT_EQ(w.Mode, 2);
  EXPECT_EQ(w.TimeConst, 50);
  EXPECT_EQ(w.Threshold, 72.0f);

  TAGCParams set;
  set.Enabled = 1;
  set.Level = 40;
  set.MaxGain = 75.0f;
  // 271 is 0x10F: detector 15 is limited to 7 and the 0x100 bit is kept, giving 0x107, which is
  // 263.
  set.Mode = 271;
  set.TimeConst = 1000;
  set.Threshold = -5.0f;
  AgcCfgToWork(w, set);
  EXPECT_TRUE(w.Enabled);
  EXPECT_EQ(w.Level, 50);
  EXPECT_EQ(w.MaxGain, 60.0f);
  EXPECT_EQ(w.Mode, 263);
  EXPECT_EQ(w.TimeConst, 500);
  EXPECT_EQ(w.Threshold, 20.0f);

  TAGCState st;
  AgcSetup(st, w);
  EXPECT_EQ(st.Flags, 263);
  EXPECT_FLOAT_EQ(st.Target, 327.67f * 50);
}

TEST(AgcMath, DecibelsToLinear) {
  EXPECT_NEAR(DbToLinear(20.0), 10.0, 1e-12);
  EXPECT_NEAR(DbToLinear(60.0), 1000.0, 1e-9);
  EXPECT_NEAR(DbToLinear(0.0), 1.0, 1e-15);
  EXPECT_NEAR(DbToLinear(-6.0205999), 0.5, 1e-7);
  EXPECT_NEAR(Pow(3.0, 2.0), 8.0, 1e-12);
}

}  // namespace
