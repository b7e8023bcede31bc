// TJIXManager: the play commands of the protocol become sound on the radio
// with PTT keyed: start of a transmission, its blocks through the high-pass
// filter and the AGC to the audio thread, the drain at its end, PTT released.
#include <algorithm>

#include "engine/nuv_jix_mngr.h"
#include "settings/nuv_jix_cfg_tables.h"

namespace {
constexpr int32_t kBatch = 64;
}

bool TJIXManager::AudioPlaying() const {
  return f_Audio && f_Audio->Mode() == TJIXAudioMode::PLAY && f_Audio->StreamOpen();
}

void TJIXManager::On(const TEvPlayQueue&) { ProcessPlayQueue(); }

void TJIXManager::ProcessPlayQueue() {
  ApplyClientLists();
  for (;;) {
    if (Has(MNGR_PERM_QUEUE_PAUSED)) return;
    const uint8_t m = SoundMode();
    using M = TJIXSoundMode;
    if (m != static_cast<uint8_t>(M::NORMAL) && m != static_cast<uint8_t>(M::HOUR) &&
        m != static_cast<uint8_t>(M::HOUR_EXT) && m != static_cast<uint8_t>(M::ANNONCE) &&
        m != static_cast<uint8_t>(M::ANNONCE_EXT)) {
      return;  // a control, BOT or connect sound owns the output: the queue waits
    }
    if (!ProcessFlatQueue()) return;
  }
}

bool TJIXManager::ProcessFlatQueue() {
  bool done = false;
  for (;;) {
    // Items of a link the engine has left are never played or applied.
    if (f_PlayQueue->DiscardEarlier(f_LinkAttempt) > 0) done = true;
    int32_t run = 0;
    const TJIXQueueFlatCmd* head = f_PlayQueue->PeekRun(run);
    if (head == nullptr) return done;
    f_RxActivity = f_Now;
    switch (head->Kind) {
      case TJIXQueueFlatCmdKind::CLIENT_LIST:
        ApplyClientLists();
        done = true;
        continue;
      case TJIXQueueFlatCmdKind::NONE:
        f_PlayQueue->Discard(run);
        return true;
      case TJIXQueueFlatCmdKind::PLAY_START:
        f_PlayQueue->Pop(f_CurrentCommand);
        OnPlayStart();
        return true;
      case TJIXQueueFlatCmdKind::PLAY_STOP: {
        f_PlayQueue->Pop(f_CurrentCommand);
        const TJIXQueueFlatCmd_Stats& s = f_CurrentCommand.Stats;
        f_RxStats.ElapsedMs += s.ElapsedMs;
        f_RxStats.AudioMs += s.AudioMs;
        f_RxStats.Passes += s.Passes;
        f_RxStats.Waits += s.Waits;
        OnPlayStop();
        if (f_PlayQueue->Count() == 0) return true;
        done = true;
        continue;
      }
      case TJIXQueueFlatCmdKind::PLAY_DATA:
        OnPlayData(run);
        return true;
      default:
        throw Exception(u"unknown queue cmd");
    }
  }
}

void TJIXManager::ApplyClientLists() {
  TJIXQueueFlatCmd items[16];
  for (;;) {
    (void)f_PlayQueue->DiscardEarlier(f_LinkAttempt);
    int32_t run = 0;
    const TJIXQueueFlatCmd* head = f_PlayQueue->PeekRun(run);
    if (head == nullptr || head->Kind != TJIXQueueFlatCmdKind::CLIENT_LIST) break;
    const int32_t n = f_PlayQueue->PopMany(items, std::min(run, 16));
    for (int32_t i = 0; i < n; ++i) {
      f_ClientCount = items[i].Clients ? static_cast<int32_t>(items[i].Clients->size()) : 0;
      if (OnClientList) f_ClientLists->Push(items[i].Clients);
      items[i].Reset();
    }
    if (n == 0) break;
  }
  if (f_ClientLists->Count() == 0) return;
  if (OnClientList) {
    Raise(OnClientList);
  } else {
    f_ClientLists->Clear();
  }
}

void TJIXManager::OnPlayStart() {
  f_HoldOff = 0;
  const uint8_t before = State();
  ClearAudioRing();
  if (!SoundModeIs(TJIXSoundMode::NORMAL)) {
    f_SoundReader->Stop();
    ClearAudioRing();
    SetSoundMode(TJIXSoundMode::NORMAL);
    f_LocalSoundActive = false;
    Raise(OnExternalSoundAborted);
  }
  if ((ManagerStatePermissions(before) & MNGR_PERM_RX_OUTPUT) == 0) {
    f_RxStartTick = f_Now;
    AgcOff();
    StopAudio();
    SetState(MNGR_STATE_RX);
    ResetCarrierDetector();
    if (!PlaySound(TJIXSoundMode::CONTROL_BOT, TJIXSoundKind::RadioBOT)) {
      const bool pttWasOn = PttState();
      SetPtt(true);
      SetLight(false);
      StartIncomingPlayback(true, pttWasOn);
    }
    return;
  }
  SetState(MNGR_STATE_RX);
  ResetCarrierDetector();
  StartIncomingPlayback(false, true);
}

void TJIXManager::StartIncomingPlayback(bool start, bool pttWasOn) {
  SetSoundMode(TJIXSoundMode::NORMAL);
  if (f_Settings.Receive.HpfEnabled) {
    HpfSetOrder(f_Hpf, f_Settings.Receive.HpfOrder);
    f_RxHpfReady = true;
    f_TxHpfReady = false;
  }
  if (f_Settings.Receive.Agc.Enabled) {
    AgcSetup(f_AgcState, f_Settings.Receive.Agc);
    f_RxAgcActive = true;
    f_TxAgcActive = false;
  } else {
    f_RxAgcActive = false;
  }
  const int32_t limit = f_Settings.Radio.OutBufferLimitTime +
                        static_cast<int32_t>(f_Now - f_RxStartTick);
  if (f_Audio) {
    if (!start) {
      f_Audio->SetOutBufferLimitTime(limit);
    } else {
      const int32_t preRoll = f_RadioApplied.load() && !pttWasOn ? f_Settings.Radio.CtcssWakeTime : 0;
      f_Audio->PlayStart(preRoll, limit);
    }
  }
  f_TalkerRecord = f_CurrentCommand.Client;
  // A talker the client list does not name has an empty ID: it is reported
  // all the same, once per transmission.
  if (!f_TalkerReported || f_TalkerRecord.ID != f_LastTalkerId) {
    // A new talker right behind the last one, within one transmission: the
    // last talk gets its end (with the counters of its own PLAY_STOPs) before
    // this one starts, so every talker has a start and an end however the
    // two arrive in time.
    if (f_TalkerReported) RxStopped();
    f_LastTalkerId = f_TalkerRecord.ID;
    f_TalkerReported = true;
    f_RxStats = {};
    Raise(OnRxStarted, f_TalkerRecord);
  }
}

void TJIXManager::DiscardRun(int32_t runLength) {
  while (runLength > 0) {
    const int32_t n = f_PlayQueue->Discard(std::min(runLength, kBatch));
    if (n <= 0) break;
    runLength -= n;
  }
}

void TJIXManager::OnPlayData(int32_t runLength) {
  const uint8_t st = State();
  if (st != MNGR_STATE_RX && st != MNGR_STATE_RX_DRAIN) {
    DiscardRun(runLength);
    return;
  }
  const int32_t k = std::min(runLength, kBatch);
  const int32_t n = f_PlayQueue->PopMany(f_Batch, k);
  void* blocks[kBatch];
  int32_t count = 0;
  UnicodeString wrong;
  for (int32_t i = 0; i < n; ++i) {
    if (f_Batch[i].Kind != TJIXQueueFlatCmdKind::PLAY_DATA) {
      if (wrong.empty()) wrong = QueueFlatCmdKindName(f_Batch[i].Kind);
    } else if (f_Batch[i].Block != nullptr) {
      blocks[count++] = f_Batch[i].Block;
    }
    f_Batch[i].Reset();
  }
  if (n < k || !wrong.empty()) {
    // Every block taken goes back to the pool before the error is reported.
    if (count > 0) f_Pool->FreeList.PushMany(blocks, count);
    if (n < k) throw Exception(u"Got unsynchonous command queue");
    throw Exception(u"Got " + wrong + u" queue command instead of PLAY_DATA");
  }
  for (int32_t i = 0; i < count; ++i) {
    auto* samples = static_cast<int16_t*>(blocks[i]);
    if (f_Settings.Receive.HpfEnabled) {
      if (!f_RxHpfReady) {
        HpfSetOrder(f_Hpf, f_Settings.Receive.HpfOrder);
        f_RxHpfReady = true;
        f_TxHpfReady = false;
      }
      HpfProcess(f_Hpf, samples, 320);
    }
    if (f_Settings.Receive.Agc.Enabled) {
      if (!f_RxAgcActive) {
        AgcSetup(f_AgcState, f_Settings.Receive.Agc);
        f_RxAgcActive = true;
        f_TxAgcActive = false;
      }
      AgcProcess(TAGCBlock{samples, 320}, f_AgcState);
    }
  }
  if (f_Audio) {
    f_Audio->PlayPCMArray(blocks, count);
  } else if (count > 0) {
    f_Pool->FreeList.PushMany(blocks, count);
  }
}

void TJIXManager::OnPlayStop() {
  // A client list the server sent right after the end is no continuation of
  // the transmission: taken first, it cannot hold the reception (and PTT) on.
  ApplyClientLists();
  bool playing = false;
  if (AudioPlaying()) {
    playing = f_Audio->Ring().Count() > 0 || !f_Audio->Drained();
  }
  const bool empty = f_PlayQueue->Count() == 0;
  if (playing) {
    if (empty) SetState(MNGR_STATE_RX_DRAIN);
    return;
  }
  if (!empty) return;
  if (!SoundEnabled(TJIXSoundKind::Roger)) {
    TrPlayStop();
    return;
  }
  RxStopped();
  // The roger sound keeps PTT; without it PTT is released at once. The end is
  // reported already, so the release must not find the reception still on
  // and report it again (no sound device, or a roger sound that cannot play).
  if (!PlaySound(TJIXSoundMode::CONTROL, TJIXSoundKind::Roger)) {
    SetState(MNGR_STATE_IDLE);
    TrPlayStop();
  }
}

void TJIXManager::RxStopped() {
  f_LastTalkerId.clear();
  f_TalkerReported = false;
  const TJIXQueueFlatCmd_Stats s = f_RxStats;
  f_RxStats = {};
  NoteActivity(s.AudioMs);
  Raise(OnRxStopped, s.ElapsedMs, s.AudioMs, s.Passes, s.Waits);
}

void TJIXManager::TrPlayStop() {
  AgcOff();
  if (f_Audio) f_Audio->PlayStop();
  SetPtt(false);
  SetLight(false);
  const bool wasLocal = f_LocalSoundActive;
  using M = TJIXSoundMode;
  const auto mode = static_cast<M>(SoundMode());
  const uint8_t st = State();
  switch (mode) {
    case M::NORMAL:
      if (st == MNGR_STATE_RX || st == MNGR_STATE_RX_DRAIN) RxStopped();
      break;
    case M::CONTROL_BOT:
      break;
    default: {
      SnapClear(MF_PLAY_BUFFER_EMPTY);
      SetSoundMode(M::NORMAL);
      f_ReaderFinished = false;
      const bool external = mode == M::HOUR || mode == M::HOUR_EXT || mode == M::ANNONCE ||
                            mode == M::ANNONCE_EXT || mode == M::CONNECT_EXT;
      if (wasLocal) {
        if (external) {
          Raise(OnExternalSoundStopped);
        } else {
          Raise(OnServiceSoundStopped);
        }
      }
      if (mode == M::CONTROL) RunPendingServerSwitch();
      break;
    }
  }
  f_LocalSoundActive = false;
  f_HoldOff = f_Settings.Carrier.SettlingTime;
  f_HoldStart = f_Now;
  CaptureBack();
  if (State() == MNGR_STATE_RX || State() == MNGR_STATE_RX_DRAIN) SetState(MNGR_STATE_IDLE);
}

void TJIXManager::On(const TEvPlayBufferEmpty&) { PlayBufferIsEmpty(); }

void TJIXManager::PlayBufferIsEmpty() {
  using M = TJIXSoundMode;
  const auto mode = static_cast<M>(SoundMode());
  if (mode != M::NORMAL) {
    FinishLocalSoundOnEmpty(mode);
    return;
  }
  if (State() != MNGR_STATE_RX_DRAIN) return;
  if (f_PlayQueue->Count() > 0) {
    SnapSet(MF_PLAY_QUEUE);
    SetState(MNGR_STATE_RX);
    return;
  }
  SetState(MNGR_STATE_IDLE);
  RxStopped();
  if (SoundEnabled(TJIXSoundKind::Roger) && PlaySound(M::CONTROL, TJIXSoundKind::Roger)) return;
  FinishLocalSound();
}

void TJIXManager::StopIncomingPlayback() {
  if (SoundModeIs(TJIXSoundMode::CONTROL_BOT)) {
    // The sound that announced the reception goes with it; left alone it
    // would end into a playback nothing follows, with PTT keyed.
    f_SoundReader->Stop();
    ClearAudioRing();
    SetSoundMode(TJIXSoundMode::NORMAL);
    const bool wasLocal = f_LocalSoundActive;
    f_LocalSoundActive = false;
    f_ReaderFinished = false;
    f_SoundKeyPending = false;
    f_SoundWaiting = false;
    if (wasLocal) Raise(OnServiceSoundStopped);
  }
  const bool playing = AudioPlaying();
  if (playing) {
    AgcOff();
    StopAudio();
  }
  SetPtt(false);
  SetLight(false);
  if (playing) {
    f_HoldOff = f_Settings.Carrier.SettlingTime;
    f_HoldStart = f_Now;
  }
  CaptureBack();
  f_PlayQueue->Clear();
}

void TJIXManager::On(const TEvRxAborted&) {
  for (;;) {
    (void)f_PlayQueue->DiscardEarlier(f_LinkAttempt);
    int32_t run = 0;
    const TJIXQueueFlatCmd* head = f_PlayQueue->PeekRun(run);
    if (head == nullptr) break;
    const TJIXQueueFlatCmdKind kind = head->Kind;
    if (kind == TJIXQueueFlatCmdKind::PLAY_STOP) {
      ProcessFlatQueue();
      break;
    }
    if (kind == TJIXQueueFlatCmdKind::CLIENT_LIST) {
      ApplyClientLists();
      continue;
    }
    DiscardRun(run);
  }
  Raise(OnRxAborted);
}

void TJIXManager::SuperviseReception() {
  const uint8_t st = State();
  if (st == MNGR_STATE_RX) {
    // A transmission whose end never comes does not keep PTT keyed.
    if (f_PlayQueue->Count() == 0 && f_Now - f_RxActivity >= RX_SILENCE_TIMEOUT_MS) {
      ErrorLine(u"RX: no audio and no end of the transmission in time");
      StopIncomingPlayback();
      SetSoundMode(TJIXSoundMode::NORMAL);
      RxStopped();
      SetState(MNGR_STATE_IDLE);
    }
  } else if (st == MNGR_STATE_RX_DRAIN) {
    const uint32_t limit =
        static_cast<uint32_t>(f_Settings.Radio.OutBufferLimitTime) + RX_DRAIN_EXTRA_MS;
    if (f_Now - f_StateTick >= limit) TrPlayStop();
  }
}
