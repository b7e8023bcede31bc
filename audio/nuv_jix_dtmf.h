// DTMF tone decoder for captured audio: eight Goertzel filters per block of
// samples (40 ms at 8000 Hz in this program) and a debouncer that reports each
// key once, when its tone ends or changes, after it was seen in at least three
// consecutive blocks. A key that is sure goes on through one block that has
// the tone's energy but no clean key (a moment of it missing from the
// capture): silence, another key or a second such block end it.
#pragma once

#include <cstdint>

class TDTMFDecoder {
 public:
  static constexpr int kFilters = 8;
  // Rows 697, 770, 852, 941 Hz, then columns 1209, 1336, 1477, 1633 Hz.
  static const float kFrequencies[kFilters];
  // The digits in search order and the filter mask of each (bit k = filter k).
  static const char kDigits[16];
  static const uint8_t kDigitMasks[16];
  // A block whose reference level is below this carries no tone.
  static constexpr float kMinMean = 2000.0f;

  explicit TDTMFDecoder(int32_t sampleRate);

  // Runs the eight filters over one block and keeps their magnitudes; the
  // filters are cleared afterwards, so every block stands alone.
  void DecodeBlock(const int16_t* samples, int32_t count) noexcept;
  // Decides about the last block; true when a digit is complete (ch holds it).
  bool GetDigit(char& ch) noexcept;
  // Clears the candidate, the count and the filters.
  void Reset() noexcept;

  int32_t SampleRate() const noexcept { return f_SampleRate; }
  float Magnitude(int k) const noexcept { return f_Magnitude[k]; }
  float Mean() const noexcept { return f_Mean; }
  char Candidate() const noexcept { return f_Candidate; }
  int32_t RepeatCount() const noexcept { return f_RepeatCount; }
  int32_t RequiredRepeats() const noexcept { return f_RequiredRepeats; }

 private:
  float f_Coefficient[kFilters];
  float f_S1[kFilters];
  float f_S2[kFilters];
  float f_Magnitude[kFilters];
  float f_Mean = 0.0f;
  int32_t f_SampleRate;
  char f_Candidate = 0;
  int32_t f_RepeatCount = 0;
  int32_t f_RequiredRepeats = 3;
  bool f_Bridged = false;  // the candidate went on through one unclean block
};
