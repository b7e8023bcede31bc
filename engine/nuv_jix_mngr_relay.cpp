// TJIXManager: the rows of the loop table that relay log lines or the
// audio status, and the radio switch row (the rows that only report an
// event are generated from the event list).
#include "engine/nuv_jix_mngr.h"

// ---------------------------------------------------------------------------
// Rows of the loop table that only report or relay.

void TJIXManager::On(const TEvReaderErrors&) {
  UnicodeString s;
  if (!OnError) {
    f_ReaderErrorLines->Clear();
    return;
  }
  while (f_ReaderErrorLines->PopString(s)) f_ErrorLines->PushString(s);
  Raise(OnError);
}

void TJIXManager::On(const TEvDataSent&) { f_LastDataSent = f_Now; }

void TJIXManager::On(const TEvPlayStatus& e) {
  const uint32_t status = e.Status;
  f_SignalLevel.store(status & AudioStatusLevelMask, std::memory_order_release);
  if ((status & AudioStatusCaptData) != 0) SnapSet(MF_PLAY_BUFFER_EMPTY);
  Raise(OnPlayStatus);
}

void TJIXManager::On(const TEvProtoDebug&) {
  UnicodeString s;
  while (f_Protocol->PopLogLine(s)) {
    if (OnWarning) f_WarningLines->PushString(u"PROTO: " + s);
  }
  if (OnWarning && f_WarningLines->Count() > 0) Raise(OnWarning);
}

void TJIXManager::On(const TEvRxPoolUnderflow&) {
  f_Protocol->DiscardCapture();
  Raise(OnRxPoolUnderflow);
}

void TJIXManager::On(const TEvAudioPoolUnderflow&) {
  ClearAudioRing();
  Raise(OnAudioPoolUnderflow);
}

void TJIXManager::On(const TEvRecordedFiles&) {
  if (!OnRecorderFileWritten) {
    f_RecordedFiles->Clear();
    return;
  }
  Raise(OnRecorderFileWritten);
}

void TJIXManager::On(const TEvErrorLines&) {
  if (!OnError) {
    f_ErrorLines->Clear();
    return;
  }
  Raise(OnError);
}

void TJIXManager::On(const TEvWarningLines&) {
  if (!OnWarning) {
    f_WarningLines->Clear();
    return;
  }
  Raise(OnWarning);
}

void TJIXManager::On(const TEvLogLines&) {
  if (!OnLog) {
    f_LogLines->Clear();
    return;
  }
  Raise(OnLog);
}

void TJIXManager::On(const TEvRadioSwitch& e) { DoApplyRadioEnabled(e.Enabled); }
