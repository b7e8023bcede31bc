// TJIXManager: the carrier detector (COS wire with catch, lost and hold-off
// times), the request for the right to transmit, the captured audio towards
// the network while the server allows it, and the end of an own transmission.
#include "engine/nuv_jix_mngr.h"

// ---------------------------------------------------------------------------
// Audio requests, each skipped without an audio thread.

// A running playback is never cut short by a capture request; one whose
// device is lost has stopped already (the audio thread only waits to try the
// device again), and capture takes over.
bool TJIXManager::PlaybackRunning() {
  if (!f_Audio || f_Audio->Mode() != TJIXAudioMode::PLAY) return false;
  if (!f_Audio->Failed()) return true;
  f_Audio->PlayStop();
  return false;
}

void TJIXManager::CaptureBack() {
  if (!f_Audio || PlaybackRunning()) return;
  f_Audio->CaptStartBack();
}

void TJIXManager::CaptureActive() {
  if (!f_Audio || PlaybackRunning()) return;
  f_Audio->CaptStart();
}

void TJIXManager::StopAudio() {
  if (f_Audio) f_Audio->StopAudio();
}

void TJIXManager::ClearAudioRing() {
  if (f_Audio) f_Audio->ClearRing();
}

void TJIXManager::ResetCarrierDetector() noexcept {
  f_RejectPending = false;
  f_CarrierOn = false;
  f_RawCos = false;
  f_CatchPending = false;
  f_LostPending = false;
  f_TxEndReason = 0;
}

// ---------------------------------------------------------------------------
// Carrier detector

void TJIXManager::On(const TEvCaptureStatus& e) {
  const uint32_t status = e.Status;
  const int32_t level = static_cast<int32_t>(status & AudioStatusLevelMask);
  f_SignalLevel.store(status & AudioStatusLevelMask, std::memory_order_release);
  const TJIXAudioMode mode = f_Audio ? f_Audio->Mode() : TJIXAudioMode::STOP;
  const bool capturing = mode == TJIXAudioMode::CAPT_BACK || mode == TJIXAudioMode::CAPT;
  if (capturing && (status & AudioStatusFailed) != 0) {
    CaptureLost();
    Raise(OnCaptureStatus);
    return;
  }
  if (Has(MNGR_PERM_IGNORE_COS) || !capturing || !SoundModeIs(TJIXSoundMode::NORMAL)) {
    ResetCarrierDetector();
  } else {
    bool skip = false;
    if (f_RadioApplied.load() && f_HoldOff != 0) {
      if (f_Now - f_HoldStart < static_cast<TTickMs>(f_HoldOff)) {
        ResetCarrierDetector();
        skip = true;
      } else {
        f_HoldOff = 0;
      }
    }
    if (!skip) CheckCos(level);
  }
  if ((status & AudioStatusCaptData) != 0 && Has(MNGR_PERM_CAPTURE_NET)) SendCapturedBlocks();
  Raise(OnCaptureStatus);
}

void TJIXManager::CaptureLost() {
  // Nothing is captured until the device is back: a carrier that was on ends
  // now, as when it drops, so that an own transmission ends (its end sent,
  // LIGHT off) instead of holding the grant with nothing in it.
  f_RawCos = false;
  f_CatchPending = false;
  f_LostPending = false;
  f_RejectPending = false;
  if (!f_CarrierOn) return;
  f_CarrierOn = false;
  f_CarrierOffTime = f_Now;
  SnapSet(MF_CARRIER_OFF);
}

void TJIXManager::CarrierCaught() {
  f_CatchPending = false;
  f_RejectPending = false;
  f_CarrierOn = true;
  SnapSet(MF_CARRIER_ON);
  CancelPendingTimers();
}

void TJIXManager::CheckCos(int32_t level) {
  bool cos = false;
  const bool radio = f_RadioApplied.load();
  if (radio && f_WireCos) {
    uint8_t v = 0;
    (void)f_WireCos->GetValue(level, v, f_Now);
    cos = v != 0;
  }
  if (f_CarrierOn && f_Settings.Carrier.ResetOnReject && f_RejectPending &&
      f_Now - f_RejectTime >= static_cast<TTickMs>(std::max(f_Settings.Carrier.ResetDelay, 0))) {
    f_RejectPending = false;
    CarrierCaught();
    return;
  }
  const bool changed = cos != f_RawCos;
  f_RawCos = cos;
  if (changed && !cos) {
    f_CatchPending = false;
    f_CarrierOffTime = f_Now;
    if (!f_CarrierOn) {
      CaptureBack();
    } else if (!radio || f_Settings.Carrier.LostTime == 0) {
      f_CarrierOn = false;
      f_RejectPending = false;
      SnapSet(MF_CARRIER_OFF);
    } else {
      f_LostStart = f_Now;
      f_LostPending = true;
    }
  } else if (changed && cos) {
    f_LostPending = false;
    if (!f_CarrierOn) {
      try {
        CaptureActive();
      } catch (const Exception& e) {
        throw Exception(u"_CheckCos: " + e.Message());
      }
      if (!radio || f_Settings.Carrier.CatchTime == 0) {
        CarrierCaught();
      } else {
        f_CatchStart = f_Now;
        f_CatchPending = true;
      }
    }
  } else if (!cos) {
    if (f_CarrierOn && f_LostPending && f_Now - f_LostStart >= static_cast<TTickMs>(f_Settings.Carrier.LostTime)) {
      f_LostPending = false;
      f_RejectPending = false;
      f_CarrierOn = false;
      SnapSet(MF_CARRIER_OFF);
    }
  } else if (!f_CarrierOn && f_CatchPending && f_Now - f_CatchStart >= static_cast<TTickMs>(f_Settings.Carrier.CatchTime)) {
    CarrierCaught();
  }
}

void TJIXManager::RequestTxIfAllowed() {
  if (!Has(MNGR_PERM_TX_REQUEST) || !LoggedIn()) {
    f_TxEndReason = 1;
    CaptureBack();
    return;
  }
  SnapSet(MF_TX_REQUEST);
}

void TJIXManager::On(const TEvCarrierOn&) {
  CancelPendingTimers();
  Raise(OnCarrierOn);
  RequestTxIfAllowed();
}

void TJIXManager::On(const TEvCarrierOff&) {
  Raise(OnCarrierOff);
  const uint8_t st = State();
  if (st == MNGR_STATE_TX || st == MNGR_STATE_TX_ENDING) {
    EndOwnTx();
    return;
  }
  if (st == MNGR_STATE_TX_REQUESTED) {
    // The answer of the server ends the request (a rejection, or an
    // approval that finds no carrier); the supervision ends it when none
    // comes (a stop that meets a request the protocol has not taken yet
    // cancels it without an answer).
    f_TxRequestEnding = true;
    f_TxRequestEndStart = f_Now;
    f_Protocol->StopTransmit();
    return;
  }
  TJIXSoundKind kind = TJIXSoundKind::NoConnection;
  if (Has(MNGR_PERM_LOGGED_IN)) {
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
  if (!PlayControlSound(kind)) RunPendingServerSwitch();
}

void TJIXManager::On(const TEvTxRequest&) {
  if (!Has(MNGR_PERM_LOGGED_IN)) {
    f_TxEndReason = 1;
    return;
  }
  if (!Has(MNGR_PERM_TX_REQUEST)) {
    f_TxEndReason = 3;
    return;
  }
  f_TxEndReason = 2;
  StopDtmfCollection();
  PrepareTxCapture();
  f_Protocol->RequestTransmit();
  SetState(MNGR_STATE_TX_REQUESTED);
  Raise(OnTxRequested);
}

void TJIXManager::On(const TEvTxPrepare&) {
  if (State() == MNGR_STATE_TX_REQUESTED) PrepareTxCapture();
}

void TJIXManager::PrepareTxCapture() {
  f_TxHpfReady = false;
  f_TxAgcActive = false;
  if (f_Audio) f_Audio->TrimCaptureRing();
  SendCapturedBlocks();
}

void TJIXManager::SendCapturedBlocks() {
  if (!f_Audio) return;
  void* blocks[64];
  const int32_t n = f_Audio->Ring().PopMany(blocks, 64);
  if (n <= 0) return;
  for (int32_t i = 0; i < n; ++i) {
    auto* samples = static_cast<int16_t*>(blocks[i]);
    if (f_Settings.Transmit.HpfEnabled) {
      if (!f_TxHpfReady) {
        HpfSetOrder(f_Hpf, f_Settings.Transmit.HpfOrder);
        f_TxHpfReady = true;
        f_RxHpfReady = false;
      }
      HpfProcess(f_Hpf, samples, 320);
    }
    if (f_Settings.Transmit.Agc.Enabled) {
      if (!f_TxAgcActive) {
        AgcSetup(f_AgcState, f_Settings.Transmit.Agc);
        f_TxAgcActive = true;
        f_RxAgcActive = false;
      }
      AgcProcess(TAGCBlock{samples, 320}, f_AgcState);
    }
  }
  const int32_t pushed = f_CaptureRing->PushMany(blocks, n);
  // The ring holds more pointers than the pool has buffers; should it ever
  // refuse some, they go back to the pool rather than being lost.
  if (pushed < n) f_Pool->FreeList.PushMany(blocks + pushed, n - pushed);
}

void TJIXManager::On(const TEvTxApproved&) {
  f_TxEndReason = 0;
  if (!f_CarrierOn) {
    // The carrier dropped while the server decided: the approval is not
    // taken, and the request ends here so that state 8 never stays.
    CaptureBack();
    if (State() == MNGR_STATE_TX_REQUESTED) {
      SetState(MNGR_STATE_IDLE);
      f_Protocol->StopTransmit();
    }
    return;
  }
  if (State() == MNGR_STATE_TX_REQUESTED) {
    SetState(MNGR_STATE_TX);
    f_TxEndReason = 0;
    SetPtt(false);
    SetLight(true);
    if (f_Settings.Radio.CaptureAfterApproval) ClearAudioRing();
    CaptureActive();
  }
  Raise(OnTxApproved);
}

bool TJIXManager::EndOwnTx() {
  const uint8_t st = State();
  if (st == MNGR_STATE_TX || st == MNGR_STATE_TX_ENDING) {
    SnapSet(MF_TX_END);
    return true;
  }
  if (st == MNGR_STATE_TX_REQUESTED) {
    SnapSet(MF_TX_CANCELLED);
    SetState(MNGR_STATE_IDLE);
    return true;
  }
  return false;
}

void TJIXManager::On(const TEvTxEnd&) {
  if (State() != MNGR_STATE_TX) return;
  f_Protocol->SetTxCaptureEnded();
  CaptureBack();
  SetState(MNGR_STATE_TX_ENDING);
}

void TJIXManager::On(const TEvTxCancelled&) {
  SetState(MNGR_STATE_IDLE);
  f_Protocol->StopTransmit();
}

void TJIXManager::On(const TEvTxDataEnded&) {
  Raise(OnTxDataEnded);
  if (State() != MNGR_STATE_TX_ENDING || !SoundModeIs(TJIXSoundMode::NORMAL)) return;
  SetState(MNGR_STATE_IDLE);
  TJIXSoundKind kind = TJIXSoundKind::Error;
  if (f_TxEndReason == 0) {
    kind = f_ClientCount < 2 && SoundEnabled(TJIXSoundKind::CourtesyEmptyNet) ? TJIXSoundKind::CourtesyEmptyNet
                                                                             : TJIXSoundKind::Courtesy;
  }
  const bool skip = !SoundEnabled(kind);
  f_Protocol->StopTransmit();
  SetLight(false);
  f_HoldOff = f_Settings.Carrier.SettlingTimeIn;
  f_HoldStart = f_Now;
  if (!skip) {
    AgcOff();
    StopAudio();
  } else {
    CaptureBack();
  }
  f_Protocol->GetTalkStats(f_TxStats[0], f_TxStats[1], f_TxStats[2], f_TxStats[3]);
  NoteActivity(f_TxStats[1]);
  Raise(OnTxStopped, f_TxStats[0], f_TxStats[1], f_TxStats[2], f_TxStats[3]);
  // A server switch keyed during the transmission waits for the end of the
  // sound after it; without one nothing else would ever make it.
  if (skip) {
    RunPendingServerSwitch();
    return;
  }
  if (const int32_t delay = f_Settings.Radio.CourtesyDelay; delay != 0) {
    const TTickMs since = f_Now - f_CarrierOffTime;
    if (since < static_cast<TTickMs>(delay)) {
      f_Sleep(static_cast<uint32_t>(delay) - since);
      f_Now = Tick();
    }
  }
  AgcOff();
  StopAudio();
  if (!PlaySound(TJIXSoundMode::CONTROL, kind)) {
    CaptureBack();
    RunPendingServerSwitch();
  }
}

void TJIXManager::On(const TEvTxRejected&) {
  if (State() != MNGR_STATE_TX_REQUESTED) return;
  SetState(MNGR_STATE_IDLE);
  f_TxEndReason = 3;
  if (f_Settings.Carrier.ResetOnReject) {
    if (f_Settings.Carrier.ResetDelay == 0) {
      ResetCarrierDetector();
      f_TxEndReason = 3;
    } else {
      f_RejectPending = true;
      f_RejectTime = f_Now;
    }
  }
  Raise(OnTxRejected);
  if (!PlayControlSound(TJIXSoundKind::Reject)) RunPendingServerSwitch();
  if (SoundModeIs(TJIXSoundMode::NORMAL)) CaptureBack();
}

void TJIXManager::On(const TEvTxAbortedByServer& e) {
  const bool rxFollows = e.RxFollows;
  f_TxEndReason = 3;
  if (Has(MNGR_PERM_OWN_TX)) SetState(MNGR_STATE_IDLE);
  f_Protocol->GetTalkStats(f_TxStats[0], f_TxStats[1], f_TxStats[2], f_TxStats[3]);
  if (!rxFollows) {
    f_Recorder->StopRecording();
    // When a remote talker took over, its reception is queued and being
    // recorded by the protocol: it plays with PTT like any other.
    if (SoundModeIs(TJIXSoundMode::NORMAL)) StopIncomingPlayback();
  } else {
    SetLight(false);
    CaptureBack();
    SnapSet(MF_PLAY_QUEUE);
  }
  Raise(OnTxAbortedByServer, f_TxStats[0], f_TxStats[1], f_TxStats[2], f_TxStats[3]);
}

void TJIXManager::TrTxStop() {
  SetState(MNGR_STATE_IDLE);
  f_Protocol->StopTransmit();
  StopIncomingPlayback();
}
