// TJIXManager: the rows of the loop table that only report an event to the
// runner or relay log lines, and the radio switch row.
#include "engine/nuv_jix_mngr.h"

// ---------------------------------------------------------------------------
// Rows of the loop table that only report or relay.

void TJIXManager::HReaderErrors() {
  UnicodeString s;
  if (!OnError) {
    f_ReaderErrorLines->Clear();
    return;
  }
  while (f_ReaderErrorLines->PopString(s)) f_ErrorLines->PushString(s);
  Raise(OnError);
}

void TJIXManager::HDataSent() { f_LastDataSent = f_Now; }

void TJIXManager::HPlayStatus() {
  uint32_t status = Locked(f_PlayStatus);
  f_SignalLevel.store(status & AudioStatusLevelMask, std::memory_order_release);
  if ((status & AudioStatusCaptData) != 0) SnapSet(MF_PLAY_BUFFER_EMPTY);
  Raise(OnPlayStatus);
}

void TJIXManager::HProtoDebug() {
  UnicodeString s;
  while (f_Protocol->PopLogLine(s)) {
    if (OnWarning) f_WarningLines->PushString(u"PROTO: " + s);
  }
  if (OnWarning && f_WarningLines->Count() > 0) Raise(OnWarning);
}

void TJIXManager::HMessages() { Raise(OnMessage); }

void TJIXManager::HRxPoolUnderflow() {
  f_Protocol->DiscardCapture();
  Raise(OnRxPoolUnderflow);
}

void TJIXManager::HAudioPoolUnderflow() {
  ClearAudioRing();
  Raise(OnAudioPoolUnderflow);
}

void TJIXManager::HKeepAlive() { Raise(OnKeepAlive); }
void TJIXManager::HLoginP1() { Raise(OnLoginPhase1); }
void TJIXManager::HLoginP2() { Raise(OnLoginPhase2); }
void TJIXManager::HLoggedInP2() { Raise(OnLoggedInPhase2); }
void TJIXManager::HLoginP3() { Raise(OnLoginPhase3); }
void TJIXManager::HLoggedInP3() { Raise(OnLoggedInPhase3); }
void TJIXManager::HBlockedList() { Raise(OnBlockedList); }
void TJIXManager::HMutedList() { uint32_t t; { std::lock_guard<std::mutex> l(f_Lock); t = f_ListTicks[1]; } Raise(OnMutedList, t); }
void TJIXManager::HAdminList() { uint32_t t; { std::lock_guard<std::mutex> l(f_Lock); t = f_ListTicks[2]; } Raise(OnAdminList, t); }
void TJIXManager::HModeList() { Raise(OnModeList); }
void TJIXManager::HAccessList() { Raise(OnAccessList); }
void TJIXManager::HNoticeList() { Raise(OnNoticeList); }
void TJIXManager::HNetworkList() { uint32_t t; { std::lock_guard<std::mutex> l(f_Lock); t = f_ListTicks[6]; } Raise(OnNetworkList, t); }
void TJIXManager::HUnknownMarkers() { Raise(OnUnknownMarker); }

void TJIXManager::HServerCheck() {
  uint8_t kind;
  UnicodeString host, text;
  int32_t port;
  bool online;
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    kind = f_CheckKind;
    host = f_CheckHost;
    port = f_CheckPort;
    online = f_CheckOnline;
    text = f_CheckText;
  }
  Raise(OnServerCheck, kind, host, port, online, text);
}

void TJIXManager::HRecordedFiles() {
  if (!OnRecorderFileWritten) {
    f_RecordedFiles->Clear();
    return;
  }
  Raise(OnRecorderFileWritten);
}

void TJIXManager::HErrorLines() {
  if (!OnError) {
    f_ErrorLines->Clear();
    return;
  }
  Raise(OnError);
}

void TJIXManager::HWarningLines() {
  if (!OnWarning) {
    f_WarningLines->Clear();
    return;
  }
  Raise(OnWarning);
}

void TJIXManager::HLogLines() {
  if (!OnLog) {
    f_LogLines->Clear();
    return;
  }
  Raise(OnLog);
}

void TJIXManager::HLogReopen() { Raise(OnLogReopen); }
void TJIXManager::HAudioHwError() { Raise(OnAudioHardwareError); }

void TJIXManager::HRadioSwitch() {
  bool value = Locked(f_RadioRequest);
  DoApplyRadioEnabled(value);
}

void TJIXManager::HRxAlignSkipped() {
  int32_t ms = Locked(f_RxAlignMs);
  Raise(OnRxAlignSkipped, ms);
}
