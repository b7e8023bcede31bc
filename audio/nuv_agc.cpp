/*
 * Setup clamps the settings into a TAGCState; AgcProcess then measures each block, derives the
 * gain that would bring it to Target, caps that at MaxGain and scales the samples in place. Gain
 * falls in one jump but climbs by only a fraction of the gap per block. The state has no
 * initialisers, so AgcSetup must run before the first block. It carries Gain, Level and Hold
 * between blocks, so separate streams need separate states.
 */
#include "audio/nuv_agc.h"

#include <climits>
#include <cmath>

namespace {

constexpr float kSqrt2 = 1.4142135f;
constexpr float kTwoSqrt2 = 2.828427f;
constexpr int32_t kLongHoldBlocks = 64;
// Hold starts here and drops to 0 at the first rise or jump. With fixed divisors a first rise
// therefore gets divisor 16, and later ones get 32 until Hold has counted back up to 128.
constexpr int32_t kFreshHold = 128;

// |sample| x factor rounded to the nearest integer (halves to even), limited to
// limit. Adding and removing 2^23 rounds a float in [0, 2^22) exactly in the
// default rounding mode, without a library call per sample.
inline int32_t ScaledMagnitude(float m, int32_t limit) noexcept {
  if (m >= 0.0f && m < 4194304.0f) {
    const auto r = static_cast<int32_t>((m + 8388608.0f) - 8388608.0f);
    return r > limit ? limit : r;
  }
  if (m >= 4194304.0f) return limit;
  return 0;  // a negative or undefined factor
}

inline int16_t ScaleSample(int16_t x, float factor, int32_t limit) noexcept {
  if (x == 0) return 0;
  if (x > 0) return static_cast<int16_t>(ScaledMagnitude(static_cast<float>(x) * factor, limit));
  // Widened before the negation because -32768 becomes 32768, which int16_t cannot hold; the limit
  // then brings it back into range.
  return static_cast<int16_t>(
      -ScaledMagnitude(static_cast<float>(-static_cast<int32_t>(x)) * factor, limit));
}

}  // namespace

[[noreturn]] void RaiseUnknownAgcMode() {
  throw EAgcUnknownMode();
}

double Pow(double exponent, double base) noexcept {
  return std::exp(exponent * std::log(base));
}

double DbToLinear(double db) noexcept {
  return Pow(db / 20.0, 10.0);
}

void AgcCfgToWork(TAGCWorkParams& work, const TAGCParams& cfg) noexcept {
  work.Enabled = AgcEnabledToBool(cfg.Enabled);
  work.Level = ClampAgcLevel(cfg.Level);
  work.MaxGain = ClampAgcMaxGain(cfg.MaxGain);
  work.Mode = ClampAgcMode(cfg.Mode);
  work.TimeConst = ClampAgcTimeConst(cfg.TimeConst);
  work.Threshold = ClampAgcThreshold(cfg.Threshold);
}

int32_t AgcSetup(TAGCState& state, int32_t level, float maxGainDb, int32_t mode, int32_t timeConst,
                 float threshold) noexcept {
  (void)threshold;  // accepted for the settings' sake; the processing has none
  if (level < 50) level = 50;
  if (level > 100) level = 100;
  // NaN fails every comparison and would slip past both limits, so it is tested by itself.
  if (std::isnan(maxGainDb) || maxGainDb < 0.0f) maxGainDb = 0.0f;
  if (maxGainDb > 60.0f) maxGainDb = 60.0f;
  if (timeConst < 5) timeConst = 5;
  if (timeConst > 500) timeConst = 500;
  int32_t detector = mode & AgcDetectorMask;
  if (detector >= 8) detector = 7;
  state.Gain = 1.0f;
  state.Target = 327.67f * static_cast<float>(level);
  state.MaxGain = static_cast<float>(DbToLinear(static_cast<double>(maxGainDb)));
  state.Level = 1.0f;
  // A setting of 50 gives about 184, so one block closes about 1/184 of the gap to the wanted
  // gain.
  state.TimeConst = static_cast<float>(3.6844541479999995 * static_cast<double>(timeConst));
  state.Flags = (mode & ~AgcDetectorMask) | detector;
  state.Hold = kFreshHold;
  state.Limit = 32767;
  return kFreshHold;
}

int32_t AgcSetup(TAGCState& state, const TAGCWorkParams& work) noexcept {
  return AgcSetup(state, work.Level, work.MaxGain, work.Mode, work.TimeConst, work.Threshold);
}

float AgcDetectLevel(const int16_t* samples, int32_t count, int32_t detector) noexcept {
  if (samples == nullptr || count <= 0) return 0.0f;
  if (detector == 0) {
    int32_t peak = 1;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t a = samples[i] < 0 ? -static_cast<int32_t>(samples[i]) : samples[i];
      if (a > peak) peak = a;
    }
    return static_cast<float>(peak);
  }
  if (detector < 0 || detector > 7) return -1.0f;
  const bool needMean = detector >= 3 && detector <= 5;
  float sumSq = 0.0f;
  float sumAbs = 0.0f;
  if (needMean) {
    for (int32_t i = 0; i < count; ++i) {
      const float v = static_cast<float>(samples[i]);
      sumSq += v * v;
      sumAbs += std::fabs(v);
    }
  } else {
    for (int32_t i = 0; i < count; ++i) {
      const float v = static_cast<float>(samples[i]);
      sumSq += v * v;
    }
  }
  const float n = static_cast<float>(count);
  const float meanSq = sumSq / n;
  const float r = meanSq > 0.0f ? std::sqrt(meanSq) : 0.0f;
  const float a = sumAbs / n;
  // For a sine of peak 1000, r is about 707: detector 1 gives about 1000 and detector 2 about
  // 2000.
  switch (detector) {
    case 1:
      return r * kSqrt2;
    case 2:
      return r * kTwoSqrt2;
    case 3:
      return (a + r) * kSqrt2;
    case 4:
      return a + r * kSqrt2;
    case 5:
      return a + r;
    case 6:
      return r * 2.0f;
    default:
      return r * 2.6f;
  }
}

void AgcProcess(const TAGCBlock& block, TAGCState& state) {
  const int32_t n = block.Count;
  int16_t* s = block.Samples;
  if (n <= 0 || s == nullptr) return;
  const int32_t detector = state.Flags & AgcDetectorMask;
  if (detector > 7) RaiseUnknownAgcMode();
  float level = AgcDetectLevel(s, n, detector);
  if (level < 8.0f) return;  // too quiet to judge: block and state stay as they are
  if (std::isnan(level)) level = 1.0f;
  // At 95 percent Target is about 31129, so a level of 1000 asks for 31.1, just under a 30 dB
  // MaxGain of 31.6.
  float c = state.Target / level;
  if (c > state.MaxGain) c = state.MaxGain;
  const int32_t limit = state.Limit;

  if (state.Gain * level > state.Target) {
    // Too loud: jump to the gain that fits, no ramp.
    state.Gain = c;
    state.Level = level;
    state.Hold = 0;
    for (int32_t i = 0; i < n; ++i) s[i] = ScaleSample(s[i], c, limit);
    return;
  }

  const bool fixed = (state.Flags & AgcOptFixedDivisors) != 0;
  float divisor;
  if (level > state.Level) {
    divisor = fixed ? (state.Hold < kFreshHold ? 32.0f : 16.0f) : state.TimeConst;
    state.Hold = 0;
    state.Level = level;
  } else {
    // Quieter blocks leave Level alone and only count Hold up. From the 64th such block after a
    // reset the divisor becomes 64, unless AgcOptNoLongHold is set.
    if (state.Hold < INT32_MAX) ++state.Hold;
    if (state.Hold < kLongHoldBlocks || (state.Flags & AgcOptNoLongHold) != 0) {
      divisor = fixed ? 128.0f : state.TimeConst;
    } else {
      divisor = 64.0f;
    }
  }
  const float gain = state.Gain;
  // From gain 1 towards 31.1 with divisor 16, the block ends near 2.9.
  const float next = gain + (c - gain) / divisor;
  const float step = (next - gain) / static_cast<float>(n);
  // Counting from 1 gives the last sample the full new gain. The same expression is stored in Gain
  // below, so the next block's ramp continues without a step.
  for (int32_t k = 1; k <= n; ++k) {
    s[k - 1] = ScaleSample(s[k - 1], gain + static_cast<float>(k) * step, limit);
  }
  state.Gain = gain + static_cast<float>(n) * step;
}
