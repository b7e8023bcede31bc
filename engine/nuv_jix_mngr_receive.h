// The engine's reception: the protocol's play commands become sound on the
// radio. A PLAY_START keys PTT (after the beginning-of-transmission sound,
// when there is one), the received blocks go through the receive
// direction's own signal chain to the audio thread, the play buffer drains
// at the end, PTT is released and the roger sound may follow; the client
// lists that travel in the same queue are applied in order. A reception
// whose end never comes, or a drain that never reports empty, does not
// keep PTT keyed (RX_SILENCE_TIMEOUT_MS, the buffer limit and
// RX_DRAIN_EXTRA_MS).
//
// States: 5 -> PLAY_START -> 10 -> PLAY_STOP -> 9 -> drained -> 5 (or 10
// when a new transmission is already waiting).
//
// Items of a link attempt the engine has left are swept from the head of
// the queue before any item is acted on.
//
// Manager thread only; the protocol appends to the queue concurrently (it
// is thread-safe, and only this part removes items).
#pragma once

#include <cstdint>

#include "engine/nuv_jix_mngr_ports.h"
#include "engine/nuv_jix_mngr_settings.h"
#include "engine/nuv_jix_mngr_state.h"
#include "engine/nuv_jix_signal_chain.h"
#include "link/nuv_jix_clq.h"
#include "link/nuv_jix_qflat.h"

class TJIXMngrReceive final : public TJIXReceiveCalls {
 public:
  static constexpr uint32_t RX_SILENCE_TIMEOUT_MS = 10000;
  static constexpr uint32_t RX_DRAIN_EXTRA_MS = 5000;
  static constexpr int32_t BATCH = 64;

  struct TPorts {
    TJIXRadioPort& Radio;
    TJIXAudioPort& Audio;
    TJIXEventPort& Events;
  };
  struct TCalls {
    TJIXSoundsCalls* Sounds = nullptr;
    TJIXTransmitCalls* Transmit = nullptr;
  };

  // Queue: the play commands; Lists: the client lists handed to the runner.
  TJIXMngrReceive(TJIXMngrState& state, const TJIXEngineValues& settings, TPorts ports,
                  TJIXQueueFlat& queue, TJIXClientListQueue& lists);
  void Connect(const TCalls& calls) noexcept { f_Calls = calls; }
  void ApplySettings() { f_Chain.SetSettings(f_Settings.Receive); }

  // ---- rows ----
  void On(const TEvPlayQueue& e);
  void On(const TEvPlayStatus& e);
  void On(const TEvPlayBufferEmpty& e);
  void On(const TEvRxAborted& e);
  // The reception whose end never comes, the drain that never ends.
  void Supervise();

  // ---- TJIXReceiveCalls ----
  void StartIncomingPlayback(bool start, bool pttWasOn) override;
  void StopIncomingPlayback() override;
  bool ProcessFlatQueue() override;
  void PlayBufferIsEmpty() override { On(TEvPlayBufferEmpty{}); }
  void EndPlayback() override;
  void RxStopped() override;
  bool PlayQueueEmpty() const override { return f_Queue.Count() == 0; }
  void ClearPlayQueue() override { f_Queue.Clear(); }
  void ForgetLink() override;
  void AgcOff() override { f_Chain.AgcOff(); }

  void DiscardEarlier(uint32_t link) override { (void)f_Queue.DiscardEarlier(link); }
  TJIXSignalChain& Chain() noexcept { return f_Chain; }

 private:
  void ApplyClientLists();
  void OnPlayStart();
  void OnPlayData(int32_t runLength);
  void OnPlayStop();
  // True when nothing but client lists (which it applies) follows in the
  // queue.
  bool NothingFollows();
  void DiscardRun(int32_t runLength);

  TJIXMngrState& f_State;
  const TJIXEngineValues& f_Settings;
  TPorts f_Ports;
  TCalls f_Calls;
  TJIXQueueFlat& f_Queue;
  TJIXClientListQueue& f_Lists;
  TJIXSignalChain f_Chain;
  // The last item taken singly (PLAY_START or PLAY_STOP): its talker is the
  // one reported.
  TJIXQueueFlatCmd f_CurrentCommand;
  AnsiString f_LastTalkerId;
  bool f_TalkerReported = false;  // OnRxStarted raised for LastTalkerId
  TJIXClientRec f_TalkerRecord;
  TJIXQueueFlatCmd_Stats f_RxStats;
  TTickMs f_RxStartTick = 0;
  TTickMs f_RxActivity = 0;
  TJIXQueueFlatCmd f_Batch[BATCH];
};
