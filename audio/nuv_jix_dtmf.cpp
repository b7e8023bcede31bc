#include "audio/nuv_jix_dtmf.h"

#include <climits>
#include <cmath>
#include <cstring>

const float TDTMFDecoder::kFrequencies[kFilters] = {697.0f,  770.0f,  852.0f,  941.0f,
                                                    1209.0f, 1336.0f, 1477.0f, 1633.0f};

const char TDTMFDecoder::kDigits[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                        '9', '0', 'A', 'B', 'C', 'D', '*', '#'};

const uint8_t TDTMFDecoder::kDigitMasks[16] = {0x11, 0x21, 0x41, 0x12, 0x22, 0x42, 0x14, 0x24,
                                               0x44, 0x28, 0x81, 0x82, 0x84, 0x88, 0x18, 0x48};

TDTMFDecoder::TDTMFDecoder(int32_t sampleRate) : f_SampleRate(sampleRate) {
  constexpr double kTwoPi = 6.283185307179586;
  for (int k = 0; k < kFilters; ++k) {
    f_Coefficient[k] = static_cast<float>(
        2.0 * std::cos(kTwoPi * static_cast<double>(kFrequencies[k]) / sampleRate));
    f_Magnitude[k] = 0.0f;
  }
  Reset();
}

void TDTMFDecoder::Reset() noexcept {
  f_Candidate = 0;
  f_RepeatCount = 0;
  f_Bridged = false;
  std::memset(f_S1, 0, sizeof(f_S1));
  std::memset(f_S2, 0, sizeof(f_S2));
}

void TDTMFDecoder::DecodeBlock(const int16_t* samples, int32_t count) noexcept {
  float s1[kFilters];
  float s2[kFilters];
  float c[kFilters];
  std::memcpy(s1, f_S1, sizeof(s1));
  std::memcpy(s2, f_S2, sizeof(s2));
  std::memcpy(c, f_Coefficient, sizeof(c));
  for (int32_t i = 0; i < count; ++i) {
    const float x = static_cast<float>(samples[i]);
    for (int k = 0; k < kFilters; ++k) {
      const float s0 = c[k] * s1[k] - s2[k] + x;
      s2[k] = s1[k];
      s1[k] = s0;
    }
  }
  for (int k = 0; k < kFilters; ++k) {
    const double a = s1[k];
    const double b = s2[k];
    const double p = a * a + b * b - static_cast<double>(c[k]) * a * b;
    f_Magnitude[k] = static_cast<float>(std::sqrt(p > 0.0 ? p : 0.0));
  }
  std::memset(f_S1, 0, sizeof(f_S1));
  std::memset(f_S2, 0, sizeof(f_S2));
}

bool TDTMFDecoder::GetDigit(char& ch) noexcept {
  float sum = 0.0f;
  for (int k = 0; k < kFilters; ++k) sum += f_Magnitude[k];
  f_Mean = sum / 4.0f;
  char digit = 0;  // the tone of this block, 0 for none
  if (f_Mean >= kMinMean) {
    uint8_t mask = 0;
    for (int k = 0; k < kFilters; ++k) {
      if (f_Magnitude[k] > f_Mean) mask = static_cast<uint8_t>(mask | (1u << k));
    }
    for (int d = 0; d < 16 && digit == 0; ++d) {
      if (kDigitMasks[d] == mask) digit = kDigits[d];
    }
  }
  if (digit != 0 && digit == f_Candidate) {
    if (f_RepeatCount < INT32_MAX) ++f_RepeatCount;
    f_Bridged = false;
    return false;
  }
  // One block with the tone's energy but no clean key inside a key that is
  // already sure: a moment of it that went missing (the capture skipped it)
  // leaves a jump there. The key goes on through it, so that it is not
  // reported twice; silence, another key or a second such block end it.
  if (digit == 0 && f_Mean >= kMinMean && f_Candidate != 0 && f_RepeatCount >= f_RequiredRepeats &&
      !f_Bridged) {
    f_Bridged = true;
    return false;
  }
  // The tone ended or changed. A candidate seen too briefly is dropped: one
  // stray block just before a real tone only restarts the count.
  const bool done = f_Candidate != 0 && f_RepeatCount >= f_RequiredRepeats;
  if (done) ch = f_Candidate;
  f_Candidate = digit;
  f_RepeatCount = digit != 0 ? 1 : 0;
  f_Bridged = false;
  return done;
}
