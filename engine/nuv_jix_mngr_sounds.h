// The engine's local sounds: the service sounds after carrier and TX events
// (courtesy, roger, reject, error, no connection, the beginning-of-
// transmission sound), the connect sound after a login, the hour
// announcements and the informer playlist (their clock: the hour and
// informer timer), and the files an external script names to extend a
// sound. The sound player decodes the files; this part takes the output
// for them, keys PTT, hands the blocks to the audio thread and decides what
// follows when a sound ends.
//
// PTT and a local sound. A sound keys PTT only when its first block is in
// hand, so a sound that never produces anything (a start that fails, a
// player that stalls, no audio thread) never leaves the transmitter keyed;
// a requested sound that has not begun within LOCAL_SOUND_START_MS is given
// up and the output released, and so is one whose output is lost while it
// plays. Incoming voice always wins: a reception ends an hour, informer or
// file sound.
//
// Manager thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/nuv_jix_mngr_ports.h"
#include "engine/nuv_jix_mngr_settings.h"
#include "engine/nuv_jix_mngr_state.h"
#include "engine/nuv_jix_mngr_timers.h"

class TJIXMngrSounds final : public TJIXSoundsCalls {
 public:
  static constexpr uint32_t LOCAL_SOUND_START_MS = 5000;
  static constexpr int32_t BATCH = 64;

  struct TPorts {
    TJIXRadioPort& Radio;
    TJIXAudioPort& Audio;
    TJIXLinkPort& Link;
    TJIXSoundPort& Sound;
    TJIXScriptPort& Script;
    TJIXEventPort& Events;
  };
  struct TCalls {
    TJIXReceiveCalls* Receive = nullptr;
    TJIXTransmitCalls* Transmit = nullptr;
    TJIXDtmfCalls* Dtmf = nullptr;
  };
  // The local wall time, ms since 1970-01-01 00:00 local time.
  using TLocalTime = std::function<int64_t()>;

  TJIXMngrSounds(TJIXMngrState& state, const TJIXEngineSettings& settings, TPorts ports,
                 TLocalTime localTime);
  void Connect(const TCalls& calls) noexcept { f_Calls = calls; }

  // ---- rows ----
  void On(const TEvServiceSoundStarted& e);
  void On(const TEvExternalSoundStarted& e);
  void On(const TEvReaderBlocks& e);
  void On(const TEvReaderFinished& e);
  void On(const TEvHourAnnouncement& e);
  void On(const TEvInformer& e);
  void On(const TEvExecutorOutput& e);
  // The hour and informer timer, once a pass (their rows of this pass).
  void TimerStep();
  // The sound that never starts, the output lost while a sound plays.
  void Supervise();

  // ---- TJIXSoundsCalls ----
  bool SoundEnabled(TJIXSoundKind kind) const override;
  bool PlaySound(TJIXSoundMode mode, TJIXSoundKind kind) override;
  bool PlayControlSound(TJIXSoundKind kind) override;
  void FinishLocalSound() override;
  void PlayBufferEmpty(TJIXSoundMode mode) override;
  void OutputEnded(TJIXSoundMode mode) override;
  void YieldToReception() override;
  void DropBotSound() override;
  void ConnectSound() override;
  void CancelPendingTimers() override;
  void NoteActivity(int32_t audioMs) override { f_Timer.NoteActivity(audioMs, f_State.Now()); }
  void MarkHourSlotStale() override { f_Timer.MarkSlotStale(); }

  int32_t NextHourSlot() const noexcept { return f_Timer.NextHourSlot(); }
  bool LocalSoundActive() const noexcept { return f_LocalSoundActive; }

 private:
  bool PlayCourtesy(TJIXSoundKind kind);
  void StartPlaylist(TJIXSoundMode mode);
  // The sound player reported a start: the output becomes the sound's.
  void TakeLocalOutput();
  // PTT is keyed and playback started when the first block is there.
  void KeyForLocalSound();
  void MoveReaderBlocks();
  // Ends a local sound that never started, or whose output is gone.
  void AbandonLocalSound(const UnicodeString& why) noexcept;
  // The script's output lines queued as files; false when none was queued.
  bool QueueScriptOutput(TJIXSoundMode mode);
  void StartScript(const UnicodeString& script, const UnicodeString& param,
                   const UnicodeString& tempDir, const UnicodeString& prefix);
  UnicodeString InWriteDir(const UnicodeString& path, const UnicodeString& deflt) const;
  void Waiting() noexcept {
    f_SoundWaiting = true;
    f_SoundRequestTick = f_State.Now();
  }

  TJIXMngrState& f_State;
  const TJIXEngineSettings& f_Settings;
  TPorts f_Ports;
  TCalls f_Calls;
  TLocalTime f_LocalTime;
  TJIXHourInformerTimer f_Timer;
  bool f_LocalSoundActive = false;  // the player reported the sound's start
  bool f_ReaderFinished = false;    // the player produced the sound's last block
  bool f_SoundKeyPending = false;   // output taken, PTT waits for the first block
  bool f_SoundWasPlaying = false;   // the audio thread was playing when it was taken
  bool f_SoundPttBefore = false;
  bool f_SoundWaiting = false;  // a sound was requested and has not begun
  TTickMs f_SoundRequestTick = 0;
  bool f_ExecutorOutputReady = false;  // the last script started delivered its lines
};
