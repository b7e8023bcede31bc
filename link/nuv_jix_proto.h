// The protocol thread: holds the one TCP connection to a network server and
// speaks the network protocol over it. It connects (directly or through a
// proxy), logs in (login line, two-line handshake answer, the login phases
// of the protocol variant the server's version asks for), then reads
// one-byte server markers with their payloads, carries voice both ways and
// sends the client's own lines.
//
// The engine talks to it only through the requests (each stores its input,
// sets a one-byte flag and wakes the thread) and through the events, which
// run on the protocol thread.
//
// Threads. The protocol thread alone changes the state, the link-state
// fields and the lists, and it alone closes its connection: Disconnect,
// AbortConnection, Shutdown and the destructor only set flags, abort the
// connection (which shuts the socket down without closing it) and wake the
// thread. The received lists are replaced whole, so a reader that took one
// sees a consistent list. Events are assigned before Start and not changed
// while the thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/nuv_buffer_ptr.h"
#include "foundation/nuv_fifo_string_u_ts.h"
#include "foundation/nuv_pool_buffers.h"
#include "foundation/nuv_thread.h"
#include "foundation/nuv_types.h"
#include "link/nuv_gsmprocessor.h"
#include "link/nuv_jix_clq.h"
#include "link/nuv_jix_conn.h"
#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_link_attr.h"
#include "link/nuv_jix_lists.h"
#include "link/nuv_jix_login_facts.h"
#include "link/nuv_jix_message.h"
#include "link/nuv_jix_mq.h"
#include "link/nuv_jix_qflat.h"
#include "link/nuv_jix_recorder_feed.h"
#include "settings/nuv_jix_cli_types.h"
#include "settings/nuv_jix_setup.h"

class TJIXProtocol;

// States of the protocol thread.
enum TJIXProtoState : uint8_t {
  PROTO_STATE_DISCONNECTED = 0,
  PROTO_STATE_DISCONNECTING = 1,
  PROTO_STATE_CONNECTING = 2,
  PROTO_STATE_HANDSHAKING = 3,
  PROTO_STATE_LOGIN_P1 = 4,
  PROTO_STATE_LOGIN_P2 = 5,
  PROTO_STATE_LOGIN_SEQ = 6,
  PROTO_STATE_RX = 7,
  PROTO_STATE_TX_REQ_WAITS_APPROVE = 8,
  PROTO_STATE_TX = 9,
  PROTO_STATE_IDLE = 10,
};
inline constexpr int JIX_PROTO_STATE_COUNT = 11;
// "PROTO_STATE_DISCONNECTED" .. "PROTO_STATE_IDLE"; "PROTO_STATE_?" outside.
UnicodeString ProtoStateName(uint8_t state);

// The five-digit answer older servers expect in login phase 2, computed from
// their six-digit control value (KP). Returns the answer as a number
// 0..99999.
using TJixLegacyLoginAnswer = std::function<uint32_t(uint32_t controlValue)>;
// The default computation: this program does not know it, so it raises
// EJIXErrorJIXProtocol saying that the server needs the older login variant,
// which this program does not speak. Nothing is sent to the server then.
uint32_t JixLegacyLoginAnswerUnknown(uint32_t controlValue);

// A protocol variant: the two login phases after the handshake answer.
class TJixProtoCustom {
 public:
  explicit TJixProtoCustom(TJIXProtocol& owner) : f_Owner(owner) {}
  virtual ~TJixProtoCustom() = default;
  TJixProtoCustom(const TJixProtoCustom&) = delete;
  TJixProtoCustom& operator=(const TJixProtoCustom&) = delete;

  // Takes the link attributes (and with them their server entry).
  void Attach(TJIXLinkAttr* linkAttr) noexcept { f_LinkAttr = linkAttr; }
  // The base versions raise "Empty method TJixProtoCustom.LoginPhase1/2".
  virtual void LoginPhase1(const AnsiString& line2);
  virtual void LoginPhase2();

 protected:
  // The backup server of the answer into the server entry, and the check for
  // the server's message text that both variants make.
  void ParseCommonAnswer(const AnsiString& line2);

  TJIXProtocol& f_Owner;
  TJIXLinkAttr* f_LinkAttr = nullptr;
};

// Older servers: phase 1 also needs the control value KP; phase 2 answers it
// with five digits on a line of their own.
class TJixProto2010002 : public TJixProtoCustom {
 public:
  TJixProto2010002(TJIXProtocol& owner, TJixLegacyLoginAnswer answer);
  void LoginPhase1(const AnsiString& line2) override;
  void LoginPhase2() override;
  uint32_t ControlValue() const noexcept { return f_KP; }

 private:
  TJixLegacyLoginAnswer f_Answer;
  uint32_t f_KP = 0;
};

// Newer servers: phase 1 is the common check, phase 2 sends nothing.
class TJixProto2012000 : public TJixProtoCustom {
 public:
  using TJixProtoCustom::TJixProtoCustom;
  void LoginPhase1(const AnsiString& line2) override;
  void LoginPhase2() override {}
};

// A list of the server, replaced as a whole: readers on other threads take a
// counted reference and keep a list that never changes under them.
template <class T>
class TJIXSharedList {
 public:
  TJIXSharedList() : f_List(std::make_shared<const T>()) {}
  std::shared_ptr<const T> Get() const {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_List;
  }
  void Set(std::shared_ptr<const T> list) {
    if (!list) list = std::make_shared<const T>();
    std::lock_guard<std::mutex> lock(f_Lock);
    f_List.swap(list);
  }

 private:
  mutable std::mutex f_Lock;
  std::shared_ptr<const T> f_List;
};

// Seams of the protocol thread.
struct TJIXProtocolEnv {
  // Clock of every time-out, the talk statistics and the voice pacing (also
  // handed to the connection). Empty: the monotonic millisecond clock.
  TTickSource Clock;
  // Makes the connection. Empty: the maker's CreateConnection (peer-close
  // raising off). A connection over a byte stream lets a caller feed the
  // marker reader without a socket.
  std::function<std::unique_ptr<TJIXConnection>()> MakeConnection;
  // The older variant's phase-2 answer. Empty: JixLegacyLoginAnswerUnknown.
  TJixLegacyLoginAnswer LegacyLoginAnswer;
  // Called on the thread at the start of every pass, before the requests
  // are served: a caller that counts the passes knows when a request or a
  // step of the clock has been acted on, and one that blocks here holds the
  // thread between two passes. Empty: nothing.
  std::function<void()> OnPass;
};

class TJIXProtocol final : public TNuvThread {
 public:
  // Length of one audio block in ms, and its size in the pool.
  static constexpr int32_t BLOCK_MS = 40;
  static constexpr int32_t BLOCK_BYTES = TGSM49Processor::BLOCK_SAMPLES * 2;
  static constexpr int32_t GSM_BYTES = TGSM49Processor::BLOCK_BYTES;
  // Nothing received for this long ends the connection.
  static constexpr uint32_t RECEIVE_TIMEOUT_MS = 8000;
  // The longest line read from the server.
  static constexpr int32_t MAX_LINE = 16384;
  // Client-list snapshots kept for the engine; older ones are dropped
  // beyond this (each snapshot is a whole list, so the newest one says it
  // all).
  static constexpr int32_t MAX_QUEUED_CLIENT_LISTS = 16;

  // CaptureRing, Pool and PlayQueue belong to the engine and must outlive
  // the protocol; the engine fills the capture ring with 640-byte blocks of
  // the pool and empties the play queue. PreCapturedTime (ms, clamped to
  // 0..1000) is what stays in the capture ring while a transmission waits.
  // The connection is made here; the thread starts with Start(), after the
  // events are assigned.
  TJIXProtocol(TNuvBufferPtr& captureRing, TNuvPoolBuffers& pool, TJIXQueueFlat& playQueue,
               const TJIXInternetParameters& internet, const TJIXServerParametersWork& work,
               TJIXConnectionMaker& maker, int32_t preCapturedTimeMs, TJIXProtocolEnv env = {});
  // Stops the thread (flags, abort, wake, wait); the thread closes its
  // connection and stops an open recording on its way out.
  ~TJIXProtocol() override;

  // ---- settings (the engine writes them before Connect) ----
  UnicodeString ServerHost;
  int32_t ServerPort = 0;
  TJIXTriState UseProxy = TJIXTriState::NOT_SET;
  UnicodeString WantedNetwork;
  uint32_t ClientVersion = 2014004;

  // The link attributes (not owned; must outlive the protocol's use of them).
  void SetLinkAttributes(TJIXLinkAttr* linkAttr);
  // The recorder the protocol feeds (not owned, may be null).
  void SetRecorder(TJIXRecorderFeed* recorder) noexcept { f_Recorder = recorder; }

  // ---- requests (any thread) ----
  // Only in DISCONNECTED; otherwise returns the current state and does
  // nothing. Raises "connect attributes server not provided" without link
  // attributes and "server not provided" without a server entry.
  // LinkAttempt is the caller's number for the link this connect begins
  // (see LinkAttempt()).
  uint8_t Connect(uint32_t linkAttempt = 0);
  void Disconnect();
  void RequestTransmit();
  // A RequestTransmit that the thread has not served yet is cancelled
  // instead, so no "TX0" ever follows the stop.
  void StopTransmit();
  void SetStatus(uint8_t status);
  // The protocol owns Msg from now on (null is reported with OnError).
  void SendTextMessage(std::unique_ptr<TJIXMessage> msg);
  void EnableSound();
  void DisableSound();
  // Ends the connection: the thread stops an open recording and closes it.
  void AbortConnection();
  // Ends the thread: flags, abort and wake; the thread closes on its way out.
  void Shutdown();
  // An extra pass of the thread (after a setting changed, or a test moved
  // its clock).
  void WakeUp();

  // ---- other operations ----
  // Every block of the capture ring back to the pool (the caller's thread).
  void DiscardCapture();
  // Accepted and ignored.
  void SetTxStartGap(int32_t gap) noexcept { (void)gap; }
  // The engine's last captured block is in the capture ring.
  void SetTxCaptureEnded() noexcept { f_TxCaptureState.store(1, std::memory_order_release); }
  bool IsLoggedIn() const noexcept { return State() > PROTO_STATE_LOGIN_SEQ; }
  // The current network while logged in, else the configured one.
  void GetNetworkName(UnicodeString& name) const;
  void GetPeerAddress(UnicodeString& text) const;
  void GetTalkStats(int32_t& elapsedMs, int32_t& audioMs, int32_t& passes, int32_t& waits) const;
  // The five talk counters (start, end, audio blocks, passes, waits) back to
  // zero, when the engine begins a new connection cycle (any thread).
  void ZeroTalkStats() noexcept {
    f_TalkStart.store(0, std::memory_order_release);
    f_TalkEnd.store(0, std::memory_order_release);
    f_AudioBlocks.store(0, std::memory_order_release);
    f_Passes.store(0, std::memory_order_release);
    f_Waits.store(0, std::memory_order_release);
  }
  std::unique_ptr<TJIXMessage> PopReceivedMessage() { return f_RxMessages.Pop(); }
  bool PopUnknownMarker(uint8_t& marker);
  bool PopLogLine(UnicodeString& line) { return f_LogLines.PopString(line); }

  // ---- readable state ----
  uint8_t State() const noexcept { return f_State.load(std::memory_order_acquire); }
  // The link attempt the thread works on: the number handed with the connect
  // it took last (0 before any). Every play-command item the thread queues
  // carries it. It changes only on this thread, when it takes a connect, so
  // an event handler (which runs on this thread) reads the attempt that its
  // event belongs to: the close of a link is reported before the next
  // connect is taken.
  uint32_t LinkAttempt() const noexcept { return f_LinkAttempt.load(std::memory_order_acquire); }
  uint8_t AccessLevel() const noexcept { return f_AccessLevel.load(std::memory_order_acquire); }
  UnicodeString AccessInformation() const;
  uint32_t ServerFeatures() const noexcept { return f_ServerFeatures.load(std::memory_order_acquire); }
  bool SoundEnabled() const noexcept { return f_SoundEnabled.load(std::memory_order_acquire); }
  bool Aborting() const noexcept { return f_Aborting.load(std::memory_order_acquire); }
  // Set when the thread body has begun.
  bool ProtoStarted() const noexcept { return f_ProtoStarted.load(std::memory_order_acquire); }
  int32_t HandshakeFirstNumber() const noexcept { return f_FirstNumber.load(std::memory_order_acquire); }
  int32_t ServerVersion() const noexcept { return f_ServerVersion.load(std::memory_order_acquire); }
  TJIXClientListQueue& ClientListQueue() noexcept { return f_ClientLists; }
  TJIXClientsRef Clients() const { return f_Clients.Get(); }
  std::shared_ptr<const TJIXBlockMuteArray> Blocked() const { return f_Blocked.Get(); }
  std::shared_ptr<const TJIXBlockMuteArray> Muted() const { return f_Muted.Get(); }
  std::shared_ptr<const TJIXAdminsArray> Admins() const { return f_Admins.Get(); }
  std::shared_ptr<const TJIXRightsArray> AccessList() const { return f_AccessList.Get(); }
  std::shared_ptr<const TJIXModesArray> AccessModes() const { return f_AccessModes.Get(); }
  std::shared_ptr<const TJIXNoticesArray> Notices() const { return f_Notices.Get(); }
  std::shared_ptr<const TJIXNetworksArray> Networks() const { return f_Networks.Get(); }

  // One pass of the thread body on the calling thread, for a caller that
  // drives the protocol without starting its thread (the marker reader fed
  // from a byte stream). Never while the thread runs. False when the body
  // would end.
  bool RunPass();

  // ---- events (raised on the protocol thread) ----
  using TNotify = std::function<void()>;
  using TText = std::function<void(const UnicodeString& text)>;
  using TListChanged = std::function<void(TTickMs receivedAt)>;
  TNotify OnLogQueued;
  TText OnError;
  TText OnFatalError;
  std::function<void(uint8_t kind, const UnicodeString& host, int32_t port)> OnProxyResolving;
  TNotify OnProxyConnected;
  std::function<void(uint8_t kind, const UnicodeString& text)> OnProxyError;
  std::function<void(const UnicodeString& host, int32_t port)> OnResolving;
  TNotify OnConnected;
  TText OnConnectError;
  std::function<void(const UnicodeString& text, const UnicodeString& context)> OnProtocolError;
  // The server's message text only: the refused password is the engine's
  // own, and no event of the protocol carries it.
  TText OnLoginWrong;
  TText OnLoginBlocked;
  TText OnLoginError;
  TNotify OnPeerDisconnected;
  TNotify OnDisconnecting;
  TNotify OnDisconnected;
  // The login line as sent, but with the password fields masked.
  std::function<void(uint32_t clientVersion, const UnicodeString& text)> OnConnectionString;
  std::function<void(int32_t firstNumber, int32_t serverVersion, const UnicodeString& text)>
      OnHandshakeAnswer;
  TNotify OnLoginPhase1Begin;
  // Phase 1 accepted, with the access level it gave.
  std::function<void(uint8_t accessLevel)> OnLoginPhase1End;
  TNotify OnLoginPhase2Begin;
  TNotify OnLoginPhase2End;
  TNotify OnLoginSequence;
  TNotify OnLoginNetworks;
  // The network is chosen: the facts of this login, taken now.
  std::function<void(const TJIXLoginFacts& facts)> OnLoggedIn;
  TNotify OnUnknownMarker;
  TNotify OnClientsChanged;
  TListChanged OnBansChanged;
  TListChanged OnMutesChanged;
  TListChanged OnAdminsChanged;
  TListChanged OnAccessListChanged;
  TListChanged OnAccessModesChanged;
  TListChanged OnNoticesChanged;
  TListChanged OnNetworksChanged;
  TNotify OnKeepAlive;
  TNotify OnRxAudio;
  TNotify OnDataSent;
  TNotify OnTxRequestRepeated;
  TNotify OnTxCaptureEnd;
  TNotify OnRxStart;
  TNotify OnRxEnd;
  TNotify OnRxAborted;
  TNotify OnMessageReceived;
  TNotify OnReceiveTimeout;
  TNotify OnTxRequestCancelled;
  TNotify OnTxApproved;
  // RxFollows: the end was caused by a remote talker whose talk has begun at
  // once: its PLAY_START is queued and its recording open, so the handler
  // must neither stop the recorder nor clear the play queue.
  std::function<void(bool rxFollows)> OnTxAbortedByServer;
  std::function<void(int32_t ms)> OnAudioDropped;
  TNotify OnPoolUnderflow;

 protected:
  void Execute() override;

 private:
  friend class TJixProtoCustom;
  friend class TJixProto2010002;
  friend class TJixProto2012000;

  enum TStepResult : uint8_t { STEP_WAIT = 0, STEP_PROGRESS = 1 };
  // Thrown where another thread's abort cut a read or a write short: the
  // pass ends quietly, the aborting request does the rest.
  struct TLinkAborted {};

  // ---- thread body (nuv_jix_proto.cpp) ----
  TTickMs Now() const { return f_Clock ? f_Clock() : DefaultNow(); }
  static TTickMs DefaultNow();
  void SetState(uint8_t state) noexcept { f_State.store(state, std::memory_order_release); }
  bool AnyRequest() const noexcept;
  bool DisconnectPending() const noexcept;
  void WakeForRequest();
  void ServeRequests();
  TStepResult RunStep();
  TStepResult StepConnecting();
  TStepResult StepLinked();
  void WaitAfterStep();
  void ResetState();
  void CloseConnection();
  void AttachConnectionEvents();
  void ReportFatal(const Exception& e);
  void PushLog(const UnicodeString& text);
  void ProtocolError(const UnicodeString& text, const UnicodeString& context);
  // Writes one line or packet whole and flushes; a failure closes the
  // connection and is passed on. OnDataSent unless Quiet.
  void WriteOut(const void* data, int32_t count, bool quiet = false);
  void WriteLine(const AnsiString& line) { WriteOut(line.data(), static_cast<int32_t>(line.size())); }
  // Exactly Count payload bytes; a read that an abort or a closed peer cut
  // short is never taken as a payload (raises).
  void ReadPayload(void* dest, int32_t count);
  void SendRx0();
  void SendQueuedMessages();
  void DoDisconnect();
  void StartTx();
  void CancelTxRequest();
  // SendLine false when the connection is aborted already.
  void EndOwnTx(bool sendLine);
  void EndTxByServer(bool rxFollows);
  void TxApproved();
  void EnterIdle();
  void StopRecording();
  void StartRecording(uint8_t direction, const UnicodeString& bandChannel, const UnicodeString& description,
                      const UnicodeString& name, const UnicodeString& city, const UnicodeString& country);

  // ---- login (nuv_jix_proto_login.cpp) ----
  TStepResult StepHandshaking();
  TStepResult StepLoginPhase1();
  TStepResult StepLoginPhase2();
  UnicodeString ToText(const AnsiString& bytes);
  void ApplyLoginAnswer(const TJIXLoginAnswer& answer);

  // ---- markers (nuv_jix_proto_markers.cpp) ----
  void DispatchMarker(uint8_t marker);
  // Records the byte and raises "Unknown marker: " + its number.
  [[noreturn]] void UnknownMarker(uint8_t marker);
  void KeepAlive();
  // The lines of a list or message, from the connection; a line cut short
  // by an abort or the peer's close raises.
  TJIXLineSource LineSource();
  void ReadClients(bool tlv);
  void ReadBansOrMutes(bool bans, bool tlv);
  void ReadAdmins(bool tlv);
  void ReadRights(bool tlv);
  void ReadNoticeList(bool utf8);
  void ReadNetworkList();
  void ReadMessage(bool utf8);
  void PublishClients(std::shared_ptr<TJIXClientsArray> clients);

  // ---- voice (nuv_jix_proto_voice.cpp) ----
  void ReceiveAudio(uint8_t marker);
  void DecodePacket(const uint8_t* blocks, int32_t count);
  void StartReception(const TJIXClientRec& talker);
  void EndReception();
  void EndRxTalk();
  void FlushPendingStop();
  void PumpTransmit();
  void SendTxPacket();
  void ResetTxBuffers();
  // All but the newest pre-captured blocks back to the pool, after the
  // transmit buffers; KeepFirstBlock leaves a pending first block pending.
  void TrimCapture(bool keepFirstBlock);
  // Every captured block back to the pool.
  void EmptyCapture();
  uint32_t TxWaitMs();

  // ---- objects ----
  TNuvBufferPtr& f_CaptureRing;
  TNuvPoolBuffers& f_Pool;
  TJIXQueueFlat& f_PlayQueue;
  TJIXConnectionMaker& f_Maker;
  TTickSource f_Clock;
  TJixLegacyLoginAnswer f_LegacyAnswer;
  std::function<void()> f_OnPass;
  std::unique_ptr<TJIXConnection> f_Conn;
  TFifoStringThreadSafeU f_LogLines{16};
  TJIXClientListQueue f_ClientLists{16};
  TNuvBufferPtr f_UnknownMarkers{512, 4};
  TGSM49Processor f_Encoder;
  TGSM49Processor f_Decoder;
  TJIXMessageQueue f_RxMessages{16};
  TJIXMessageQueue f_TxMessages{16};
  TJIXRecorderFeed* f_Recorder = nullptr;
  std::atomic<TJIXLinkAttr*> f_LinkAttr{nullptr};
  // The link's charset for every 8-bit text of this thread (a copy of the
  // link attributes' charset, so no converter is shared between threads).
  TAnsiUnicodeConverter f_Converter;
  std::unique_ptr<TJixProtoCustom> f_Variant;

  // ---- request flags ----
  std::atomic<uint8_t> f_ReqStopTx{0};
  std::atomic<uint8_t> f_ReqStartTx{0};
  std::atomic<uint8_t> f_ReqSendMsg{0};
  std::atomic<uint8_t> f_ReqDisconnect{0};
  std::atomic<uint8_t> f_ReqStatus{0};
  std::atomic<uint8_t> f_ReqConnect{0};
  std::atomic<uint32_t> f_ReqConnectAttempt{0};  // the attempt of the pending connect
  std::atomic<uint32_t> f_LinkAttempt{0};
  std::atomic<uint8_t> f_ReqEnableSound{0};
  std::atomic<uint8_t> f_ReqDisableSound{0};
  std::atomic<uint8_t> f_ReqAbortConn{0};
  std::mutex f_TxReqLock;  // orders RequestTransmit against StopTransmit
  std::mutex f_WakeLock;   // no request wake-up reaches a connect
  std::atomic<int32_t> f_NullMessages{0};  // SendTextMessage without a message

  // ---- link state ----
  std::atomic<uint8_t> f_State{PROTO_STATE_DISCONNECTED};
  std::atomic<bool> f_Aborting{false};
  std::atomic<bool> f_SoundEnabled{false};
  std::atomic<uint8_t> f_AccessLevel{0};
  std::atomic<uint32_t> f_ServerFeatures{0};
  std::atomic<uint8_t> f_Status{0};
  std::atomic<bool> f_ProtoStarted{false};
  std::atomic<int32_t> f_FirstNumber{0};
  std::atomic<int32_t> f_ServerVersion{0};
  mutable std::mutex f_TextLock;  // the texts other threads read
  UnicodeString f_Network;
  UnicodeString f_AccessInformation;
  UnicodeString f_PeerAddress;
  AnsiString f_TalkerId;
  AnsiString f_Line1;
  AnsiString f_Line2;
  TTickMs f_LastActivity = 0;
  TTickMs f_LastTx0 = 0;

  // ---- lists ----
  TJIXSharedList<TJIXClientsArray> f_Clients;
  TJIXSharedList<TJIXBlockMuteArray> f_Blocked;
  TJIXSharedList<TJIXBlockMuteArray> f_Muted;
  TJIXSharedList<TJIXAdminsArray> f_Admins;
  TJIXSharedList<TJIXRightsArray> f_AccessList;
  TJIXSharedList<TJIXModesArray> f_AccessModes;
  TJIXSharedList<TJIXNoticesArray> f_Notices;
  TJIXSharedList<TJIXNetworksArray> f_Networks;

  // ---- talk statistics (read by the engine) ----
  std::atomic<TTickMs> f_TalkStart{0};
  std::atomic<TTickMs> f_TalkEnd{0};
  std::atomic<int32_t> f_AudioBlocks{0};
  std::atomic<int32_t> f_Passes{0};
  std::atomic<int32_t> f_Waits{0};

  // ---- transmit ----
  int32_t f_PreCapturedBlocks = 0;
  void* f_Batch[64] = {};
  int32_t f_BatchCount = 0;
  int32_t f_BatchPos = 0;
  uint8_t f_TxPacket[5 + 5 * GSM_BYTES] = {};
  int32_t f_TxBlocks = 0;
  bool f_ShortFrames = false;
  bool f_FirstBlock = false;
  TTickMs f_BlockClock = 0;
  std::atomic<uint8_t> f_TxCaptureState{0};
  bool f_TxRecording = false;

  // ---- receive ----
  uint8_t f_RxPacket[2 + 5 * GSM_BYTES] = {};
  TTickMs f_LastAudio = 0;
  int64_t f_PlayedMs = 0;
  int64_t f_Lag = 0;
  int32_t f_SkipBlocks = 0;
  bool f_RxAlignEnabled = false;
  int32_t f_RxAlignTime = 0;
  bool f_RxRecording = false;
  // The PLAY_DATA item, reused for every block.
  TJIXQueueFlatCmd f_DataCmd;
  // PLAY_START of the current talk is in the play queue and its PLAY_STOP
  // is not yet.
  bool f_RxTalkOpen = false;
  // A PLAY_STOP that found the queue full; queued at the next chance, with
  // the attempt of its link.
  bool f_StopPending = false;
  TJIXQueueFlatCmd_Stats f_PendingStats;
  uint32_t f_PendingStopAttempt = 0;
};
