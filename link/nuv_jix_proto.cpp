// The protocol thread: construction, requests, the thread body and its
// steps, the link state, client lines and the transmission requests.
#include "link/nuv_jix_proto.h"

#include <algorithm>
#include <cstring>

#include "foundation/nuv_clock.h"
#include "link/nuv_jix_exception.h"
#include "link/nuv_sock.h"

namespace {

const char16_t* const kStateNames[JIX_PROTO_STATE_COUNT] = {
    u"PROTO_STATE_DISCONNECTED",  u"PROTO_STATE_DISCONNECTING", u"PROTO_STATE_CONNECTING",
    u"PROTO_STATE_HANDSHAKING",   u"PROTO_STATE_LOGIN_P1",      u"PROTO_STATE_LOGIN_P2",
    u"PROTO_STATE_LOGIN_SEQ",     u"PROTO_STATE_RX",            u"PROTO_STATE_TX_REQ_WAITS_APPROVE",
    u"PROTO_STATE_TX",            u"PROTO_STATE_IDLE",
};

// The sleep while disconnected; any request wakes it.
constexpr uint32_t kIdleSleepMs = 640000;

int32_t PreCapturedBlocksOf(int32_t ms) { return (std::clamp(ms, 0, 1000) + 20) / TJIXProtocol::BLOCK_MS; }

}  // namespace

UnicodeString ProtoStateName(uint8_t state) {
  if (state < JIX_PROTO_STATE_COUNT) return kStateNames[state];
  return u"PROTO_STATE_?";
}

// ---------------------------------------------------------------------------
// Construction

TJIXProtocol::TJIXProtocol(TNuvBufferPtr& captureRing, TNuvPoolBuffers& pool, TJIXQueueFlat& playQueue,
                           const TJIXInternetParameters& internet, const TJIXServerParametersWork& work,
                           TJIXConnectionMaker& maker, int32_t preCapturedTimeMs, TJIXProtocolEnv env)
    : TNuvThread(DEFAULT_STACK_SIZE, "protocol"),
      f_CaptureRing(captureRing),
      f_Pool(pool),
      f_PlayQueue(playQueue),
      f_Maker(maker),
      f_Clock(std::move(env.Clock)),
      f_LegacyAnswer(env.LegacyLoginAnswer ? std::move(env.LegacyLoginAnswer)
                                           : TJixLegacyLoginAnswer(JixLegacyLoginAnswerUnknown)),
      f_OnPass(std::move(env.OnPass)) {
  // The [Internet] settings reach the connection through the maker; the
  // record is taken for the same reason the maker takes it.
  (void)internet;
  f_Conn = env.MakeConnection ? env.MakeConnection() : f_Maker.CreateConnection(false);
  if (!f_Conn) throw Exception(u"no connection");
  if (f_Clock) f_Conn->SetTickSource(f_Clock);
  f_PreCapturedBlocks = PreCapturedBlocksOf(preCapturedTimeMs);
  f_RxAlignEnabled = work.RxAlignEnabled;
  f_RxAlignTime = work.RxAlignTime;
  f_DataCmd.Kind = TJIXQueueFlatCmdKind::PLAY_DATA;
  std::memcpy(f_TxPacket, "TX1\r\n", 5);
  ResetState();
}

TJIXProtocol::~TJIXProtocol() {
  Terminate();
  f_Aborting.store(true, std::memory_order_release);
  f_Conn->Abort();
  f_Conn->WakeUp();
  WaitFor();
  if (!Started()) {
    // Never ran: nothing else touches the connection, so close it here.
    try {
      ResetState();
    } catch (...) {
    }
  }
}

TTickMs TJIXProtocol::DefaultNow() { return GetTickMs(); }

void TJIXProtocol::SetLinkAttributes(TJIXLinkAttr* linkAttr) {
  f_LinkAttr.store(linkAttr, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Requests

uint8_t TJIXProtocol::Connect(uint32_t linkAttempt) {
  const uint8_t state = State();
  if (state != PROTO_STATE_DISCONNECTED) return state;
  TJIXLinkAttr* la = f_LinkAttr.load(std::memory_order_acquire);
  if (la == nullptr) throw Exception(u"connect attributes server not provided");
  if (la->Server == nullptr) throw Exception(u"server not provided");
  f_ReqConnectAttempt.store(linkAttempt, std::memory_order_release);
  f_ReqConnect.store(1, std::memory_order_release);
  WakeForRequest();
  return state;
}

void TJIXProtocol::Disconnect() {
  {
    // A connect not served yet is simply cancelled, so the two are served
    // in the order they were made. The thread takes a connect up under the
    // same lock, so the request is either still pending here or the state
    // has left DISCONNECTED.
    std::lock_guard<std::mutex> lock(f_WakeLock);
    if (f_ReqConnect.exchange(0, std::memory_order_acq_rel) != 0) return;
    if (State() == PROTO_STATE_DISCONNECTED) return;
  }
  f_Aborting.store(true, std::memory_order_release);
  f_ReqDisconnect.store(1, std::memory_order_release);
  // Ends any blocked read, write or connect; the thread itself closes.
  f_Conn->Abort();
  f_Conn->WakeUp();
}

void TJIXProtocol::RequestTransmit() {
  {
    std::lock_guard<std::mutex> lock(f_TxReqLock);
    // The capture state starts over here, on the caller's thread, so that a
    // SetTxCaptureEnded that follows before the thread serves the request
    // is not undone by it.
    f_TxCaptureState.store(0, std::memory_order_release);
    f_ReqStartTx.store(1, std::memory_order_release);
  }
  WakeForRequest();
}

void TJIXProtocol::StopTransmit() {
  {
    std::lock_guard<std::mutex> lock(f_TxReqLock);
    // A request the thread has not taken yet and its stop cancel out.
    if (f_ReqStartTx.exchange(0, std::memory_order_acq_rel) != 0) return;
    f_ReqStopTx.store(1, std::memory_order_release);
  }
  WakeForRequest();
}

void TJIXProtocol::SetStatus(uint8_t status) {
  f_Status.store(status, std::memory_order_release);
  f_ReqStatus.store(1, std::memory_order_release);
  WakeForRequest();
}

void TJIXProtocol::SendTextMessage(std::unique_ptr<TJIXMessage> msg) {
  if (msg) {
    f_TxMessages.Push(std::move(msg));
  } else {
    f_NullMessages.fetch_add(1, std::memory_order_acq_rel);
  }
  f_ReqSendMsg.store(1, std::memory_order_release);
  WakeForRequest();
}

void TJIXProtocol::EnableSound() {
  f_ReqEnableSound.store(1, std::memory_order_release);
  WakeForRequest();
}

void TJIXProtocol::DisableSound() {
  f_ReqDisableSound.store(1, std::memory_order_release);
  WakeForRequest();
}

void TJIXProtocol::AbortConnection() {
  f_Aborting.store(true, std::memory_order_release);
  f_ReqAbortConn.store(1, std::memory_order_release);
  f_Conn->Abort();
  f_Conn->WakeUp();
}

void TJIXProtocol::Shutdown() {
  f_Aborting.store(true, std::memory_order_release);
  Terminate();
  f_Conn->Abort();
  f_Conn->WakeUp();
}

void TJIXProtocol::WakeUp() { WakeForRequest(); }

void TJIXProtocol::WakeForRequest() {
  // A wake-up during a connect would end the connect; the requests wait for
  // the pass that follows it instead (the thread looks at the flags before
  // it sleeps again). The lock keeps the thread from entering CONNECTING
  // between the look at the state and the wake-up; a wake-up from before
  // is cleared before the connect begins.
  std::lock_guard<std::mutex> lock(f_WakeLock);
  if (State() != PROTO_STATE_CONNECTING) f_Conn->WakeUp();
}

bool TJIXProtocol::DisconnectPending() const noexcept {
  // Disconnect sets its flag before it aborts the connection, so a thread
  // that finds the connection aborted in the middle of a pass also sees the
  // flag when the abort was the request's: the next pass serves it (with
  // its events in their order) instead of this one telling a lost link.
  return f_ReqDisconnect.load(std::memory_order_acquire) != 0;
}

bool TJIXProtocol::AnyRequest() const noexcept {
  return f_ReqStopTx.load(std::memory_order_acquire) != 0 || f_ReqStartTx.load(std::memory_order_acquire) != 0 ||
         f_ReqSendMsg.load(std::memory_order_acquire) != 0 || f_ReqDisconnect.load(std::memory_order_acquire) != 0 ||
         f_ReqStatus.load(std::memory_order_acquire) != 0 || f_ReqConnect.load(std::memory_order_acquire) != 0 ||
         f_ReqEnableSound.load(std::memory_order_acquire) != 0 ||
         f_ReqDisableSound.load(std::memory_order_acquire) != 0 ||
         f_ReqAbortConn.load(std::memory_order_acquire) != 0;
}

// ---------------------------------------------------------------------------
// Other operations

void TJIXProtocol::DiscardCapture() { f_Pool.FreeList.MoveAllFrom(f_CaptureRing); }

void TJIXProtocol::GetNetworkName(UnicodeString& name) const {
  if (IsLoggedIn()) {
    std::lock_guard<std::mutex> lock(f_TextLock);
    name = f_Network;
    return;
  }
  TJIXLinkAttr* la = f_LinkAttr.load(std::memory_order_acquire);
  name = la != nullptr ? la->Network : UnicodeString();
}

void TJIXProtocol::GetPeerAddress(UnicodeString& text) const {
  std::lock_guard<std::mutex> lock(f_TextLock);
  text = f_PeerAddress;
}

UnicodeString TJIXProtocol::AccessInformation() const {
  std::lock_guard<std::mutex> lock(f_TextLock);
  return f_AccessInformation;
}

void TJIXProtocol::GetTalkStats(int32_t& elapsedMs, int32_t& audioMs, int32_t& passes, int32_t& waits) const {
  elapsedMs = static_cast<int32_t>(f_TalkEnd.load(std::memory_order_acquire) -
                                   f_TalkStart.load(std::memory_order_acquire));
  audioMs = BLOCK_MS * f_AudioBlocks.load(std::memory_order_acquire);
  passes = f_Passes.load(std::memory_order_acquire);
  waits = f_Waits.load(std::memory_order_acquire);
}

bool TJIXProtocol::PopUnknownMarker(uint8_t& marker) {
  void* p = nullptr;
  if (f_UnknownMarkers.PopMany(&p, 1) != 1) return false;
  marker = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(p) - 1);
  return true;
}

// ---------------------------------------------------------------------------
// Thread body

void TJIXProtocol::Execute() {
  f_ProtoStarted.store(true, std::memory_order_release);
  while (RunPass()) {
  }
  // On the way out: an open talk ends towards the engine, an open recording
  // is stopped and the connection is closed, by this thread.
  try {
    ResetState();
  } catch (const std::exception& e) {
    if (OnFatalError) OnFatalError(u"Proto thread execute: " + nuv_detail::Utf8ToUtf16ForMessage(e.what()));
  }
}

bool TJIXProtocol::RunPass() {
  try {
    if (f_OnPass) f_OnPass();
    FlushPendingStop();
    ServeRequests();
    if (State() == PROTO_STATE_TX) PumpTransmit();
    if (Terminated()) return false;
    f_Passes.fetch_add(1, std::memory_order_acq_rel);
    if (RunStep() == STEP_PROGRESS) return true;
    if (Terminated()) return false;
    WaitAfterStep();
  } catch (const TLinkAborted&) {
    // Another thread aborted the connection; its request (or the end of the
    // thread) does the rest, and a closed connection is noticed next pass.
  } catch (const Exception& e) {
    ReportFatal(e);
  } catch (const std::exception& e) {
    if (OnFatalError) {
      OnFatalError(u"Proto thread execute: std::exception: " + nuv_detail::Utf8ToUtf16ForMessage(e.what()));
    }
  }
  return true;
}

void TJIXProtocol::ReportFatal(const Exception& e) {
  if (!OnFatalError) return;
  OnFatalError(u"Proto thread execute: " + nuv_detail::Utf8ToUtf16ForMessage(e.ClassName()) + u": " +
               e.Message());
}

void TJIXProtocol::ServeRequests() {
  if (f_ReqStopTx.exchange(0, std::memory_order_acq_rel) != 0) {
    const uint8_t st = State();
    if (st == PROTO_STATE_TX_REQ_WAITS_APPROVE) {
      CancelTxRequest();
    } else if (st == PROTO_STATE_TX) {
      EndOwnTx(true);
    }
  }
  bool startTx = false;
  {
    std::lock_guard<std::mutex> lock(f_TxReqLock);
    startTx = f_ReqStartTx.exchange(0, std::memory_order_acq_rel) != 0;
  }
  if (startTx) StartTx();
  if (f_ReqSendMsg.exchange(0, std::memory_order_acq_rel) != 0) SendQueuedMessages();
  if (f_ReqDisconnect.exchange(0, std::memory_order_acq_rel) != 0) DoDisconnect();
  if (f_ReqAbortConn.exchange(0, std::memory_order_acq_rel) != 0) {
    StopRecording();
    f_Conn->Close();
  }
  if (f_ReqStatus.exchange(0, std::memory_order_acq_rel) != 0 && IsLoggedIn()) {
    WriteLine("ST:" + IntToStrA(f_Status.load(std::memory_order_acquire)) + "\r\n");
  }
  if (f_ReqConnect.load(std::memory_order_acquire) != 0) {
    if (State() == PROTO_STATE_DISCONNECTED) ResetState();
    // Taken up only now, under the lock Disconnect cancels a pending connect
    // under: a Disconnect made during the reset is not lost.
    std::lock_guard<std::mutex> lock(f_WakeLock);
    if (f_ReqConnect.exchange(0, std::memory_order_acq_rel) != 0 && State() == PROTO_STATE_DISCONNECTED) {
      // From here on every event and item is of the new link.
      f_LinkAttempt.store(f_ReqConnectAttempt.load(std::memory_order_acquire), std::memory_order_release);
      SetState(PROTO_STATE_CONNECTING);
    }
  }
  if (f_ReqEnableSound.exchange(0, std::memory_order_acq_rel) != 0 && IsLoggedIn()) {
    f_SoundEnabled.store(true, std::memory_order_release);
  }
  if (f_ReqDisableSound.exchange(0, std::memory_order_acq_rel) != 0) {
    f_SoundEnabled.store(false, std::memory_order_release);
  }
}

TJIXProtocol::TStepResult TJIXProtocol::RunStep() {
  switch (State()) {
    case PROTO_STATE_DISCONNECTED:
      return STEP_WAIT;
    case PROTO_STATE_DISCONNECTING:
      if (OnDisconnecting) OnDisconnecting();
      try {
        CloseConnection();
      } catch (...) {
        CloseConnection();
        return STEP_WAIT;
      }
      if (OnDisconnected) OnDisconnected();
      return STEP_WAIT;
    case PROTO_STATE_CONNECTING:
      return StepConnecting();
    case PROTO_STATE_HANDSHAKING:
    case PROTO_STATE_LOGIN_P1:
    case PROTO_STATE_LOGIN_P2:
      // A connection closed under a login step (AbortConnection) ends the
      // link; the step is not tried again on it.
      if (!f_Conn->IsConnected()) {
        if (DisconnectPending()) return STEP_PROGRESS;
        ResetState();
        if (OnDisconnected) OnDisconnected();
        return STEP_WAIT;
      }
      if (State() == PROTO_STATE_HANDSHAKING) return StepHandshaking();
      if (State() == PROTO_STATE_LOGIN_P1) return StepLoginPhase1();
      return StepLoginPhase2();
    default:
      return StepLinked();
  }
}

TJIXProtocol::TStepResult TJIXProtocol::StepConnecting() {
  try {
    TJIXLinkAttr* la = f_LinkAttr.load(std::memory_order_acquire);
    if (la != nullptr) {
      try {
        f_Converter.SetCharset(AnsiToUnicodeRaw(la->Converter.CharsetName()));
      } catch (const Exception&) {
        // The link attributes took the same name; a converter that cannot
        // open it falls back to the plain conversions, as theirs does.
      }
    }
    // The server's address is configured or announced by a server; only a
    // host name or an address goes to the connection.
    if (!IsHostNameOrAddress(ServerHost)) RaiseConnectError(u"Invalid server host");
    f_Conn->SetHost(ServerHost);
    f_Conn->SetPort(ServerPort);
    ApplyConnectionParams(*f_Conn, f_Maker, UseProxy);
    AttachConnectionEvents();
    f_Conn->RaiseOnPeerClose = false;
    f_Conn->ClearWake();
    // A disconnect made while the connect was being set up has aborted the
    // connection, and a connect begins with a reset that forgets the abort:
    // it is not begun at all. Only one that comes between this look and that
    // reset still waits for the connect to end.
    if (Aborting()) throw Exception(u"Connecting is aborted");
    f_Conn->Connect();
    if (Aborting()) {
      f_Conn->Close();
      throw Exception(u"Connecting is aborted");
    }
    UnicodeString peer;
    f_Conn->GetPeerAddress(peer);
    {
      std::lock_guard<std::mutex> lock(f_TextLock);
      f_PeerAddress = peer;
    }
    SetState(PROTO_STATE_HANDSHAKING);
  } catch (const Exception& e) {
    // A connect that the engine aborted (Disconnect, AbortConnection) fails
    // because of that abort, whatever the socket then says (an aborted wait
    // reads as a time-out): it is reported as the abort, never as a failure
    // of the server or of the proxy.
    if (Aborting()) {
      if (OnConnectError) OnConnectError(u"Connecting is aborted");
    } else if (const auto* proxy = dynamic_cast<const EJIXErrorConnectionProxy*>(&e)) {
      if (OnProxyError) OnProxyError(proxy->ProxyKind, proxy->Message());
    } else if (OnConnectError) {
      OnConnectError(e.Message());
    }
    ResetState();
    return STEP_WAIT;
  }
  return STEP_PROGRESS;
}

void TJIXProtocol::AttachConnectionEvents() {
  f_Conn->SetOnResolving([this](const UnicodeString& host, int32_t port) {
    if (OnResolving) OnResolving(host, port);
  });
  f_Conn->SetOnConnected([this] {
    if (OnConnected && !Aborting()) OnConnected();
  });
  f_Conn->SetOnProxyResolving([this](uint8_t kind, const UnicodeString& host, int32_t port) {
    if (OnProxyResolving) OnProxyResolving(kind, host, port);
  });
  f_Conn->SetOnProxyConnected([this] {
    if (OnProxyConnected) OnProxyConnected();
  });
  f_Conn->SetOnReadTimeout([this] {
    if (OnFatalError) OnFatalError(u"Read timed out");
  });
}

// LOGIN_SEQ and the logged-in states: one marker whenever a byte is there.
TJIXProtocol::TStepResult TJIXProtocol::StepLinked() {
  if (!f_Conn->IsConnected()) {
    if (DisconnectPending()) return STEP_PROGRESS;
    ResetState();
    if (OnDisconnected) OnDisconnected();
    return STEP_WAIT;
  }
  if (Now() - f_LastActivity >= RECEIVE_TIMEOUT_MS) {
    f_LastActivity = Now();
    if (OnReceiveTimeout) OnReceiveTimeout();
    CloseConnection();
    if (OnDisconnected) OnDisconnected();
    return STEP_WAIT;
  }
  int32_t available = 0;
  try {
    available = f_Conn->BytesAvailable();
  } catch (const EJIXErrorPeerDisconnected&) {
    ResetState();
    if (OnPeerDisconnected) OnPeerDisconnected();
    return STEP_PROGRESS;
  } catch (const Exception& e) {
    ResetState();
    if (OnFatalError) OnFatalError(e.Message());
    return STEP_PROGRESS;
  }
  if (available < 1) return STEP_WAIT;
  try {
    uint8_t marker = 0;
    ReadPayload(&marker, 1);
    DispatchMarker(marker);
  } catch (const TLinkAborted&) {
    throw;
  } catch (const EJIXErrorReadTimedout&) {
    // Reported by the connection's read time-out event already.
    ResetState();
  } catch (const Exception& e) {
    if (OnFatalError) OnFatalError(e.Message());
    ResetState();
  }
  return STEP_PROGRESS;
}

void TJIXProtocol::WaitAfterStep() {
  if (AnyRequest()) return;
  const uint8_t st = State();
  if (st == PROTO_STATE_DISCONNECTED) {
    (void)f_Conn->Wait(kIdleSleepMs);
    return;
  }
  if (st == PROTO_STATE_TX) {
    (void)f_Conn->WaitReadable(TxWaitMs());
    f_Waits.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  // Until the receive time-out is due, counted from the last activity.
  const TTickMs idle = Now() - f_LastActivity;
  const uint32_t left = idle >= RECEIVE_TIMEOUT_MS ? 0 : RECEIVE_TIMEOUT_MS - idle;
  const int32_t r = f_Conn->WaitReadable(left);
  f_Waits.fetch_add(1, std::memory_order_acq_rel);
  if (r == WAITER2_TIMEOUT && Now() - f_LastActivity >= RECEIVE_TIMEOUT_MS) {
    if (OnReceiveTimeout) OnReceiveTimeout();
    SetState(PROTO_STATE_DISCONNECTING);
  }
}

// ---------------------------------------------------------------------------
// Link state

void TJIXProtocol::ResetState() {
  // A talk in progress ends towards the engine, so it always sees its end
  // and releases the transmitter; then any recording is closed.
  if (f_RxTalkOpen) EndReception();
  StopRecording();
  f_Aborting.store(false, std::memory_order_release);
  f_SoundEnabled.store(false, std::memory_order_release);
  f_ClientLists.Clear();
  {
    std::lock_guard<std::mutex> lock(f_TextLock);
    f_Network.clear();
    f_AccessInformation.clear();
    f_PeerAddress.clear();
  }
  f_TalkerId.clear();
  f_AccessLevel.store(0, std::memory_order_release);
  f_ServerFeatures.store(0, std::memory_order_release);
  ResetTxBuffers();
  // No list of the last link survives into the next one.
  f_Clients.Set(nullptr);
  f_Blocked.Set(nullptr);
  f_Muted.Set(nullptr);
  f_Admins.Set(nullptr);
  f_AccessList.Set(nullptr);
  f_AccessModes.Set(nullptr);
  f_Notices.Set(nullptr);
  f_Networks.Set(nullptr);
  f_Conn->Close();
  // Last, so that whoever sees DISCONNECTED sees all of the reset.
  SetState(PROTO_STATE_DISCONNECTED);
}

void TJIXProtocol::CloseConnection() {
  if (f_Conn->IsConnected()) f_Conn->Close();
  ResetState();
}

void TJIXProtocol::PushLog(const UnicodeString& text) {
  if (!OnLogQueued) return;
  f_LogLines.PushString(text);
  OnLogQueued();
}

void TJIXProtocol::ProtocolError(const UnicodeString& text, const UnicodeString& context) {
  SetState(PROTO_STATE_DISCONNECTING);
  if (OnProtocolError) OnProtocolError(text, context);
}

void TJIXProtocol::WriteOut(const void* data, int32_t count, bool quiet) {
  try {
    f_Conn->WriteBuffer(data, count);
    f_Conn->Flush();
  } catch (...) {
    CloseConnection();
    throw;
  }
  // A write that an abort cut short went out in part: the link is being
  // torn down and nothing after it may count as sent.
  if (f_Conn->Aborted()) throw TLinkAborted();
  f_LastActivity = Now();
  if (!quiet && OnDataSent) OnDataSent();
}

void TJIXProtocol::ReadPayload(void* dest, int32_t count) {
  f_Conn->ReadBuffer(dest, count);
  // ReadBuffer returns early, without an error, when the connection was
  // aborted: what it got is no payload.
  if (f_Conn->Aborted()) throw TLinkAborted();
}

void TJIXProtocol::SendRx0() {
  const uint8_t status = f_Status.load(std::memory_order_acquire);
  AnsiString line;
  if (status != 0) line = "ST:" + IntToStrA(status) + "\r\n";
  line += "RX0\r\n";
  WriteLine(line);
}

void TJIXProtocol::SendQueuedMessages() {
  for (int32_t n = f_NullMessages.exchange(0, std::memory_order_acq_rel); n > 0; --n) {
    if (OnError) OnError(u"not assigned message object");
  }
  while (std::unique_ptr<TJIXMessage> msg = f_TxMessages.Pop()) {
    AnsiString line;
    UnicodeString error;
    if (!BuildTextMessageLine(*msg, ServerFeatures(), f_Converter, line, error)) {
      if (OnError) OnError(error);
      continue;
    }
    WriteLine(line);
  }
}

void TJIXProtocol::DoDisconnect() {
  const uint8_t st = State();
  if (st == PROTO_STATE_DISCONNECTED) return;
  f_Aborting.store(true, std::memory_order_release);
  if (st == PROTO_STATE_RX) {
    f_TalkerId.clear();
    EndReception();
    if (OnRxAborted) OnRxAborted();
  } else if (st == PROTO_STATE_TX_REQ_WAITS_APPROVE) {
    CancelTxRequest();
  } else if (st == PROTO_STATE_TX) {
    // The connection is aborted already: "RX0" could not go out any more.
    EndOwnTx(false);
  }
  f_Conn->Close();
  SetState(PROTO_STATE_DISCONNECTING);
}
