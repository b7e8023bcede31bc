// The gateway engine: one thread that owns every other engine object (the
// protocol, audio, sound player, dynamic-password, main-server probe and
// executor threads, the radio wires, the queues and the buffer pool),
// receives their reports and runs the gateway's state machine.
//
// How reports travel. Every owned object reports through an event that runs
// on the reporting thread; the manager posts the event's record into the
// pending store (record and flag in one step under the store's lock) and
// wakes the manager's waiter. Each pass of the loop takes the flags with
// their records into its snapshot and clears them in one step, then runs
// the rows in the fixed order of the event list (nuv_jix_mngr_events.h),
// each row reading the record taken with its flag. Each row has its own
// guard, so a failure of one is reported and never loses the others.
//
// Link attempts. Every connect the engine starts, and every dynamic-password
// fetch for the connect to come, begins a new link attempt: a number the
// engine advances and hands over with the request (the protocol's Connect,
// the dynamic-password thread's RequestPassword), and keeps as its current
// attempt. Each event of those threads about a link, and each play-command
// item the protocol queues, carries the number of the attempt it belongs
// to; the event's record carries the number. The close of one
// link and the start of the next are often handled in one pass, the close
// after the start even; this rule keeps the fixed order of the rows safe:
//   - A row acts on a link event (a LINK row of the event list) only when
//     it is of the current attempt; the dispatch drops the others, in one
//     place. An event of an earlier attempt is dropped whole:
//     no state change, no count, no request, no report. The engine had left
//     that link when it began the next attempt, and said so then; only the
//     error lines such an event queued are still shown.
//   - So every state test of a row ("unless waiting for the password",
//     "unless disconnected", "below IDLE", "only while connecting", "only in
//     TX_REQUESTED", "with the logged-in permission") tests the state of the
//     attempt the event belongs to, never one that a later attempt reached
//     earlier in the same pass.
//   - Play-command items of earlier attempts are swept from the head of the
//     queue before an item is acted on, and the "server connected" row
//     removes only those: the new link's first client list may be queued
//     before that row is reached, and is applied.
//   - The engine's own flags (a row setting a later row's flag, the forced
//     reconnect's disconnected, a refusal before the login reported as a
//     connect error in the next pass) belong to the current attempt. A flag
//     for a row that this pass has passed already is set for the next pass,
//     never lost.
//   - A connect the engine aborts itself (a forced reconnect, the connecting
//     supervision) is no failure of the server: its connect error is only
//     reported ("Connecting is aborted"), not counted.
// The dynamic-password thread's events carry the number of their request:
// a request the engine gave up and replaced (the cancelled one still hands
// its password over) can neither take the engine's next request with it nor
// be taken for its answer. The main-server probe's confirmation belongs to
// no attempt: its row acts only while the engine is on a backup server, and
// the probe is stopped whenever the engine leaves it, so a confirmation on
// its way when the engine went back to the main server changes nothing.
//
// Events towards the runner (the On... slots) run on the main thread through
// Synchronize; the main thread must be pumping (it waits for this thread, or
// calls CheckSynchronize), and a slot handler must never wait for this
// thread.
//
// The implementation is split by concern:
//   nuv_jix_mngr_events.h    the event list: flags, records, relay slots, rows
//   nuv_jix_mngr_types.h     states, permissions, options and seams
//   nuv_jix_mngr.cpp         objects, wiring, the loop and the stop sequence
//   nuv_jix_mngr_conn.cpp    connection, login, password cycle, backup servers
//   nuv_jix_mngr_rx.cpp      receiving and playback with PTT
//   nuv_jix_mngr_tx.cpp      carrier detection and transmission
//   nuv_jix_mngr_sounds.cpp  local sounds, DTMF and scripts
//   nuv_jix_mngr_relay.cpp   loop rows that relay log lines and audio status
//   nuv_jix_mngr_ops.cpp     public operations of the main thread
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/nuv_agc.h"
#include "audio/nuv_hpf.h"
#include "audio/nuv_jix_cli_net_sound_obj.h"
#include "audio/nuv_jix_paudio.h"
#include "audio/nuv_jix_paudio_rt.h"
#include "audio/nuv_jix_sound_reader.h"
#include "audio/nuv_jix_sound_writer.h"
#include "engine/nuv_jix_environment.h"
#include "engine/nuv_jix_executor.h"
#include "engine/nuv_jix_mngr_ports.h"
#include "engine/nuv_jix_mngr_settings.h"
#include "engine/nuv_jix_mngr_types.h"
#include "foundation/nuv_buffer_ptr.h"
#include "foundation/nuv_fifo_string_u_ts.h"
#include "foundation/nuv_pool_buffers.h"
#include "foundation/nuv_thread.h"
#include "foundation/nuv_waiter2_socket.h"
#include "link/nuv_jix_checkmain.h"
#include "link/nuv_jix_clq.h"
#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_dyn_pass.h"
#include "link/nuv_jix_link_attr.h"
#include "link/nuv_jix_proto.h"
#include "link/nuv_jix_qflat.h"
#include "link/nuv_jix_server.h"
#include "radio/nuv_jix_ifc_line.h"
#include "radio/nuv_jix_ifc_pool.h"
#include "settings/nuv_jix_cli_dtmf.h"
#include "settings/nuv_jix_setup.h"

class TJIXManager final : public TNuvThread, public TJIXManagerSlots {
 public:
  using TOnCreate = std::function<void(TJIXManager&)>;

  // Supervision of the states that wait for another thread.
  static constexpr uint32_t CONNECTING_TIMEOUT_MS = 60000;
  static constexpr uint32_t DISCONNECTING_TIMEOUT_MS = 15000;
  static constexpr uint32_t WAIT_PASSWORD_TIMEOUT_MS = 90000;  // plus the apply delay
  // A request for the right to transmit whose carrier has gone and that no
  // answer of the server has ended within this time is ended here.
  static constexpr uint32_t TX_REQUEST_END_MS = 5000;
  // The end of an own transmission that the protocol never reports (it has
  // left its transmission already) is taken after this: longer than the
  // whole capture ring takes to go out.
  static constexpr uint32_t TX_ENDING_TIMEOUT_MS = 40000;
  // Nothing written to the server for longer than this while logged in.
  static constexpr uint32_t LINK_WATCHDOG_MS = 8999;
  // An incoming transmission that delivers nothing for this long, or a drain
  // that never reports empty, releases PTT.
  static constexpr uint32_t RX_SILENCE_TIMEOUT_MS = 10000;
  static constexpr uint32_t RX_DRAIN_EXTRA_MS = 5000;
  // Identical loop errors are reported at most once per this interval.
  static constexpr uint32_t ERROR_REPEAT_MS = 5000;
  static constexpr uint32_t IDLE_WAIT_MS = 130;

  // OnCreate runs first, before anything is built (the place to fill the
  // event slots). Builds the owned objects, wires their events and starts
  // every thread, this one last. A failure frees what was built and raises.
  // Settings: the engine's settings record (MakeEngineSettings), clamped
  // where it was built; the engine reads no configuration section itself.
  TJIXManager(uint32_t options, TJIXAudioRT* audioRT, TJIXEngineSettings settings,
              const UnicodeString& configName, const TOnCreate& onCreate = {},
              TJIXManagerSeams seams = {});
  // StopAndWait, then the owned objects are freed.
  ~TJIXManager() override;

  // ---- lifetime (main thread) ----
  bool IsAllThreadsStarted() const;
  // Up to 100 checks 20 ms apart; raises "Threads are not started in time".
  void WaitThreadsStarted();
  void TerminateAndWake();
  void StopAndWait();
  void RequestLogReopen();
  // An extra pass (a test moved the clock).
  void WakeUp();

  // ---- radio and connection switches ----
  void SetRadioEnabled(bool value);
  // At once on the caller's thread; only while the manager thread does not
  // run (before the radio is first enabled, or after it ended).
  void ApplyRadioEnabled(bool value) { DoApplyRadioEnabled(value); }
  void SetConnectEnabled(bool value);
  bool RadioApplied() const noexcept { return f_RadioApplied.load(std::memory_order_acquire); }
  bool ConnectEnabled() const noexcept { return f_ConnectEnabled.load(std::memory_order_acquire); }

  // ---- settings (main thread, at any time) ----
  // Each setter changes the settings record through its clamp; the loop
  // takes the changed values at the start of its next pass (the settings
  // row), so a pass works with one set of values throughout.
  void SetCtcssWakeTime(int32_t ms);
  void SetCourtesyDelay(int32_t ms);
  void SetSquelchSettlingTimeIn(int32_t ms);
  void SetSquelchSettlingTime(int32_t ms);
  void SetReconnectCount(int32_t n);
  void SetReconnectInterval(int32_t ms);
  void SetClientVersion(uint32_t version);
  void SetVisibleStatus(uint8_t status);
  void SetPttEnabled(bool enabled);
  void SetCarrierTimes(int32_t catchMs, int32_t lostMs);
  // Reset-COS-detector-on-rejection: the switch and its delay.
  void SetResetCosOnReject(bool enabled, int32_t delayMs);
  // The system manager service and the password apply delay.
  void SetPasswordService(TJIXDynPassMode mode, const UnicodeString& address, int32_t port);
  void SetPasswordApplyDelay(int32_t ms);
  // The values the setters changed so far (what the next pass works with).
  TJIXEngineValues Settings() const;
  void SetLoginInfo(const TJIXLoginInfo& info);
  // The manager keeps its own copy of the entry.
  void SetServer(const TJIXServer& server);
  void SetNetwork(const UnicodeString& name);
  void SetInternetParameters(const TJIXInternetParameters& rec);
  void SetMeterMode(int32_t mode);
  // The DTMF sequence time-out ([Radio] DtmfTimeout, ms).
  void SetDtmfTimeout(int32_t ms);
  int32_t DtmfTimeout() const { return Settings().Dtmf.Timeout; }

  // ---- wires (before the radio is enabled, or after the thread ended) ----
  // Wire 0 PTT, 1 COS, 2 LIGHT.
  bool OpenWire(uint8_t wire, const UnicodeString& spec, UnicodeString& errorText);
  bool IsWireAssigned(uint8_t wire) const;
  void FreeWires();

  // ---- queries and pulls (main thread; safe while the loop runs) ----
  bool PopLogLine(UnicodeString& s);
  bool PopWarningLine(UnicodeString& s);
  bool PopErrorLine(UnicodeString& s);
  bool PopRecordedFileName(UnicodeString& s);
  bool PopSoundReaderLine(UnicodeString& s);
  std::unique_ptr<TJIXMessage> PopReceivedMessage();
  bool PopUnknownMarker(uint8_t& marker);
  TJIXClientsRef GetClients();
  std::shared_ptr<const TJIXBlockMuteArray> GetBlockedClients() const;
  std::shared_ptr<const TJIXBlockMuteArray> GetMutedClients() const;
  std::shared_ptr<const TJIXAdminsArray> GetAdmins() const;
  std::shared_ptr<const TJIXRightsArray> GetAccessList() const;
  std::shared_ptr<const TJIXModesArray> GetModes() const;
  std::shared_ptr<const TJIXNetworksArray> GetNetworks() const;
  std::shared_ptr<const TJIXNoticesArray> GetNotices() const;
  UnicodeString GetNetworkName() const;
  UnicodeString GetServerHost() const;
  int32_t GetServerPort() const;
  UnicodeString GetPeerAddress() const;
  uint32_t GetServerFeatures() const;
  UnicodeString GetAccessInformation() const;
  uint8_t GetAccessLevel() const;
  // 0 main, 1 backup, 2 forced backup.
  uint8_t GetServerKind() const;
  void TakePlaySkipCounters(int32_t& limit, int32_t& overflow);
  void SendText(const AnsiString& receiverId, const UnicodeString& text);
  void PostMessage(std::unique_ptr<TJIXMessage> msg);
  static UnicodeString FormatStatistics(int32_t a, int32_t b, int32_t c, int32_t d);

  // ---- DTMF commands and public operations (nuv_jix_mngr_dtmf.cpp,
  // nuv_jix_mngr_public.cpp) ----
  // Empties the command table and builds it from a [Radio] DtmfCommands
  // text; dropped definitions go to the warning lines.
  void SetDtmfCommands(const UnicodeString& text);
  // A copy of the command table (for the start-up listing).
  TJIXCLIDtmfCommands DtmfCommands() const;
  // The text check of SendText/PostMessage without sending: false and the
  // reason when the message could not be sent on the current link.
  bool CheckMessage(const TJIXMessage& msg, UnicodeString& error) const;
  // Keeps the account's e-mail address and requests a registration.
  void RegisterAccount(const TJIXAccount& account);
  UnicodeString RegisteredEMail() const;
  // Splits Specs at ";" and attaches each STATIC wire; one record for each.
  void OpenStaticWires(const UnicodeString& specs, TJIXIfcErrorList& errors);
  // Raises 'signal "%s" not assigned' for a wire without a device.
  void CheckWireAssigned(uint8_t wire) const;
  UnicodeString GetWireDeviceName(uint8_t wire) const;
  UnicodeString GetWireLineName(uint8_t wire) const;
  uint8_t GetWireIfcType(uint8_t wire) const;
  uint8_t GetWireMode(uint8_t wire) const;
  bool IsWireDeviceOpen(uint8_t wire) const;
  int32_t GetStaticWireCount() const;
  UnicodeString GetStaticWireDeviceName(int32_t i) const;
  UnicodeString GetStaticWireLineName(int32_t i) const;
  uint8_t GetStaticWireIfcType(int32_t i) const;
  uint8_t GetStaticWireMode(int32_t i) const;
  bool IsStaticWireDeviceOpen(int32_t i) const;
  void GetSoundFileName(UnicodeString& name, TJIXSoundKind kind) const;
  // Local sound supervision and hour slot, for the tests.
  int32_t NextHourSlot() const noexcept { return f_NextHourSlot.load(std::memory_order_acquire); }
  static constexpr uint32_t LOCAL_SOUND_START_MS = 5000;
  // An hour announcement still starts when the loop reaches its slot this
  // late; later than that (a stall, a clock jump) it is not played.
  static constexpr int64_t HOUR_LATE_LIMIT_MS = 10000;

  // State for the runner and the tests.
  uint8_t State() const noexcept { return f_State.load(std::memory_order_acquire); }
  bool LoggedIn() const noexcept { return f_LoggedIn.load(std::memory_order_acquire); }
  uint8_t SoundMode() const noexcept { return f_SoundMode.load(std::memory_order_acquire); }
  bool PttState() const noexcept { return f_PttState.load(std::memory_order_acquire); }
  bool LightState() const noexcept { return f_LightState.load(std::memory_order_acquire); }
  uint32_t SignalLevel() const noexcept { return f_SignalLevel.load(std::memory_order_acquire); }
  bool ManagerStarted() const noexcept { return f_Started.load(std::memory_order_acquire); }
  // Passes of the loop so far (a test counts them to see that nothing spins).
  uint32_t Passes() const noexcept { return f_Passes.load(std::memory_order_acquire); }
  // The flag is set and no pass has taken it yet (for the tests that order
  // events against the loop, TJIXManagerSeams).
  bool FlagPending(uint8_t flag) const { return f_Store.IsPending(flag); }
  // The current link attempt, and the link events of earlier attempts that
  // passes have dropped so far.
  uint32_t LinkAttempt() const noexcept { return f_LinkAttemptShown.load(std::memory_order_acquire); }
  uint32_t StaleEvents() const noexcept { return f_StaleEvents.load(std::memory_order_acquire); }
  int32_t ReconnectCounter() const noexcept { return f_ReconnectCounter.load(std::memory_order_acquire); }
  uint8_t TryIndex() const noexcept { return f_TryIndex.load(std::memory_order_acquire); }
  // Entries of the last client list applied (0 after a new connection).
  int32_t ClientCount() const noexcept { return f_ClientCount.load(std::memory_order_acquire); }
  // The owned objects, for the runner's commands and the tests.
  TNuvPoolBuffers& Pool() noexcept { return *f_Pool; }
  TJIXProtocol& Protocol() noexcept { return *f_Protocol; }
  TJIXAudioPA* Audio() noexcept { return f_Audio.get(); }
  TJIXQueueFlat& PlayQueue() noexcept { return *f_PlayQueue; }

  // ---- event slots (TJIXManagerSlots; assign in OnCreate) ----

 protected:
  void Execute() override;

 private:
  // The rows reach their handlers through the event list's dispatch.
  template <class TRouter>
  friend void DispatchMngrRow(TRouter&, TMngrFlag, const TMngrSnapshot&);
  template <class TRouter, class TRun, class TStale>
  friend void DispatchMngrRows(TRouter&, TMngrSnapshot&, TRun&&, TStale&&);
  // Routes a row to the part of the engine that handles it: a relay raises
  // its slot, every other row goes to its On.
  template <TMngrConcern C, class TRecord>
  void Route(const TRecord& record) {
    if constexpr (C == TMngrConcern::RELAY) {
      RaiseMngrRelay(static_cast<const TJIXManagerSlots&>(*this), record,
                     [this](const auto& slot, const auto&... args) { Raise(slot, args...); });
    } else {
      On(record);
    }
  }
  uint32_t CurrentLink() const noexcept { return f_LinkAttempt; }

  // ---- objects, wiring, loop (nuv_jix_mngr.cpp) ----
  void CreateObjects();
  void WireAudio(TJIXAudioPA& audio);
  void WireProtocol();
  void WireDynPass(TJIXDynamicPassword& dp);
  void WireProbe(TJIXCheckMain& probe);
  void WireOthers();
  void DestroyObjects() noexcept;
  TTickMs Tick() const { return f_Clock(); }
  // Posts an event's record for the loop (the one hand-off style of every
  // thread: stored and flagged under the store's lock, then a wake-up).
  template <TMngrFlag F>
  void Post(const typename TMngrEvent<F>::TRecord& record = {}) {
    if (f_Seams.BeforeEvent) f_Seams.BeforeEvent(F);
    f_Store.Post<F>(record);
  }
  // The wire of a producer's plain event that hands exactly the record's
  // values; Link tells the attempt of the producer (for the LINK rows).
  template <TMngrFlag F, class TObj, class TEvent, class TLink>
  void Wire(TObj& obj, TEvent TObj::*event, TLink link) {
    obj.*event = [this, link](const auto&... args) { Post<F>(MakeMngrRecord<F>(link(), args...)); };
  }
  // The attempt of the protocol's link (read in its event handlers, on its
  // thread).
  uint32_t ProtoLink() const noexcept { return f_Protocol->LinkAttempt(); }
  void ErrorLine(const UnicodeString& text);
  void LogLine(const UnicodeString& text);
  void RunPass();
  void HandleFlags();
  void ReportLoopError(const UnicodeString& message);
  // Sets a flag of this pass's snapshot (a later step acts on it); it is of
  // the current attempt.
  void SnapSet(TMngrFlag flag) { f_Snap.Set(flag, f_LinkAttempt); }
  // The engine's own flag for a row: in this pass when the row is still
  // ahead, else in the next one; of the current attempt either way.
  void FlagLater(TMngrFlag flag);
  // A link event of an earlier attempt that a pass does not act on.
  void DropStale(TMngrFlag flag) noexcept;
  // The engine begins link attempt Attempt (a connect or a password fetch
  // handed over with it).
  void BeginAttempt(uint32_t attempt) noexcept;
  void SnapClear(TMngrFlag flag) noexcept { f_Snap.Clear(flag); }
  void DeviceUpkeep();
  void StopOwnedThreads() noexcept;
  void AfterLoop() noexcept;
  // Runs Fn on the main thread when Slot is assigned.
  template <class TSlot, class... TArgs>
  void Raise(const TSlot& slot, TArgs&&... args) {
    if (!slot) return;
    Synchronize([&] { slot(args...); });
  }
  void SetState(uint8_t state) noexcept;
  uint32_t Perm() const noexcept { return ManagerStatePermissions(State()); }
  bool Has(uint32_t bit) const noexcept { return (Perm() & bit) != 0; }
  void SetSoundMode(TJIXSoundMode mode) noexcept {
    f_SoundMode.store(static_cast<uint8_t>(mode), std::memory_order_release);
  }
  bool SoundModeIs(TJIXSoundMode mode) const noexcept { return SoundMode() == static_cast<uint8_t>(mode); }

  // The handlers of the rows, in list order.
  void On(const TEvSettings& e);
  void On(const TEvReaderErrors& e);
  void On(const TEvServiceSoundStarted& e);
  void On(const TEvExternalSoundStarted& e);
  void On(const TEvDataSent& e);
  void On(const TEvCaptureStatus& e);
  void On(const TEvPlayStatus& e);
  void On(const TEvDtmf& e);
  void On(const TEvTxDataEnded& e);
  void On(const TEvReaderBlocks& e);
  void On(const TEvReaderFinished& e);
  void On(const TEvPlayBufferEmpty& e);
  void On(const TEvTxRejected& e);
  void On(const TEvProtoDebug& e);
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
  void On(const TEvTxAbortedByServer& e);
  void On(const TEvRxAborted& e);
  void On(const TEvDisconnecting& e);
  void On(const TEvReadTimeout& e);
  void On(const TEvPeerDisconnected& e);
  void On(const TEvDisconnected& e);
  void On(const TEvRxPoolUnderflow& e);
  void On(const TEvAudioPoolUnderflow& e);
  void On(const TEvTxApproved& e);
  void On(const TEvMainServerBack& e);
  void On(const TEvLoggedIn& e);
  void On(const TEvPlayQueue& e);
  void On(const TEvRecordedFiles& e);
  void On(const TEvErrorLines& e);
  void On(const TEvWarningLines& e);
  void On(const TEvTxCancelled& e);
  void On(const TEvCarrierOn& e);
  void On(const TEvCarrierOff& e);
  void On(const TEvRadioSwitch& e);
  void On(const TEvTxPrepare& e);
  void On(const TEvTxRequest& e);
  void On(const TEvTxEnd& e);
  void On(const TEvConnectSwitch& e);
  void On(const TEvHourAnnouncement& e);
  void On(const TEvInformer& e);
  void On(const TEvLogLines& e);
  void On(const TEvExecutorOutput& e);
  void On(const TEvRegistration& e);

  // ---- connection (nuv_jix_mngr_conn.cpp) ----
  void StartConnect();
  void SelectServer();
  void RequestDynamicPassword();
  void PasswordAnswer(uint8_t code, const UnicodeString& text, const UnicodeString& refused);
  void SetDisconnected();
  void Disconnect();
  void ForceReconnect();
  void TrTimeout();
  void ApplyServerSwitch(const UnicodeString& host, int32_t port, const UnicodeString& network);
  void ArmReconnectDelay() noexcept;
  void Supervise();
  void ZeroProtocolCounters() noexcept {
    if (f_Protocol) f_Protocol->ZeroTalkStats();
  }
  UnicodeString FirstDynamicPassword() const;
  UnicodeString SecondDynamicPassword() const;

  // ---- receive (nuv_jix_mngr_rx.cpp) ----
  void ProcessPlayQueue();
  bool ProcessFlatQueue();
  void ApplyClientLists();
  void StartIncomingPlayback(bool start, bool pttWasOn);
  void OnPlayStart();
  void OnPlayData(int32_t runLength);
  void OnPlayStop();
  void RxStopped();
  void TrPlayStop();
  void PlayBufferIsEmpty();
  void StopIncomingPlayback();
  void DrainAfterRxAbort();
  void DiscardRun(int32_t runLength);
  void SuperviseReception();
  void AgcOff() noexcept { f_RxAgcActive = false; f_TxAgcActive = false; }
  bool AudioPlaying() const;

  // ---- transmit (nuv_jix_mngr_tx.cpp) ----
  void CheckCos(int32_t level);
  void RequestTxIfAllowed();
  bool EndOwnTx();
  void SendCapturedBlocks();
  void PrepareTxCapture();
  void TrTxStop();
  void ResetCarrierDetector() noexcept;
  void CarrierCaught();
  // The capture device is lost: the carrier ends with it.
  void CaptureLost();
  // The audio thread plays; a playback whose device is lost is stopped.
  bool PlaybackRunning();
  void CaptureBack();
  void CaptureActive();
  void StopAudio();
  void ClearAudioRing();

  // ---- local sounds, DTMF, scripts (nuv_jix_mngr_sounds.cpp) ----
  bool PlaySound(TJIXSoundMode mode, TJIXSoundKind kind);
  bool PlayControlSound(TJIXSoundKind kind);
  void FinishLocalSound();
  // The play buffer ran empty while a local sound owned the output.
  void FinishLocalSoundOnEmpty(TJIXSoundMode mode);
  void StopDtmfCollection() noexcept;
  void ConnectSound();
  void RunPendingServerSwitch();
  void CancelPendingTimers() noexcept;
  void CollectDtmf();
  void HourAndInformerTimer();
  bool SoundEnabled(TJIXSoundKind kind) const;

  // ---- Local sounds, hours and informer (nuv_jix_mngr_sounds.cpp) ----
  bool PlayCourtesy(TJIXSoundKind kind);
  void StartPlaylist(TJIXSoundMode mode);
  // The sound reader reported a start: the output becomes the local sound's.
  void TakeLocalOutput();
  // PTT is keyed and playback started when the first block is there.
  void KeyForLocalSound();
  void MoveReaderBlocks();
  // Ends a local sound that never started, or whose start failed.
  void AbandonLocalSound(const UnicodeString& why) noexcept;
  void SuperviseLocalSound();
  // The script's output lines queued as files; false when none was queued.
  bool QueueScriptOutput(TJIXSoundMode mode);
  void LoadHoursAndInformer();
  // The current corrected local time and its slot (-1 with hours disabled).
  int32_t CurrentHourSlot(int64_t& t, int64_t& slotStart) const;
  void ComputeHourSlot();
  UnicodeString HourFileName(int32_t hour, int32_t minute) const;
  void StartScript(const UnicodeString& script, const UnicodeString& param, const UnicodeString& tempDir,
                   const UnicodeString& prefix);
  UnicodeString InWriteDir(const UnicodeString& path, const UnicodeString& deflt) const;
  int64_t LocalNow() const;
  // Silence informer: a transmission of at least the silence time ended.
  void NoteActivity(int32_t audioMs) noexcept;

  // ---- settings (nuv_jix_mngr_ops.cpp) ----
  // A setter's change of the values, handed to the loop's settings row.
  template <class TFn>
  void ChangeValues(TFn&& fn) {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      fn(f_ValuesIn);
    }
    Post<MF_SETTINGS>();
  }
  // The command table from a DtmfCommands text; dropped definitions go to
  // the warning lines.
  void BuildDtmfTable(const UnicodeString& text);

  // ---- DTMF commands (nuv_jix_mngr_dtmf.cpp) ----
  void ExecuteDtmfCommand(const TJIXCLIDtmfCommand& cmd);
  void CheckDtmfTimeout() noexcept;

  // ---- public operations (nuv_jix_mngr_ops.cpp) ----
  void DoApplyRadioEnabled(bool value);
  void SetPtt(bool value);
  void SetLight(bool value);
  void RadioError(const UnicodeString& text);
  void RadioLog(const UnicodeString& text);

  // ---- construction inputs ----
  uint32_t f_Options;
  TJIXAudioRT* f_AudioRT;
  // Settings: the sections the owned objects are built from, and the values
  // the loop works with (taken from f_ValuesIn by the settings row).
  TJIXEngineSettings f_Settings;
  TJIXEngineValues f_ValuesIn;  // under f_Lock: what the setters changed
  std::atomic<bool> f_PttEnabled{true};  // read by ApplyRadioEnabled too
  UnicodeString f_ConfigName;
  TJIXManagerSeams f_Seams;
  TTickSource f_Clock;
  std::function<void(uint32_t)> f_Sleep;

  // ---- synchronisation ----
  // What the reporting threads hand the loop, and the pass's copy of it.
  TMngrPendingStore f_Store;
  TMngrSnapshot f_Snap;
  // The row being handled (JIX_MNGR_FLAG_BLOCK outside the rows).
  int f_Row = JIX_MNGR_FLAG_BLOCK;
  // The main thread's requests the loop serves (the registration's account
  // and its address, the command table): under this lock.
  mutable std::mutex f_Lock;
  std::atomic<bool> f_Started{false};
  std::atomic<uint32_t> f_Passes{0};
  UnicodeString f_LastError;
  TTickMs f_LastErrorTick = 0;
  int32_t f_ErrorRepeats = 0;

  // ---- owned objects (built in this order, freed in reverse) ----
  std::unique_ptr<TFifoStringThreadSafeU> f_ReaderErrorLines;
  std::unique_ptr<TFifoStringThreadSafeU> f_ErrorLines;
  std::unique_ptr<TFifoStringThreadSafeU> f_WarningLines;
  std::unique_ptr<TFifoStringThreadSafeU> f_LogLines;
  std::unique_ptr<TFifoStringThreadSafeU> f_RecordedFiles;
  std::unique_ptr<TNuvPoolBuffers> f_Pool;
  std::unique_ptr<TJIXSoundReader> f_SoundReader;
  std::unique_ptr<TJIXClientListQueue> f_ClientLists;
  std::unique_ptr<TJIXQueueFlat> f_PlayQueue;
  std::unique_ptr<TJIXLinkAttr> f_LinkAttr;
  std::unique_ptr<TJIXConnectionMaker> f_Maker;
  std::unique_ptr<TWaiter2Socket> f_Waiter;
  std::unique_ptr<TJIXAudioPA> f_Audio;
  std::unique_ptr<TNuvBufferPtr> f_CaptureRing;
  std::unique_ptr<TJIXProtocol> f_Protocol;
  std::unique_ptr<TJIXDynamicPassword> f_DynPass;
  std::unique_ptr<TJIXRadioIfcPool> f_RadioPool;
  std::unique_ptr<TJIXCheckMain> f_Probe;
  std::unique_ptr<TJIXExecutorProcess> f_Executor;
  std::unique_ptr<TJIXSoundWriter> f_Recorder;
  std::unique_ptr<TJIXConnectSounds> f_ConnectSounds;
  std::unique_ptr<TJIXRadioIfcLine> f_WirePtt;
  std::unique_ptr<TJIXRadioIfcLine> f_WireCos;
  std::unique_ptr<TJIXRadioIfcLine> f_WireLight;
  std::vector<std::unique_ptr<TJIXRadioIfcLine>> f_StaticWires;
  TJIXServer f_ServerEntry;
  // The owner's handler of the entry's backup-changed event (the runner
  // stores the new backup server): raised on the main thread by its row.
  TJIXServer::TBackupServerChanged f_BackupChangedSlot;

  // ---- engine state ----
  std::atomic<uint8_t> f_State{MNGR_STATE_INIT};
  TTickMs f_StateTick = 0;
  std::atomic<bool> f_LoggedIn{false};
  std::atomic<uint8_t> f_SoundMode{0};
  bool f_LocalSoundActive = false;
  bool f_ReaderFinished = false;
  std::atomic<bool> f_RadioApplied{false};
  std::atomic<bool> f_ConnectEnabled{false};
  TTickMs f_Now = 0;
  std::atomic<uint32_t> f_SignalLevel{0};
  TTickMs f_LastDataSent = 0;
  std::atomic<int32_t> f_ClientCount{0};
  std::atomic<bool> f_PttState{false};
  std::atomic<bool> f_LightState{false};
  std::atomic<bool> f_Terminating{false};

  // ---- link attempts (the rule at the top of this file) ----
  uint32_t f_LinkAttempt = 0;  // the current one (manager thread)
  std::atomic<uint32_t> f_LinkAttemptShown{0};
  std::atomic<uint32_t> f_StaleEvents{0};
  // The engine itself aborted the current attempt (a forced reconnect, the
  // connecting supervision).
  bool f_AttemptAborted = false;

  // ---- connection (reconnect group) ----
  std::atomic<int32_t> f_ReconnectCounter{3};
  bool f_ReconnectWait = false;
  TTickMs f_ReconnectWaitStart = 0;
  std::atomic<uint8_t> f_TryIndex{0};
  uint8_t f_TryResults[3] = {0, 0, 0};

  bool f_ExecutorOutputReady = false;

  // ---- receive ----
  TJIXQueueFlatCmd f_CurrentCommand;
  AnsiString f_LastTalkerId;
  bool f_TalkerReported = false;  // OnRxStarted raised for LastTalkerId
  TJIXClientRec f_TalkerRecord;
  TJIXQueueFlatCmd_Stats f_RxStats;
  TTickMs f_RxStartTick = 0;
  TTickMs f_RxActivity = 0;
  bool f_RxHpfReady = false;
  bool f_RxAgcActive = false;
  THPFState f_Hpf{};
  TAGCState f_AgcState{};
  TJIXQueueFlatCmd f_Batch[64];

  // ---- carrier detector and transmit ----
  bool f_RawCos = false;
  bool f_CarrierOn = false;
  bool f_CatchPending = false;
  TTickMs f_CatchStart = 0;
  bool f_LostPending = false;
  TTickMs f_LostStart = 0;
  TTickMs f_CarrierOffTime = 0;
  int32_t f_HoldOff = 0;
  TTickMs f_HoldStart = 0;
  bool f_RejectPending = false;
  bool f_TxRequestEnding = false;  // carrier gone in state 8, waiting for the answer
  TTickMs f_TxRequestEndStart = 0;
  TTickMs f_RejectTime = 0;
  uint8_t f_TxEndReason = 0;
  bool f_TxHpfReady = false;
  bool f_TxAgcActive = false;
  int32_t f_TxStats[4] = {};

  // ---- DTMF and pending server switch (filled by the sounds part) ----
  bool f_SwitchPending = false;
  UnicodeString f_SwitchHost;
  int32_t f_SwitchPort = 0;
  UnicodeString f_SwitchNetwork;

  // ---- Local sounds, hours and informer ----
  bool f_SoundKeyPending = false;     // output taken, PTT waits for the first block
  bool f_SoundWasPlaying = false;     // the audio thread was playing when it was taken
  bool f_SoundPttBefore = false;
  bool f_SoundWaiting = false;        // a sound was requested and has not begun
  TTickMs f_SoundRequestTick = 0;
  std::atomic<int32_t> f_NextHourSlot{-1};
  int64_t f_NextHourDay = -1;
  UnicodeString f_HourName;
  TTickMs f_InformerLast = 0;
  TTickMs f_SilenceLast = 0;
  int32_t f_InformerIndex = -1;
  uint32_t f_InformerLastCrc = 0;
  uint64_t f_RandomState = 0;

  // ---- DTMF commands ----
  TJIXCLIDtmfCommands f_DtmfCommands;  // under f_Lock
  bool f_DtmfCollecting = false;
  TTickMs f_DtmfStart = 0;
  AnsiString f_DtmfSequence;
  UnicodeString f_RegisteredEMail;  // under f_Lock
  TJIXAccount f_RegisterAccount;    // under f_Lock
  std::atomic<bool> f_HourSlotStale{true};
};
