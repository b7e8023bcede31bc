// The signal chain of one audio direction: the high-pass filter and then the
// automatic gain control, run in place over 320-sample blocks of 8000 Hz
// audio. Receiving (before the audio thread plays a block) and transmitting
// (before a captured block goes to the network) each own one chain, with
// their own filter and AGC state, so that one direction never disturbs the
// other's history.
//
// A chain sets its filter and its AGC up when it is started (Restart), or
// lazily before the next block once it was told its state is stale
// (Invalidate, or AgcOff for the AGC alone); between those both run
// continuously across blocks. A part that is disabled leaves the samples
// as they are.
//
// Manager thread only.
#pragma once

#include <cstdint>

#include "audio/nuv_agc.h"
#include "audio/nuv_hpf.h"
#include "foundation/nuv_pool_buffers.h"

struct TJIXSignalChainSettings {
  bool HpfEnabled = false;
  int32_t HpfOrder = 5;  // 2..10
  TAGCWorkParams Agc;    // Agc.Enabled switches the AGC
};

class TJIXSignalChain {
 public:
  static constexpr int32_t BLOCK_SAMPLES = 320;

  TJIXSignalChain() noexcept;
  explicit TJIXSignalChain(const TJIXSignalChainSettings& settings) noexcept;
  ~TJIXSignalChain();
  TJIXSignalChain(const TJIXSignalChain&) = delete;
  TJIXSignalChain& operator=(const TJIXSignalChain&) = delete;

  // Takes effect when the chain is next set up (Restart, or after Invalidate).
  void SetSettings(const TJIXSignalChainSettings& settings) noexcept;
  const TJIXSignalChainSettings& Settings() const noexcept { return f_Settings; }

  // Sets the enabled parts up afresh now (the start of a transmission).
  void Restart() noexcept;
  // Both parts are set up afresh before the next block.
  void Invalidate() noexcept {
    f_HpfReady = false;
    f_AgcActive = false;
  }
  // The AGC is set up afresh before the next block; the filter runs on.
  void AgcOff() noexcept { f_AgcActive = false; }

  // Filters and levels count samples in place.
  void Process(int16_t* samples, int32_t count);
  // The same for each block of a batch (BLOCK_SAMPLES samples each), oldest
  // first.
  template <int32_t N>
  void ProcessBlocks(const TNuvPoolBlocks<N>& blocks) {
    for (int32_t i = 0; i < blocks.Count(); ++i) Process(blocks.Samples(i), BLOCK_SAMPLES);
  }

  bool HpfReady() const noexcept { return f_HpfReady; }
  bool AgcActive() const noexcept { return f_AgcActive; }

 private:
  TJIXSignalChainSettings f_Settings;
  THPFState f_Hpf{};
  TAGCState f_Agc{};
  bool f_HpfReady = false;
  bool f_AgcActive = false;
};
