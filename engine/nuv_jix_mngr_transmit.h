// The engine's transmission: the carrier detector on the capture status of
// the audio thread, the request for the right to transmit, the captured
// audio towards the network while the server allows it (through the
// transmit direction's own signal chain), the end of an own transmission
// and the service sound that follows it (the courtesy choice).
//
// States: 5 (idle) -> carrier on, request sent -> 8 -> approved -> 6 ->
// carrier lost -> 7 -> data ended -> 5; 8 -> rejected, or cancelled when
// the carrier drops -> 5; 6/7/8 -> aborted by the server -> 5. A request
// whose carrier has gone and that no answer ends within TX_REQUEST_END_MS
// is ended here; an end the protocol never reports is taken after
// TX_ENDING_TIMEOUT_MS.
//
// Manager thread only. Driven by the rows of the event list and the pass's
// supervision; effects through the ports.
#pragma once

#include <cstdint>

#include "engine/nuv_jix_carrier.h"
#include "engine/nuv_jix_mngr_ports.h"
#include "engine/nuv_jix_mngr_settings.h"
#include "engine/nuv_jix_mngr_state.h"
#include "engine/nuv_jix_signal_chain.h"

class TJIXMngrTransmit final : public TJIXTransmitCalls {
 public:
  static constexpr uint32_t TX_REQUEST_END_MS = 5000;
  static constexpr uint32_t TX_ENDING_TIMEOUT_MS = 40000;
  static constexpr int32_t BATCH = 64;

  struct TPorts {
    TJIXRadioPort& Radio;
    TJIXAudioPort& Audio;
    TJIXLinkPort& Link;
    TJIXSoundPort& Sound;
    TJIXEventPort& Events;
  };
  struct TCalls {
    TJIXReceiveCalls* Receive = nullptr;
    TJIXSoundsCalls* Sounds = nullptr;
    TJIXDtmfCalls* Dtmf = nullptr;
  };

  TJIXMngrTransmit(TJIXMngrState& state, const TJIXEngineValues& settings, TPorts ports);
  void Connect(const TCalls& calls) noexcept { f_Calls = calls; }
  // The settings changed (the settings row).
  void ApplySettings();

  // ---- rows ----
  void On(const TEvCaptureStatus& e);
  void On(const TEvTxDataEnded& e);
  void On(const TEvTxRejected& e);
  void On(const TEvTxAbortedByServer& e);
  void On(const TEvTxApproved& e);
  void On(const TEvTxCancelled& e);
  void On(const TEvCarrierOn& e);
  void On(const TEvCarrierOff& e);
  void On(const TEvTxPrepare& e);
  void On(const TEvTxRequest& e);
  void On(const TEvTxEnd& e);
  // The request and the end that nobody answers.
  void Supervise();

  // ---- TJIXTransmitCalls ----
  bool CarrierOn() const override { return f_Carrier.CarrierOn(); }
  void ResetCarrier() override;
  void HoldOffAfterOwnTx() override { f_Carrier.HoldOffAfterOwnTx(f_State.Now()); }
  void HoldOffAfterPlayback() override { f_Carrier.HoldOffAfterPlayback(f_State.Now()); }
  void ClearHoldOff() override { f_Carrier.ClearHoldOff(); }
  void RequestTxIfAllowed() override;
  void TrTxStop() override;
  void SetTxEndReason(uint8_t reason) override { f_TxEndReason = reason; }

  // For the tests.
  const TJIXCarrierDetector& Carrier() const noexcept { return f_Carrier; }
  uint8_t TxEndReason() const noexcept { return f_TxEndReason; }
  TJIXSignalChain& Chain() noexcept { return f_Chain; }
  void AgcOff() override { f_Chain.AgcOff(); }

 private:
  // The step of the detector: its edges as flags of this pass, its capture
  // request to the audio thread.
  void TakeStep(const TJIXCarrierStep& step);
  bool EndOwnTx();
  void SendCapturedBlocks();
  void PrepareTxCapture();
  TJIXTalkStats TakeTalkStats();

  TJIXMngrState& f_State;
  const TJIXEngineValues& f_Settings;
  TPorts f_Ports;
  TCalls f_Calls;
  TJIXCarrierDetector f_Carrier;
  TJIXSignalChain f_Chain;
  // 0 normal, 1 no link, 2 request sent, 3 refused.
  uint8_t f_TxEndReason = 0;
  bool f_RequestEnding = false;  // carrier gone in state 8, waiting for the answer
  TTickMs f_RequestEndStart = 0;
};
