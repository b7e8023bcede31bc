// TJIXManager: when and to which server the gateway connects, which password
// it offers, the password cycle with the system manager service, backup
// servers, and the supervision that finds a dead link or a stuck state.
#include "engine/nuv_jix_mngr.h"

#include "settings/nuv_jix_cli_backup_file.h"
#include "settings/nuv_jix_texts.h"

namespace {
constexpr uint8_t ANSWER_ERROR = 0;
constexpr uint8_t ANSWER_BLOCK = 1;
constexpr uint8_t ANSWER_WRONG = 2;
}  // namespace

UnicodeString TJIXManager::FirstDynamicPassword() const {
  UnicodeString s;
  f_LinkAttr->LoginInfo.GetDynamicPassword1(s);
  return s;
}

UnicodeString TJIXManager::SecondDynamicPassword() const {
  UnicodeString s;
  f_LinkAttr->LoginInfo.GetDynamicPassword2(s);
  return s;
}

void TJIXManager::BeginAttempt(uint32_t attempt) noexcept {
  f_LinkAttempt = attempt;
  f_LinkAttemptShown.store(attempt, std::memory_order_release);
  f_AttemptAborted = false;
  // No list of a link before counts for the next one.
  f_ClientCount = 0;
}

void TJIXManager::ArmReconnectDelay() noexcept {
  f_TryIndex.store(0, std::memory_order_release);
  f_ReconnectWaitStart = f_Now;
  f_ReconnectWait = true;
}

uint8_t TJIXManager::GetServerKind() const {
  const bool backup = f_ServerEntry.UsingBackup;
  if (f_Settings.Link.BackupServerMode == TJIXBackupServerMode::YES && backup) return 1;
  if (f_Settings.Link.BackupServerMode == TJIXBackupServerMode::FORCED && backup) return 2;
  return 0;
}

void TJIXManager::SelectServer() {
  TJIXProtocol& p = *f_Protocol;
  TJIXServer& e = f_ServerEntry;
  auto main = [&] {
    p.WantedNetwork = f_LinkAttr->Network;
    p.ServerHost = e.MainAddress;
    p.ServerPort = e.MainPort;
    p.UseProxy = f_Settings.Link.MainServerUseProxy;
  };
  switch (GetServerKind()) {
    case 0:
      main();
      break;
    case 1:
      if (!e.BackupAddress.empty() && e.BackupPort > 0) {
        p.WantedNetwork = f_LinkAttr->Network;
        p.ServerHost = e.BackupAddress;
        p.ServerPort = e.BackupPort;
        p.UseProxy = f_Settings.Link.BackupServerUseProxy;
      } else {
        main();
        e.UsingBackup = false;
      }
      break;
    case 2:
      if (!f_Settings.Link.ForcedBackupServerAddress.empty()) {
        p.ServerHost = f_Settings.Link.ForcedBackupServerAddress;
        p.ServerPort = f_Settings.Link.ForcedBackupServerPort > 0 ? f_Settings.Link.ForcedBackupServerPort : e.MainPort;
        p.WantedNetwork = f_Settings.Link.ForcedBackupServerNetwork.empty() ? f_LinkAttr->Network : f_Settings.Link.ForcedBackupServerNetwork;
        p.UseProxy = f_Settings.Link.ForcedBackupServerUseProxy;
      } else {
        main();
        e.UsingBackup = false;
      }
      break;
    default:
      throw Exception(u"Unknown backup server mode");
  }
  p.ClientVersion = f_Settings.Link.ClientVersion;
}

void TJIXManager::StartConnect() {
  const uint8_t st = State();
  if (st != MNGR_STATE_DISCONNECTED && st != MNGR_STATE_WAIT_PASSWORD) return;
  if (f_LinkAttr->Server == nullptr) throw Exception(u"server is not assigned");
  // The protocol thread reads the login record and its target while it still
  // works on the last link: nothing of them changes before it has closed it.
  // The supervision makes the attempt again on a later pass.
  if (f_Protocol->State() != PROTO_STATE_DISCONNECTED) {
    SetState(MNGR_STATE_DISCONNECTED);
    return;
  }
  TJIXLoginInfo& li = f_LinkAttr->LoginInfo;
  const bool dynamic = f_Settings.Service.DynamicPasswordMode != TJIXDynPassMode::NO;
  if (dynamic && TryIndex() != 0 && FirstDynamicPassword().empty()) {
    Raise(OnFindDynamicPassword, li.Account.EMailAddress, f_Protocol->ServerHost, li);
    if (FirstDynamicPassword().empty()) {
      RequestDynamicPassword();
      return;
    }
  }
  f_PlayQueue->Clear();
  const bool wasBackup = f_ServerEntry.UsingBackup;
  if (f_ReconnectCounter.load() <= 0) {
    if (f_Settings.Link.BackupServerMode == TJIXBackupServerMode::NO) {
      f_ServerEntry.UsingBackup = false;
    } else {
      f_ServerEntry.UsingBackup = !f_ServerEntry.UsingBackup;
    }
    f_ReconnectCounter.store(f_Settings.Link.ReconnectCount);
  }
  SelectServer();
  if (f_ServerEntry.UsingBackup != wasBackup) {
    Raise(OnBackupServerMode, f_ServerEntry.UsingBackup);
    if (!f_ServerEntry.UsingBackup) {
      f_Probe->RequestStop();
    } else {
      f_Probe->SetServer(*f_LinkAttr);
      f_Probe->RequestCheck();
    }
  }
  if (!dynamic) {
    li.LoginPassword = li.Account.Password;
  } else {
    const UnicodeString& target = f_Protocol->ServerHost;
    if (li.LoginPassword.empty() || li.PasswordServer != target) {
      Raise(OnFindDynamicPassword, li.Account.EMailAddress, target, li);
      li.PasswordServer = target;
    } else if (FirstDynamicPassword().empty() && SecondDynamicPassword().empty()) {
      RequestDynamicPassword();
      return;
    }
    switch (TryIndex()) {
      case 0:
        li.LoginPassword = li.Account.Password;
        break;
      case 1:
        li.LoginPassword = FirstDynamicPassword();
        break;
      case 2:
        li.LoginPassword = SecondDynamicPassword();
        break;
      default:
        throw Exception(u"Unknown password cycle");
    }
  }
  // The protocol takes a connect only once it has closed the last link;
  // until then the attempt is made again on the next pass. A connect it
  // takes is a new link attempt: from here on the events of the links
  // before change nothing.
  const uint32_t attempt = f_LinkAttempt + 1;
  if (f_Protocol->Connect(attempt) != PROTO_STATE_DISCONNECTED) {
    SetState(MNGR_STATE_DISCONNECTED);
    return;
  }
  BeginAttempt(attempt);
  SetState(MNGR_STATE_CONNECTING);
}

void TJIXManager::RequestDynamicPassword() {
  SetState(MNGR_STATE_WAIT_PASSWORD);
  TJIXDynamicPassword& d = *f_DynPass;
  const TJIXLoginInfo& li = f_LinkAttr->LoginInfo;
  d.Host = f_Settings.Service.ManagerAddress;
  d.Port = f_Settings.Service.ManagerPort;
  d.EMail = li.Account.EMailAddress;
  d.Password = li.Account.Password;
  d.ApplyDelay = f_Settings.Service.PasswordApplyDelay;
  SelectServer();
  d.ServerName = f_Protocol->ServerHost;
  // The fetch begins the next link attempt: the refused link's close, still
  // to come, changes nothing once the new password is there.
  const uint32_t attempt = f_LinkAttempt + 1;
  d.RequestPassword(attempt);
  BeginAttempt(attempt);
  Raise(OnManagerRequest);
}

void TJIXManager::PasswordAnswer(uint8_t code, const UnicodeString& text, const UnicodeString& refused) {
  const UnicodeString dp1 = FirstDynamicPassword();
  const UnicodeString dp2 = SecondDynamicPassword();
  uint8_t top = 2;
  if (f_Settings.Service.DynamicPasswordMode == TJIXDynPassMode::NO || dp1.empty()) {
    top = 0;
  } else if (dp2.empty() || dp2 == dp1) {
    top = 1;
  }
  const uint8_t index = std::min<uint8_t>(TryIndex(), 2);
  f_TryResults[index] = code;
  if (code == ANSWER_ERROR) {
    Raise(OnServerAnswerError, text);
  } else if (code == ANSWER_BLOCK) {
    Raise(OnServerAnswerBlocked, text);
  } else {
    Raise(OnServerAnswerWrong, index, refused, text);
  }
  if (index < top) {
    f_TryIndex.store(index + 1, std::memory_order_release);
    if (ConnectEnabled()) StartConnect();
    return;
  }
  const bool enabled = ConnectEnabled();
  for (uint8_t i = 0; i <= index; ++i) {
    if (f_TryResults[i] == ANSWER_BLOCK) {
      Raise(OnProtocolError, UnicodeString(u"ACCOUNT IS BLOCKED"), UnicodeString());
      if (enabled) ArmReconnectDelay();
      return;
    }
  }
  if (GetServerKind() != 0 && f_TryResults[0] == ANSWER_WRONG) {
    Raise(OnProtocolError, UnicodeString(u"ACCOUNT IS BLOCKED or INVALID PASSWORD"), UnicodeString());
    if (enabled) {
      f_ReconnectCounter.fetch_sub(1);
      ArmReconnectDelay();
    }
    return;
  }
  UnicodeString built;
  bool dynamicWrong = false;
  for (uint8_t i = 0; i <= index; ++i) {
    if (f_TryResults[i] != ANSWER_WRONG) continue;
    if (built.empty()) built = u"INVALID PASSWORD";
    built += i == 0 ? u": Static" : u": Dynamic";
    if (i > 0) dynamicWrong = true;
  }
  if (built.empty()) {
    Raise(OnProtocolError, UnicodeString(u"UNKNOWN SERVER ERROR"), UnicodeString());
    if (enabled) {
      f_ReconnectCounter.fetch_sub(1);
      ArmReconnectDelay();
    }
    return;
  }
  Raise(OnProtocolError, built, UnicodeString());
  if (!enabled) return;
  if (dynamicWrong) {
    RequestDynamicPassword();
  } else {
    ArmReconnectDelay();
  }
}

void TJIXManager::SetDisconnected() {
  f_LoggedIn.store(false, std::memory_order_release);
  SetState(MNGR_STATE_DISCONNECTED);
  f_LastTalkerId.clear();
  f_TalkerReported = false;
  f_ClientLists->Clear();
}

void TJIXManager::Disconnect() {
  f_PlayQueue->Clear();
  const uint8_t st = State();
  if (st == MNGR_STATE_TX || st == MNGR_STATE_TX_ENDING) TrTxStop();
  f_Protocol->Disconnect();
}

void TJIXManager::ForceReconnect() {
  ZeroProtocolCounters();
  const uint8_t st = State();
  if (st == MNGR_STATE_DISCONNECTED || st == MNGR_STATE_DISCONNECTING) return;
  if (st == MNGR_STATE_WAIT_PASSWORD) {
    f_DynPass->Cancel();
    SetDisconnected();
    return;
  }
  SetState(MNGR_STATE_DISCONNECTING);
  f_LoggedIn.store(false, std::memory_order_release);
  // The engine ends this attempt itself: a connect it cuts short is no
  // failure of the server. The disconnected row completes the
  // disconnection, in this pass when it is still ahead, else in the next:
  // a connect not yet taken is simply cancelled, and no event of the
  // protocol follows.
  f_AttemptAborted = true;
  FlagLater(MF_DISCONNECTED);
  Disconnect();
}

void TJIXManager::TrTimeout() {
  SetDisconnected();
  f_TxEndReason = 1;
  StopIncomingPlayback();
  Raise(OnServerTimeout);
  Disconnect();
}

void TJIXManager::ApplyServerSwitch(const UnicodeString& host, int32_t port, const UnicodeString& network) {
  Raise(OnServerSwitch, host, port, network);
  UnicodeString backupHost;
  int32_t backupPort = 0;
  if (FindBackupServer(f_Settings.System, host, port, backupHost, backupPort)) {
    f_ServerEntry.BackupAddress = backupHost;
    f_ServerEntry.BackupPort = backupPort;
  } else {
    f_ServerEntry.BackupAddress = host;
    f_ServerEntry.BackupPort = port;
  }
  f_ServerEntry.MainAddress = host;
  f_ServerEntry.MainPort = port;
  f_LinkAttr->Network = network;
  ForceReconnect();
  ArmReconnectDelay();
}

void TJIXManager::Supervise() {
  const uint8_t st = State();
  const TTickMs inState = f_Now - f_StateTick;
  // States that wait for another thread never last for ever.
  if (st == MNGR_STATE_CONNECTING && inState >= CONNECTING_TIMEOUT_MS) {
    // Counted here, once: the connect error of the abort is only reported.
    f_AttemptAborted = true;
    f_Protocol->AbortConnection();
    ErrorLine(u"CONNECT: no answer from the server in time");
    SetDisconnected();
    f_ReconnectCounter.fetch_sub(1);
    ArmReconnectDelay();
  } else if (st == MNGR_STATE_WAIT_PASSWORD &&
             inState >= WAIT_PASSWORD_TIMEOUT_MS + static_cast<uint32_t>(std::max(f_Settings.Service.PasswordApplyDelay, 0))) {
    f_DynPass->Cancel();
    ErrorLine(u"MANAGER: no answer from the system manager in time");
    SetDisconnected();
    ArmReconnectDelay();
  } else if (st == MNGR_STATE_DISCONNECTING && inState >= DISCONNECTING_TIMEOUT_MS) {
    f_Protocol->AbortConnection();
    SetDisconnected();
    ArmReconnectDelay();
    Raise(OnDisconnected);
  }
  if (State() != MNGR_STATE_TX_REQUESTED || f_CarrierOn) {
    f_TxRequestEnding = false;
  } else if (f_TxRequestEnding && f_Now - f_TxRequestEndStart >= TX_REQUEST_END_MS) {
    f_TxRequestEnding = false;
    SetState(MNGR_STATE_IDLE);
    f_Protocol->StopTransmit();
    CaptureBack();
  }
  if (State() == MNGR_STATE_TX_ENDING && f_Now - f_StateTick >= TX_ENDING_TIMEOUT_MS) {
    ErrorLine(u"TX: the end of the transmission was not reported in time");
    On(TEvTxDataEnded{f_LinkAttempt});
    if (State() == MNGR_STATE_TX_ENDING) {
      SetState(MNGR_STATE_IDLE);
      f_Protocol->StopTransmit();
      SetLight(false);
      CaptureBack();
    }
  }
  SuperviseReception();
  SuperviseLocalSound();
  if (!ConnectEnabled()) return;
  if (State() == MNGR_STATE_DISCONNECTED) {
    if (f_ReconnectWait && f_Now - f_ReconnectWaitStart >= static_cast<TTickMs>(f_Settings.Link.ReconnectInterval)) {
      f_ReconnectWait = false;
    }
    if (!f_ReconnectWait && f_Protocol->State() == PROTO_STATE_DISCONNECTED) {
      TJIXLoginInfo& li = f_LinkAttr->LoginInfo;
      li.LoginPassword = f_Settings.Service.DynamicPasswordMode == TJIXDynPassMode::NO ? li.Account.Password : FirstDynamicPassword();
      StartConnect();
    }
  } else if (Has(MNGR_PERM_LOGGED_IN) && f_Now - f_LastDataSent > LINK_WATCHDOG_MS) {
    f_LastDataSent = f_Now;
    Raise(OnServerTimeoutHard);
    f_Protocol->AbortConnection();
    TrTimeout();
    ArmReconnectDelay();
  }
}

// ---------------------------------------------------------------------------
// Rows of the loop table

void TJIXManager::On(const TEvConnectionError&) {
  On(TEvErrorLines{});
  if (State() == MNGR_STATE_DISCONNECTED) return;
  SetState(MNGR_STATE_DISCONNECTING);
  f_LoggedIn.store(false, std::memory_order_release);
  Disconnect();
  SnapSet(MF_PEER_DISCONNECTED);
}


void TJIXManager::On(const TEvProxyError& e) {
  SetDisconnected();
  ArmReconnectDelay();
  Raise(OnProxyError, e.ProxyType, e.Text);
}


void TJIXManager::On(const TEvManagerError& e) {
  const bool dynamic = f_Settings.Service.DynamicPasswordMode != TJIXDynPassMode::NO;
  TJIXLoginInfo& li = f_LinkAttr->LoginInfo;
  // Falling back on the first dynamic password at once is right when it
  // has not been tried; when the server has just refused it, logging in
  // with it again at once only meets the same refusal, the service fails
  // again, and the engine would log in as fast as the network allows. It
  // then waits the reconnect delay, as without a dynamic password.
  bool retryNow = false;
  if (dynamic) {
    if (FirstDynamicPassword().empty() || f_TryResults[1] == ANSWER_WRONG) {
      f_DynPass->Cancel();
      SetDisconnected();
      ArmReconnectDelay();
    } else {
      li.LoginPassword = FirstDynamicPassword();
      retryNow = true;
    }
  }
  Raise(OnManagerError, e.Text, e.Detail);
  if (ConnectEnabled() && retryNow && !li.LoginPassword.empty()) StartConnect();
}

void TJIXManager::On(const TEvInvalidStaticPassword& e) {
  f_DynPass->Cancel();
  SetDisconnected();
  ArmReconnectDelay();
  Raise(OnInvalidStaticPassword, e.Password);
}


void TJIXManager::On(const TEvNewDynamicPassword& e) {
  const UnicodeString& pw = e.Password;
  f_DynPass->Cancel();
  TJIXLoginInfo& li = f_LinkAttr->LoginInfo;
  li.LoginPassword = pw;
  Raise(OnDynamicPassword, pw);
  const UnicodeString serverName = f_DynPass->ServerName;
  if (pw != FirstDynamicPassword() || li.PasswordServer != serverName) {
    li.DynamicPassword1 = pw;
    li.DynamicPassword2 = pw;
    li.PasswordServer = serverName;
    SnapSet(MF_SAVE_PASSWORD);
  }
  if (ConnectEnabled()) StartConnect();
}

void TJIXManager::On(const TEvSavePassword&) {
  const TJIXLoginInfo& li = f_LinkAttr->LoginInfo;
  Raise(OnSaveDynamicPassword, li.Account.EMailAddress, li.PasswordServer, li.DynamicPassword1);
}

void TJIXManager::On(const TEvServerConnected&) {
  // Only the items of the links before go: the first client list of this
  // link may be queued already, and its count stands (the count was zeroed
  // when this attempt began).
  f_PlayQueue->DiscardEarlier(f_LinkAttempt);
  Raise(OnServerConnected);
}

void TJIXManager::On(const TEvConnectError& e) {
  // A connect the engine aborted itself: whoever aborted it has decided
  // what follows.
  if (State() != MNGR_STATE_DISCONNECTED && !f_AttemptAborted) {
    SetDisconnected();
    f_ReconnectCounter.fetch_sub(1);
    ArmReconnectDelay();
  }
  Raise(OnServerConnectError, e.Text);
}

void TJIXManager::On(const TEvBackupServerChanged& e) {
  Raise(f_BackupChangedSlot, e.MainAddress, e.BackupAddress, e.MainPort, e.BackupPort);
}

void TJIXManager::On(const TEvServerProtocolError& e) {
  const UnicodeString& text = e.Text;
  const UnicodeString& context = e.Context;
  if (State() < MNGR_STATE_IDLE) {
    // A refusal before the login is a failed attempt on this server, counted
    // here: the report of the closed link may come before the connect error
    // below is handled, and would otherwise leave the attempt uncounted and
    // the reconnect delay unarmed. It is reported as a connect error, next
    // pass.
    if (State() != MNGR_STATE_DISCONNECTED) {
      SetDisconnected();
      f_ReconnectCounter.fetch_sub(1);
      ArmReconnectDelay();
    }
    Post<MF_CONNECT_ERROR>({context.empty() ? text : text + u": " + context, f_LinkAttempt});
    return;
  }
  SetDisconnected();
  Raise(OnProtocolError, text, context);
  ArmReconnectDelay();
}

void TJIXManager::On(const TEvAnswerError& e) {
  PasswordAnswer(ANSWER_ERROR, e.Text, {});
}

void TJIXManager::On(const TEvAnswerWrong& e) {
  PasswordAnswer(ANSWER_WRONG, e.Text, e.Password);
}

void TJIXManager::On(const TEvAnswerBlock& e) {
  PasswordAnswer(ANSWER_BLOCK, e.Text, {});
}

void TJIXManager::On(const TEvDisconnecting&) {
  if (State() == MNGR_STATE_WAIT_PASSWORD) return;
  StopIncomingPlayback();
  Disconnect();
  Raise(OnDisconnecting);
}

void TJIXManager::On(const TEvReadTimeout&) {
  if (!Has(MNGR_PERM_LOGGED_IN)) return;
  TrTimeout();
  // A time-out, as every error, is followed by the reconnect delay.
  ArmReconnectDelay();
}

void TJIXManager::On(const TEvPeerDisconnected&) {
  if (State() == MNGR_STATE_WAIT_PASSWORD) return;
  f_TxEndReason = 1;
  ArmReconnectDelay();
  if (SoundModeIs(TJIXSoundMode::NORMAL) || SoundModeIs(TJIXSoundMode::CONTROL_BOT)) StopIncomingPlayback();
  const bool closing = State() == MNGR_STATE_DISCONNECTING;
  SetDisconnected();
  if (closing) {
    Raise(OnDisconnected);
  } else {
    Raise(OnPeerDisconnected);
  }
}

void TJIXManager::On(const TEvDisconnected&) {
  if (State() == MNGR_STATE_WAIT_PASSWORD) return;
  if (SoundModeIs(TJIXSoundMode::NORMAL) || SoundModeIs(TJIXSoundMode::CONTROL_BOT)) StopIncomingPlayback();
  const bool was = State() == MNGR_STATE_DISCONNECTED;
  SetDisconnected();
  if (!was) Raise(OnDisconnected);
}


void TJIXManager::On(const TEvMainServerBack&) {
  // A confirmation that comes after the gateway went back to the main
  // server on its own changes nothing.
  if (GetServerKind() == 0) return;
  f_ServerEntry.UsingBackup = false;
  Raise(OnBackupServerMode, false);
  f_ReconnectWait = false;
  f_TryIndex.store(0, std::memory_order_release);
  f_Probe->RequestStop();
  ForceReconnect();
}

void TJIXManager::On(const TEvLoggedIn&) {
  if (State() != MNGR_STATE_CONNECTING) return;
  f_ReconnectCounter.store(f_Settings.Link.ReconnectCount);
  f_TryIndex.store(0, std::memory_order_release);
  SetState(MNGR_STATE_IDLE);
  f_LoggedIn.store(true, std::memory_order_release);
  f_LastDataSent = f_Now;
  Raise(OnLoggedIn);
  ConnectSound();
}

void TJIXManager::On(const TEvConnectSwitch& e) {
  SetPtt(false);
  SetLight(false);
  const bool request = e.Enabled;
  if (request == ConnectEnabled()) return;
  f_ConnectEnabled.store(request, std::memory_order_release);
  if (!request) {
    f_DynPass->Cancel();
    f_Probe->RequestStop();
  } else {
    ZeroProtocolCounters();
    f_ReconnectCounter.store(f_Settings.Link.ReconnectCount);
    f_ServerEntry.UsingBackup = false;
    f_ReconnectWait = false;
    f_TryIndex.store(0, std::memory_order_release);
  }
  Raise(OnConnectEnabled, request);
  if (!request) ForceReconnect();
}
