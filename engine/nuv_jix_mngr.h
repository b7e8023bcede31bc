// The gateway engine: one thread that owns every other engine object (the
// protocol, audio, sound player, dynamic-password, main-server probe and
// executor threads, the radio wires, the queues and the buffer pool),
// receives their reports and runs the gateway's state machine.
//
// A facade over the parts that keep a concern each (nuv_jix_mngr_link,
// _receive, _transmit, _sounds, _dtmf, _radio): they own their fields and
// reach what they act on through the ports (nuv_jix_mngr_ports.h), which
// this manager implements over its owned objects (nuv_jix_mngr_adapters),
// and each other through the narrow calls of nuv_jix_mngr_state.h. The
// manager owns the objects and the parts, wires the objects' events, runs
// the loop and dispatches each row to its part.
//
// How reports travel: the event list (nuv_jix_mngr_events.h). Each row of a
// pass has its own guard: a failure of one is reported, never loses others.
//
// Link attempts. Every connect the engine starts, and every dynamic-password
// fetch for the connect to come, begins a new link attempt: a number the
// engine advances and hands over with the request, and keeps as its current
// attempt. Each event of those threads about a link, and each play-command
// item the protocol queues, carries the number of the attempt it belongs
// to. The close of one link and the start of the next are often handled in
// one pass, the close after the start even; this rule keeps the fixed order
// of the rows safe:
//   - A row acts on a link event (a LINK row of the event list) only when
//     it is of the current attempt; the dispatch drops the others, in one
//     place: no state change, no count, no request, no report. The engine
//     had left that link when it began the next attempt, and said so then;
//     only the error lines such an event queued are still shown.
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
// (The probe's confirmation belongs to no attempt: it acts only on a backup.)
//
// Locks. f_Lock guards what the main thread hands the loop besides events
// (the settings values, the registered address); the pending store has its
// own. The play queue's and the sound player's ring locks are never nested
// with them: the loop reads the queue's count and the player's ready blocks
// first, each under its own lock, and only then takes the store's lock.
//
// The On... slots run on the main thread through Synchronize: the main
// thread must be pumping, and a slot handler must never wait for this one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "audio/nuv_jix_paudio_rt.h"
#include "engine/nuv_jix_environment.h"
#include "engine/nuv_jix_mngr_ports.h"
#include "engine/nuv_jix_mngr_settings.h"
#include "engine/nuv_jix_mngr_state.h"
#include "engine/nuv_jix_mngr_types.h"
#include "foundation/nuv_fifo_string_u_ts.h"
#include "foundation/nuv_thread.h"
#include "link/nuv_jix_clq.h"
#include "link/nuv_jix_message.h"
#include "link/nuv_jix_server.h"
#include "settings/nuv_jix_cli_dtmf.h"

class TJIXAudioPA;
class TJIXCheckMain;
class TJIXClientListQueue;
class TJIXConnectSounds;
class TJIXConnectionMaker;
class TJIXDynamicPassword;
class TJIXExecutorProcess;
class TJIXLinkAttr;
class TJIXProtocol;
class TJIXQueueFlat;
class TJIXSoundReader;
class TJIXSoundWriter;
class TNuvBufferPtr;
class TNuvPoolBuffers;
class TWaiter2Socket;
class TJIXMngrDtmf;
class TJIXMngrLink;
class TJIXMngrRadio;
class TJIXMngrReceive;
class TJIXMngrSounds;
class TJIXMngrTransmit;
class TJIXAudioAdapter;
class TJIXLinkAdapter;
class TJIXPasswordAdapter;
class TJIXProbeAdapter;
class TJIXSoundAdapter;
class TJIXScriptAdapter;

class TJIXManager final : public TNuvThread, public TJIXManagerSlots, private TJIXEventPort {
 public:
  using TOnCreate = std::function<void(TJIXManager&)>;

  // Supervision constants (the parts' own, named here too).
  static constexpr uint32_t CONNECTING_TIMEOUT_MS = 60000;
  static constexpr uint32_t WAIT_PASSWORD_TIMEOUT_MS = 90000;  // plus the apply delay
  static constexpr uint32_t LOCAL_SOUND_START_MS = 5000;
  // Identical loop errors are reported at most once per this interval.
  static constexpr uint32_t ERROR_REPEAT_MS = 5000;
  static constexpr uint32_t IDLE_WAIT_MS = 130;

  // OnCreate runs first, before anything is built: the place to fill the
  // event slots (TJIXManagerSlots). Settings: the settings record
  // (MakeEngineSettings); the engine reads no configuration section itself.
  // Builds the owned objects, wires their events and starts every thread,
  // this one last. A failure frees what was built and raises.
  TJIXManager(uint32_t options, TJIXAudioRT* audioRT, TJIXEngineSettings settings,
              const UnicodeString& configName, const TOnCreate& onCreate = {},
              TJIXEnvironment env = RealEnvironment());
  // StopAndWait, then the owned objects are freed.
  ~TJIXManager() override;

  // ---- lifetime (main thread) ----
  bool IsAllThreadsStarted() const;
  void WaitThreadsStarted();  // raises "Threads are not started in time"
  void TerminateAndWake();
  void StopAndWait();
  void RequestLogReopen();
  void WakeUp();  // an extra pass (a test moved the clock)

  // ---- radio and connection switches ----
  void SetRadioEnabled(bool value);
  // At once on the caller's thread; only while the manager thread does not
  // use the wires (before the radio is first enabled, or after it ended).
  void ApplyRadioEnabled(bool value);
  void SetConnectEnabled(bool value);
  bool RadioApplied() const;
  bool ConnectEnabled() const;

  // ---- settings (main thread, at any time): each setter changes the
  // record through its clamp; the next pass takes the values over (the
  // settings row), so a pass works with one set of values throughout ----
  void SetCtcssWakeTime(int32_t ms);
  void SetCourtesyDelay(int32_t ms);
  void SetSquelchSettlingTimeIn(int32_t ms);
  void SetSquelchSettlingTime(int32_t ms);
  void SetReconnectCount(int32_t n);
  void SetReconnectInterval(int32_t ms);
  void SetClientVersion(uint32_t version);
  void SetVisibleStatus(uint8_t status);
  void SetNetwork(const UnicodeString& name);
  void SetPttEnabled(bool enabled);
  void SetCarrierTimes(int32_t catchMs, int32_t lostMs);
  // Reset-COS-detector-on-rejection: the switch and its delay.
  void SetResetCosOnReject(bool enabled, int32_t delayMs);
  // The system manager service and the password apply delay.
  void SetPasswordService(TJIXDynPassMode mode, const UnicodeString& address, int32_t port);
  void SetPasswordApplyDelay(int32_t ms);
  // The DTMF sequence time-out ([Radio] DtmfTimeout, ms).
  void SetDtmfTimeout(int32_t ms);
  int32_t DtmfTimeout() const { return Settings().Dtmf.Timeout; }
  // The values the setters changed so far (what the next pass works with).
  TJIXEngineValues Settings() const;
  void SetInternetParameters(const TJIXInternetParameters& rec);
  void SetMeterMode(int32_t mode);
  // Before the connection is enabled (the engine keeps a copy of the entry).
  void SetLoginInfo(const TJIXLoginInfo& info);
  void SetServer(const TJIXServer& server);
  // Empties the command table and builds it from a [Radio] DtmfCommands
  // text; dropped definitions go to the warning lines.
  void SetDtmfCommands(const UnicodeString& text);
  // A copy of the command table (for the start-up listing).
  TJIXCLIDtmfCommands DtmfCommands() const;

  // ---- wires (before the radio is enabled, or after the thread ended) ----
  // Wire 0 PTT, 1 COS, 2 LIGHT.
  bool OpenWire(uint8_t wire, const UnicodeString& spec, UnicodeString& errorText);
  // Splits Specs at ";" and attaches each STATIC wire; one record for each.
  void OpenStaticWires(const UnicodeString& specs, TJIXIfcErrorList& errors);
  bool IsWireAssigned(uint8_t wire) const;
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
  uint8_t GetServerKind() const;  // 0 main, 1 backup, 2 forced backup
  void TakePlaySkipCounters(int32_t& limit, int32_t& overflow);
  void GetSoundFileName(UnicodeString& name, TJIXSoundKind kind) const;
  void SendText(const AnsiString& receiverId, const UnicodeString& text);
  void PostMessage(std::unique_ptr<TJIXMessage> msg);
  // The text check of PostMessage: false and why when it cannot be sent.
  bool CheckMessage(const TJIXMessage& msg, UnicodeString& error) const;
  // Keeps the account's e-mail address and requests a registration.
  void RegisterAccount(const TJIXAccount& account);
  UnicodeString RegisteredEMail() const;
  static UnicodeString FormatStatistics(int32_t a, int32_t b, int32_t c, int32_t d);

  // ---- state, for the runner and the tests ----
  uint8_t State() const noexcept { return f_State.State(); }
  bool LoggedIn() const noexcept { return f_State.LoggedIn(); }
  uint8_t SoundMode() const noexcept { return f_State.SoundModeByte(); }
  bool PttState() const;
  bool LightState() const;
  uint32_t SignalLevel() const noexcept { return f_State.SignalLevel(); }
  bool ManagerStarted() const noexcept { return f_Started.load(std::memory_order_acquire); }
  // Passes of the loop so far (a test counts them to see that nothing spins).
  uint32_t Passes() const noexcept { return f_Passes.load(std::memory_order_acquire); }
  // The flag is set and no pass has taken it yet (tests order events by it).
  bool FlagPending(uint8_t flag) const { return f_Store.IsPending(flag); }
  // The current link attempt; the events of earlier ones dropped so far.
  uint32_t LinkAttempt() const noexcept { return f_State.LinkAttempt(); }
  uint32_t StaleEvents() const noexcept { return f_StaleEvents.load(std::memory_order_acquire); }
  int32_t ReconnectCounter() const;
  uint8_t TryIndex() const;
  // Entries of the last client list applied (0 after a new connection).
  int32_t ClientCount() const noexcept { return f_State.ClientCount(); }
  // The hour slot seen last (-1 before the first pass with hours enabled).
  int32_t NextHourSlot() const;
  // The owned objects, for the runner's commands and the tests.
  TNuvPoolBuffers& Pool() noexcept { return *f_Pool; }
  TJIXProtocol& Protocol() noexcept { return *f_Protocol; }
  TJIXAudioPA* Audio() noexcept { return f_Audio.get(); }
  TJIXQueueFlat& PlayQueue() noexcept { return *f_PlayQueue; }

 protected:
  void Execute() override;

 private:
  // The rows reach their parts through the event list's dispatch.
  template <class TRouter>
  friend void DispatchMngrRow(TRouter&, TMngrFlag, const TMngrSnapshot&);
  template <class TRouter, class TRun, class TStale>
  friend void DispatchMngrRows(TRouter&, TMngrSnapshot&, TRun&&, TStale&&);
  template <TMngrConcern C, class TRecord>
  void Route(const TRecord& record);
  uint32_t CurrentLink() const noexcept { return f_State.LinkAttempt(); }

  // The manager's own rows.
  void On(const TEvSettings& e);
  void On(const TEvReaderErrors& e);
  void On(const TEvProtoDebug& e);
  void On(const TEvRxPoolUnderflow& e);
  void On(const TEvAudioPoolUnderflow& e);
  void On(const TEvRecordedFiles& e);
  void On(const TEvErrorLines& e);
  void On(const TEvWarningLines& e);
  void On(const TEvLogLines& e);

  // ---- TJIXEventPort ----
  const TJIXManagerSlots& Slots() const override { return *this; }
  void RunOnMain(const std::function<void()>& call) override { Synchronize(call); }
  void ErrorLine(const UnicodeString& text) override;
  void RaiseErrorLines() override { On(TEvErrorLines{}); }
  void WarningLine(const UnicodeString& text) override;
  void LogLine(const UnicodeString& text) override;
  void SetSnapshotFlag(TMngrFlag flag) override { f_Snap.Set(flag, f_State.LinkAttempt()); }
  void ClearSnapshotFlag(TMngrFlag flag) override { f_Snap.Clear(flag); }
  void FlagLater(TMngrFlag flag) override;
  void PostNextPass(TMngrFlag flag, const std::function<void(TMngrEventRecords&)>& fill) override;

  // ---- objects, wiring, loop (nuv_jix_mngr.cpp) ----
  void CreateObjects();
  void CreateParts();
  void WireAudio(TJIXAudioPA& audio);
  void WireProtocol();
  void WireDynPass(TJIXDynamicPassword& dp);
  void WireProbe(TJIXCheckMain& probe);
  void WireOthers();
  void DestroyObjects() noexcept;
  // Posts an event's record for the loop (the one hand-off style).
  template <TMngrFlag F>
  void Post(const typename TMngrEvent<F>::TRecord& record = {}) {
    if (f_Env.BeforeEvent) f_Env.BeforeEvent(F);
    f_Store.Post<F>(record);
  }
  // A producer's plain event that hands the record's values, wired; Link
  // gives the producer's attempt (for the LINK rows).
  template <TMngrFlag F, class TObj, class TEvent, class TLink>
  void Wire(TObj& obj, TEvent TObj::*event, TLink link) {
    obj.*event = [this, link](const auto&... args) { Post<F>(MakeMngrRecord<F>(link(), args...)); };
  }
  uint32_t ProtoLink() const noexcept;
  void RunPass();
  void HandleFlags();
  void Supervise();
  void ReportLoopError(const UnicodeString& message);
  // A link event of an earlier attempt that a pass does not act on.
  void DropStale(TMngrFlag flag) noexcept;
  // A setter's change of the values, handed to the loop's settings row.
  template <class TFn>
  void ChangeValues(TFn&& fn) {
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      fn(f_ValuesIn);
    }
    Post<MF_SETTINGS>();
  }
  // The command table from a DtmfCommands text.
  void BuildDtmfTable(const UnicodeString& text);
  void StopOwnedThreads() noexcept;
  void AfterLoop() noexcept;

  // ---- construction inputs and settings ----
  uint32_t f_Options;
  TJIXAudioRT* f_AudioRT;
  UnicodeString f_ConfigName;
  TJIXEnvironment f_Env;
  // The sections the owned objects are built from, and the values the loop
  // works with (taken from f_ValuesIn by the settings row).
  TJIXEngineSettings f_Settings;
  mutable std::mutex f_Lock;
  TJIXEngineValues f_ValuesIn;      // under f_Lock: what the setters changed
  UnicodeString f_RegisteredEMail;  // under f_Lock

  // ---- the loop ----
  TMngrPendingStore f_Store;
  TMngrSnapshot f_Snap;
  int f_Row = JIX_MNGR_FLAG_BLOCK;  // the row being handled
  std::atomic<bool> f_Started{false};
  std::atomic<bool> f_Terminating{false};
  std::atomic<uint32_t> f_Passes{0};
  std::atomic<uint32_t> f_StaleEvents{0};
  UnicodeString f_LastError;
  TTickMs f_LastErrorTick = 0;
  int32_t f_ErrorRepeats = 0;
  TJIXMngrState f_State;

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
  std::unique_ptr<TJIXCheckMain> f_Probe;
  std::unique_ptr<TJIXExecutorProcess> f_Executor;
  std::unique_ptr<TJIXSoundWriter> f_Recorder;
  std::unique_ptr<TJIXConnectSounds> f_ConnectSounds;

  // ---- the ports over them, and the parts ----
  std::unique_ptr<TJIXAudioAdapter> f_AudioPort;
  std::unique_ptr<TJIXLinkAdapter> f_LinkPort;
  std::unique_ptr<TJIXPasswordAdapter> f_PasswordPort;
  std::unique_ptr<TJIXProbeAdapter> f_ProbePort;
  std::unique_ptr<TJIXSoundAdapter> f_SoundPort;
  std::unique_ptr<TJIXScriptAdapter> f_ScriptPort;
  std::unique_ptr<TJIXMngrRadio> f_Radio;
  std::unique_ptr<TJIXMngrLink> f_Link;
  std::unique_ptr<TJIXMngrReceive> f_Receive;
  std::unique_ptr<TJIXMngrTransmit> f_Transmit;
  std::unique_ptr<TJIXMngrSounds> f_Sounds;
  std::unique_ptr<TJIXMngrDtmf> f_Dtmf;
};
