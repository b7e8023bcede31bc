// The engine's link: when and to which server the gateway connects, which
// password it offers, the password cycle with the system manager service
// (dynamic passwords), the backup servers and the return to the main
// server the probe finds again, the link watchdog, the supervision of the
// states that wait for another thread, and the link attempts.
//
// Link attempts. Every connect and every password fetch for the connect to
// come begins a new attempt, whose number goes with the request; the
// dispatch drops the events of earlier attempts (nuv_jix_mngr.h), so every
// state test of a row here tests the state of the attempt its event
// belongs to. A connect the engine aborts itself (a forced reconnect, the
// connecting supervision) is no failure of the server: its connect error is
// only reported, not counted.
//
// States: 1 -> (supervision, no delay pending) 4, or 3 while a dynamic
// password is fetched -> 4 -> logged in -> 5. An error or a time-out -> 1
// with the reconnect delay armed; after ReconnectCount failed attempts the
// next uses the other server (or stays on the main one with backup mode NO).
//
// Manager thread only, but for the queries and SetServer (main thread,
// before the connection is enabled).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/nuv_jix_mngr_ports.h"
#include "engine/nuv_jix_mngr_settings.h"
#include "engine/nuv_jix_mngr_state.h"
#include "link/nuv_jix_link_attr.h"
#include "link/nuv_jix_server.h"

class TJIXMngrLink final : public TJIXLinkCalls {
 public:
  static constexpr uint32_t CONNECTING_TIMEOUT_MS = 60000;
  static constexpr uint32_t DISCONNECTING_TIMEOUT_MS = 15000;
  static constexpr uint32_t WAIT_PASSWORD_TIMEOUT_MS = 90000;  // plus the apply delay
  static constexpr uint32_t LINK_WATCHDOG_MS = 8999;

  struct TPorts {
    TJIXRadioPort& Radio;
    TJIXLinkPort& Link;
    TJIXPasswordPort& Password;
    TJIXProbePort& Probe;
    TJIXEventPort& Events;
  };
  struct TCalls {
    TJIXReceiveCalls* Receive = nullptr;
    TJIXTransmitCalls* Transmit = nullptr;
    TJIXSoundsCalls* Sounds = nullptr;
  };

  // Attr: the link attributes the protocol logs in with (the login record,
  // the network, the server entry).
  TJIXMngrLink(TJIXMngrState& state, const TJIXEngineSettings& settings, TPorts ports,
               TJIXLinkAttr& attr);
  void Connect(const TCalls& calls) noexcept { f_Calls = calls; }
  // A new reconnect count starts the attempts on this server afresh.
  void ReconnectCountChanged() noexcept { f_ReconnectCounter.store(f_Settings.Link.ReconnectCount); }

  // Main thread: the manager keeps its own copy of the entry; the
  // protocol's change of its backup (a login answer naming one) goes to
  // OnBackupChanged on the protocol's thread.
  void SetServer(const TJIXServer& server, TJIXServer::TBackupServerChanged onBackupChanged);

  // ---- rows ----
  void On(const TEvDataSent& e);
  void On(const TEvConnectionError& e);
  void On(const TEvProxyError& e);
  void On(const TEvManagerError& e);
  void On(const TEvInvalidStaticPassword& e);
  void On(const TEvNewDynamicPassword& e);
  void On(const TEvSavePassword& e);
  void On(const TEvServerConnected& e);
  void On(const TEvConnectError& e);
  void On(const TEvBackupServerChanged& e);
  void On(const TEvServerProtocolError& e);
  void On(const TEvAnswerError& e);
  void On(const TEvAnswerWrong& e);
  void On(const TEvAnswerBlock& e);
  void On(const TEvDisconnecting& e);
  void On(const TEvReadTimeout& e);
  void On(const TEvPeerDisconnected& e);
  void On(const TEvDisconnected& e);
  void On(const TEvMainServerBack& e);
  void On(const TEvLoggedIn& e);
  void On(const TEvConnectSwitch& e);
  void On(const TEvRegistration& e);
  // The states that wait for another thread never last for ever.
  void SuperviseStates();
  // The reconnect delay and the next attempt; the link watchdog.
  void SuperviseConnection();

  // ---- TJIXLinkCalls ----
  void ApplyServerSwitch(const UnicodeString& host, int32_t port,
                         const UnicodeString& network) override;
  UnicodeString MainHost() const override { return f_ServerEntry.MainAddress; }
  int32_t MainPort() const override { return f_ServerEntry.MainPort; }

  // ---- queries (any thread) ----
  // 0 main, 1 backup, 2 forced backup.
  uint8_t GetServerKind() const;
  bool ConnectEnabled() const noexcept { return f_ConnectEnabled.load(std::memory_order_acquire); }
  int32_t ReconnectCounter() const noexcept { return f_ReconnectCounter.load(std::memory_order_acquire); }
  uint8_t TryIndex() const noexcept { return f_TryIndex.load(std::memory_order_acquire); }

  // The end of the link, as the loop's stop sequence and the tests see it.
  void SetDisconnected();

 private:
  void StartConnect();
  void SelectServer();
  void RequestDynamicPassword();
  void PasswordAnswer(uint8_t code, const UnicodeString& text, const UnicodeString& refused);
  void Disconnect();
  void ForceReconnect();
  void TrTimeout();
  void ArmReconnectDelay() noexcept;
  // The engine begins link attempt Attempt (a connect or a password fetch
  // handed over with it).
  void BeginAttempt(uint32_t attempt) noexcept;
  UnicodeString FirstDynamicPassword() const;
  UnicodeString SecondDynamicPassword() const;
  bool Dynamic() const noexcept {
    return f_Settings.Service.DynamicPasswordMode != TJIXDynPassMode::NO;
  }

  TJIXMngrState& f_State;
  const TJIXEngineSettings& f_Settings;
  TPorts f_Ports;
  TCalls f_Calls;
  TJIXLinkAttr& f_Attr;
  TJIXServer f_ServerEntry;
  // The owner's handler of the entry's backup-changed event (the runner
  // stores the new backup server): raised on the main thread by its row.
  TJIXServer::TBackupServerChanged f_BackupChangedSlot;
  std::atomic<bool> f_ConnectEnabled{false};
  std::atomic<int32_t> f_ReconnectCounter{3};
  bool f_ReconnectWait = false;
  TTickMs f_ReconnectWaitStart = 0;
  // Which password the current attempt offers: 0 static, 1 and 2 dynamic;
  // and the server's answer to each of the cycle.
  std::atomic<uint8_t> f_TryIndex{0};
  uint8_t f_TryResults[3] = {0, 0, 0};
  // The engine itself aborted the current attempt.
  bool f_AttemptAborted = false;
  TTickMs f_LastDataSent = 0;
};
