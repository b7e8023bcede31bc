#include "engine/nuv_jix_mngr_transmit.h"

#include "audio/nuv_jix_paudio.h"

TJIXMngrTransmit::TJIXMngrTransmit(TJIXMngrState& state, const TJIXEngineValues& settings,
                                   TPorts ports)
    : f_State(state),
      f_Settings(settings),
      f_Ports(ports),
      f_Carrier(settings.Carrier),
      f_Chain(settings.Transmit) {}

void TJIXMngrTransmit::ApplySettings() {
  f_Carrier.SetSettings(f_Settings.Carrier);
  f_Chain.SetSettings(f_Settings.Transmit);
}

void TJIXMngrTransmit::ResetCarrier() {
  f_Carrier.Reset();
  f_TxEndReason = 0;
}

// ---------------------------------------------------------------------------
// The carrier

void TJIXMngrTransmit::TakeStep(const TJIXCarrierStep& step) {
  if (step.Capture == TJIXCaptureRequest::ACTIVE) {
    // Capture starts at the first raw sign of a carrier, so that what came
    // before the catch time stays in the capture ring.
    try {
      f_Ports.Audio.CaptureActive();
    } catch (const Exception& e) {
      f_Carrier.WithdrawCatch();
      throw Exception(u"_CheckCos: " + e.Message());
    }
  } else if (step.Capture == TJIXCaptureRequest::BACK) {
    f_Ports.Audio.CaptureBack();
  }
  if (step.CarrierOn) {
    f_Ports.Events.SetSnapshotFlag(MF_CARRIER_ON);
    f_Calls.Sounds->CancelPendingTimers();
  }
  if (step.CarrierOff) f_Ports.Events.SetSnapshotFlag(MF_CARRIER_OFF);
}

void TJIXMngrTransmit::On(const TEvCaptureStatus& e) {
  const uint32_t status = e.Status;
  const int32_t level = static_cast<int32_t>(status & AudioStatusLevelMask);
  f_State.SetSignalLevel(status & AudioStatusLevelMask);
  const TJIXAudioMode mode = f_Ports.Audio.Mode();
  const bool capturing = mode == TJIXAudioMode::CAPT_BACK || mode == TJIXAudioMode::CAPT;
  if (capturing && (status & AudioStatusFailed) != 0) {
    // Nothing is captured until the device is back: a carrier that was on
    // ends now, so that an own transmission ends (its end sent, LIGHT off)
    // instead of holding the grant with nothing in it.
    TakeStep(f_Carrier.CaptureLost(f_State.Now()));
    f_Ports.Events.Raise(&TJIXManagerSlots::OnCaptureStatus);
    return;
  }
  const bool ignore = f_State.Has(MNGR_PERM_IGNORE_COS) || !capturing ||
                      !f_State.SoundModeIs(TJIXSoundMode::NORMAL);
  const bool radio = f_Ports.Radio.RadioApplied();
  if (!f_Carrier.Admit(f_State.Now(), radio, ignore)) {
    f_TxEndReason = 0;  // held reset
  } else {
    TakeStep(f_Carrier.Check(f_Ports.Radio.ReadCos(level), f_State.Now(), radio));
  }
  if ((status & AudioStatusCaptData) != 0 && f_State.Has(MNGR_PERM_CAPTURE_NET)) {
    SendCapturedBlocks();
  }
  f_Ports.Events.Raise(&TJIXManagerSlots::OnCaptureStatus);
}

void TJIXMngrTransmit::RequestTxIfAllowed() {
  if (!f_State.Has(MNGR_PERM_TX_REQUEST) || !f_State.LoggedIn()) {
    f_TxEndReason = 1;
    f_Ports.Audio.CaptureBack();
    return;
  }
  f_Ports.Events.SetSnapshotFlag(MF_TX_REQUEST);
}

void TJIXMngrTransmit::On(const TEvCarrierOn&) {
  f_Calls.Sounds->CancelPendingTimers();
  f_Ports.Events.Raise(&TJIXManagerSlots::OnCarrierOn);
  RequestTxIfAllowed();
}

void TJIXMngrTransmit::On(const TEvCarrierOff&) {
  f_Ports.Events.Raise(&TJIXManagerSlots::OnCarrierOff);
  const uint8_t st = f_State.State();
  if (st == MNGR_STATE_TX || st == MNGR_STATE_TX_ENDING) {
    EndOwnTx();
    return;
  }
  if (st == MNGR_STATE_TX_REQUESTED) {
    // The answer of the server ends the request (a rejection, or an
    // approval that finds no carrier); the supervision ends it when none
    // comes (a stop that meets a request the protocol has not taken yet
    // cancels it without an answer).
    f_RequestEnding = true;
    f_RequestEndStart = f_State.Now();
    f_Ports.Link.StopTransmit();
    return;
  }
  TJIXSoundKind kind = TJIXSoundKind::NoConnection;
  if (f_State.Has(MNGR_PERM_LOGGED_IN)) {
    switch (f_TxEndReason) {
      case 0:
        kind = TJIXSoundKind::Roger;
        break;
      case 1:
        kind = TJIXSoundKind::NoConnection;
        break;
      case 2:
        kind = TJIXSoundKind::Error;
        break;
      default:
        kind = TJIXSoundKind::Reject;
        break;
    }
  }
  if (!f_Calls.Sounds->PlayControlSound(kind)) f_Calls.Dtmf->RunPendingServerSwitch();
}

// ---------------------------------------------------------------------------
// The request and the captured audio

void TJIXMngrTransmit::On(const TEvTxRequest&) {
  if (!f_State.Has(MNGR_PERM_LOGGED_IN)) {
    f_TxEndReason = 1;
    return;
  }
  if (!f_State.Has(MNGR_PERM_TX_REQUEST)) {
    f_TxEndReason = 3;
    return;
  }
  f_TxEndReason = 2;
  f_Calls.Dtmf->StopCollection();
  PrepareTxCapture();
  f_Ports.Link.RequestTransmit();
  f_State.SetState(MNGR_STATE_TX_REQUESTED);
  f_Ports.Events.Raise(&TJIXManagerSlots::OnTxRequested);
}

void TJIXMngrTransmit::On(const TEvTxPrepare&) {
  if (f_State.State() == MNGR_STATE_TX_REQUESTED) PrepareTxCapture();
}

void TJIXMngrTransmit::PrepareTxCapture() {
  f_Chain.Invalidate();
  f_Ports.Audio.TrimCaptureRing();
  SendCapturedBlocks();
}

void TJIXMngrTransmit::SendCapturedBlocks() {
  if (!f_Ports.Audio.Exists()) return;
  TJIXBlockBatch blocks(f_Ports.Audio.Pool());
  f_Ports.Audio.PopCaptured(blocks, BATCH);
  if (blocks.Empty()) return;
  f_Chain.ProcessBlocks(blocks);
  // The ring holds more pointers than the pool has buffers; should it ever
  // refuse some, they go back to the pool with the batch.
  f_Ports.Link.PushCaptured(blocks);
}

void TJIXMngrTransmit::On(const TEvTxApproved&) {
  f_TxEndReason = 0;
  if (!CarrierOn()) {
    // The carrier dropped while the server decided: the approval is not
    // taken, and the request ends here so that state 8 never stays.
    f_Ports.Audio.CaptureBack();
    if (f_State.State() == MNGR_STATE_TX_REQUESTED) {
      f_State.SetState(MNGR_STATE_IDLE);
      f_Ports.Link.StopTransmit();
    }
    return;
  }
  if (f_State.State() == MNGR_STATE_TX_REQUESTED) {
    f_State.SetState(MNGR_STATE_TX);
    f_TxEndReason = 0;
    f_Ports.Radio.SetPtt(false);
    f_Ports.Radio.SetLight(true);
    if (f_Settings.Radio.CaptureAfterApproval) f_Ports.Audio.ClearRing();
    f_Ports.Audio.CaptureActive();
  }
  f_Ports.Events.Raise(&TJIXManagerSlots::OnTxApproved);
}

// ---------------------------------------------------------------------------
// The end of an own transmission

bool TJIXMngrTransmit::EndOwnTx() {
  const uint8_t st = f_State.State();
  if (st == MNGR_STATE_TX || st == MNGR_STATE_TX_ENDING) {
    f_Ports.Events.SetSnapshotFlag(MF_TX_END);
    return true;
  }
  if (st == MNGR_STATE_TX_REQUESTED) {
    f_Ports.Events.SetSnapshotFlag(MF_TX_CANCELLED);
    f_State.SetState(MNGR_STATE_IDLE);
    return true;
  }
  return false;
}

void TJIXMngrTransmit::On(const TEvTxEnd&) {
  if (f_State.State() != MNGR_STATE_TX) return;
  f_Ports.Link.SetTxCaptureEnded();
  f_Ports.Audio.CaptureBack();
  f_State.SetState(MNGR_STATE_TX_ENDING);
}

void TJIXMngrTransmit::On(const TEvTxCancelled&) {
  f_State.SetState(MNGR_STATE_IDLE);
  f_Ports.Link.StopTransmit();
}

TJIXTalkStats TJIXMngrTransmit::TakeTalkStats() {
  const TJIXTalkStats stats = f_Ports.Link.TalkStats();
  return stats;
}

void TJIXMngrTransmit::On(const TEvTxDataEnded&) {
  f_Ports.Events.Raise(&TJIXManagerSlots::OnTxDataEnded);
  if (f_State.State() != MNGR_STATE_TX_ENDING || !f_State.SoundModeIs(TJIXSoundMode::NORMAL)) return;
  f_State.SetState(MNGR_STATE_IDLE);
  // The courtesy choice: the error sound after a transmission that did not
  // end normally, else the courtesy sound, its empty-network variant when
  // the network lists fewer than two clients (and it is enabled).
  TJIXSoundKind kind = TJIXSoundKind::Error;
  if (f_TxEndReason == 0) {
    kind = f_State.ClientCount() < 2 && f_Calls.Sounds->SoundEnabled(TJIXSoundKind::CourtesyEmptyNet)
               ? TJIXSoundKind::CourtesyEmptyNet
               : TJIXSoundKind::Courtesy;
  }
  const bool skip = !f_Calls.Sounds->SoundEnabled(kind);
  f_Ports.Link.StopTransmit();
  f_Ports.Radio.SetLight(false);
  HoldOffAfterOwnTx();
  if (!skip) {
    AllAgcOff(*f_Calls.Receive, *this);
    f_Ports.Audio.StopAudio();
  } else {
    f_Ports.Audio.CaptureBack();
  }
  const TJIXTalkStats s = TakeTalkStats();
  f_Calls.Sounds->NoteActivity(s.AudioMs);
  f_Ports.Events.Raise(&TJIXManagerSlots::OnTxStopped, s.ElapsedMs, s.AudioMs, s.Passes, s.Waits);
  // A server switch keyed during the transmission waits for the end of the
  // sound after it; without one nothing else would ever make it.
  if (skip) {
    f_Calls.Dtmf->RunPendingServerSwitch();
    return;
  }
  if (const uint32_t wait = f_Carrier.CourtesyWait(f_State.Now(), f_Settings.Radio.CourtesyDelay)) {
    f_State.Pause(wait);
  }
  AllAgcOff(*f_Calls.Receive, *this);
  f_Ports.Audio.StopAudio();
  if (!f_Calls.Sounds->PlaySound(TJIXSoundMode::CONTROL, kind)) {
    f_Ports.Audio.CaptureBack();
    f_Calls.Dtmf->RunPendingServerSwitch();
  }
}

void TJIXMngrTransmit::On(const TEvTxRejected&) {
  if (f_State.State() != MNGR_STATE_TX_REQUESTED) return;
  f_State.SetState(MNGR_STATE_IDLE);
  // With reset-on-rejection a carrier still present is caught anew: at once
  // (the catch time runs again) without a delay, else after the delay.
  f_Carrier.TxRejected(f_State.Now());
  f_TxEndReason = 3;
  f_Ports.Events.Raise(&TJIXManagerSlots::OnTxRejected);
  if (!f_Calls.Sounds->PlayControlSound(TJIXSoundKind::Reject)) f_Calls.Dtmf->RunPendingServerSwitch();
  if (f_State.SoundModeIs(TJIXSoundMode::NORMAL)) f_Ports.Audio.CaptureBack();
}

void TJIXMngrTransmit::On(const TEvTxAbortedByServer& e) {
  f_TxEndReason = 3;
  if (f_State.Has(MNGR_PERM_OWN_TX)) f_State.SetState(MNGR_STATE_IDLE);
  const TJIXTalkStats s = TakeTalkStats();
  if (!e.RxFollows) {
    f_Ports.Sound.StopRecording();
    if (f_State.SoundModeIs(TJIXSoundMode::NORMAL)) f_Calls.Receive->StopIncomingPlayback();
  } else {
    // A remote talker took over: its reception is queued and being
    // recorded by the protocol, and plays with PTT like any other.
    f_Ports.Radio.SetLight(false);
    f_Ports.Audio.CaptureBack();
    f_Ports.Events.SetSnapshotFlag(MF_PLAY_QUEUE);
  }
  f_Ports.Events.Raise(&TJIXManagerSlots::OnTxAbortedByServer, s.ElapsedMs, s.AudioMs, s.Passes,
                       s.Waits);
}

void TJIXMngrTransmit::TrTxStop() {
  f_State.SetState(MNGR_STATE_IDLE);
  f_Ports.Link.StopTransmit();
  f_Calls.Receive->StopIncomingPlayback();
}

void TJIXMngrTransmit::Supervise() {
  const TTickMs now = f_State.Now();
  if (f_State.State() != MNGR_STATE_TX_REQUESTED || CarrierOn()) {
    f_RequestEnding = false;
  } else if (f_RequestEnding && now - f_RequestEndStart >= TX_REQUEST_END_MS) {
    f_RequestEnding = false;
    f_State.SetState(MNGR_STATE_IDLE);
    f_Ports.Link.StopTransmit();
    f_Ports.Audio.CaptureBack();
  }
  if (f_State.State() == MNGR_STATE_TX_ENDING && now - f_State.StateTick() >= TX_ENDING_TIMEOUT_MS) {
    f_Ports.Events.ErrorLine(u"TX: the end of the transmission was not reported in time");
    On(TEvTxDataEnded{f_State.LinkAttempt()});
    if (f_State.State() == MNGR_STATE_TX_ENDING) {
      f_State.SetState(MNGR_STATE_IDLE);
      f_Ports.Link.StopTransmit();
      f_Ports.Radio.SetLight(false);
      f_Ports.Audio.CaptureBack();
    }
  }
}
