#include "engine/nuv_jix_mngr_link.h"

#include <algorithm>

#include "link/nuv_jix_proto.h"
#include "settings/nuv_jix_cli_backup_file.h"

namespace {
constexpr uint8_t ANSWER_ERROR = 0;
constexpr uint8_t ANSWER_BLOCK = 1;
constexpr uint8_t ANSWER_WRONG = 2;
}  // namespace

TJIXMngrLink::TJIXMngrLink(TJIXMngrState& state, const TJIXEngineSettings& settings, TPorts ports,
                           TJIXLinkAttr& attr)
    : f_State(state), f_Settings(settings), f_Ports(ports), f_Attr(attr) {
  ReconnectCountChanged();
}

void TJIXMngrLink::SetServer(const TJIXServer& server,
                             TJIXServer::TBackupServerChanged onBackupChanged) {
  f_ServerEntry.MainAddress = server.MainAddress;
  f_ServerEntry.MainPort = server.MainPort;
  f_ServerEntry.BackupAddress = server.BackupAddress;
  f_ServerEntry.BackupPort = server.BackupPort;
  f_ServerEntry.Network = server.Network;
  f_ServerEntry.CharsetName = server.CharsetName;
  f_ServerEntry.MainUseProxy = server.MainUseProxy;
  f_ServerEntry.UsingBackup = false;
  f_BackupChangedSlot = server.OnBackupServerChanged;
  f_ServerEntry.OnBackupServerChanged = std::move(onBackupChanged);
  f_Attr.AssignServer(&f_ServerEntry);
}

UnicodeString TJIXMngrLink::FirstDynamicPassword() const {
  UnicodeString s;
  f_Attr.LoginInfo.GetDynamicPassword1(s);
  return s;
}

UnicodeString TJIXMngrLink::SecondDynamicPassword() const {
  UnicodeString s;
  f_Attr.LoginInfo.GetDynamicPassword2(s);
  return s;
}

void TJIXMngrLink::BeginAttempt(uint32_t attempt) noexcept {
  f_State.SetLinkAttempt(attempt);
  f_AttemptAborted = false;
  // No list of a link before counts for the next one.
  f_State.SetClientCount(0);
}

void TJIXMngrLink::ArmReconnectDelay() noexcept {
  f_TryIndex.store(0, std::memory_order_release);
  f_ReconnectWaitStart = f_State.Now();
  f_ReconnectWait = true;
}

uint8_t TJIXMngrLink::GetServerKind() const {
  const bool backup = f_ServerEntry.UsingBackup;
  if (f_Settings.Link.BackupServerMode == TJIXBackupServerMode::YES && backup) return 1;
  if (f_Settings.Link.BackupServerMode == TJIXBackupServerMode::FORCED && backup) return 2;
  return 0;
}

void TJIXMngrLink::SelectServer() {
  const TJIXLinkSettings& s = f_Settings.Link;
  TJIXServer& e = f_ServerEntry;
  TJIXLinkTarget t;
  auto main = [&] {
    t.Network = f_Attr.Network;
    t.Host = e.MainAddress;
    t.Port = e.MainPort;
    t.UseProxy = s.MainServerUseProxy;
  };
  switch (GetServerKind()) {
    case 0:
      main();
      break;
    case 1:
      if (!e.BackupAddress.empty() && e.BackupPort > 0) {
        t.Network = f_Attr.Network;
        t.Host = e.BackupAddress;
        t.Port = e.BackupPort;
        t.UseProxy = s.BackupServerUseProxy;
      } else {
        main();
        e.UsingBackup = false;
      }
      break;
    case 2:
      if (!s.ForcedBackupServerAddress.empty()) {
        t.Host = s.ForcedBackupServerAddress;
        t.Port = s.ForcedBackupServerPort > 0 ? s.ForcedBackupServerPort : e.MainPort;
        t.Network = s.ForcedBackupServerNetwork.empty() ? f_Attr.Network : s.ForcedBackupServerNetwork;
        t.UseProxy = s.ForcedBackupServerUseProxy;
      } else {
        main();
        e.UsingBackup = false;
      }
      break;
    default:
      throw Exception(u"Unknown backup server mode");
  }
  t.ClientVersion = s.ClientVersion;
  f_Ports.Link.SetTarget(t);
}

void TJIXMngrLink::StartConnect() {
  const uint8_t st = f_State.State();
  if (st != MNGR_STATE_DISCONNECTED && st != MNGR_STATE_WAIT_PASSWORD) return;
  if (f_Attr.Server == nullptr) throw Exception(u"server is not assigned");
  // The protocol thread reads the login record and its target while it still
  // works on the last link: nothing of them changes before it has closed it.
  // The supervision makes the attempt again on a later pass.
  if (f_Ports.Link.ProtocolState() != PROTO_STATE_DISCONNECTED) {
    f_State.SetState(MNGR_STATE_DISCONNECTED);
    return;
  }
  TJIXLoginInfo& li = f_Attr.LoginInfo;
  TJIXEventPort& ev = f_Ports.Events;
  if (Dynamic() && TryIndex() != 0 && FirstDynamicPassword().empty()) {
    const UnicodeString target = f_Ports.Link.Target().Host;
    ev.Raise(&TJIXManagerSlots::OnFindDynamicPassword, li.Account.EMailAddress, target, li);
    if (FirstDynamicPassword().empty()) {
      RequestDynamicPassword();
      return;
    }
  }
  f_Calls.Receive->ClearPlayQueue();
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
    ev.Raise(&TJIXManagerSlots::OnBackupServerMode, f_ServerEntry.UsingBackup);
    if (!f_ServerEntry.UsingBackup) {
      f_Ports.Probe.RequestStop();
    } else {
      f_Ports.Probe.SetServer(f_Attr);
      f_Ports.Probe.RequestCheck();
    }
  }
  if (!Dynamic()) {
    li.LoginPassword = li.Account.Password;
  } else {
    const UnicodeString target = f_Ports.Link.Target().Host;
    if (li.LoginPassword.empty() || li.PasswordServer != target) {
      ev.Raise(&TJIXManagerSlots::OnFindDynamicPassword, li.Account.EMailAddress, target, li);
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
  const uint32_t attempt = f_State.LinkAttempt() + 1;
  if (f_Ports.Link.Connect(attempt) != PROTO_STATE_DISCONNECTED) {
    f_State.SetState(MNGR_STATE_DISCONNECTED);
    return;
  }
  BeginAttempt(attempt);
  f_State.SetState(MNGR_STATE_CONNECTING);
}

void TJIXMngrLink::RequestDynamicPassword() {
  f_State.SetState(MNGR_STATE_WAIT_PASSWORD);
  const TJIXLoginInfo& li = f_Attr.LoginInfo;
  TJIXPasswordRequest r;
  r.Host = f_Settings.Service.ManagerAddress;
  r.Port = f_Settings.Service.ManagerPort;
  r.EMail = li.Account.EMailAddress;
  r.Password = li.Account.Password;
  r.ApplyDelay = f_Settings.Service.PasswordApplyDelay;
  SelectServer();
  r.ServerName = f_Ports.Link.Target().Host;
  // The fetch begins the next link attempt: the refused link's close, still
  // to come, changes nothing once the new password is there.
  const uint32_t attempt = f_State.LinkAttempt() + 1;
  f_Ports.Password.RequestPassword(r, attempt);
  BeginAttempt(attempt);
  f_Ports.Events.Raise(&TJIXManagerSlots::OnManagerRequest);
}

void TJIXMngrLink::PasswordAnswer(uint8_t code, const UnicodeString& text,
                                  const UnicodeString& refused) {
  const UnicodeString dp1 = FirstDynamicPassword();
  const UnicodeString dp2 = SecondDynamicPassword();
  uint8_t top = 2;
  if (!Dynamic() || dp1.empty()) {
    top = 0;
  } else if (dp2.empty() || dp2 == dp1) {
    top = 1;
  }
  TJIXEventPort& ev = f_Ports.Events;
  const uint8_t index = std::min<uint8_t>(TryIndex(), 2);
  f_TryResults[index] = code;
  if (code == ANSWER_ERROR) {
    ev.Raise(&TJIXManagerSlots::OnServerAnswerError, text);
  } else if (code == ANSWER_BLOCK) {
    ev.Raise(&TJIXManagerSlots::OnServerAnswerBlocked, text);
  } else {
    ev.Raise(&TJIXManagerSlots::OnServerAnswerWrong, index, refused, text);
  }
  if (index < top) {
    f_TryIndex.store(index + 1, std::memory_order_release);
    if (ConnectEnabled()) StartConnect();
    return;
  }
  const bool enabled = ConnectEnabled();
  auto protocolError = [&ev](const UnicodeString& t) {
    ev.Raise(&TJIXManagerSlots::OnProtocolError, t, UnicodeString());
  };
  for (uint8_t i = 0; i <= index; ++i) {
    if (f_TryResults[i] == ANSWER_BLOCK) {
      // A blocked account waits without counting against the server.
      protocolError(u"ACCOUNT IS BLOCKED");
      if (enabled) ArmReconnectDelay();
      return;
    }
  }
  if (GetServerKind() != 0 && f_TryResults[0] == ANSWER_WRONG) {
    protocolError(u"ACCOUNT IS BLOCKED or INVALID PASSWORD");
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
    protocolError(u"UNKNOWN SERVER ERROR");
    if (enabled) {
      f_ReconnectCounter.fetch_sub(1);
      ArmReconnectDelay();
    }
    return;
  }
  protocolError(built);
  if (!enabled) return;
  if (dynamicWrong) {
    RequestDynamicPassword();
  } else {
    ArmReconnectDelay();
  }
}

void TJIXMngrLink::SetDisconnected() {
  f_State.SetLoggedIn(false);
  f_State.SetState(MNGR_STATE_DISCONNECTED);
  f_Calls.Receive->ForgetLink();
}

void TJIXMngrLink::Disconnect() {
  f_Calls.Receive->ClearPlayQueue();
  const uint8_t st = f_State.State();
  if (st == MNGR_STATE_TX || st == MNGR_STATE_TX_ENDING) f_Calls.Transmit->TrTxStop();
  f_Ports.Link.Disconnect();
}

void TJIXMngrLink::ForceReconnect() {
  f_Ports.Link.ZeroTalkStats();
  const uint8_t st = f_State.State();
  if (st == MNGR_STATE_DISCONNECTED || st == MNGR_STATE_DISCONNECTING) return;
  if (st == MNGR_STATE_WAIT_PASSWORD) {
    f_Ports.Password.Cancel();
    SetDisconnected();
    return;
  }
  f_State.SetState(MNGR_STATE_DISCONNECTING);
  f_State.SetLoggedIn(false);
  // The engine ends this attempt itself: a connect it cuts short is no
  // failure of the server. The disconnected row completes the
  // disconnection, in this pass when it is still ahead, else in the next:
  // a connect not yet taken is simply cancelled, and no event of the
  // protocol follows.
  f_AttemptAborted = true;
  f_Ports.Events.FlagLater(MF_DISCONNECTED);
  Disconnect();
}

void TJIXMngrLink::TrTimeout() {
  SetDisconnected();
  f_Calls.Transmit->SetTxEndReason(1);
  f_Calls.Receive->StopIncomingPlayback();
  f_Ports.Events.Raise(&TJIXManagerSlots::OnServerTimeout);
  Disconnect();
}

void TJIXMngrLink::ApplyServerSwitch(const UnicodeString& host, int32_t port,
                                     const UnicodeString& network) {
  f_Ports.Events.Raise(&TJIXManagerSlots::OnServerSwitch, host, port, network);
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
  f_Attr.Network = network;
  ForceReconnect();
  ArmReconnectDelay();
}

// ---------------------------------------------------------------------------
// Supervision

void TJIXMngrLink::SuperviseStates() {
  const uint8_t st = f_State.State();
  const TTickMs inState = f_State.Now() - f_State.StateTick();
  if (st == MNGR_STATE_CONNECTING && inState >= CONNECTING_TIMEOUT_MS) {
    // Counted here, once: the connect error of the abort is only reported.
    f_AttemptAborted = true;
    f_Ports.Link.AbortConnection();
    f_Ports.Events.ErrorLine(u"CONNECT: no answer from the server in time");
    SetDisconnected();
    f_ReconnectCounter.fetch_sub(1);
    ArmReconnectDelay();
  } else if (st == MNGR_STATE_WAIT_PASSWORD &&
             inState >= WAIT_PASSWORD_TIMEOUT_MS +
                            static_cast<uint32_t>(std::max(f_Settings.Service.PasswordApplyDelay, 0))) {
    f_Ports.Password.Cancel();
    f_Ports.Events.ErrorLine(u"MANAGER: no answer from the system manager in time");
    SetDisconnected();
    ArmReconnectDelay();
  } else if (st == MNGR_STATE_DISCONNECTING && inState >= DISCONNECTING_TIMEOUT_MS) {
    f_Ports.Link.AbortConnection();
    SetDisconnected();
    ArmReconnectDelay();
    f_Ports.Events.Raise(&TJIXManagerSlots::OnDisconnected);
  }
}

void TJIXMngrLink::SuperviseConnection() {
  if (!ConnectEnabled()) return;
  const TTickMs now = f_State.Now();
  if (f_State.State() == MNGR_STATE_DISCONNECTED) {
    if (f_ReconnectWait &&
        now - f_ReconnectWaitStart >= static_cast<TTickMs>(f_Settings.Link.ReconnectInterval)) {
      f_ReconnectWait = false;
    }
    if (!f_ReconnectWait && f_Ports.Link.ProtocolState() == PROTO_STATE_DISCONNECTED) {
      TJIXLoginInfo& li = f_Attr.LoginInfo;
      li.LoginPassword = Dynamic() ? FirstDynamicPassword() : li.Account.Password;
      StartConnect();
    }
  } else if (f_State.Has(MNGR_PERM_LOGGED_IN) && now - f_LastDataSent > LINK_WATCHDOG_MS) {
    f_LastDataSent = now;
    f_Ports.Events.Raise(&TJIXManagerSlots::OnServerTimeoutHard);
    f_Ports.Link.AbortConnection();
    TrTimeout();
    ArmReconnectDelay();
  }
}

// ---------------------------------------------------------------------------
// Rows

void TJIXMngrLink::On(const TEvDataSent&) { f_LastDataSent = f_State.Now(); }

void TJIXMngrLink::On(const TEvConnectionError&) {
  f_Ports.Events.RaiseErrorLines();
  if (f_State.State() == MNGR_STATE_DISCONNECTED) return;
  f_State.SetState(MNGR_STATE_DISCONNECTING);
  f_State.SetLoggedIn(false);
  Disconnect();
  f_Ports.Events.SetSnapshotFlag(MF_PEER_DISCONNECTED);
}

void TJIXMngrLink::On(const TEvProxyError& e) {
  SetDisconnected();
  ArmReconnectDelay();
  f_Ports.Events.Raise(&TJIXManagerSlots::OnProxyError, e.ProxyType, e.Text);
}

void TJIXMngrLink::On(const TEvManagerError& e) {
  TJIXLoginInfo& li = f_Attr.LoginInfo;
  // Falling back on the first dynamic password at once is right when it
  // has not been tried; when the server has just refused it, logging in
  // with it again at once only meets the same refusal, the service fails
  // again, and the engine would log in as fast as the network allows. It
  // then waits the reconnect delay, as without a dynamic password.
  bool retryNow = false;
  if (Dynamic()) {
    if (FirstDynamicPassword().empty() || f_TryResults[1] == ANSWER_WRONG) {
      f_Ports.Password.Cancel();
      SetDisconnected();
      ArmReconnectDelay();
    } else {
      li.LoginPassword = FirstDynamicPassword();
      retryNow = true;
    }
  }
  f_Ports.Events.Raise(&TJIXManagerSlots::OnManagerError, e.Text, e.Detail);
  if (ConnectEnabled() && retryNow && !li.LoginPassword.empty()) StartConnect();
}

void TJIXMngrLink::On(const TEvInvalidStaticPassword& e) {
  f_Ports.Password.Cancel();
  SetDisconnected();
  ArmReconnectDelay();
  f_Ports.Events.Raise(&TJIXManagerSlots::OnInvalidStaticPassword, e.Password);
}

void TJIXMngrLink::On(const TEvNewDynamicPassword& e) {
  const UnicodeString& pw = e.Password;
  f_Ports.Password.Cancel();
  TJIXLoginInfo& li = f_Attr.LoginInfo;
  li.LoginPassword = pw;
  f_Ports.Events.Raise(&TJIXManagerSlots::OnDynamicPassword, pw);
  const UnicodeString serverName = f_Ports.Password.ServerName();
  if (pw != FirstDynamicPassword() || li.PasswordServer != serverName) {
    li.DynamicPassword1 = pw;
    li.DynamicPassword2 = pw;
    li.PasswordServer = serverName;
    f_Ports.Events.SetSnapshotFlag(MF_SAVE_PASSWORD);
  }
  if (ConnectEnabled()) StartConnect();
}

void TJIXMngrLink::On(const TEvSavePassword&) {
  const TJIXLoginInfo& li = f_Attr.LoginInfo;
  f_Ports.Events.Raise(&TJIXManagerSlots::OnSaveDynamicPassword, li.Account.EMailAddress,
                       li.PasswordServer, li.DynamicPassword1);
}

void TJIXMngrLink::On(const TEvServerConnected&) {
  // Only the items of the links before go: the first client list of this
  // link may be queued already, and its count stands (the count was zeroed
  // when this attempt began).
  f_Calls.Receive->DiscardEarlier(f_State.LinkAttempt());
  f_Ports.Events.Raise(&TJIXManagerSlots::OnServerConnected);
}

void TJIXMngrLink::On(const TEvConnectError& e) {
  // A connect the engine aborted itself: whoever aborted it has decided
  // what follows.
  if (f_State.State() != MNGR_STATE_DISCONNECTED && !f_AttemptAborted) {
    SetDisconnected();
    f_ReconnectCounter.fetch_sub(1);
    ArmReconnectDelay();
  }
  f_Ports.Events.Raise(&TJIXManagerSlots::OnServerConnectError, e.Text);
}

void TJIXMngrLink::On(const TEvBackupServerChanged& e) {
  if (!f_BackupChangedSlot) return;
  f_Ports.Events.RunOnMain(
      [&] { f_BackupChangedSlot(e.MainAddress, e.BackupAddress, e.MainPort, e.BackupPort); });
}

void TJIXMngrLink::On(const TEvServerProtocolError& e) {
  if (f_State.State() < MNGR_STATE_IDLE) {
    // A refusal before the login is a failed attempt on this server, counted
    // here: the report of the closed link may come before the connect error
    // below is handled, and would otherwise leave the attempt uncounted and
    // the reconnect delay unarmed. It is reported as a connect error, next
    // pass.
    if (f_State.State() != MNGR_STATE_DISCONNECTED) {
      SetDisconnected();
      f_ReconnectCounter.fetch_sub(1);
      ArmReconnectDelay();
    }
    const UnicodeString text = e.Context.empty() ? e.Text : e.Text + u": " + e.Context;
    f_Ports.Events.PostNextPass(MF_CONNECT_ERROR,
                                [&text](TMngrEventRecords& r) { r.ConnectError.Text = text; });
    return;
  }
  SetDisconnected();
  f_Ports.Events.Raise(&TJIXManagerSlots::OnProtocolError, e.Text, e.Context);
  ArmReconnectDelay();
}

void TJIXMngrLink::On(const TEvAnswerError& e) { PasswordAnswer(ANSWER_ERROR, e.Text, {}); }
void TJIXMngrLink::On(const TEvAnswerWrong& e) { PasswordAnswer(ANSWER_WRONG, e.Text, e.Password); }
void TJIXMngrLink::On(const TEvAnswerBlock& e) { PasswordAnswer(ANSWER_BLOCK, e.Text, {}); }

void TJIXMngrLink::On(const TEvDisconnecting&) {
  if (f_State.State() == MNGR_STATE_WAIT_PASSWORD) return;
  f_Calls.Receive->StopIncomingPlayback();
  Disconnect();
  f_Ports.Events.Raise(&TJIXManagerSlots::OnDisconnecting);
}

void TJIXMngrLink::On(const TEvReadTimeout&) {
  if (!f_State.Has(MNGR_PERM_LOGGED_IN)) return;
  TrTimeout();
  // A time-out, as every error, is followed by the reconnect delay.
  ArmReconnectDelay();
}

void TJIXMngrLink::On(const TEvPeerDisconnected&) {
  if (f_State.State() == MNGR_STATE_WAIT_PASSWORD) return;
  f_Calls.Transmit->SetTxEndReason(1);
  ArmReconnectDelay();
  // A local sound (a connect sound too) is left playing.
  if (f_State.SoundModeIs(TJIXSoundMode::NORMAL) || f_State.SoundModeIs(TJIXSoundMode::CONTROL_BOT)) {
    f_Calls.Receive->StopIncomingPlayback();
  }
  const bool closing = f_State.State() == MNGR_STATE_DISCONNECTING;
  SetDisconnected();
  f_Ports.Events.Raise(closing ? &TJIXManagerSlots::OnDisconnected : &TJIXManagerSlots::OnPeerDisconnected);
}

void TJIXMngrLink::On(const TEvDisconnected&) {
  if (f_State.State() == MNGR_STATE_WAIT_PASSWORD) return;
  if (f_State.SoundModeIs(TJIXSoundMode::NORMAL) || f_State.SoundModeIs(TJIXSoundMode::CONTROL_BOT)) {
    f_Calls.Receive->StopIncomingPlayback();
  }
  const bool was = f_State.State() == MNGR_STATE_DISCONNECTED;
  SetDisconnected();
  if (!was) f_Ports.Events.Raise(&TJIXManagerSlots::OnDisconnected);
}

void TJIXMngrLink::On(const TEvMainServerBack&) {
  // A confirmation that comes after the gateway went back to the main
  // server on its own changes nothing.
  if (GetServerKind() == 0) return;
  f_ServerEntry.UsingBackup = false;
  f_Ports.Events.Raise(&TJIXManagerSlots::OnBackupServerMode, false);
  f_ReconnectWait = false;
  f_TryIndex.store(0, std::memory_order_release);
  f_Ports.Probe.RequestStop();
  ForceReconnect();
}

void TJIXMngrLink::On(const TEvLoggedIn& e) {
  if (f_State.State() != MNGR_STATE_CONNECTING) return;
  f_ReconnectCounter.store(f_Settings.Link.ReconnectCount);
  f_TryIndex.store(0, std::memory_order_release);
  f_State.SetState(MNGR_STATE_IDLE);
  f_State.SetLoggedIn(true);
  f_LastDataSent = f_State.Now();
  TJIXLoginFacts facts = e.Facts;
  facts.ServerKind = GetServerKind();
  f_Ports.Events.Raise(&TJIXManagerSlots::OnLoggedIn, facts);
  f_Calls.Sounds->ConnectSound();
}

void TJIXMngrLink::On(const TEvConnectSwitch& e) {
  f_Ports.Radio.SetPtt(false);
  f_Ports.Radio.SetLight(false);
  const bool request = e.Enabled;
  if (request == ConnectEnabled()) return;
  f_ConnectEnabled.store(request, std::memory_order_release);
  if (!request) {
    f_Ports.Password.Cancel();
    f_Ports.Probe.RequestStop();
  } else {
    f_Ports.Link.ZeroTalkStats();
    f_ReconnectCounter.store(f_Settings.Link.ReconnectCount);
    f_ServerEntry.UsingBackup = false;
    f_ReconnectWait = false;
    f_TryIndex.store(0, std::memory_order_release);
  }
  f_Ports.Events.Raise(&TJIXManagerSlots::OnConnectEnabled, request);
  if (!request) ForceReconnect();
}

void TJIXMngrLink::On(const TEvRegistration& e) {
  // A registration is no link attempt: it runs with the current one.
  f_Ports.Password.RequestRegistration(f_Settings.Service.ManagerAddress, f_Settings.Service.ManagerPort,
                                       e.Account, f_State.LinkAttempt());
}
