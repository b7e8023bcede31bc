/*
 * Runs samples in place through the high-pass filter, then the gain control; a ready flag for each
 * decides whether Process must set it up first.
 */
#include "engine/nuv_jix_signal_chain.h"

TJIXSignalChain::TJIXSignalChain() noexcept {
  HpfInit(f_Hpf);
}

TJIXSignalChain::TJIXSignalChain(const TJIXSignalChainSettings& settings) noexcept
    : f_Settings(settings) {
  HpfInit(f_Hpf);
}

TJIXSignalChain::~TJIXSignalChain() {
  HpfDone(f_Hpf);
}

void TJIXSignalChain::SetSettings(const TJIXSignalChainSettings& settings) noexcept {
  f_Settings = settings;
  // Process sets a part up only while its flag is down, so without this an already running filter
  // would keep its old order.
  Invalidate();
}

void TJIXSignalChain::Restart() noexcept {
  if (f_Settings.HpfEnabled) {
    HpfSetOrder(f_Hpf, f_Settings.HpfOrder);
    f_HpfReady = true;
  }
  if (f_Settings.Agc.Enabled) {
    AgcSetup(f_Agc, f_Settings.Agc);
    f_AgcActive = true;
  } else {
    f_AgcActive = false;
  }
}

void TJIXSignalChain::Process(int16_t* samples, int32_t count) {
  if (f_Settings.HpfEnabled) {
    if (!f_HpfReady) {
      HpfSetOrder(f_Hpf, f_Settings.HpfOrder);
      f_HpfReady = true;
    }
    HpfProcess(f_Hpf, samples, count);
  }
  if (f_Settings.Agc.Enabled) {
    // After AgcOff only this setup repeats; the filter's flag stays up and its history continues.
    if (!f_AgcActive) {
      AgcSetup(f_Agc, f_Settings.Agc);
      f_AgcActive = true;
    }
    AgcProcess(TAGCBlock{samples, count}, f_Agc);
  }
}
