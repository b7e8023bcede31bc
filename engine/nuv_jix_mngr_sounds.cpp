// TJIXManager: local sounds (service sounds, hour announcements, informer),
// DTMF command sequences and the scripts that extend a sound.
//
// This part holds the places the rest of the engine calls: until local
// sounds are played here, PlaySound starts nothing, so every caller takes
// its no-sound path (PTT released at once, received voice enabled), DTMF
// digits are dropped and the announcement and informer flags do nothing.
#include "engine/nuv_jix_mngr.h"

bool TJIXManager::SoundEnabled(TJIXSoundKind kind) const { return f_SoundReader->IsSoundEnabled(kind); }

bool TJIXManager::PlaySound(TJIXSoundMode mode, TJIXSoundKind kind) {
  (void)mode;
  (void)kind;
  f_ReaderFinished = false;
  f_LocalSoundActive = false;
  return false;
}

bool TJIXManager::PlayControlSound(TJIXSoundKind kind) {
  (void)kind;
  f_HoldOff = f_SquelchSettlingTimeIn;
  f_HoldStart = f_Now;
  CaptureBack();
  return false;
}

void TJIXManager::FinishLocalSound() {
  if (f_PlayQueue->Count() == 0) {
    if (AudioPlaying()) {
      TrPlayStop();
    } else {
      // Nothing plays: the output is released all the same.
      SetPtt(false);
      SetLight(false);
    }
    SetSoundMode(TJIXSoundMode::NORMAL);
    f_LocalSoundActive = false;
    return;
  }
  using M = TJIXSoundMode;
  const auto mode = static_cast<M>(SoundMode());
  if (mode != M::NORMAL && mode != M::CONTROL_BOT) {
    if (f_LocalSoundActive) {
      if (mode == M::CONTROL || mode == M::CONNECT) {
        Raise(OnServiceSoundStopped);
      } else {
        Raise(OnExternalSoundStopped);
      }
    }
    SetSoundMode(M::NORMAL);
    f_LocalSoundActive = false;
    f_ReaderFinished = false;
  }
  ProcessFlatQueue();
}

void TJIXManager::FinishLocalSoundOnEmpty(TJIXSoundMode mode) {
  if (mode == TJIXSoundMode::CONTROL_BOT) {
    if (!f_ReaderFinished) return;
    if (f_LocalSoundActive) Raise(OnServiceSoundStopped);
    StartIncomingPlayback(false, true);
    return;
  }
  if (!f_ReaderFinished) return;
  FinishLocalSound();
  if (mode == TJIXSoundMode::CONNECT || mode == TJIXSoundMode::CONNECT_EXT) f_Protocol->EnableSound();
}

void TJIXManager::ConnectSound() {
  // Without a connect sound, received voice is enabled at once and a
  // carrier that is already there asks for the transmission.
  f_Protocol->EnableSound();
  if (f_CarrierOn) RequestTxIfAllowed();
}

void TJIXManager::RunPendingServerSwitch() {
  if (!f_SwitchPending) return;
  f_SwitchPending = false;
  ApplyServerSwitch(f_SwitchHost, f_SwitchPort, f_SwitchNetwork);
}

void TJIXManager::CancelPendingTimers() noexcept {
  SnapClear(MF_HOUR_ANNOUNCEMENT);
  SnapClear(MF_INFORMER);
}

void TJIXManager::StopDtmfCollection() noexcept {}

void TJIXManager::CollectDtmf() {
  char ch;
  if (!f_Audio) return;
  while (f_Audio->PopDtmfChar(ch)) {
  }
}

void TJIXManager::HDtmf() { CollectDtmf(); }

void TJIXManager::HServiceSoundStarted() {
  uint8_t id;
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    id = f_ServiceSoundId;
  }
  Raise(OnServiceSoundStarted, id);
}

void TJIXManager::HExternalSoundStarted() { Raise(OnExternalSoundStarted); }

void TJIXManager::HReaderBlocks() {
  if (f_ReaderNewBlocks.exchange(false, std::memory_order_acq_rel)) f_ReaderFinished = false;
  if (!f_LocalSoundActive) return;
  // No local sound owns the output yet: blocks the player made go back.
  void* blocks[64];
  int32_t n;
  while ((n = f_SoundReader->PopBlocks(blocks, 64)) > 0) f_Pool->FreeList.PushMany(blocks, n);
}

void TJIXManager::HReaderFinished() {
  f_ReaderFinished = true;
  if (!f_LocalSoundActive) {
    PlayBufferIsEmpty();
  } else if (!SoundModeIs(TJIXSoundMode::NORMAL)) {
    SnapClear(MF_PLAY_BUFFER_EMPTY);
  }
}

void TJIXManager::HHourAnnouncement() {}

void TJIXManager::HInformer() {}
