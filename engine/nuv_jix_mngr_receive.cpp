#include "engine/nuv_jix_mngr_receive.h"

#include <algorithm>

#include "audio/nuv_jix_paudio.h"

TJIXMngrReceive::TJIXMngrReceive(TJIXMngrState& state, const TJIXEngineValues& settings,
                                 TPorts ports, TJIXQueueFlat& queue, TJIXClientListQueue& lists)
    : f_State(state),
      f_Settings(settings),
      f_Ports(ports),
      f_Queue(queue),
      f_Lists(lists),
      f_Chain(settings.Receive) {}

void TJIXMngrReceive::On(const TEvPlayQueue&) {
  ApplyClientLists();
  for (;;) {
    if (f_State.Has(MNGR_PERM_QUEUE_PAUSED)) return;
    using M = TJIXSoundMode;
    const M m = f_State.SoundMode();
    if (m != M::NORMAL && m != M::HOUR && m != M::HOUR_EXT && m != M::ANNONCE &&
        m != M::ANNONCE_EXT) {
      return;  // a control, BOT or connect sound owns the output: the queue waits
    }
    if (!ProcessFlatQueue()) return;
  }
}

void TJIXMngrReceive::On(const TEvPlayStatus& e) {
  f_State.SetSignalLevel(e.Status & AudioStatusLevelMask);
  if ((e.Status & AudioStatusCaptData) != 0) f_Ports.Events.SetSnapshotFlag(MF_PLAY_BUFFER_EMPTY);
  f_Ports.Events.Raise(&TJIXManagerSlots::OnPlayStatus);
}

bool TJIXMngrReceive::ProcessFlatQueue() {
  bool done = false;
  for (;;) {
    // Items of a link the engine has left are never played or applied.
    if (f_Queue.DiscardEarlier(f_State.LinkAttempt()) > 0) done = true;
    int32_t run = 0;
    const TJIXQueueFlatCmd* head = f_Queue.PeekRun(run);
    if (head == nullptr) return done;
    f_RxActivity = f_State.Now();
    switch (head->Kind) {
      case TJIXQueueFlatCmdKind::CLIENT_LIST:
        ApplyClientLists();
        done = true;
        continue;
      case TJIXQueueFlatCmdKind::NONE:
        f_Queue.Discard(run);
        return true;
      case TJIXQueueFlatCmdKind::PLAY_START:
        f_Queue.Pop(f_CurrentCommand);
        OnPlayStart();
        return true;
      case TJIXQueueFlatCmdKind::PLAY_STOP: {
        f_Queue.Pop(f_CurrentCommand);
        const TJIXQueueFlatCmd_Stats& s = f_CurrentCommand.Stats;
        f_RxStats.ElapsedMs += s.ElapsedMs;
        f_RxStats.AudioMs += s.AudioMs;
        f_RxStats.Passes += s.Passes;
        f_RxStats.Waits += s.Waits;
        OnPlayStop();
        if (f_Queue.Count() == 0) return true;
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

void TJIXMngrReceive::ApplyClientLists() {
  const bool wanted = static_cast<bool>(f_Ports.Events.Slots().OnClientList);
  TJIXQueueFlatCmd items[16];
  for (;;) {
    (void)f_Queue.DiscardEarlier(f_State.LinkAttempt());
    int32_t run = 0;
    const TJIXQueueFlatCmd* head = f_Queue.PeekRun(run);
    if (head == nullptr || head->Kind != TJIXQueueFlatCmdKind::CLIENT_LIST) break;
    const int32_t n = f_Queue.PopMany(items, std::min(run, 16));
    for (int32_t i = 0; i < n; ++i) {
      f_State.SetClientCount(items[i].Clients ? static_cast<int32_t>(items[i].Clients->size()) : 0);
      if (wanted) f_Lists.Push(items[i].Clients);
      items[i].Reset();
    }
    if (n == 0) break;
  }
  if (f_Lists.Count() == 0) return;
  if (wanted) {
    f_Ports.Events.Raise(&TJIXManagerSlots::OnClientList);
  } else {
    f_Lists.Clear();
  }
}

void TJIXMngrReceive::OnPlayStart() {
  f_Calls.Transmit->ClearHoldOff();
  const uint8_t before = f_State.State();
  f_Ports.Audio.ClearRing();
  if (!f_State.SoundModeIs(TJIXSoundMode::NORMAL)) f_Calls.Sounds->YieldToReception();
  if ((ManagerStatePermissions(before) & MNGR_PERM_RX_OUTPUT) == 0) {
    f_RxStartTick = f_State.Now();
    AllAgcOff(*this, *f_Calls.Transmit);
    f_Ports.Audio.StopAudio();
    f_State.SetState(MNGR_STATE_RX);
    f_Calls.Transmit->ResetCarrier();
    // With a beginning-of-transmission sound the playback begins when it
    // has ended.
    if (!f_Calls.Sounds->PlaySound(TJIXSoundMode::CONTROL_BOT, TJIXSoundKind::RadioBOT)) {
      const bool pttWasOn = f_Ports.Radio.PttState();
      f_Ports.Radio.SetPtt(true);
      f_Ports.Radio.SetLight(false);
      StartIncomingPlayback(true, pttWasOn);
    }
    return;
  }
  // A new talker while the last transmission still drains.
  f_State.SetState(MNGR_STATE_RX);
  f_Calls.Transmit->ResetCarrier();
  StartIncomingPlayback(false, true);
}

void TJIXMngrReceive::StartIncomingPlayback(bool start, bool pttWasOn) {
  f_State.SetSoundMode(TJIXSoundMode::NORMAL);
  f_Chain.Restart();
  const int32_t limit =
      f_Settings.Radio.OutBufferLimitTime + static_cast<int32_t>(f_State.Now() - f_RxStartTick);
  if (!start) {
    f_Ports.Audio.SetOutBufferLimitTime(limit);
  } else {
    const int32_t preRoll =
        f_Ports.Radio.RadioApplied() && !pttWasOn ? f_Settings.Radio.CtcssWakeTime : 0;
    f_Ports.Audio.PlayStart(preRoll, limit);
  }
  f_TalkerRecord = f_CurrentCommand.Client;
  // A talker the client list does not name has an empty ID: it is reported
  // all the same, once per transmission.
  if (!f_TalkerReported || f_TalkerRecord.ID != f_LastTalkerId) {
    // A new talker right behind the last one, within one transmission: the
    // last talk gets its end (with the counters of its own PLAY_STOPs)
    // before this one starts, so every talker has a start and an end.
    if (f_TalkerReported) RxStopped();
    f_LastTalkerId = f_TalkerRecord.ID;
    f_TalkerReported = true;
    f_RxStats = {};
    f_Ports.Events.Raise(&TJIXManagerSlots::OnRxStarted, f_TalkerRecord);
  }
}

void TJIXMngrReceive::DiscardRun(int32_t runLength) {
  while (runLength > 0) {
    const int32_t n = f_Queue.Discard(std::min(runLength, BATCH));
    if (n <= 0) break;
    runLength -= n;
  }
}

void TJIXMngrReceive::OnPlayData(int32_t runLength) {
  if (!f_State.Receiving()) {
    DiscardRun(runLength);
    return;
  }
  const int32_t k = std::min(runLength, BATCH);
  const int32_t n = f_Queue.PopMany(f_Batch, k);
  // Every block taken is held until it is handed on: an error below returns
  // them to the pool before it is reported.
  TJIXBlockBatch blocks(f_Ports.Audio.Pool());
  UnicodeString wrong;
  for (int32_t i = 0; i < n; ++i) {
    if (f_Batch[i].Kind != TJIXQueueFlatCmdKind::PLAY_DATA) {
      if (wrong.empty()) wrong = QueueFlatCmdKindName(f_Batch[i].Kind);
    } else {
      (void)blocks.Adopt(f_Batch[i].Block);
    }
    f_Batch[i].Reset();
  }
  if (n < k) throw Exception(u"Got unsynchonous command queue");
  if (!wrong.empty()) throw Exception(u"Got " + wrong + u" queue command instead of PLAY_DATA");
  f_Chain.ProcessBlocks(blocks);
  f_Ports.Audio.PlayBlocks(blocks);
}

bool TJIXMngrReceive::NothingFollows() {
  // A client list is no continuation of the transmission. The protocol may
  // queue one while this looks (the server sends it right behind the end),
  // so the lists are taken until the head is empty or something else.
  for (;;) {
    ApplyClientLists();
    int32_t run = 0;
    const TJIXQueueFlatCmd* head = f_Queue.PeekRun(run);
    if (head == nullptr) return true;
    if (head->Kind != TJIXQueueFlatCmdKind::CLIENT_LIST) return false;
  }
}

void TJIXMngrReceive::OnPlayStop() {
  // A client list the server sent right after the end cannot hold the
  // reception (and PTT) on.
  const bool empty = NothingFollows();
  TJIXAudioPort& a = f_Ports.Audio;
  const bool playing = a.Playing() && (a.PlayRingCount() > 0 || !a.Drained());
  if (playing) {
    if (empty) f_State.SetState(MNGR_STATE_RX_DRAIN);
    return;
  }
  if (!empty) return;
  if (!f_Calls.Sounds->SoundEnabled(TJIXSoundKind::Roger)) {
    EndPlayback();
    return;
  }
  RxStopped();
  // The roger sound keeps PTT; without it PTT is released at once. The end
  // is reported already, so the release must not find the reception still
  // on and report it again (no sound device, or a roger that cannot play).
  if (!f_Calls.Sounds->PlaySound(TJIXSoundMode::CONTROL, TJIXSoundKind::Roger)) {
    f_State.SetState(MNGR_STATE_IDLE);
    EndPlayback();
  }
}

void TJIXMngrReceive::RxStopped() {
  f_LastTalkerId.clear();
  f_TalkerReported = false;
  const TJIXQueueFlatCmd_Stats s = f_RxStats;
  f_RxStats = {};
  f_Calls.Sounds->NoteActivity(s.AudioMs);
  f_Ports.Events.Raise(&TJIXManagerSlots::OnRxStopped, s.ElapsedMs, s.AudioMs, s.Passes, s.Waits);
}

void TJIXMngrReceive::EndPlayback() {
  AllAgcOff(*this, *f_Calls.Transmit);
  f_Ports.Audio.PlayStop();
  f_Ports.Radio.SetPtt(false);
  f_Ports.Radio.SetLight(false);
  const TJIXSoundMode mode = f_State.SoundMode();
  if (mode == TJIXSoundMode::NORMAL && f_State.Receiving()) RxStopped();
  f_Calls.Sounds->OutputEnded(mode);
  f_Calls.Transmit->HoldOffAfterPlayback();
  f_Ports.Audio.CaptureBack();
  if (f_State.Receiving()) f_State.SetState(MNGR_STATE_IDLE);
}

void TJIXMngrReceive::On(const TEvPlayBufferEmpty&) {
  const TJIXSoundMode mode = f_State.SoundMode();
  if (mode != TJIXSoundMode::NORMAL) {
    f_Calls.Sounds->PlayBufferEmpty(mode);
    return;
  }
  if (f_State.State() != MNGR_STATE_RX_DRAIN) return;
  if (f_Queue.Count() > 0) {
    // A new transmission began while this one drained.
    f_Ports.Events.SetSnapshotFlag(MF_PLAY_QUEUE);
    f_State.SetState(MNGR_STATE_RX);
    return;
  }
  f_State.SetState(MNGR_STATE_IDLE);
  RxStopped();
  if (f_Calls.Sounds->SoundEnabled(TJIXSoundKind::Roger) &&
      f_Calls.Sounds->PlaySound(TJIXSoundMode::CONTROL, TJIXSoundKind::Roger)) {
    return;
  }
  f_Calls.Sounds->FinishLocalSound();
}

void TJIXMngrReceive::StopIncomingPlayback() {
  // The sound that announced the reception goes with it; left alone it would
  // end into a playback nothing follows, with PTT keyed.
  if (f_State.SoundModeIs(TJIXSoundMode::CONTROL_BOT)) f_Calls.Sounds->DropBotSound();
  const bool playing = f_Ports.Audio.Playing();
  if (playing) {
    AllAgcOff(*this, *f_Calls.Transmit);
    f_Ports.Audio.StopAudio();
  }
  f_Ports.Radio.SetPtt(false);
  f_Ports.Radio.SetLight(false);
  if (playing) f_Calls.Transmit->HoldOffAfterPlayback();
  f_Ports.Audio.CaptureBack();
  f_Queue.Clear();
}

void TJIXMngrReceive::On(const TEvRxAborted&) {
  for (;;) {
    (void)f_Queue.DiscardEarlier(f_State.LinkAttempt());
    int32_t run = 0;
    const TJIXQueueFlatCmd* head = f_Queue.PeekRun(run);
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
  f_Ports.Events.Raise(&TJIXManagerSlots::OnRxAborted);
}

void TJIXMngrReceive::ForgetLink() {
  f_LastTalkerId.clear();
  f_TalkerReported = false;
  f_Lists.Clear();
}

void TJIXMngrReceive::Supervise() {
  const TTickMs now = f_State.Now();
  const uint8_t st = f_State.State();
  if (st == MNGR_STATE_RX) {
    // A transmission whose end never comes does not keep PTT keyed.
    if (f_Queue.Count() == 0 && now - f_RxActivity >= RX_SILENCE_TIMEOUT_MS) {
      f_Ports.Events.ErrorLine(u"RX: no audio and no end of the transmission in time");
      StopIncomingPlayback();
      f_State.SetSoundMode(TJIXSoundMode::NORMAL);
      RxStopped();
      f_State.SetState(MNGR_STATE_IDLE);
    }
  } else if (st == MNGR_STATE_RX_DRAIN) {
    const uint32_t limit = static_cast<uint32_t>(f_Settings.Radio.OutBufferLimitTime) + RX_DRAIN_EXTRA_MS;
    if (now - f_State.StateTick() >= limit) EndPlayback();
  }
}
