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

// ---------------------------------------------------------------------------
// Construction

TJIXManager::TJIXManager(uint32_t options, TJIXAudioRT* audioRT, TJIXEngineSettings settings,
                         const UnicodeString& configName, const TOnCreate& onCreate, TJIXManagerSeams seams)
    : TNuvThread(DEFAULT_STACK_SIZE, "engine"), f_Options(options), f_AudioRT(audioRT),
      f_Settings(std::move(settings)), f_ConfigName(configName), f_Seams(std::move(seams)), f_Store([this] {
        if (f_Waiter) f_Waiter->Signal();
      }) {
  if (onCreate) onCreate(*this);
  if ((f_Options & MNGR_OPT_NO_AUDIO) == 0 && f_AudioRT == nullptr) throw Exception(u"audio is not assigned");
  f_Clock = f_Seams.Clock ? f_Seams.Clock : f_Seams.Env.Tick;
  if (!f_Clock) f_Clock = GetTickMs;
  f_Sleep = f_Seams.Sleep;
  if (!f_Sleep) f_Sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  HpfInit(f_Hpf);
  f_ValuesIn = f_Settings;
  f_PttEnabled.store(f_Settings.Radio.PttEnabled);
  f_ReconnectCounter.store(f_Settings.Link.ReconnectCount);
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
  const TJIXAudioParams& audio = f_Settings.Audio;
  const TJIXServerParameters& srv = f_Settings.Server;
  const TJIXLinkSettings& link = f_Settings.Link;
  f_RadioApplied.store(false);
  f_ReaderErrorLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_ErrorLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_WarningLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_LogLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_RecordedFiles = std::make_unique<TFifoStringThreadSafeU>(8);
  f_Pool = std::make_unique<TNuvPoolBuffers>(640, 1050);
  f_SoundReader = std::make_unique<TJIXSoundReader>(*f_Pool, f_Settings.System, f_Settings.Sounds);
  f_ClientLists = std::make_unique<TJIXClientListQueue>(16);
  f_PlayQueue = std::make_unique<TJIXQueueFlat>(2400, f_Pool.get());
  f_LinkAttr = std::make_unique<TJIXLinkAttr>();
  f_LinkAttr->SetListFormat(static_cast<uint8_t>(link.ListFormat));
  f_LinkAttr->SetSoundAck(link.SoundAck);
  f_LinkAttr->SetUnicode(link.Unicode);
  f_LinkAttr->SetShortFrames(link.ShortFrames);
  f_LinkAttr->SetCodePage(0);
  f_LinkAttr->Network = link.Network;
  f_LinkAttr->ClientVersion = link.ClientVersion;
  f_Maker = std::make_unique<TJIXConnectionMaker>(f_Settings.Internet, 0, f_Seams.Env.Link());
  f_Waiter = std::make_unique<TWaiter2Socket>(0);
  if ((f_Options & MNGR_OPT_NO_AUDIO) == 0) {
    f_Audio = std::make_unique<TJIXAudioPA>(
        *f_AudioRT, *f_Pool, audio, [this](TJIXAudioPA& a) { WireAudio(a); }, f_Seams.Audio);
  }
  f_CaptureRing = std::make_unique<TNuvBufferPtr>(1500, 4);
  TJIXProtocolEnv protocolEnv;
  protocolEnv.Clock = f_Seams.ProtocolClock;
  f_Protocol = std::make_unique<TJIXProtocol>(*f_CaptureRing, *f_Pool, *f_PlayQueue, f_Settings.Internet, srv,
                                              *f_Maker, audio.InPreCapturedTime, std::move(protocolEnv));
  f_Protocol->SetLinkAttributes(f_LinkAttr.get());
  f_Protocol->SetStatus(link.VisibleStatus);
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
  f_Recorder = std::make_unique<TJIXSoundWriter>(f_Settings.Recorder, f_Settings.System);
  f_Protocol->SetRecorder(f_Recorder.get());
  f_ConnectSounds = std::make_unique<TJIXConnectSounds>(f_Settings.ConnectSoundsFile);
  BuildDtmfTable(f_Settings.Dtmf.Commands);
  LoadHoursAndInformer();
  WireOthers();
  f_SoundReader->Start();
  f_Recorder->Start();
  f_Protocol->Start();
  f_Executor->Start();
  SetDisconnected();
}

// ---------------------------------------------------------------------------
// Event plumbing: the reporting threads post records; nothing else.

void TJIXManager::FlagLater(TMngrFlag flag) {
  if (static_cast<int>(flag) > f_Row) {
    SnapSet(flag);
    return;
  }
  f_Store.SetForNextPass(flag, f_LinkAttempt);
}

void TJIXManager::DropStale(TMngrFlag flag) noexcept {
  f_StaleEvents.fetch_add(1, std::memory_order_acq_rel);
  // What the event queued for the log is still shown (this pass's error
  // lines row is still ahead).
  if (flag == MF_CONNECTION_ERROR) f_Snap.Set(MF_ERROR_LINES);
}

void TJIXManager::ErrorLine(const UnicodeString& text) {
  f_ErrorLines->PushString(text);
  Post<MF_ERROR_LINES>();
}

void TJIXManager::LogLine(const UnicodeString& text) {
  f_LogLines->PushString(text);
  Post<MF_LOG_LINES>();
}

// The generated wires of a producer: JIX_W(SOURCE, Event) of the event list
// for the one source being wired, the others left out.
#define JIX_W(src, event) JIX_W_##src(event)
#define JIX_EV_WIRES(NAME, Name, Conc, LinkCol, Display, Fields, Slot, Wires) \
  {                                                                           \
    [[maybe_unused]] constexpr TMngrFlag kFlag = MF_##NAME;                   \
    Wires                                                                     \
  }
#define JIX_W_NONE(event)

void TJIXManager::WireAudio(TJIXAudioPA& a) {
  a.SetOnRingHighWater([this] {
    if (SoundMode() != 0 && !f_Terminating.load(std::memory_order_acquire)) f_SoundReader->Pause();
  });
  a.SetOnRingLowWater([this] {
    if (SoundMode() != 0 && !f_Terminating.load(std::memory_order_acquire)) f_SoundReader->Resume();
  });
  a.OnPlay = [this, &a] { Post<MF_PLAY_STATUS>({a.Status()}); };
  a.OnCapt = [this, &a] { Post<MF_CAPTURE_STATUS>({a.Status()}); };
  a.OnError = [this](const UnicodeString& t) { ErrorLine(u"AUDIO: " + t); };
  a.OnLog = [this](const UnicodeString& t) {
    f_WarningLines->PushString(u"AUDIO: " + t);
    Post<MF_WARNING_LINES>();
  };
  auto none = [] { return 0u; };
#define JIX_W_PROTO JIX_W_NONE
#define JIX_W_DYNPASS JIX_W_NONE
#define JIX_W_PROBE JIX_W_NONE
#define JIX_W_READER JIX_W_NONE
#define JIX_W_EXECUTOR JIX_W_NONE
#define JIX_W_AUDIO(event) Wire<kFlag>(a, &TJIXAudioPA::event, none);
  JIX_MNGR_EVENTS(JIX_EV_WIRES)
#undef JIX_W_AUDIO
  (void)none;
}

void TJIXManager::WireProtocol() {
  TJIXProtocol& p = *f_Protocol;
  // Each event carries the attempt of the link it is about (read here, on
  // the protocol's thread, where it cannot change under the event).
  auto link = [this] { return ProtoLink(); };
#undef JIX_W_PROTO
#define JIX_W_PROTO(event) Wire<kFlag>(p, &TJIXProtocol::event, link);
#define JIX_W_AUDIO JIX_W_NONE
  JIX_MNGR_EVENTS(JIX_EV_WIRES)
#undef JIX_W_PROTO
#define JIX_W_PROTO JIX_W_NONE
  p.OnError = [this, link](const UnicodeString& t) {
    f_ErrorLines->PushString(u"PROTO: " + t);
    Post<MF_CONNECTION_ERROR>({link()});
  };
  p.OnFatalError = [this, link](const UnicodeString& t) {
    f_ErrorLines->PushString(u"PROTO: FATAL: " + t);
    Post<MF_CONNECTION_ERROR>({link()});
  };
  // The refused password is the one this login offered.
  p.OnLoginWrong = [this, link](const UnicodeString& t) {
    Post<MF_ANSWER_WRONG>({t, f_LinkAttr->LoginInfo.LoginPassword, link()});
  };
  p.OnClientsChanged = [this, link] {
    TJIXClientsRef list = f_Protocol->ClientListQueue().PopLatest();
    if (list) {
      TJIXQueueFlatCmd item = TJIXQueueFlatCmd::ClientList(std::move(list));
      item.LinkAttempt = link();
      (void)f_PlayQueue->Push(std::move(item));
    }
    Post<MF_PLAY_QUEUE>();
  };
  // The lists whose slot carries no tick.
  p.OnBansChanged = [this, link](TTickMs) { Post<MF_BLOCKED_LIST>({link()}); };
  p.OnAccessListChanged = [this, link](TTickMs) { Post<MF_ACCESS_LIST>({link()}); };
  p.OnAccessModesChanged = [this, link](TTickMs) { Post<MF_MODE_LIST>({link()}); };
  p.OnNoticesChanged = [this, link](TTickMs) { Post<MF_NOTICE_LIST>({link()}); };
}

void TJIXManager::WireDynPass(TJIXDynamicPassword& d) {
  // Each event carries the number of its request (the attempt it was made for).
  auto link = [&d] { return d.RequestNumber(); };
#undef JIX_W_DYNPASS
#define JIX_W_DYNPASS(event) Wire<kFlag>(d, &TJIXDynamicPassword::event, link);
  JIX_MNGR_EVENTS(JIX_EV_WIRES)
#undef JIX_W_DYNPASS
#define JIX_W_DYNPASS JIX_W_NONE
  d.OnConnectError = [this, &d, link](const UnicodeString& t) {
    Post<MF_MANAGER_ERROR>({u"CONNECT: " + t, FormatHostPort(d.RequestHost(), d.RequestPort()), link()});
  };
  d.OnError = [this, link](const UnicodeString& reason, const UnicodeString& answer) {
    Post<MF_MANAGER_ERROR>({u"PROTOCOL: " + reason, answer, link()});
  };
  d.OnException = [this](const UnicodeString& t) { ErrorLine(u"MANAGER: " + t); };
}

void TJIXManager::WireProbe(TJIXCheckMain& probe) {
  auto none = [] { return 0u; };
#undef JIX_W_PROBE
#define JIX_W_PROBE(event) Wire<kFlag>(probe, &TJIXCheckMain::event, none);
  JIX_MNGR_EVENTS(JIX_EV_WIRES)
#undef JIX_W_PROBE
#define JIX_W_PROBE JIX_W_NONE
  probe.OnConfirmed = [this](bool isBackup) {
    if (isBackup) {
      if (f_Seams.BeforeEvent) f_Seams.BeforeEvent(MF_BACKUP_REACHABLE);
      f_Store.SetForNextPass(MF_BACKUP_REACHABLE);
      f_Waiter->Signal();
    } else {
      Post<MF_MAIN_SERVER_BACK>();
    }
  };
  probe.OnException = [this](const UnicodeString& t) { ErrorLine(u"CHECKER: " + t); };
}

void TJIXManager::WireOthers() {
  auto none = [] { return 0u; };
  TJIXSoundReader& r = *f_SoundReader;
  TJIXExecutorProcess& x = *f_Executor;
#undef JIX_W_READER
#undef JIX_W_EXECUTOR
#define JIX_W_READER(event) Wire<kFlag>(r, &TJIXSoundReader::event, none);
#define JIX_W_EXECUTOR(event) Wire<kFlag>(x, &TJIXExecutorProcess::event, none);
  JIX_MNGR_EVENTS(JIX_EV_WIRES)
#undef JIX_W_READER
#undef JIX_W_EXECUTOR
  r.OnError = [this](const UnicodeString& t) {
    f_ReaderErrorLines->PushString(u"READER: " + t);
    Post<MF_READER_ERRORS>();
  };
  // New blocks: the reader is not finished after all, and the play buffer
  // not empty; one step with the flag.
  r.OnBlocksReady = [this] {
    if (f_Seams.BeforeEvent) f_Seams.BeforeEvent(MF_READER_BLOCKS);
    f_Store.Merge<MF_READER_BLOCKS>([](TEvReaderBlocks& e) { e.Fresh = true; }, MF_PLAY_BUFFER_EMPTY);
  };
  r.OnFinished = [this] {
    if (f_Seams.BeforeEvent) f_Seams.BeforeEvent(MF_READER_FINISHED);
    f_Store.Merge<MF_READER_FINISHED>([](TEvReaderFinished&) {}, MF_PLAY_BUFFER_EMPTY);
  };
  r.OnSoundStarted = [this](TJIXSoundKind k) { Post<MF_SERVICE_SOUND_STARTED>({static_cast<uint8_t>(k)}); };
  x.OnError = [this](const UnicodeString& t) { ErrorLine(u"EXECUTOR: " + t); };
  f_Recorder->OnFileWritten = [this](const UnicodeString& name) {
    if (OnRecorderFileWritten) f_RecordedFiles->PushString(name);
    Post<MF_RECORDED_FILES>();
  };
  f_Recorder->OnError = [this](const UnicodeString& t) { ErrorLine(u"RECORDER: " + t); };
  f_ConnectSounds->OnError = [this](const UnicodeString& t) { ErrorLine(u"CONNECT SOUND: " + t); };
}
#undef JIX_W_PROTO
#undef JIX_W_DYNPASS
#undef JIX_W_PROBE
#undef JIX_W_AUDIO
#undef JIX_W_READER
#undef JIX_W_EXECUTOR
#undef JIX_W_NONE
#undef JIX_EV_WIRES
#undef JIX_W

// ---------------------------------------------------------------------------
// The loop

void TJIXManager::SetState(uint8_t state) noexcept {
  if (State() != state) f_StateTick = f_Now;
  f_State.store(state, std::memory_order_release);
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
  f_Store.TakeSnapshot(f_Snap);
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
  if (f_Store.AnyPending()) return;
  const int32_t r = f_Waiter->WaitForSignal(IDLE_WAIT_MS);
  if (r == WAITER2_TIMEOUT) f_Store.SetForNextPass(MF_IDLE_TICK);
  if (f_PlayQueue->Count() > 0) f_Store.SetForNextPass(MF_PLAY_QUEUE);
  if (SoundMode() != 0 && f_SoundReader->ReadyBlockCount() > 0) f_Store.SetForNextPass(MF_READER_BLOCKS);
}

void TJIXManager::HandleFlags() {
  // An event of a link the engine has left changes nothing (the rule in
  // the header): the rows after it see the current attempt only.
  DispatchMngrRows(
      *this, f_Snap,
      [this](TMngrFlag flag, auto&& row) {
        f_Row = static_cast<int>(flag);
        // One row's failure is reported and the other rows of the pass go on.
        try {
          if (f_Seams.BeforeFlag) f_Seams.BeforeFlag(static_cast<uint8_t>(flag));
          row();
        } catch (const std::exception& e) {
          ReportLoopError(MessageOf(e));
        }
      },
      [this](TMngrFlag flag) {
        f_Row = static_cast<int>(flag);
        DropStale(flag);
      });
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
  const bool play = f_Snap.Has(MF_PLAY_STATUS);
  const bool capt = f_Snap.Has(MF_CAPTURE_STATUS);
  const bool idle = f_Snap.Has(MF_IDLE_TICK);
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
      On(TEvLogLines{});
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
