// What the parts of the engine share, and how they call each other.
//
// TJIXMngrState is the engine's common state: the manager state with what
// it permits, whether the gateway is logged in, the sound mode (who owns
// the audio output besides incoming audio), the tick of the current pass,
// the entries of the last client list and the current link attempt. The
// loop and the parts write it on the manager thread; the main thread and
// the audio thread's flow control read the atomic ones.
//
// Each part of the engine (link, receive, transmit, local sounds, DTMF)
// owns its own fields and reaches another part only through the narrow
// calls below, so each can be built and driven by a test alone, with
// recording fakes for the others (tests/engine/mngr_fakes.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/nuv_jix_mngr_types.h"
#include "foundation/nuv_clock.h"
#include "settings/nuv_jix_cfg_tables.h"

class TJIXMngrState {
 public:
  // Clock: the engine's clock; Sleep: the courtesy pause. Empty: the real
  // ones.
  explicit TJIXMngrState(TTickSource clock = {}, std::function<void(uint32_t)> sleep = {});

  // ---- the pass ----
  TTickMs Now() const noexcept { return f_Now; }
  // The tick of a new pass (or after a pause).
  void TakeNow() noexcept { f_Now = f_Clock(); }
  TTickMs Tick() const { return f_Clock(); }
  // Pauses the manager thread (the courtesy delay) and takes a new Now.
  void Pause(uint32_t ms);

  // ---- manager state ----
  uint8_t State() const noexcept { return f_State.load(std::memory_order_acquire); }
  // The tick at which the current state began.
  TTickMs StateTick() const noexcept { return f_StateTick; }
  void SetState(uint8_t state) noexcept;
  uint32_t Permissions() const noexcept { return ManagerStatePermissions(State()); }
  bool Has(uint32_t bit) const noexcept { return (Permissions() & bit) != 0; }
  bool Receiving() const noexcept {
    return State() == MNGR_STATE_RX || State() == MNGR_STATE_RX_DRAIN;
  }

  bool LoggedIn() const noexcept { return f_LoggedIn.load(std::memory_order_acquire); }
  void SetLoggedIn(bool on) noexcept { f_LoggedIn.store(on, std::memory_order_release); }

  // ---- who owns the audio output ----
  TJIXSoundMode SoundMode() const noexcept {
    return static_cast<TJIXSoundMode>(f_SoundMode.load(std::memory_order_acquire));
  }
  uint8_t SoundModeByte() const noexcept { return f_SoundMode.load(std::memory_order_acquire); }
  bool SoundModeIs(TJIXSoundMode mode) const noexcept { return SoundMode() == mode; }
  void SetSoundMode(TJIXSoundMode mode) noexcept {
    f_SoundMode.store(static_cast<uint8_t>(mode), std::memory_order_release);
  }

  // ---- the link ----
  int32_t ClientCount() const noexcept { return f_ClientCount.load(std::memory_order_acquire); }
  void SetClientCount(int32_t n) noexcept { f_ClientCount.store(n, std::memory_order_release); }
  uint32_t LinkAttempt() const noexcept { return f_LinkAttempt.load(std::memory_order_acquire); }
  void SetLinkAttempt(uint32_t attempt) noexcept {
    f_LinkAttempt.store(attempt, std::memory_order_release);
  }

  // Bits 0-23 of the audio thread's last play or capture status word.
  uint32_t SignalLevel() const noexcept { return f_SignalLevel.load(std::memory_order_acquire); }
  void SetSignalLevel(uint32_t level) noexcept { f_SignalLevel.store(level, std::memory_order_release); }

 private:
  TTickSource f_Clock;
  std::function<void(uint32_t)> f_Sleep;
  TTickMs f_Now = 0;
  std::atomic<uint8_t> f_State{MNGR_STATE_INIT};
  TTickMs f_StateTick = 0;
  std::atomic<bool> f_LoggedIn{false};
  std::atomic<uint8_t> f_SoundMode{0};
  std::atomic<int32_t> f_ClientCount{0};
  std::atomic<uint32_t> f_LinkAttempt{0};
  std::atomic<uint32_t> f_SignalLevel{0};
};

// ---------------------------------------------------------------------------
// The calls between the parts (all on the manager thread).

// What the other parts ask of reception (nuv_jix_mngr_receive).
class TJIXReceiveCalls {
 public:
  virtual ~TJIXReceiveCalls() = default;
  // The output goes to the reception: its filter, buffer limit and talker;
  // Start: the playback is started (else it is running already), PttWasOn:
  // PTT was on before it was keyed for this transmission (no pre-roll).
  virtual void StartIncomingPlayback(bool start, bool pttWasOn) = 0;
  // Disconnect, time-out, end of own transmission: the output stops, PTT and
  // LIGHT off, the play queue cleared.
  virtual void StopIncomingPlayback() = 0;
  // Works the head of the play queue once; false when it was empty.
  virtual bool ProcessFlatQueue() = 0;
  // Everything queued was played out (the play-buffer-empty row).
  virtual void PlayBufferIsEmpty() = 0;
  // The end of audio output, whatever owned it (PTT and LIGHT off, the
  // local sound's end told, background capture).
  virtual void EndPlayback() = 0;
  // The reception reported ended (its talker forgotten).
  virtual void RxStopped() = 0;
  virtual bool PlayQueueEmpty() const = 0;
  virtual void ClearPlayQueue() = 0;
  // Removes the queued items of the link attempts before Link.
  virtual void DiscardEarlier(uint32_t link) = 0;
  // The link's end: the last talker and the client lists are forgotten.
  virtual void ForgetLink() = 0;
  // The receive direction's AGC is set up afresh before its next block.
  virtual void AgcOff() = 0;
};

// What the other parts ask of the local sounds (nuv_jix_mngr_sounds).
class TJIXSoundsCalls {
 public:
  virtual ~TJIXSoundsCalls() = default;
  virtual bool SoundEnabled(TJIXSoundKind kind) const = 0;
  // Starts service sound Kind in Mode; false when it is disabled or cannot
  // play (no audio thread).
  virtual bool PlaySound(TJIXSoundMode mode, TJIXSoundKind kind) = 0;
  // The sound after a carrier or TX event, with PTT keyed; false when Kind
  // is disabled.
  virtual bool PlayControlSound(TJIXSoundKind kind) = 0;
  // Ends the local sound (or hands the output to a waiting reception).
  virtual void FinishLocalSound() = 0;
  // The play buffer ran empty in sound mode Mode (not NORMAL).
  virtual void PlayBufferEmpty(TJIXSoundMode mode) = 0;
  // The output was given up in sound mode Mode (not NORMAL): the sound's
  // end is told; a control sound runs a pending server switch.
  virtual void OutputEnded(TJIXSoundMode mode) = 0;
  // A reception takes the output from a local sound that plays.
  virtual void YieldToReception() = 0;
  // The BOT sound goes with the reception it announced.
  virtual void DropBotSound() = 0;
  // The sound after a login.
  virtual void ConnectSound() = 0;
  // A pending hour announcement and informer start of this pass are dropped.
  virtual void CancelPendingTimers() = 0;
  // A transmission with AudioMs of audio ended (the silence informer).
  virtual void NoteActivity(int32_t audioMs) = 0;
  virtual void MarkHourSlotStale() = 0;
};

// What the other parts ask of transmission (nuv_jix_mngr_transmit).
class TJIXTransmitCalls {
 public:
  virtual ~TJIXTransmitCalls() = default;
  virtual bool CarrierOn() const = 0;
  // Resets the carrier detector (and the TX end reason), without an event.
  virtual void ResetCarrier() = 0;
  // The COS hold-off after own audio: after an own transmission or a
  // control sound, after local or received playback; a reception clears it.
  virtual void HoldOffAfterOwnTx() = 0;
  virtual void HoldOffAfterPlayback() = 0;
  virtual void ClearHoldOff() = 0;
  // The decision after the carrier came on (and after a login).
  virtual void RequestTxIfAllowed() = 0;
  // A disconnect during an own transmission.
  virtual void TrTxStop() = 0;
  // Why the last transmission attempt ended (1: no link).
  virtual void SetTxEndReason(uint8_t reason) = 0;
  // The transmit direction's AGC is set up afresh before its next block.
  virtual void AgcOff() = 0;
};

// Each direction has its own filter and AGC state; where the output changes
// hands, both AGCs start afresh.
inline void AllAgcOff(TJIXReceiveCalls& receive, TJIXTransmitCalls& transmit) {
  receive.AgcOff();
  transmit.AgcOff();
}

// What the other parts ask of the link (nuv_jix_mngr_link).
class TJIXLinkCalls {
 public:
  virtual ~TJIXLinkCalls() = default;
  // Switches to another server and network (a DTMF command).
  virtual void ApplyServerSwitch(const UnicodeString& host, int32_t port,
                                 const UnicodeString& network) = 0;
  // The main server of the current server entry.
  virtual UnicodeString MainHost() const = 0;
  virtual int32_t MainPort() const = 0;
};

// What the other parts ask of the DTMF commands (nuv_jix_mngr_dtmf).
class TJIXDtmfCalls {
 public:
  virtual ~TJIXDtmfCalls() = default;
  // Drops the digits keyed so far (a request to transmit was sent).
  virtual void StopCollection() = 0;
  // Carries out a switch a command left pending.
  virtual void RunPendingServerSwitch() = 0;
};
