// Block-wise automatic gain control for 16-bit audio at 8000 Hz: measures a
// block's level with one of eight detectors, moves a gain towards the value
// that brings the level to the target and applies it in place with a linear
// ramp across the block, limiting the result.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"
#include "settings/nuv_jix_cfg_tables.h"

NUV_DECLARE_EXCEPTION(EAgcError, Exception);
NUV_DECLARE_EXCEPTION_TEXT(EAgcUnknownMode, EAgcError, "Unknown AGC mode");

// Option bits above the detector (bits 0..3) in Flags / Mode.
constexpr int32_t AgcDetectorMask = 0x0F;
constexpr int32_t AgcOptNoLongHold = 0x100;     // never use the long-hold rate
constexpr int32_t AgcOptFixedDivisors = 0x200;  // 128 holding, 32 / 16 rising

struct TAGCBlock {
  int16_t* Samples = nullptr;
  int32_t Count = 0;
};

struct TAGCState {
  float Gain;       // the gain now applied
  float Target;     // the wanted level: 327.67 x Level percent
  float MaxGain;    // linear
  float Level;      // the last level that set the gain
  float TimeConst;  // smoothing divisor
  int32_t Flags;    // detector in bits 0..3, option bits above
  int32_t Hold;     // blocks since the level last rose (saturates)
  int32_t Limit;    // largest output magnitude
};

// The working settings of one direction's gain control, filled from the
// configured TAGCParams by AgcCfgToWork and handed to AgcSetup.
struct TAGCWorkParams {
  bool Enabled = false;
  int32_t Level = 95;     // percent
  float MaxGain = 30.0f;  // dB
  int32_t Mode = 2;       // detector and option bits
  int32_t TimeConst = 50;
  float Threshold = 72.0f;  // dB; carried along, not used by the processing
};

// Fills the six settings of work through the AGC validators.
void AgcCfgToWork(TAGCWorkParams& work, const TAGCParams& cfg) noexcept;

// Clamps the settings (Level 50..100, MaxGain 0..60 dB with NaN as 0,
// TimeConst 5..500; detector 8..15 becomes 7) and fills a fresh state.
// Threshold has no effect. Returns 128.
int32_t AgcSetup(TAGCState& state, int32_t level, float maxGainDb, int32_t mode, int32_t timeConst,
                 float threshold) noexcept;
int32_t AgcSetup(TAGCState& state, const TAGCWorkParams& work) noexcept;

// Processes the block in place. Raises EAgcUnknownMode when the state's
// detector is outside 0..7 (AgcSetup never produces one).
void AgcProcess(const TAGCBlock& block, TAGCState& state);

// The level of the samples by detector 0..7; -1.0 for another detector.
float AgcDetectLevel(const int16_t* samples, int32_t count, int32_t detector) noexcept;

[[noreturn]] void RaiseUnknownAgcMode();

// exp(exponent x ln(base)).
double Pow(double exponent, double base) noexcept;
// 10 ^ (dB / 20).
double DbToLinear(double db) noexcept;
