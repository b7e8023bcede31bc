// TJIXManager: construction, the owned objects and their event wiring, the
// parts and the ports between them, the main loop with its dispatch of the
// rows, and the stop sequence.
#include "engine/nuv_jix_mngr.h"

#include "audio/nuv_jix_cli_net_sound_obj.h"
#include "audio/nuv_jix_paudio.h"
#include "audio/nuv_jix_sound_reader.h"
#include "audio/nuv_jix_sound_writer.h"
#include "engine/nuv_jix_executor.h"
#include "engine/nuv_jix_mngr_adapters.h"
#include "engine/nuv_jix_mngr_dtmf.h"
#include "engine/nuv_jix_mngr_link.h"
#include "engine/nuv_jix_mngr_radio.h"
#include "engine/nuv_jix_mngr_receive.h"
#include "engine/nuv_jix_mngr_sounds.h"
#include "engine/nuv_jix_mngr_transmit.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_buffer_ptr.h"
#include "foundation/nuv_pool_buffers.h"
#include "foundation/nuv_waiter2_socket.h"
#include "link/nuv_jix_checkmain.h"
#include "link/nuv_jix_clq.h"
#include "link/nuv_jix_conn_mk.h"
#include "link/nuv_jix_dyn_pass.h"
#include "link/nuv_jix_link_attr.h"
#include "link/nuv_jix_proto.h"
#include "link/nuv_jix_qflat.h"
#include "settings/nuv_jix_texts.h"

namespace {

// Indexed by the state number, so the order must follow the MNGR_STATE constants. The size comes
// from the count, not from the list: a state added without a name would leave a null pointer here.
const char16_t* const kStateNames[JIX_MNGR_STATE_COUNT] = {
    u"MNGR_STATE_INIT",       u"MNGR_STATE_DISCONNECTED", u"MNGR_STATE_DISCONNECTING",
    u"MNGR_STATE_WAIT_PASSWORD", u"MNGR_STATE_CONNECTING", u"MNGR_STATE_IDLE",
    u"MNGR_STATE_TX",         u"MNGR_STATE_TX_ENDING",    u"MNGR_STATE_TX_REQUESTED",
    u"MNGR_STATE_RX_DRAIN",   u"MNGR_STATE_RX"};

// Indexed by the sound mode. This array takes its size from the list, and SoundModeName checks
// against that size, so a mode past the end reads as UNKNOWN.
const char16_t* const kSoundModeNames[] = {u"NORMAL",  u"CONTROL",     u"CONTROL_BOT", u"HOUR",
                                           u"HOUR_EXT", u"ANNONCE",    u"ANNONCE_EXT", u"EXT_FILE",
                                           u"CONNECT", u"CONNECT_EXT", u"TRANSIT"};

// The program's own Exception hands over its text as it is; what() of any other exception is taken
// as UTF-8.
UnicodeString MessageOf(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->Message();
  return Utf8ToUnicode(AnsiString(e.what()));
}

}  // namespace

// One mask per state, in the order of kStateNames: index 5, MNGR_STATE_IDLE, has 0x009, while
// indices 1 to 4 have no bit set and so permit nothing.
const uint32_t JIX_MNGR_STATE_PERMISSIONS[JIX_MNGR_STATE_COUNT] = {
    0x0A0, 0x000, 0x000, 0x000, 0x000, 0x009, 0x383, 0x3A3, 0x381, 0x0E5, 0x0A5};

uint32_t ManagerStatePermissions(uint8_t state) noexcept {
  // A number outside the table permits nothing.
  return state < JIX_MNGR_STATE_COUNT ? JIX_MNGR_STATE_PERMISSIONS[state] : 0;
}

UnicodeString ManagerStateName(uint8_t state) {
  return state < JIX_MNGR_STATE_COUNT ? UnicodeString(kStateNames[state])
                                      : UnicodeString(u"MNGR_STATE_?");
}

UnicodeString SoundModeName(uint8_t mode) {
  return mode < std::size(kSoundModeNames) ? UnicodeString(kSoundModeNames[mode])
                                           : UnicodeString(u"UNKNOWN");
}

// ---------------------------------------------------------------------------
// Construction

TJIXManager::TJIXManager(uint32_t options, TJIXAudioRT* audioRT, TJIXEngineSettings settings,
                         const UnicodeString& configName, const TOnCreate& onCreate,
                         TJIXEnvironment env)
    : TNuvThread(DEFAULT_STACK_SIZE, "engine"),
      f_Options(options),
      f_AudioRT(audioRT),
      f_ConfigName(configName),
      f_Env(std::move(env)),
      f_Settings(std::move(settings)),
      f_Store([this] {
        // The store exists before CreateObjects makes the waiter and outlives its release in
        // DestroyObjects, so a post at either end finds no waiter to signal.
        if (f_Waiter) f_Waiter->Signal();
      }),
      f_State(f_Env.Tick, f_Env.Sleep) {
  // The callback runs before any owned object exists, so slots it assigns are in place for the
  // first event.
  if (onCreate) onCreate(*this);
  if ((f_Options & MNGR_OPT_NO_AUDIO) == 0 && f_AudioRT == nullptr) {
    throw Exception(u"audio is not assigned");
  }
  // The incoming values start equal to those in force, so a first settings row with nothing
  // changed finds no new count and no new wake time.
  f_ValuesIn = f_Settings;
  try {
    CreateObjects();
  } catch (...) {
    // The destructor does not run for an object whose constructor raised, so whatever
    // CreateObjects had built is taken down here, in the same order as at a normal end.
    DestroyObjects();
    throw;
  }
  // Last, because Execute uses nearly every object built above.
  Start();
}

TJIXManager::~TJIXManager() {
  // The loop must have ended before the objects it works on are released.
  StopAndWait();
  DestroyObjects();
}

void TJIXManager::CreateObjects() {
  const TJIXAudioParams& audio = f_Settings.Audio;
  const TJIXLinkSettings& link = f_Settings.Link;
  f_ReaderErrorLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_ErrorLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_WarningLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_LogLines = std::make_unique<TFifoStringThreadSafeU>(16);
  f_RecordedFiles = std::make_unique<TFifoStringThreadSafeU>(8);
  // Built early because the reader, the play queue, the audio thread, the protocol and the audio
  // adapter are all handed this pool.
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
  f_Maker = std::make_unique<TJIXConnectionMaker>(f_Settings.Internet, 0, f_Env.Link());
  f_Waiter = std::make_unique<TWaiter2Socket>(0);
  // With MNGR_OPT_NO_AUDIO f_Audio stays null; the audio adapter is then built over a null
  // pointer, and StopOwnedThreads checks for it.
  if ((f_Options & MNGR_OPT_NO_AUDIO) == 0) {
    f_Audio = std::make_unique<TJIXAudioPA>(
        *f_AudioRT, *f_Pool, audio, [this](TJIXAudioPA& a) { WireAudio(a); }, f_Env.AudioOptions());
  }
  f_CaptureRing = std::make_unique<TNuvBufferPtr>(1500, 4);
  TJIXProtocolEnv protocolEnv;
  protocolEnv.Clock = f_Env.ProtocolClock();
  protocolEnv.OnPass = f_Env.BeforeProtocolPass;
  f_Protocol = std::make_unique<TJIXProtocol>(*f_CaptureRing, *f_Pool, *f_PlayQueue, f_Settings.Internet,
                                              f_Settings.Server, *f_Maker, audio.InPreCapturedTime,
                                              std::move(protocolEnv));
  f_Protocol->SetLinkAttributes(f_LinkAttr.get());
  f_Protocol->SetStatus(link.VisibleStatus);
  f_DynPass = std::make_unique<TJIXDynamicPassword>(*f_Maker, [this](TJIXDynamicPassword& d) {
    d.SetTickSource(f_Env.DynPassClock());
    // Only a wait that was really given is passed on, so an empty function never replaces the one
    // the thread has. The probe below follows the same rule.
    if (f_Env.Threads.DynPassSleep) d.SetSleepProc(f_Env.Threads.DynPassSleep);
    WireDynPass(d);
  });
  f_Probe = std::make_unique<TJIXCheckMain>(f_Settings.Server, *f_Maker, [this](TJIXCheckMain& p) {
    p.SetTickSource(f_Env.ProbeClock());
    if (f_Env.Threads.ProbeSleep) p.SetSleepProc(f_Env.Threads.ProbeSleep);
    WireProbe(p);
  });
  f_Executor = std::make_unique<TJIXExecutorProcess>();
  // The protocol feeds the recorder directly.
  f_Recorder = std::make_unique<TJIXSoundWriter>(f_Settings.Recorder, f_Settings.System, TDateTimeSource{},
                                                 f_Env.RecorderClock());
  f_Protocol->SetRecorder(f_Recorder.get());
  f_ConnectSounds = std::make_unique<TJIXConnectSounds>(f_Settings.ConnectSoundsFile);
  // The parts come before the wiring and the wiring before the Start calls below, so that these
  // threads find their handlers assigned when they first report something.
  CreateParts();
  WireProtocol();
  WireOthers();
  BuildDtmfTable(f_Settings.Dtmf.Commands);
  f_SoundReader->Start();
  f_Recorder->Start();
  f_Protocol->Start();
  f_Executor->Start();
  // Still on the constructing thread: the engine's own thread starts only after this method has
  // returned.
  f_Link->SetDisconnected();
}

void TJIXManager::CreateParts() {
  // The adapters come first because the parts keep to these ports instead of the threads and
  // queues behind them.
  f_AudioPort = std::make_unique<TJIXAudioAdapter>(f_Audio.get(), *f_Pool);
  f_LinkPort = std::make_unique<TJIXLinkAdapter>(*f_Protocol, *f_CaptureRing);
  f_PasswordPort = std::make_unique<TJIXPasswordAdapter>(*f_DynPass);
  f_ProbePort = std::make_unique<TJIXProbeAdapter>(*f_Probe);
  f_SoundPort = std::make_unique<TJIXSoundAdapter>(*f_SoundReader, *f_Recorder, *f_ConnectSounds);
  f_ScriptPort = std::make_unique<TJIXScriptAdapter>(*f_Executor);
  TJIXEventPort& events = *this;
  f_Radio = std::make_unique<TJIXMngrRadio>(f_State, events, f_Env.Radio());
  f_Radio->SetPttEnabled(f_Settings.Radio.PttEnabled);
  f_Link = std::make_unique<TJIXMngrLink>(
      f_State, f_Settings,
      TJIXMngrLink::TPorts{*f_Radio, *f_LinkPort, *f_PasswordPort, *f_ProbePort, events}, *f_LinkAttr);
  f_Receive = std::make_unique<TJIXMngrReceive>(
      f_State, f_Settings, TJIXMngrReceive::TPorts{*f_Radio, *f_AudioPort, events}, *f_PlayQueue,
      *f_ClientLists);
  f_Transmit = std::make_unique<TJIXMngrTransmit>(
      f_State, f_Settings, TJIXMngrTransmit::TPorts{*f_Radio, *f_AudioPort, *f_LinkPort, *f_SoundPort, events});
  auto localTime = f_Env.LocalTimeSource();
  f_Sounds = std::make_unique<TJIXMngrSounds>(
      f_State, f_Settings,
      TJIXMngrSounds::TPorts{*f_Radio, *f_AudioPort, *f_LinkPort, *f_SoundPort, *f_ScriptPort, events},
      localTime);
  f_Dtmf = std::make_unique<TJIXMngrDtmf>(
      f_State, f_Settings, TJIXMngrDtmf::TPorts{*f_AudioPort, *f_LinkPort, *f_ScriptPort, events}, f_ConfigName);
  // The parts refer to each other in circles, receive to transmit and back for instance, so no
  // order of construction could supply all the pointers. They are linked here once all exist, and
  // none may call another before this.
  f_Radio->Connect(f_Sounds.get());
  f_Link->Connect({f_Receive.get(), f_Transmit.get(), f_Sounds.get()});
  f_Receive->Connect({f_Sounds.get(), f_Transmit.get()});
  f_Transmit->Connect({f_Receive.get(), f_Sounds.get(), f_Dtmf.get()});
  f_Sounds->Connect({f_Receive.get(), f_Transmit.get(), f_Dtmf.get()});
  f_Dtmf->Connect(f_Link.get());
}

// ---------------------------------------------------------------------------
// Event plumbing: the reporting threads post records; nothing else.

uint32_t TJIXManager::ProtoLink() const noexcept { return f_Protocol->LinkAttempt(); }

void TJIXManager::FlagLater(TMngrFlag flag) {
  // Rows run in rising flag order. While row 5 runs, flag 8 joins the current snapshot and is
  // handled in this pass; flag 3, or 5 itself, has had its turn and waits for the next one,
  // stamped with the current link attempt.
  if (static_cast<int>(flag) > f_Row) {
    SetSnapshotFlag(flag);
    return;
  }
  f_Store.SetForNextPass(flag, f_State.LinkAttempt());
}

void TJIXManager::PostNextPass(TMngrFlag flag, const std::function<void(TMngrEventRecords&)>& fill) {
  if (f_Env.BeforeEvent) f_Env.BeforeEvent(flag);
  // The fill function writes the event's data through the store, together with the flag and the
  // link attempt, which later decides whether the event is stale.
  f_Store.PostWith(flag, fill, f_State.LinkAttempt());
}

void TJIXManager::DropStale(TMngrFlag flag) noexcept {
  // A dropped event leaves this count behind, and its handler is not called.
  f_StaleEvents.fetch_add(1, std::memory_order_acq_rel);
  // What the event queued for the log is still shown (this pass's error
  // lines row is still ahead).
  if (flag == MF_CONNECTION_ERROR) f_Snap.Set(MF_ERROR_LINES);
}

void TJIXManager::ErrorLine(const UnicodeString& text) {
  // The text goes in before the flag is posted, so the row that the flag starts finds it. The
  // warning and log lines keep the same order.
  f_ErrorLines->PushString(text);
  Post<MF_ERROR_LINES>();
}

void TJIXManager::WarningLine(const UnicodeString& text) {
  f_WarningLines->PushString(text);
  Post<MF_WARNING_LINES>();
}

void TJIXManager::LogLine(const UnicodeString& text) {
  f_LogLines->PushString(text);
  Post<MF_LOG_LINES>();
}


// ---------------------------------------------------------------------------
// The loop

void TJIXManager::Execute() {
  // The time is taken before the first step, because ReportLoopError already needs it if
  // CaptureBack raises.
  f_State.TakeNow();
  f_Started.store(true, std::memory_order_release);
  try {
    f_AudioPort->CaptureBack();
  } catch (const std::exception& e) {
    ReportLoopError(MessageOf(e));
  }
  while (!Terminated()) RunPass();
  AfterLoop();
}

void TJIXManager::ReportLoopError(const UnicodeString& message) {
  if (!OnError) return;
  // A failure that repeats pass after pass is reported at a bounded rate.
  const TTickMs now = f_State.Now();
  // The first report of a message goes out at once; repeats inside ERROR_REPEAT_MS are only
  // counted. After three of those, the next one past the interval adds "(repeated 3 times)". A
  // different message is shown at once and drops the old count.
  if (message == f_LastError && now - f_LastErrorTick < ERROR_REPEAT_MS) {
    ++f_ErrorRepeats;
    return;
  }
  UnicodeString text = u"JIX main loop error: " + message;
  if (message == f_LastError && f_ErrorRepeats > 0) {
    text += u" (repeated " + IntToStrU(f_ErrorRepeats) + u" times)";
  }
  f_LastError = message;
  f_LastErrorTick = now;
  f_ErrorRepeats = 0;
  f_ErrorLines->PushString(text);
  try {
    // Raised directly rather than posted, so the report does not wait for a row. An exception from
    // the handler is swallowed, since this runs inside the loop's own catch blocks.
    Raise(&TJIXManagerSlots::OnError);
  } catch (...) {
  }
}

void TJIXManager::RunPass() {
  f_Passes.fetch_add(1, std::memory_order_acq_rel);
  if (f_Env.BeforePass) f_Env.BeforePass();
  // Read after the hook, which may have held the loop for long, so the pass works with a fresh
  // time.
  f_State.TakeNow();
  // Events posted from here on belong to the next pass.
  f_Store.TakeSnapshot(f_Snap);
  // Each step gets its own guard, so a failing timer step does not keep the flags from being
  // handled.
  auto guarded = [this](auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      ReportLoopError(MessageOf(e));
    }
  };
  if ((f_Options & MNGR_OPT_NO_TIMERS) == 0) guarded([this] { f_Sounds->TimerStep(); });
  guarded([this] {
    // The upkeep looks at these three flags in the snapshot before HandleFlags dispatches their
    // rows.
    f_Radio->DeviceUpkeep(f_Snap.Has(MF_PLAY_STATUS), f_Snap.Has(MF_CAPTURE_STATUS), f_Snap.Has(MF_IDLE_TICK));
  });
  HandleFlags();
  guarded([this] { Supervise(); });
  // Work that came in during the pass is taken up at once, without a wait.
  if (f_Store.AnyPending()) return;
  const int32_t r = f_Waiter->WaitForSignal(IDLE_WAIT_MS);
  // An idle tick thus means that no signal came for the whole of IDLE_WAIT_MS.
  if (r == WAITER2_TIMEOUT) f_Store.SetForNextPass(MF_IDLE_TICK);
  // Blocks still queued after the wait get their row even if no event was posted for them. The
  // reader's blocks count only while a sound mode is set.
  if (f_PlayQueue->Count() > 0) f_Store.SetForNextPass(MF_PLAY_QUEUE);
  if (SoundMode() != 0 && f_SoundReader->ReadyBlockCount() > 0) f_Store.SetForNextPass(MF_READER_BLOCKS);
}

// Each row goes to the part that handles it: a relay raises its slot, the
// manager's own rows stay here.
template <TMngrConcern C, class TRecord>
void TJIXManager::Route(const TRecord& record) {
  if constexpr (C == TMngrConcern::RELAY) {
    RaiseMngrRelay(static_cast<const TJIXManagerSlots&>(*this), record,
                   [this](const auto& slot, const auto&... args) {
                     // An unassigned slot is skipped before the switch of threads. The inner
                     // lambda holds the arguments by reference, so it has to finish before
                     // Synchronize returns.
                     if (slot) Synchronize([&] { slot(args...); });
                   });
  } else if constexpr (C == TMngrConcern::MANAGER) {
    On(record);
  } else if constexpr (C == TMngrConcern::LINK) {
    f_Link->On(record);
  } else if constexpr (C == TMngrConcern::RECEIVE) {
    f_Receive->On(record);
  } else if constexpr (C == TMngrConcern::TRANSMIT) {
    f_Transmit->On(record);
  } else if constexpr (C == TMngrConcern::SOUNDS) {
    f_Sounds->On(record);
  } else if constexpr (C == TMngrConcern::DTMF) {
    f_Dtmf->On(record);
  } else {
    // A concern added to the enum without a branch of its own stops the build here instead of
    // ending up with the radio.
    static_assert(C == TMngrConcern::RADIO);
    f_Radio->On(record);
  }
}

void TJIXManager::HandleFlags() {
  // An event of a link the engine has left changes nothing (the rule in
  // the header): the rows after it see the current attempt only.
  DispatchMngrRows(
      *this, f_Snap,
      [this](TMngrFlag flag, auto&& row) {
        // FlagLater compares against this number, so it is set before the row can raise further
        // flags.
        f_Row = static_cast<int>(flag);
        // One row's failure is reported and the other rows of the pass go on.
        try {
          if (f_Env.BeforeFlag) f_Env.BeforeFlag(static_cast<uint8_t>(flag));
          row();
        } catch (const std::exception& e) {
          ReportLoopError(MessageOf(e));
        }
      },
      [this](TMngrFlag flag) {
        // Dropped rows move the position on as well, which keeps the comparison in FlagLater right
        // for the rows that follow.
        f_Row = static_cast<int>(flag);
        DropStale(flag);
      });
  // Outside the dispatch the position stands at the block size, so a flag raised by Supervise goes
  // to the next pass and not into a snapshot already worked off.
  f_Row = JIX_MNGR_FLAG_BLOCK;
}

void TJIXManager::Supervise() {
  // RunPass guards this method as one step: if a part raises, those after it are skipped until the
  // next pass.
  f_Link->SuperviseStates();
  f_Transmit->Supervise();
  f_Receive->Supervise();
  f_Dtmf->Supervise();
  f_Sounds->Supervise();
  f_Link->SuperviseConnection();
}

// ---------------------------------------------------------------------------
// The manager's own rows

void TJIXManager::On(const TEvSettings&) {
  TJIXEngineValues in;
  {
    // The lock covers just the copy, so a thread that sets new values never waits for the parts to
    // apply them.
    std::lock_guard<std::mutex> lock(f_Lock);
    in = f_ValuesIn;
  }
  TJIXEngineValues& now = f_Settings;
  // Both comparisons need the old values and must come before the assignment overwrites them.
  const bool newCount = in.Link.ReconnectCount != now.Link.ReconnectCount;
  const bool newWake = in.Radio.CtcssWakeTime != now.Radio.CtcssWakeTime;
  // The link, receive, transmit, sound and DTMF parts were built with f_Settings, so it is updated
  // before any of them is told to apply the change.
  now = std::move(in);
  // A new count starts the attempts on the current server afresh; a new
  // wake time moves the hour slots.
  if (newCount) f_Link->ReconnectCountChanged();
  if (newWake) f_Sounds->MarkHourSlotStale();
  f_LinkAttr->Network = f_Settings.Link.Network;
  f_LinkAttr->ClientVersion = f_Settings.Link.ClientVersion;
  f_Radio->SetPttEnabled(f_Settings.Radio.PttEnabled);
  f_Receive->ApplySettings();
  f_Transmit->ApplySettings();
  f_Dtmf->ApplySettings();
}

void TJIXManager::On(const TEvReaderErrors&) {
  UnicodeString s;
  if (!OnError) {
    f_ReaderErrorLines->Clear();
    return;
  }
  while (f_ReaderErrorLines->PopString(s)) f_ErrorLines->PushString(s);
  Raise(&TJIXManagerSlots::OnError);
}

void TJIXManager::On(const TEvProtoDebug&) {
  UnicodeString s;
  // Emptied even when nobody listens, so the protocol's lines do not pile up; without a handler
  // they are discarded.
  while (f_Protocol->PopLogLine(s)) {
    if (OnWarning) f_WarningLines->PushString(u"PROTO: " + s);
  }
  if (OnWarning && f_WarningLines->Count() > 0) Raise(&TJIXManagerSlots::OnWarning);
}

void TJIXManager::On(const TEvRxPoolUnderflow&) {
  // The captured sound is dropped before the slot is raised, so the handler runs with the discard
  // already done.
  f_LinkPort->DiscardCapture();
  Raise(&TJIXManagerSlots::OnRxPoolUnderflow);
}

void TJIXManager::On(const TEvAudioPoolUnderflow&) {
  f_AudioPort->ClearRing();
  Raise(&TJIXManagerSlots::OnAudioPoolUnderflow);
}

void TJIXManager::On(const TEvRecordedFiles&) {
  if (!OnRecorderFileWritten) {
    f_RecordedFiles->Clear();
    return;
  }
  Raise(&TJIXManagerSlots::OnRecorderFileWritten);
}

void TJIXManager::On(const TEvErrorLines&) {
  if (!OnError) {
    f_ErrorLines->Clear();
    return;
  }
  // One call covers all lines gathered so far; they stay in the list for the handler to fetch. The
  // warning and log rows work the same way.
  Raise(&TJIXManagerSlots::OnError);
}

void TJIXManager::On(const TEvWarningLines&) {
  if (!OnWarning) {
    f_WarningLines->Clear();
    return;
  }
  Raise(&TJIXManagerSlots::OnWarning);
}

void TJIXManager::On(const TEvLogLines&) {
  if (!OnLog) {
    f_LogLines->Clear();
    return;
  }
  Raise(&TJIXManagerSlots::OnLog);
}

// ---------------------------------------------------------------------------
// The stop sequence

void TJIXManager::AfterLoop() noexcept {
  f_Terminating.store(true, std::memory_order_release);
  if ((f_Options & MNGR_OPT_QUIET_STOP) == 0) {
    try {
      f_LogLines->PushString(u"Aborting ...");
      // Called directly, because no further pass will dispatch a posted flag.
      On(TEvLogLines{});
    } catch (...) {
    }
  }
  // An exception leaving this noexcept method would end the process, so each step swallows its own
  // and the next one still runs.
  auto quiet = [](auto&& step) {
    try {
      step();
    } catch (...) {
    }
  };
  // PTT and light are dropped before the joins, which can take a while, and again after them, when
  // the owned threads can no longer cause a change.
  quiet([this] { f_Radio->SetPtt(false); });
  quiet([this] { f_Radio->SetLight(false); });
  StopOwnedThreads();
  quiet([this] { f_Radio->SetPtt(false); });
  quiet([this] { f_Radio->SetLight(false); });
  quiet([this] { f_Radio->Apply(false); });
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
    if (f_Audio) {
      f_Audio->StopThread();
      f_Audio->WaitFor();
    }
  });
  // Shutdown also ends a script that is still running; otherwise the join would last until the
  // script finished by itself.
  step([this] { f_Executor->Shutdown(); f_Executor->WaitFor(); });
  step([this] { f_DynPass->Shutdown(); f_DynPass->WaitFor(); });
  step([this] { f_Probe->Shutdown(); f_Probe->WaitFor(); });
  // Queue and ring are emptied only now, when the threads that fill and drain them have ended.
  step([this] { f_PlayQueue->Clear(); });
  step([this] { f_Pool->FreeList.MoveAllFrom(*f_CaptureRing); });
}

void TJIXManager::DestroyObjects() noexcept {
  // Threads first (each destructor stops and joins its thread), feeders
  // before what they feed; then the parts and what they used.
  f_Executor.reset();
  f_Probe.reset();
  f_DynPass.reset();
  f_Protocol.reset();
  f_Recorder.reset();
  f_Dtmf.reset();
  f_Sounds.reset();
  f_Transmit.reset();
  f_Receive.reset();
  f_Link.reset();
  f_Radio.reset();  // the wires and their pool
  // The adapters outlive the parts that were given references to them, but go before the objects
  // they wrap, such as the reader and the audio thread.
  f_ScriptPort.reset();
  f_SoundPort.reset();
  f_ProbePort.reset();
  f_PasswordPort.reset();
  f_LinkPort.reset();
  f_AudioPort.reset();
  f_ConnectSounds.reset();
  f_SoundReader.reset();
  f_Audio.reset();
  // Captured blocks go back to the pool's free list while both still exist. After a partial
  // construction either may be missing.
  if (f_CaptureRing && f_Pool) f_Pool->FreeList.MoveAllFrom(*f_CaptureRing);
  f_CaptureRing.reset();
  f_Waiter.reset();
  // The protocol, the probe and the dynamic-password thread were handed this maker, so it goes
  // after them.
  f_Maker.reset();
  f_LinkAttr.reset();
  f_PlayQueue.reset();
  f_ClientLists.reset();
  // Released after the objects that were built with a reference or pointer to it.
  f_Pool.reset();
  f_RecordedFiles.reset();
  f_LogLines.reset();
  f_WarningLines.reset();
  f_ErrorLines.reset();
  f_ReaderErrorLines.reset();
}
