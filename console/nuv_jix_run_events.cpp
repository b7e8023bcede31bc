// The console runner's engine event handlers: each fills one event slot of
// the engine and writes the line of nuv_jix_run_lines; a few also act (stop
// the engine after a final report, look up and store dynamic passwords,
// store a new backup server, answer private messages). They all run on the
// main thread while the runner waits for the engine thread. No handler ever
// writes a password it is given.
#include "console/nuv_jix_run.h"
#include "console/nuv_jix_run_lines.h"
#include "console/nuv_jix_run_output.h"
#include "console/nuv_jix_run_types.h"
#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_logininfo.h"
#include "link/nuv_jix_message.h"
#include "settings/nuv_jix_cli_backup_file.h"
#include "settings/nuv_jix_dyn_pass_file.h"
#include "settings/nuv_jix_texts.h"

namespace L = jix_run_lines;

void TJIXRun::AttachEventHandlers(TJIXManager& m) {
  // The handlers also run while the engine is being freed (its stop
  // sequence still reports), when f_Manager no longer points to it.
  f_Engine = &m;
  const TJIXSystemParameters& sys = f_Setup.System;
  const bool d = f_Debug;
  auto log = [this](UnicodeString line) { LogLine(line); };

  m.OnManagerRequest = [=] { log(L::ManagerRequest()); };
  m.OnManagerConnecting = [=](const UnicodeString& host, int32_t port) {
    log(L::ManagerConnecting(host, port));
  };
  m.OnManagerConnected = [=] { log(L::ManagerConnected()); };
  m.OnManagerError = [=, this](const UnicodeString& text, const UnicodeString& detail) {
    log(L::ManagerError(text, detail, d));
    StopEngineIfResult();
  };
  m.OnInvalidStaticPassword = [=, this](const UnicodeString&) {
    log(L::InvalidStaticPassword());
    StopEngineIfResult();
  };
  m.OnStaticPasswordRequested = [=](const UnicodeString& text) {
    log(L::StaticPasswordRequested(text, d));
  };
  m.OnStaticPasswordSent = [=, this] {
    log(L::StaticPasswordSent(f_Engine ? f_Engine->RegisteredEMail() : UnicodeString()));
    StopEngineIfResult();
  };
  m.OnDynamicPasswordRequested = [=](const UnicodeString&) { log(L::DynamicPasswordRequested()); };
  m.OnDynamicPassword = [=](const UnicodeString&) { log(L::DynamicPassword()); };
  m.OnSaveDynamicPassword = [this](const UnicodeString& email, const UnicodeString& host,
                                   const UnicodeString& password) {
    HandleSaveDynamicPassword(email, host, password);
  };
  m.OnFindDynamicPassword = [this](const UnicodeString& email, const UnicodeString& host,
                                   TJIXLoginInfo& info) {
    HandleFindDynamicPassword(email, host, info);
  };

  // Queue-draining slots: every item is taken, also when its line is off.
  m.OnLog = [=, this] {
    UnicodeString s;
    while (f_Engine->PopLogLine(s)) log(s);
  };
  m.OnWarning = [=, this] {
    UnicodeString s;
    while (f_Engine->PopWarningLine(s)) log(L::Warning(s));
  };
  m.OnError = [=, this] {
    UnicodeString s;
    while (f_Engine->PopErrorLine(s)) log(L::Error(s));
  };
  m.OnRecorderFileWritten = [=, this, &sys] {
    UnicodeString s;
    while (f_Engine->PopRecordedFileName(s))
      if (sys.LogRecorder) log(L::RecorderFileWritten(s));
  };
  m.OnExternalSoundStarted = [=, this, &sys] {
    UnicodeString s;
    while (f_Engine->PopSoundReaderLine(s))
      if (sys.LogExternalSound) log(L::ExternalSoundStarted(s));
  };
  m.OnUnknownMarker = [=, this] {
    uint8_t marker = 0;
    while (f_Engine->PopUnknownMarker(marker)) log(L::UnknownMarker(marker));
  };
  m.OnMessage = [this] { HandleMessage(); };
  m.OnLogReopen = [this] { HandleLogReopen(); };

  m.OnProxyConnecting = [=](uint8_t type, const UnicodeString& host, int32_t port) {
    log(L::ProxyConnecting(static_cast<TJIXProxyType>(type), host, port));
  };
  m.OnProxyConnected = [=] { log(L::ProxyConnected()); };
  m.OnProxyError = [=, this](uint8_t type, const UnicodeString& text) {
    log(L::ProxyError(static_cast<TJIXProxyType>(type), text));
    StopEngineIfResult();
  };
  m.OnServerConnecting = [=](const UnicodeString& host, int32_t port) {
    log(L::ServerConnecting(host, port));
  };
  m.OnServerConnected = [=] { log(L::ServerConnected()); };
  m.OnServerConnectError = [=](const UnicodeString& text) { log(L::ServerConnectError(text)); };
  m.OnProtocolError = [=](const UnicodeString& text, const UnicodeString& detail) {
    log(L::ProtocolError(text, detail, d));
  };
  m.OnServerAnswerWrong = [=](uint8_t tried, const UnicodeString&, const UnicodeString&) {
    log(L::ServerAnswerWrong(tried));
  };
  m.OnServerAnswerBlocked = [=](const UnicodeString& text) { log(L::ServerAnswerBlocked(text)); };
  m.OnServerAnswerError = [=](const UnicodeString& text) { log(L::ServerAnswerError(text)); };
  m.OnBackupServerMode = [=, &sys](bool on) {
    if (sys.LogBackupServerMode) log(L::BackupServerMode(on));
  };
  m.OnPeerDisconnected = [=] { log(L::PeerDisconnected()); };
  m.OnDisconnecting = [=] { log(L::Disconnecting()); };
  m.OnDisconnected = [=] { log(L::Disconnected()); };
  m.OnHandshakeRequest = [=](uint32_t version, const UnicodeString&) {
    log(L::HandshakeRequest(static_cast<int32_t>(version)));
  };
  m.OnHandshaked = [=](int32_t last, int32_t server, const UnicodeString& text) {
    log(L::Handshaked(last, server, text, d));
  };
  m.OnLoginPhase1 = [=] { log(L::LoginPhase(1)); };
  m.OnLoggedInPhase1 = [=, this] {
    log(L::LoggedInPhase1(static_cast<TJIXAccessLevel>(f_Engine->GetAccessLevel())));
  };
  m.OnLoginPhase2 = [=] { log(L::LoginPhase(2)); };
  m.OnLoggedInPhase2 = [=] { log(L::LoggedInPhase(2)); };
  m.OnLoginPhase3 = [=] { log(L::LoginPhase(3)); };
  m.OnLoggedInPhase3 = [=] { log(L::LoggedInPhase(3)); };
  m.OnLoggedIn = [this] { HandleLoggedIn(); };
  m.OnServerCheck = [=, &sys](uint8_t kind, const UnicodeString& host, int32_t port, bool online,
                              const UnicodeString& text) {
    if (sys.LogCheckServer) log(L::ServerCheck(kind, host, port, online, text));
  };

  m.OnClientList = [this] { HandleClientList(); };
  m.OnBlockedList = [=, this] {
    log(L::ListCount(TxtBlockedClients(), f_Engine->GetBlockedClients()->size()));
  };
  m.OnMutedList = [=, this](uint32_t) {
    log(L::ListCount(TxtMutedClients(), f_Engine->GetMutedClients()->size()));
  };
  m.OnAdminList = [=, this](uint32_t) {
    log(L::ListCount(TxtAdministrators(), f_Engine->GetAdmins()->size()));
  };
  m.OnAccessList = [=, this] {
    log(L::ListCount(TxtAccessList(), f_Engine->GetAccessList()->size()));
  };
  m.OnModeList = [=, this] { log(L::ListCount(TxtModes(), f_Engine->GetModes()->size())); };
  m.OnNoticeList = [=, this] { log(L::ListCount(TxtNotices(), f_Engine->GetNotices()->size())); };
  m.OnNetworkList = [=, this](uint32_t) {
    log(L::ListCount(TxtNetworks(), f_Engine->GetNetworks()->size()));
  };

  m.OnRxStarted = [=, &sys](const TJIXClientRec& talker) {
    if (sys.LogRx) log(L::RxStarted(talker, d));
  };
  m.OnRxStopped = [=, this, &sys](int32_t a, int32_t b, int32_t c, int32_t e) {
    if (sys.LogRx) log(L::RxStopped(Statistics(a, b, c, e)));
  };
  m.OnRxAborted = [=, &sys] {
    if (sys.LogRx) log(L::RxAborted());
  };
  m.OnRxAlignSkipped = [=](int32_t ms) { log(L::RxAlignSkipped(ms)); };
  m.OnRxPoolUnderflow = [=] { log(L::RxPoolUnderflow()); };
  m.OnAudioPoolUnderflow = [=] { log(L::AudioPoolUnderflow()); };
  m.OnAudioHardwareError = [=, this] {
    log(L::AudioHardwareError());
    if (f_Engine) f_Engine->TerminateAndWake();
  };
  m.OnServerTimeout = [=] { log(L::ServerTimeout()); };
  m.OnServerTimeoutHard = [=] { log(L::ServerTimeoutHard()); };

  // A switched-off group costs nothing: its slots stay empty.
  if (sys.LogTx) {
    m.OnTxRequested = [=] { log(L::TxRequested()); };
    m.OnTxRejected = [=] { log(L::TxRejected()); };
    m.OnTxApproved = [=] { log(L::TxApproved()); };
    if (sys.LogTxDataEnded) m.OnTxDataEnded = [=] { log(L::TxDataEnded()); };
    m.OnTxStopped = [=, this](int32_t a, int32_t b, int32_t c, int32_t e) {
      log(L::TxStopped(Statistics(a, b, c, e)));
    };
    m.OnTxAbortedByServer = [=, this](int32_t a, int32_t b, int32_t c, int32_t e) {
      log(L::TxAbortedByServer(Statistics(a, b, c, e)));
    };
  }
  m.OnCarrierOn = [=, &sys] {
    if (sys.LogCarrier) log(L::CarrierOn());
  };
  m.OnCarrierOff = [=, &sys] {
    if (sys.LogCarrier) log(L::CarrierOff());
  };
  m.OnServiceSoundStarted = [this](uint8_t id) { HandleServiceSoundStarted(id); };
  m.OnServiceSoundStopped = [=, &sys] {
    if (sys.LogControlSound) log(L::ServiceSoundStopped());
  };
  m.OnExternalSoundStopped = [=, &sys] {
    if (sys.LogExternalSound) log(L::ExternalSoundStopped());
  };
  m.OnExternalSoundAborted = [=, &sys] {
    if (sys.LogExternalSound) log(L::ExternalSoundAborted());
  };
  m.OnConnectEnabled = [=](bool enabled) { log(L::ConnectEnabled(enabled)); };
}

UnicodeString TJIXRun::Statistics(int32_t a, int32_t b, int32_t c, int32_t d) const {
  return f_Setup.System.LogTiming ? TJIXManager::FormatStatistics(a, b, c, d) : UnicodeString();
}

void TJIXRun::StopEngineIfResult() {
  if (f_StopEngineOnResult && f_Engine) f_Engine->TerminateAndWake();
}

void TJIXRun::HandleLogReopen() {
  if (!f_Output || f_LogFileName.empty()) return;
  // The new file is opened before it replaces the old one, so a failure
  // keeps the old file and is told there.
  try {
    MoveFileOntoStdOutErr(f_LogFileName);
  } catch (const std::exception& e) {
    LogError(ExceptionMessage(e));
  }
}

void TJIXRun::HandleLoggedIn() {
  TJIXManager& m = *f_Engine;
  for (const UnicodeString& line :
       L::LoggedIn(static_cast<TJIXServerKind>(m.GetServerKind()), m.GetServerHost(),
                   UnicodeToSysCharset(m.GetPeerAddress()), m.GetServerPort(), m.GetNetworkName(),
                   m.GetServerFeatures(), m.GetAccessInformation()))
    LogLine(line);
}

void TJIXRun::HandleClientList() {
  TJIXClientsRef clients = f_Engine->GetClients();
  const TJIXClientsArray none;
  const std::vector<UnicodeString> lines = L::ClientList(
      f_Setup.System.LogClientList, clients ? *clients : none, f_Setup.System.LogClientListDelimiter);
  if (lines.empty() || !f_Output) return;
  // One time stamp for the whole dump.
  const UnicodeString stamp = f_Output->Stamp();
  for (const UnicodeString& line : lines) LogLineNoFlush(stamp, line);
  FlushOutput();
}

void TJIXRun::HandleMessage() {
  while (std::unique_ptr<TJIXMessage> msg = f_Engine->PopReceivedMessage()) {
    for (const UnicodeString& line : L::Message(*msg, f_Debug)) LogLine(line);
    const UnicodeString& reply = f_Setup.Message.PrivateAutoResponse;
    if (msg->IsPrivate && !reply.empty()) {
      f_Engine->SendText(msg->SenderId, reply);
      LogLine(L::AutoPrivateReplySent());
    }
  }
}

void TJIXRun::HandleFindDynamicPassword(const UnicodeString& email, const UnicodeString& serverHost,
                                        TJIXLoginInfo& info) {
  UnicodeString newest;
  UnicodeString forHost;
  try {
    FindDynamicPassword(f_Setup.System, email, serverHost, newest, forHost);
  } catch (const std::exception& e) {
    LogError(ExceptionMessage(e));
    newest.clear();
    forHost.clear();
  }
  info.DynamicPassword1 = newest;
  info.DynamicPassword2 = forHost;
  LogLine(L::FindDynamicPassword(email, serverHost, !newest.empty(), f_Debug));
}

void TJIXRun::HandleSaveDynamicPassword(const UnicodeString& email, const UnicodeString& serverHost,
                                        const UnicodeString& password) {
  try {
    SaveDynamicPassword(email, serverHost, password);
    LogLine(L::DynamicPasswordSaved());
  } catch (const std::exception& e) {
    LogText(L::DynamicPasswordSaveError(ExceptionMessage(e)));
  }
}

void TJIXRun::HandleServiceSoundStarted(uint8_t soundId) {
  if (!f_Setup.System.LogControlSound) return;
  UnicodeString fileName;
  if (soundId < JIX_SOUND_KIND_COUNT)
    f_Engine->GetSoundFileName(fileName, static_cast<TJIXSoundKind>(soundId));
  LogLine(L::ServiceSoundStarted(soundId, fileName));
}

void TJIXRun::HandleNewBackupServer(const UnicodeString& mainAddress,
                                    const UnicodeString& backupAddress, int32_t mainPort,
                                    int32_t backupPort) {
  f_BackupAddress = backupAddress;
  f_BackupPort = backupPort;
  f_BackupFound = true;
  try {
    SaveBackupServer(f_Setup.System, mainAddress, mainPort, backupAddress, backupPort);
    LogLine(L::NewBackupServer(backupAddress, backupPort));
  } catch (const std::exception& e) {
    LogText(L::BackupServerSaveError(ExceptionMessage(e)));
  }
}
