// TJIXManager: construction, the owned objects and their event wiring, the
// main loop and the stop sequence.
#include "engine/nuv_jix_mngr.h"

#include <chrono>
#include <thread>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_texts.h"

namespace {

const char16_t* const kStateNames[JIX_MNGR_STATE_COUNT] = {
    u"MNGR_STATE_INIT",       u"MNGR_STATE_DISCONNECTED", u"MNGR_STATE_DISCONNECTING", u"MNGR_STATE_WAIT_PASSWORD",
    u"MNGR_STATE_CONNECTING", u"MNGR_STATE_IDLE",         u"MNGR_STATE_TX",            u"MNGR_STATE_TX_ENDING",
    u"MNGR_STATE_TX_REQUESTED", u"MNGR_STATE_RX_DRAIN",   u"MNGR_STATE_RX"};

const char16_t* const kSoundModeNames[] = {u"NORMAL",      u"CONTROL",  u"CONTROL_BOT", u"HOUR",
                                           u"HOUR_EXT",    u"ANNONCE",  u"ANNONCE_EXT", u"EXT_FILE",
                                           u"CONNECT",     u"CONNECT_EXT", u"TRANSIT"};

UnicodeString MessageOf(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->Message();
  return Utf8ToUnicode(AnsiString(e.what()));
}

}  // namespace

const uint32_t JIX_MNGR_STATE_PERMISSIONS[JIX_MNGR_STATE_COUNT] = {0x0A0, 0x000, 0x000, 0x000, 0x000, 0x009,
                                                                    0x383, 0x3A3, 0x381, 0x0E5, 0x0A5};

uint32_t ManagerStatePermissions(uint8_t state) noexcept {
  return state < JIX_MNGR_STATE_COUNT ? JIX_MNGR_STATE_PERMISSIONS[state] : 0;
}

UnicodeString ManagerStateName(uint8_t state) {
  return state < JIX_MNGR_STATE_COUNT ? UnicodeString(kStateNames[state]) : UnicodeString(u"MNGR_STATE_?");
}

UnicodeString SoundModeName(uint8_t mode) {
  return mode < std::size(kSoundModeNames) ? UnicodeString(kSoundModeNames[mode]) : UnicodeString(u"UNKNOWN");
}

TJIXManagerParams TJIXManagerParams::From(const TJIXSetupData& setup) {
  TJIXManagerParams p;
  p.Audio = &setup.Audio;
  p.Internet = &setup.Internet;
  p.Server = &setup.Server;
  p.System = &setup.System;
  p.Sounds = &setup.Sounds;
  p.Hours = &setup.Hours;
  p.Informer = &setup.Informer;
  p.Recorder = &setup.Recorder;
  p.Manager = &setup.Manager;
  return p;
}

// The order of this table is the order in which one pass handles the flags.
const std::array<TJIXManager::THandler, MF_HANDLED_COUNT>& TJIXManager::FlagHandlers() {
  static const std::array<THandler, MF_HANDLED_COUNT> handlers = {
    &TJIXManager::HReaderErrors,        &TJIXManager::HServiceSoundStarted,
    &TJIXManager::HExternalSoundStarted, &TJIXManager::HDataSent,
    &TJIXManager::HCaptureStatus,       &TJIXManager::HPlayStatus,
    &TJIXManager::HDtmf,                &TJIXManager::HTxDataEnded,
    &TJIXManager::HReaderBlocks,        &TJIXManager::HReaderFinished,
    &TJIXManager::HPlayBufferEmpty,     &TJIXManager::HTxRejected,
    &TJIXManager::HProtoDebug,          &TJIXManager::HConnectionError,
    &TJIXManager::HProxyConnecting,     &TJIXManager::HProxyConnected,
    &TJIXManager::HProxyError,          &TJIXManager::HServerConnecting,
    &TJIXManager::HManagerConnecting,   &TJIXManager::HManagerConnected,
    &TJIXManager::HManagerError,        &TJIXManager::HInvalidStaticPassword,
    &TJIXManager::HStaticPasswordRequested, &TJIXManager::HStaticPasswordSent,
    &TJIXManager::HDynamicPasswordRequested, &TJIXManager::HNewDynamicPassword,
    &TJIXManager::HSavePassword,        &TJIXManager::HServerConnected,
    &TJIXManager::HHandshakeRequest,    &TJIXManager::HConnectError,
    &TJIXManager::HHandshaked,          &TJIXManager::HBackupServerChanged,
    &TJIXManager::HServerProtocolError,
    &TJIXManager::HAnswerError,         &TJIXManager::HAnswerWrong,
    &TJIXManager::HAnswerBlock,         &TJIXManager::HTxAbortedByServer,
    &TJIXManager::HRxAlignSkipped,      &TJIXManager::HRxAborted,
    &TJIXManager::HDisconnecting,       &TJIXManager::HReadTimeout,
    &TJIXManager::HPeerDisconnected,    &TJIXManager::HDisconnected,
    &TJIXManager::HMessages,            &TJIXManager::HRxPoolUnderflow,
    &TJIXManager::HAudioPoolUnderflow,  &TJIXManager::HTxApproved,
    &TJIXManager::HKeepAlive,           &TJIXManager::HLoginP1,
    &TJIXManager::HLoggedInP1,          &TJIXManager::HLoginP2,
    &TJIXManager::HLoggedInP2,          &TJIXManager::HLoginP3,
    &TJIXManager::HBlockedList,         &TJIXManager::HMutedList,
    &TJIXManager::HAdminList,           &TJIXManager::HModeList,
    &TJIXManager::HAccessList,          &TJIXManager::HNoticeList,
    &TJIXManager::HNetworkList,         &TJIXManager::HLoggedInP3,
    &TJIXManager::HUnknownMarkers,      &TJIXManager::HServerCheck,
    &TJIXManager::HMainServerBack,      &TJIXManager::HLoggedIn,
    &TJIXManager::HPlayQueue,           &TJIXManager::HRecordedFiles,
    &TJIXManager::HErrorLines,          &TJIXManager::HWarningLines,
    &TJIXManager::HTxCancelled,         &TJIXManager::HCarrierOn,
    &TJIXManager::HCarrierOff,          &TJIXManager::HRadioSwitch,
    &TJIXManager::HTxPrepare,           &TJIXManager::HTxRequest,
    &TJIXManager::HTxEnd,               &TJIXManager::HConnectSwitch,
    &TJIXManager::HHourAnnouncement,    &TJIXManager::HInformer,
    &TJIXManager::HLogLines,            &TJIXManager::HLogReopen,
    &TJIXManager::HAudioHwError,
  };
  return handlers;
}

// ---------------------------------------------------------------------------
// Construction

TJIXManager::TJIXManager(uint32_t options, TJIXAudioRT* audioRT, const TJIXManagerParams& setup,
                         const UnicodeString& configName, const TOnCreate& onCreate, TJIXManagerSeams seams)
    : TNuvThread(DEFAULT_STACK_SIZE, "engine"), f_Options(options), f_AudioRT(audioRT), f_Setup(setup),
      f_ConfigName(configName), f_Seams(std::move(seams)) {
  if (onCreate) onCreate(*this);
  if (!f_Setup.Audio || !f_Setup.Internet || !f_Setup.Server || !f_Setup.System || !f_Setup.Sounds ||
      !f_Setup.Recorder) {
    throw Exception(u"manager setup is not complete");
  }
  if ((f_Options & MNGR_OPT_NO_AUDIO) == 0 && f_AudioRT == nullptr) throw Exception(u"audio is not assigned");
  f_Clock = f_Seams.Clock ? f_Seams.Clock : f_Seams.Env.Tick;
  if (!f_Clock) f_Clock = GetTickMs;
  f_Sleep = f_Seams.Sleep;
  if (!f_Sleep) f_Sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  HpfInit(f_Hpf);
  if (const TSection_Manager* m = f_Setup.Manager) {
    ManagerAddress = m->ManagerAddress;
    ManagerPort = m->ManagerPort;
    DynamicPasswordMode = m->DynamicPasswordMode;
    PasswordApplyDelay = m->Latency;
  }
  const TJIXServerParameters& srv = *f_Setup.Server;
  f_ReconnectCount = ClampReconnectCount(srv.ServerReconnectCount);
  f_ReconnectCounter.store(f_ReconnectCount.load());
  f_ReconnectInterval = ClampReconnectInterval(srv.ServerReconnectInterval);
  f_BackupServerMode = srv.BackupServerMode;
  f_MainServerUseProxy = srv.MainServerUseProxy;
  f_BackupServerUseProxy = srv.BackupServerUseProxy;
  f_ForcedBackupServerAddress = srv.ForcedBackupServerAddress;
  f_ForcedBackupServerPort = srv.ForcedBackupServerPort > 0 ? srv.ForcedBackupServerPort : -1;
  f_ForcedBackupServerNetwork = srv.ForcedBackupServerNetwork;
  f_ForcedBackupServerUseProxy = srv.ForcedBackupServerUseProxy;
  try {
    CreateObjects();
  } catch (...) {
    DestroyObjects();
    throw;
  }
  Start();
}

TJIXManager::~TJIXManager() {
  StopAndWait();
  DestroyObjects();
}

void TJIXManager::CreateObjects() {
  const TJIXAudioParams& audio = *f_Setup.Audio;
  const TJIXServerParameters& srv = *f_Setup.Server;
  f_RadioApplied.store(false);
  f_ReaderErrorLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_ErrorLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_WarningLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_LogLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_RecordedFiles = std::make_unique<TFifoStringThreadSafeU>(8);
  f_Pool = std::make_unique<TNuvPoolBuffers>(640, 1050);
  f_SoundReader = std::make_unique<TJIXSoundReader>(*f_Pool, *f_Setup.System, *f_Setup.Sounds);
  f_ClientLists = std::make_unique<TJIXClientListQueue>(16);
  f_PlayQueue = std::make_unique<TJIXQueueFlat>(2400, f_Pool.get());
  f_LinkAttr = std::make_unique<TJIXLinkAttr>();
  f_LinkAttr->SetListFormat(static_cast<uint8_t>(srv.ProtoListFormat));
  f_LinkAttr->SetSoundAck(srv.ProtoSoundAck);
  f_LinkAttr->SetUnicode(srv.ProtoUnicode);
  f_LinkAttr->SetShortFrames(srv.ProtoShortFrames);
  f_LinkAttr->SetCodePage(0);
  f_Maker = std::make_unique<TJIXConnectionMaker>(*f_Setup.Internet, 0, f_Seams.Env.Link());
  f_Waiter = std::make_unique<TWaiter2Socket>(0);
  AgcCfgToWork(f_RxAgc, audio.OutAGC);
  AgcCfgToWork(f_TxAgc, audio.InAGC);
  f_RxHpfEnabled = audio.OutHPFEnabled;
  f_RxHpfOrder = ClampHpfOrder(audio.OutHPFOrder);
  f_TxHpfEnabled = audio.InHPFEnabled;
  f_TxHpfOrder = ClampHpfOrder(audio.InHPFOrder);
  if ((f_Options & MNGR_OPT_NO_AUDIO) == 0) {
    f_Audio = std::make_unique<TJIXAudioPA>(
        *f_AudioRT, *f_Pool, audio, [this](TJIXAudioPA& a) { WireAudio(a); }, f_Seams.Audio);
  }
  f_CaptureRing = std::make_unique<TNuvBufferPtr>(1500, 4);
  TJIXProtocolEnv protocolEnv;
  protocolEnv.Clock = f_Seams.ProtocolClock;
  f_Protocol = std::make_unique<TJIXProtocol>(*f_CaptureRing, *f_Pool, *f_PlayQueue, *f_Setup.Internet, srv,
                                              *f_Maker, audio.InPreCapturedTime, std::move(protocolEnv));
  f_Protocol->SetLinkAttributes(f_LinkAttr.get());
  WireProtocol();
  f_DynPass = std::make_unique<TJIXDynamicPassword>(*f_Maker, [this](TJIXDynamicPassword& d) { WireDynPass(d); });
  f_RadioPool = std::make_unique<TJIXRadioIfcPool>(f_Seams.Env.Radio());
  f_Probe = std::make_unique<TJIXCheckMain>(srv, *f_Maker, [this](TJIXCheckMain& p) {
    if (f_Seams.ProbeClock) p.SetTickSource(f_Seams.ProbeClock);
    if (f_Seams.ProbeSleep) p.SetSleepProc(f_Seams.ProbeSleep);
    WireProbe(p);
  });
  f_Executor = std::make_unique<TJIXExecutorProcess>();
  // The protocol feeds the recorder directly.
  f_Recorder = std::make_unique<TJIXSoundWriter>(*f_Setup.Recorder, *f_Setup.System);
  f_Protocol->SetRecorder(f_Recorder.get());
  const TJIXSoundParameters& snd = *f_Setup.Sounds;
  f_ConnectSounds = std::make_unique<TJIXConnectSounds>(
      ResolveRelativePath(snd.ConnectSoundCfgFileName, f_Setup.System->WriteDir));
  LoadHoursAndInformer();
  WireOthers();
  f_SoundReader->Start();
  f_Recorder->Start();
  f_Protocol->Start();
  f_Executor->Start();
  SetDisconnected();
}

// ---------------------------------------------------------------------------
// Event plumbing: handlers store, flag and wake; nothing else.

void TJIXManager::Flag(TMngrFlag flag, uint32_t attempt) {
  if (f_Seams.BeforeEvent) f_Seams.BeforeEvent(flag);
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Pending[flag] = 1;
    f_PendingAttempt[flag] = attempt;
  }
  f_Waiter->Signal();
}

void TJIXManager::FlagWith(TMngrFlag flag, const std::function<void()>& store, uint32_t attempt) {
  if (f_Seams.BeforeEvent) f_Seams.BeforeEvent(flag);
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    store();
    f_Pending[flag] = 1;
    f_PendingAttempt[flag] = attempt;
  }
  f_Waiter->Signal();
}

void TJIXManager::FlagLater(TMngrFlag flag) {
  if (static_cast<int>(flag) > f_Row) {
    SnapSet(flag);
    return;
  }
  std::lock_guard<std::mutex> lock(f_Lock);
  f_Pending[flag] = 1;
  f_PendingAttempt[flag] = f_LinkAttempt;
}

void TJIXManager::DropStale(TMngrFlag flag) noexcept {
  f_StaleEvents.fetch_add(1, std::memory_order_acq_rel);
  // What the event queued for the log is still shown (this pass's error
  // lines row is still ahead).
  if (flag == MF_CONNECTION_ERROR) SnapSet(MF_ERROR_LINES);
}

void TJIXManager::ErrorLine(const UnicodeString& text) {
  f_ErrorLines->PushString(text);
  Flag(MF_ERROR_LINES);
}

void TJIXManager::LogLine(const UnicodeString& text) {
  f_LogLines->PushString(text);
  Flag(MF_LOG_LINES);
}

void TJIXManager::WireAudio(TJIXAudioPA& a) {
  a.SetOnRingHighWater([this] {
    if (SoundMode() != 0 && !f_Terminating.load(std::memory_order_acquire)) f_SoundReader->Pause();
  });
  a.SetOnRingLowWater([this] {
    if (SoundMode() != 0 && !f_Terminating.load(std::memory_order_acquire)) f_SoundReader->Resume();
  });
  a.OnPlay = [this, &a] { FlagWith(MF_PLAY_STATUS, [&] { f_PlayStatus = a.Status(); }); };
  a.OnCapt = [this, &a] { FlagWith(MF_CAPTURE_STATUS, [&] { f_CaptStatus = a.Status(); }); };
  a.OnPoolUnderflow = [this] { Flag(MF_AUDIO_POOL_UNDERFLOW); };
  a.OnError = [this](const UnicodeString& t) { ErrorLine(u"AUDIO: " + t); };
  a.OnLog = [this](const UnicodeString& t) {
    f_WarningLines->PushString(u"AUDIO: " + t);
    Flag(MF_WARNING_LINES);
  };
  a.OnDtmf = [this] { Flag(MF_DTMF); };
  a.OnHWTimeout = [this] { Flag(MF_AUDIO_HW_ERROR); };
}

void TJIXManager::WireProtocol() {
  TJIXProtocol& p = *f_Protocol;
  // Each event carries the attempt of the link it is about (read here, on
  // the protocol's thread, where it cannot change under the event).
  p.OnLogQueued = [this] { Flag(MF_PROTO_DEBUG, ProtoLink()); };
  p.OnError = [this](const UnicodeString& t) {
    f_ErrorLines->PushString(u"PROTO: " + t);
    Flag(MF_CONNECTION_ERROR, ProtoLink());
  };
  p.OnFatalError = [this](const UnicodeString& t) {
    f_ErrorLines->PushString(u"PROTO: FATAL: " + t);
    Flag(MF_CONNECTION_ERROR, ProtoLink());
  };
  p.OnProxyResolving = [this](uint8_t kind, const UnicodeString& host, int32_t port) {
    FlagWith(MF_PROXY_CONNECTING, [&] { f_PxType = kind; f_PxHost = host; f_PxPort = port; }, ProtoLink());
  };
  p.OnProxyConnected = [this] { Flag(MF_PROXY_CONNECTED, ProtoLink()); };
  p.OnProxyError = [this](uint8_t kind, const UnicodeString& text) {
    FlagWith(MF_PROXY_ERROR, [&] { f_PxType = kind; f_PxText = text; }, ProtoLink());
  };
  p.OnResolving = [this](const UnicodeString& host, int32_t port) {
    FlagWith(MF_SERVER_CONNECTING, [&] { f_SrvHost = host; f_SrvPort = port; }, ProtoLink());
  };
  // The play queue is swept on the manager thread only (row of the flag).
  p.OnConnected = [this] { Flag(MF_SERVER_CONNECTED, ProtoLink()); };
  p.OnConnectError = [this](const UnicodeString& t) {
    FlagWith(MF_CONNECT_ERROR, [&] { f_ConnectErrorText = t; }, ProtoLink());
  };
  p.OnProtocolError = [this](const UnicodeString& t, const UnicodeString& c) {
    FlagWith(MF_SERVER_PROTOCOL_ERROR, [&] { f_ProtoErrorText = t; f_ProtoErrorContext = c; }, ProtoLink());
  };
  // The refused password is the one this login offered.
  p.OnLoginWrong = [this](const UnicodeString& t) {
    FlagWith(
        MF_ANSWER_WRONG,
        [&] {
          f_AnswerWrongText = t;
          f_AnswerWrongPassword = f_LinkAttr->LoginInfo.LoginPassword;
        },
        ProtoLink());
  };
  p.OnLoginBlocked = [this](const UnicodeString& t) {
    FlagWith(MF_ANSWER_BLOCK, [&] { f_AnswerBlockText = t; }, ProtoLink());
  };
  p.OnLoginError = [this](const UnicodeString& t) {
    FlagWith(MF_ANSWER_ERROR, [&] { f_AnswerErrorText = t; }, ProtoLink());
  };
  p.OnPeerDisconnected = [this] { Flag(MF_PEER_DISCONNECTED, ProtoLink()); };
  p.OnDisconnecting = [this] { Flag(MF_DISCONNECTING, ProtoLink()); };
  p.OnDisconnected = [this] { Flag(MF_DISCONNECTED, ProtoLink()); };
  p.OnConnectionString = [this](uint32_t v, const UnicodeString& t) {
    FlagWith(MF_HANDSHAKE_REQUEST, [&] { f_HsClientVersion = v; f_HsRequestText = t; }, ProtoLink());
  };
  p.OnHandshakeAnswer = [this](int32_t a, int32_t b, const UnicodeString& t) {
    FlagWith(MF_HANDSHAKED, [&] { f_HsLastVersion = a; f_HsServerVersion = b; f_HsText = t; }, ProtoLink());
  };
  p.OnLoginPhase1Begin = [this] { Flag(MF_LOGIN_P1, ProtoLink()); };
  p.OnLoginPhase1End = [this] { Flag(MF_LOGGED_IN_P1, ProtoLink()); };
  p.OnLoginPhase2Begin = [this] { Flag(MF_LOGIN_P2, ProtoLink()); };
  p.OnLoginPhase2End = [this] { Flag(MF_LOGGED_IN_P2, ProtoLink()); };
  p.OnLoginSequence = [this] { Flag(MF_LOGIN_P3, ProtoLink()); };
  p.OnLoginNetworks = [this] { Flag(MF_LOGGED_IN_P3, ProtoLink()); };
  p.OnLoggedIn = [this] { Flag(MF_LOGGED_IN, ProtoLink()); };
  p.OnUnknownMarker = [this] { Flag(MF_UNKNOWN_MARKERS, ProtoLink()); };
  p.OnClientsChanged = [this] {
    TJIXClientsRef list = f_Protocol->ClientListQueue().PopLatest();
    if (list) {
      TJIXQueueFlatCmd item = TJIXQueueFlatCmd::ClientList(std::move(list));
      item.LinkAttempt = ProtoLink();
      (void)f_PlayQueue->Push(std::move(item));
    }
    Flag(MF_PLAY_QUEUE, ProtoLink());
  };
  auto listEvent = [this](TMngrFlag flag, int index) {
    return [this, flag, index](TTickMs at) { FlagWith(flag, [&] { f_ListTicks[index] = at; }, ProtoLink()); };
  };
  p.OnBansChanged = listEvent(MF_BLOCKED_LIST, 0);
  p.OnMutesChanged = listEvent(MF_MUTED_LIST, 1);
  p.OnAdminsChanged = listEvent(MF_ADMIN_LIST, 2);
  p.OnAccessListChanged = listEvent(MF_ACCESS_LIST, 3);
  p.OnAccessModesChanged = listEvent(MF_MODE_LIST, 4);
  p.OnNoticesChanged = listEvent(MF_NOTICE_LIST, 5);
  p.OnNetworksChanged = listEvent(MF_NETWORK_LIST, 6);
  p.OnKeepAlive = [this] { Flag(MF_KEEP_ALIVE, ProtoLink()); };
  p.OnRxAudio = [this] { Flag(MF_PLAY_QUEUE, ProtoLink()); };
  p.OnRxStart = [this] { Flag(MF_PLAY_QUEUE, ProtoLink()); };
  p.OnRxEnd = [this] { Flag(MF_PLAY_QUEUE, ProtoLink()); };
  p.OnRxAborted = [this] { Flag(MF_RX_ABORTED, ProtoLink()); };
  p.OnDataSent = [this] { Flag(MF_DATA_SENT, ProtoLink()); };
  // The capture belongs to the manager thread, so a repeated request only
  // asks it to prepare the capture again.
  p.OnTxRequestRepeated = [this] { Flag(MF_TX_PREPARE, ProtoLink()); };
  p.OnTxCaptureEnd = [this] { Flag(MF_TX_DATA_ENDED, ProtoLink()); };
  p.OnTxApproved = [this] { Flag(MF_TX_APPROVED, ProtoLink()); };
  p.OnTxRequestCancelled = [this] { Flag(MF_TX_REJECTED, ProtoLink()); };
  p.OnTxAbortedByServer = [this](bool rxFollows) {
    FlagWith(MF_TX_ABORTED_BY_SERVER, [&] { f_TxAbortRxFollows = rxFollows; }, ProtoLink());
  };
  p.OnAudioDropped = [this](int32_t ms) { FlagWith(MF_RX_ALIGN_SKIPPED, [&] { f_RxAlignMs = ms; }, ProtoLink()); };
  p.OnMessageReceived = [this] { Flag(MF_MESSAGES, ProtoLink()); };
  p.OnPoolUnderflow = [this] { Flag(MF_RX_POOL_UNDERFLOW, ProtoLink()); };
  p.OnReceiveTimeout = [this] { Flag(MF_READ_TIMEOUT, ProtoLink()); };
}

void TJIXManager::WireDynPass(TJIXDynamicPassword& d) {
  // Each event carries the number of its request (the attempt it was made for).
  d.OnProxyResolving = [this, &d](uint8_t kind, const UnicodeString& host, int32_t port) {
    FlagWith(MF_PROXY_CONNECTING, [&] { f_PxType = kind; f_PxHost = host; f_PxPort = port; }, d.RequestNumber());
  };
  d.OnProxyConnected = [this, &d] { Flag(MF_PROXY_CONNECTED, d.RequestNumber()); };
  d.OnProxyError = [this, &d](uint8_t kind, const UnicodeString& text) {
    FlagWith(MF_PROXY_ERROR, [&] { f_PxType = kind; f_PxText = text; }, d.RequestNumber());
  };
  d.OnResolving = [this, &d](const UnicodeString& host, int32_t port) {
    FlagWith(MF_MANAGER_CONNECTING, [&] { f_MgrHost = host; f_MgrPort = port; }, d.RequestNumber());
  };
  d.OnConnected = [this, &d] { Flag(MF_MANAGER_CONNECTED, d.RequestNumber()); };
  d.OnConnectError = [this, &d](const UnicodeString& t) {
    FlagWith(
        MF_MANAGER_ERROR,
        [&] {
          f_MgrErrorText = u"CONNECT: " + t;
          f_MgrErrorDetail = FormatHostPort(d.RequestHost(), d.RequestPort());
        },
        d.RequestNumber());
  };
  d.OnError = [this, &d](const UnicodeString& reason, const UnicodeString& answer) {
    FlagWith(
        MF_MANAGER_ERROR, [&] { f_MgrErrorText = u"PROTOCOL: " + reason; f_MgrErrorDetail = answer; },
        d.RequestNumber());
  };
  d.OnPasswordRefused = [this, &d](const UnicodeString& pw) {
    FlagWith(MF_INVALID_STATIC_PASSWORD, [&] { f_RefusedStaticPassword = pw; }, d.RequestNumber());
  };
  d.OnRegistrationSent = [this, &d](const UnicodeString& line) {
    FlagWith(MF_STATIC_PASSWORD_REQUESTED, [&] { f_StaticRequestLine = line; }, d.RequestNumber());
  };
  d.OnRegistered = [this, &d] { Flag(MF_STATIC_PASSWORD_SENT, d.RequestNumber()); };
  d.OnPasswordRequestSent = [this, &d](const UnicodeString& line) {
    FlagWith(MF_DYNAMIC_PASSWORD_REQUESTED, [&] { f_DynRequestLine = line; }, d.RequestNumber());
  };
  d.OnNewPassword = [this, &d](const UnicodeString& pw) {
    FlagWith(MF_NEW_DYNAMIC_PASSWORD, [&] { f_NewPassword = pw; }, d.RequestNumber());
  };
  d.OnException = [this](const UnicodeString& t) { ErrorLine(u"MANAGER: " + t); };
}

void TJIXManager::WireProbe(TJIXCheckMain& probe) {
  probe.OnResult = [this](bool isBackup, const UnicodeString& host, int32_t port, bool ok, const UnicodeString& t) {
    FlagWith(MF_SERVER_CHECK, [&] {
      f_CheckKind = isBackup ? 1 : 0;
      f_CheckHost = host;
      f_CheckPort = port;
      f_CheckOnline = ok;
      f_CheckText = t;
    });
  };
  probe.OnConfirmed = [this](bool isBackup) { Flag(isBackup ? MF_BACKUP_REACHABLE : MF_MAIN_SERVER_BACK); };
  probe.OnException = [this](const UnicodeString& t) { ErrorLine(u"CHECKER: " + t); };
}

void TJIXManager::WireOthers() {
  TJIXSoundReader& r = *f_SoundReader;
  r.OnError = [this](const UnicodeString& t) {
    f_ReaderErrorLines->PushString(u"READER: " + t);
    Flag(MF_READER_ERRORS);
  };
  r.OnBlocksReady = [this] {
    f_ReaderNewBlocks.store(true, std::memory_order_release);
    FlagWith(MF_READER_BLOCKS, [&] { f_Pending[MF_PLAY_BUFFER_EMPTY] = 0; });
  };
  r.OnFinished = [this] { FlagWith(MF_READER_FINISHED, [&] { f_Pending[MF_PLAY_BUFFER_EMPTY] = 0; }); };
  r.OnSoundStarted = [this](TJIXSoundKind k) {
    FlagWith(MF_SERVICE_SOUND_STARTED, [&] { f_ServiceSoundId = static_cast<uint8_t>(k); });
  };
  r.OnFileStarted = [this] { Flag(MF_EXTERNAL_SOUND_STARTED); };
  f_Executor->OnLineReady = [this] { f_ExecutorOutputReady.store(true, std::memory_order_release); };
  f_Executor->OnError = [this](const UnicodeString& t) { ErrorLine(u"EXECUTOR: " + t); };
  f_Recorder->OnFileWritten = [this](const UnicodeString& name) {
    if (OnRecorderFileWritten) f_RecordedFiles->PushString(name);
    Flag(MF_RECORDED_FILES);
  };
  f_Recorder->OnError = [this](const UnicodeString& t) { ErrorLine(u"RECORDER: " + t); };
  f_ConnectSounds->OnError = [this](const UnicodeString& t) { ErrorLine(u"CONNECT SOUND: " + t); };
}

// ---------------------------------------------------------------------------
// The loop

void TJIXManager::SetState(uint8_t state) noexcept {
  if (State() != state) f_StateTick = f_Now;
  f_State.store(state, std::memory_order_release);
}

bool TJIXManager::FlagPending(uint8_t flag) {
  if (flag >= JIX_MNGR_FLAG_BLOCK) return false;
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_Pending[flag] != 0;
}

bool TJIXManager::AnyPending() {
  std::lock_guard<std::mutex> lock(f_Lock);
  for (uint8_t b : f_Pending) {
    if (b != 0) return true;
  }
  return false;
}

void TJIXManager::Execute() {
  f_Now = Tick();
  f_Started.store(true, std::memory_order_release);
  try {
    if (f_Audio) f_Audio->CaptStartBack();
  } catch (const std::exception& e) {
    ReportLoopError(MessageOf(e));
  }
  while (!Terminated()) RunPass();
  AfterLoop();
}

void TJIXManager::ReportLoopError(const UnicodeString& message) {
  if (!OnError) return;
  // A failure that repeats pass after pass is reported at a bounded rate.
  if (message == f_LastError && f_Now - f_LastErrorTick < ERROR_REPEAT_MS) {
    ++f_ErrorRepeats;
    return;
  }
  UnicodeString text = u"JIX main loop error: " + message;
  if (message == f_LastError && f_ErrorRepeats > 0) text += u" (repeated " + IntToStrU(f_ErrorRepeats) + u" times)";
  f_LastError = message;
  f_LastErrorTick = f_Now;
  f_ErrorRepeats = 0;
  f_ErrorLines->PushString(text);
  try {
    Raise(OnError);
  } catch (...) {
  }
}

void TJIXManager::RunPass() {
  f_Passes.fetch_add(1, std::memory_order_acq_rel);
  if (f_Seams.BeforePass) f_Seams.BeforePass();
  f_Now = Tick();
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Snapshot = f_Pending;
    f_SnapshotAttempt = f_PendingAttempt;
    f_Pending.fill(0);
  }
  auto guarded = [this](auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      ReportLoopError(MessageOf(e));
    }
  };
  if ((f_Options & MNGR_OPT_NO_TIMERS) == 0) guarded([this] { HourAndInformerTimer(); });
  guarded([this] { DeviceUpkeep(); });
  HandleFlags();
  guarded([this] { Supervise(); });
  if (AnyPending()) return;
  const int32_t r = f_Waiter->WaitForSignal(IDLE_WAIT_MS);
  std::lock_guard<std::mutex> lock(f_Lock);
  if (r == WAITER2_TIMEOUT) f_Pending[MF_IDLE_TICK] = 1;
  if (f_PlayQueue->Count() > 0) f_Pending[MF_PLAY_QUEUE] = 1;
  if (SoundMode() != 0 && f_SoundReader->ReadyBlockCount() > 0) f_Pending[MF_READER_BLOCKS] = 1;
}

void TJIXManager::HandleFlags() {
  const auto& handlers = FlagHandlers();
  for (size_t i = 0; i < handlers.size(); ++i) {
    if (f_Snapshot[i] == 0) continue;
    f_Row = static_cast<int>(i);
    // An event of a link the engine has left changes nothing (the rule in
    // the header): the rows after it see the current attempt only.
    if (MngrFlagIsLinkEvent(static_cast<uint8_t>(i)) && f_SnapshotAttempt[i] != f_LinkAttempt) {
      DropStale(static_cast<TMngrFlag>(i));
      continue;
    }
    // One flag's failure is reported and the other flags of the pass go on.
    try {
      if (f_Seams.BeforeFlag) f_Seams.BeforeFlag(static_cast<uint8_t>(i));
      (this->*handlers[i])();
    } catch (const std::exception& e) {
      ReportLoopError(MessageOf(e));
    }
  }
  f_Row = JIX_MNGR_FLAG_BLOCK;
}

void TJIXManager::DeviceUpkeep() {
  // The wires belong to the main thread until the radio is switched on.
  if (!f_RadioApplied.load(std::memory_order_acquire)) return;
  auto check = [this](TJIXRadioIfcLine* w) {
    if (w && w->Device()) w->Device()->CheckDevice(f_Now);
  };
  auto all = [&] {
    for (auto& w : f_StaticWires) check(w.get());
    check(f_WirePtt.get());
    check(f_WireLight.get());
    check(f_WireCos.get());
  };
  all();
  const bool play = f_Snapshot[MF_PLAY_STATUS] != 0;
  const bool capt = f_Snapshot[MF_CAPTURE_STATUS] != 0;
  const bool idle = f_Snapshot[MF_IDLE_TICK] != 0;
  if (!play && !capt && !idle) return;
  all();
  for (auto& w : f_StaticWires) w->RestoreOutput();
  if ((play || idle) && f_WirePtt) f_WirePtt->RestoreOutput();
  if ((capt || idle) && f_WireLight) f_WireLight->RestoreOutput();
}

void TJIXManager::AfterLoop() noexcept {
  f_Terminating.store(true, std::memory_order_release);
  if ((f_Options & MNGR_OPT_QUIET_STOP) == 0) {
    try {
      f_LogLines->PushString(u"Aborting ...");
      HLogLines();
    } catch (...) {
    }
  }
  auto quiet = [](auto&& step) {
    try {
      step();
    } catch (...) {
    }
  };
  quiet([this] { SetPtt(false); });
  quiet([this] { SetLight(false); });
  StopOwnedThreads();
  quiet([this] { SetPtt(false); });
  quiet([this] { SetLight(false); });
  quiet([this] { DoApplyRadioEnabled(false); });
}

void TJIXManager::StopOwnedThreads() noexcept {
  auto step = [](auto&& fn) {
    try {
      fn();
    } catch (...) {
    }
  };
  // Feeders stop before what they feed: the protocol fills the play queue
  // and the recorder, the audio thread takes blocks the player made.
  step([this] { f_Protocol->Shutdown(); f_Protocol->WaitFor(); });
  step([this] { f_Recorder->StopThread(); f_Recorder->WaitFor(); });
  step([this] { f_SoundReader->StopThread(); f_SoundReader->WaitFor(); });
  step([this] {
    if (f_Audio) { f_Audio->StopThread(); f_Audio->WaitFor(); }
  });
  step([this] { f_Executor->Shutdown(); f_Executor->WaitFor(); });
  step([this] { f_DynPass->Shutdown(); f_DynPass->WaitFor(); });
  step([this] { f_Probe->Shutdown(); f_Probe->WaitFor(); });
  step([this] { f_PlayQueue->Clear(); });
  step([this] { f_Pool->FreeList.MoveAllFrom(*f_CaptureRing); });
}

void TJIXManager::DestroyObjects() noexcept {
  // Threads first (each destructor stops and joins its thread), feeders
  // before what they feed; then what they used.
  f_Executor.reset();
  f_Probe.reset();
  f_DynPass.reset();
  f_Protocol.reset();
  f_Recorder.reset();
  f_ConnectSounds.reset();
  FreeWires();
  f_SoundReader.reset();
  f_Audio.reset();
  if (f_CaptureRing && f_Pool) {
    void* blocks[64];
    int32_t n;
    while ((n = f_CaptureRing->PopMany(blocks, 64)) > 0) f_Pool->FreeList.PushMany(blocks, n);
  }
  f_CaptureRing.reset();
  f_RadioPool.reset();
  f_Waiter.reset();
  f_Maker.reset();
  f_LinkAttr.reset();
  f_PlayQueue.reset();
  f_ClientLists.reset();
  f_Pool.reset();
  f_RecordedFiles.reset();
  f_LogLines.reset();
  f_WarningLines.reset();
  f_ErrorLines.reset();
  f_ReaderErrorLines.reset();
  HpfDone(f_Hpf);
}
