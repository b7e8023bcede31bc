// The engine's ports: the narrow interfaces through which the parts of the
// engine that keep a concern each (carrier and transmission, reception,
// local sounds, the link cycle, DTMF commands) reach what they act on. They
// never see the protocol, the audio thread, the sound player or the wires
// themselves: the manager implements these ports over its owned objects,
// and a test implements them as recording fakes, so that one concern can be
// driven with no thread and no real time.
//
//   TJIXRadioPort     PTT and LIGHT outputs, the COS input
//   TJIXAudioPort     requests to the audio thread, its rings, the pool
//   TJIXLinkPort      requests to the protocol thread and its target
//   TJIXPasswordPort  the dynamic-password and registration thread
//   TJIXProbePort     the main-server probe
//   TJIXSoundPort     the sound player, the recorder, the connect sounds
//   TJIXScriptPort    the external-script executor and detached programs
//   TJIXEventPort     the event slots, the log lines, the pass's flags
//
// Every call is made on the manager thread; what the implementation does
// to reach another thread (a request flag and a wake-up) is its own
// business. Pool blocks travel in typed batches (TJIXBlockBatch, a
// TNuvPoolBlocks of foundation/nuv_pool_buffers.h): whoever holds a batch
// hands its blocks on (PlayBlocks, PushCaptured) or they go back to the
// pool when it goes out of scope, on error paths too.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "audio/nuv_jix_paudio.h"
#include "engine/nuv_jix_mngr_types.h"
#include "foundation/nuv_pool_buffers.h"
#include "link/nuv_jix_link_attr.h"
#include "link/nuv_jix_login_facts.h"
#include "link/nuv_jix_logininfo.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_cli_types.h"

// ---------------------------------------------------------------------------
// The event slots the runner fills (before the manager thread starts), in
// declaration order. A slot left empty is skipped without a call.

struct TJIXManagerSlots {
  using TNotify = std::function<void()>;
  using TText = std::function<void(const UnicodeString& text)>;
  using TText2 = std::function<void(const UnicodeString& text, const UnicodeString& detail)>;
  using THostPort = std::function<void(const UnicodeString& host, int32_t port)>;
  using TStats = std::function<void(int32_t a, int32_t b, int32_t c, int32_t d)>;
  using TTick = std::function<void(uint32_t receivedAt)>;
  TNotify OnManagerRequest;
  TText2 OnManagerError;
  TText OnInvalidStaticPassword;  // carries a password: never log it
  TText OnDynamicPassword;  // carries a password: never log it
  std::function<void(const UnicodeString& email, const UnicodeString& serverHost,
                     const UnicodeString& password)>
      OnSaveDynamicPassword;
  TNotify OnLog;
  TNotify OnRecorderFileWritten;
  TNotify OnWarning;
  TNotify OnError;
  std::function<void(uint8_t proxyType, const UnicodeString& text)> OnProxyError;
  TNotify OnServerConnected;
  TText OnServerConnectError;
  TText2 OnProtocolError;
  // The refused password: never log it.
  std::function<void(uint8_t tryIndex, const UnicodeString& password, const UnicodeString& text)>
      OnServerAnswerWrong;
  TText OnServerAnswerBlocked;
  TText OnServerAnswerError;
  std::function<void(bool on)> OnBackupServerMode;
  TNotify OnPeerDisconnected;
  TNotify OnDisconnecting;
  TNotify OnDisconnected;
  // The facts of the login, as the protocol took them when it was
  // confirmed: a line made from them reports this login even when the
  // link has closed since.
  std::function<void(const TJIXLoginFacts& facts)> OnLoggedIn;
  TNotify OnClientList;
  std::function<void(const TJIXClientRec& talker)> OnRxStarted;
  TStats OnRxStopped;
  TNotify OnRxAborted;
  std::function<void(uint8_t soundId)> OnServiceSoundStarted;
  TNotify OnServiceSoundStopped;
  TNotify OnExternalSoundStarted;
  TNotify OnExternalSoundStopped;
  TNotify OnExternalSoundAborted;
  std::function<void(const UnicodeString& email, const UnicodeString& serverHost,
                     TJIXLoginInfo& info)>
      OnFindDynamicPassword;
  std::function<void(const UnicodeString& host, int32_t port, const UnicodeString& network)>
      OnServerSwitch;
  TNotify OnRxPoolUnderflow;
  TNotify OnAudioPoolUnderflow;
  TNotify OnServerTimeout;
  TNotify OnServerTimeoutHard;
  TNotify OnTxRequested;
  TNotify OnTxRejected;
  TNotify OnTxApproved;
  TNotify OnTxDataEnded;
  TStats OnTxAbortedByServer;
  TStats OnTxStopped;
  TNotify OnPlayStatus;
  TNotify OnCaptureStatus;
  TNotify OnCarrierOn;
  TNotify OnCarrierOff;
  std::function<void(bool enabled)> OnConnectEnabled;
  TNotify OnLight;

  // The slots of the events that are only relayed (their rows raise them
  // with the event's values), declared by the event list.
#define JIX_F(type, name) , type
  JIX_MNGR_RELAY_SLOTS
#undef JIX_F
};

// ---------------------------------------------------------------------------
// Ports

// The most audio blocks one hand-off moves.
using TJIXBlockBatch = TNuvPoolBlocks<64>;

class TJIXRadioPort {
 public:
  virtual ~TJIXRadioPort() = default;
  // The radio interface is enabled (its devices are open).
  virtual bool RadioApplied() const = 0;
  // The last PTT value asked for (whether or not PTT is enabled).
  virtual bool PttState() const = 0;
  // Remembered; driven on the wire (with the PTT switch) while enabled.
  virtual void SetPtt(bool on) = 0;
  // Remembered; raises OnLight when it changes; driven while enabled.
  virtual void SetLight(bool on) = 0;
  // The COS wire at this audio level; false without the radio interface
  // or without a COS wire.
  virtual bool ReadCos(int32_t level) = 0;
};

// What the engine asks of the audio thread. Without an audio thread every
// request is skipped (Exists false, Mode STOP, nothing playing).
class TJIXAudioPort {
 public:
  virtual ~TJIXAudioPort() = default;
  virtual bool Exists() const = 0;
  virtual TJIXAudioMode Mode() const = 0;
  // Mode PLAY with an open output stream.
  virtual bool Playing() const = 0;
  // A direction whose device is lost (the thread tries it again).
  virtual bool Failed() const = 0;
  // Everything queued for playback has been played out.
  virtual bool Drained() const = 0;
  virtual int32_t PlayRingCount() const = 0;
  virtual int32_t PlayRingFreeRoom() const = 0;
  // Active and background capture; neither cuts a running playback short
  // (a playback whose device is lost has stopped already, and is stopped).
  virtual void CaptureActive() = 0;
  virtual void CaptureBack() = 0;
  virtual void StopAudio() = 0;
  // Drops the blocks queued for playback (back to the pool).
  virtual void ClearRing() = 0;
  virtual void PlayStart(int32_t preRollMs, int32_t bufferLimitMs) = 0;
  virtual void PlayStop() = 0;
  // The pool the engine's audio blocks come from.
  virtual TNuvPoolBuffers& Pool() = 0;
  // The audio thread takes every block of the batch (without one they go
  // back to the pool).
  virtual void PlayBlocks(TJIXBlockBatch& blocks) = 0;
  virtual void SetOutBufferLimitTime(int32_t ms) = 0;
  // Keeps only the newest InMaxTime of captured audio.
  virtual void TrimCaptureRing() = 0;
  // Up to Max captured blocks into the batch, oldest first.
  virtual void PopCaptured(TJIXBlockBatch& into, int32_t max) = 0;
  virtual bool PopDtmfChar(char& ch) = 0;
  // Ms as a whole number of output buffers.
  virtual int32_t RoundToOutBufferMs(int32_t ms) const = 0;
};

// Where the protocol connects next.
struct TJIXLinkTarget {
  UnicodeString Host;
  int32_t Port = 0;
  UnicodeString Network;
  TJIXTriState UseProxy = TJIXTriState::NOT_SET;
  uint32_t ClientVersion = 2014004;
  bool operator==(const TJIXLinkTarget&) const = default;
};

// The four counters of one own transmission (elapsed ms, audio ms and two
// counters), as OnTxStopped and OnTxAbortedByServer carry them.
struct TJIXTalkStats {
  int32_t ElapsedMs = 0;
  int32_t AudioMs = 0;
  int32_t Passes = 0;
  int32_t Waits = 0;
  bool operator==(const TJIXTalkStats&) const = default;
};

class TJIXLinkPort {
 public:
  virtual ~TJIXLinkPort() = default;
  // The protocol thread's PROTO_STATE_...
  virtual uint8_t ProtocolState() const = 0;
  // The target of the next Connect (read by the protocol thread: only set
  // while its state is PROTO_STATE_DISCONNECTED).
  virtual void SetTarget(const TJIXLinkTarget& target) = 0;
  virtual TJIXLinkTarget Target() const = 0;
  // A connect of link attempt Attempt; the protocol's state when asked:
  // PROTO_STATE_DISCONNECTED when the request was taken.
  virtual uint8_t Connect(uint32_t attempt) = 0;
  virtual void Disconnect() = 0;
  virtual void AbortConnection() = 0;
  // The network the server confirmed (or the wanted one).
  virtual UnicodeString NetworkName() const = 0;
  virtual void RequestTransmit() = 0;
  virtual void StopTransmit() = 0;
  // The last captured block of this transmission is in the capture ring.
  virtual void SetTxCaptureEnded() = 0;
  // Into the capture-to-network ring, as many as it takes (the rest stay
  // in the batch).
  virtual void PushCaptured(TJIXBlockBatch& blocks) = 0;
  // Returns the blocks waiting in the capture-to-network ring to the pool.
  virtual void DiscardCapture() = 0;
  virtual TJIXTalkStats TalkStats() const = 0;
  virtual void ZeroTalkStats() = 0;
  // Received voice is played, or dropped by the protocol.
  virtual void EnableSound() = 0;
  virtual void DisableSound() = 0;
};

// A request for a dynamic password from the system manager service.
struct TJIXPasswordRequest {
  UnicodeString Host;  // the service
  int32_t Port = 0;
  UnicodeString EMail;
  UnicodeString Password;    // the static password
  int32_t ApplyDelay = 0;    // ms
  UnicodeString ServerName;  // the network server the password is for
  bool operator==(const TJIXPasswordRequest&) const = default;
};

class TJIXPasswordPort {
 public:
  virtual ~TJIXPasswordPort() = default;
  // A request of link attempt Attempt (its events carry the number).
  virtual void RequestPassword(const TJIXPasswordRequest& request, uint32_t attempt) = 0;
  // Account registration: the service's host and port, and the account.
  virtual void RequestRegistration(const UnicodeString& host, int32_t port,
                                   const TJIXAccount& account, uint32_t attempt) = 0;
  virtual void Cancel() = 0;
  // The ServerName of the last request.
  virtual UnicodeString ServerName() const = 0;
};

class TJIXProbePort {
 public:
  virtual ~TJIXProbePort() = default;
  virtual void SetServer(const TJIXLinkAttr& linkAttr) = 0;
  virtual void RequestCheck() = 0;
  virtual void RequestStop() = 0;
};

class TJIXSoundPort {
 public:
  virtual ~TJIXSoundPort() = default;
  virtual bool IsSoundEnabled(TJIXSoundKind kind) const = 0;
  virtual void PlaySound(TJIXSoundKind kind) = 0;
  virtual void AddFile(const UnicodeString& fileName) = 0;
  virtual int32_t QueuedFileCount() const = 0;
  virtual void PlayFiles() = 0;
  virtual void Stop() = 0;
  virtual int32_t ReadyBlockCount() const = 0;
  // Up to Max decoded blocks into the batch.
  virtual void PopBlocks(TJIXBlockBatch& into, int32_t max) = 0;
  virtual void SetExternalConnectSound(const UnicodeString& fileName) = 0;
  // The connect sound configured for a server (true and its file).
  virtual bool FindConnectSound(const UnicodeString& host, int32_t port,
                                const UnicodeString& network, UnicodeString& file) = 0;
  // The recorder: the recording of a transmission the server cut ends.
  virtual void StopRecording() = 0;
};

class TJIXScriptPort {
 public:
  virtual ~TJIXScriptPort() = default;
  // The temporary directory of the next Start (8-bit, system charset).
  virtual void SetTempDir(const AnsiString& dir) = 0;
  // Raises "Busy" while a script runs.
  virtual void Start(const UnicodeString& program, const UnicodeString& parameter) = 0;
  virtual void Cancel() = 0;
  virtual bool PopLine(UnicodeString& line) = 0;
  // Starts Program with the arguments, without waiting; 0 when started.
  virtual int RunDetached(const AnsiString& program, const std::vector<AnsiString>& args) = 0;
};

// Reporting: the runner's slots, the log lines, the flags of this pass.
class TJIXEventPort {
 public:
  virtual ~TJIXEventPort() = default;
  virtual const TJIXManagerSlots& Slots() const = 0;
  // Runs Call on the main thread and returns when it ran.
  virtual void RunOnMain(const std::function<void()>& call) = 0;
  // Raise(&TJIXManagerSlots::OnRxStopped, a, b, c, d): the slot with its
  // arguments on the main thread, when it is assigned.
  template <class TSlot, class... TArgs>
  void Raise(TSlot TJIXManagerSlots::*slot, TArgs&&... args) {
    const TSlot& s = Slots().*slot;
    if (!s) return;
    RunOnMain([&] { s(args...); });
  }
  // Lines for the runner, each with its pending flag.
  virtual void ErrorLine(const UnicodeString& text) = 0;
  // The error lines queued so far go to the runner now (a link's error is
  // shown before the link's end).
  virtual void RaiseErrorLines() = 0;
  virtual void WarningLine(const UnicodeString& text) = 0;
  virtual void LogLine(const UnicodeString& text) = 0;
  // A flag of the pass under way: a later row of the same pass acts on it
  // (of the current link attempt).
  virtual void SetSnapshotFlag(TMngrFlag flag) = 0;
  virtual void ClearSnapshotFlag(TMngrFlag flag) = 0;
  // The engine's own flag for a row: in this pass when the row is still
  // ahead, else in the next one; of the current attempt either way.
  virtual void FlagLater(TMngrFlag flag) = 0;
  // An event for the next pass, its record filled by Fill (the current
  // attempt stamped on a LINK row).
  virtual void PostNextPass(TMngrFlag flag, const std::function<void(TMngrEventRecords&)>& fill) = 0;
};
