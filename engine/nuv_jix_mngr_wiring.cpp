// TJIXManager: the wiring of the owned objects' events. Every handler runs
// on the reporting thread and only posts the event's record for the loop;
// the wires of the producers whose plain event hands exactly a record's
// values come from the event list.
#include "audio/nuv_jix_cli_net_sound_obj.h"
#include "audio/nuv_jix_paudio.h"
#include "audio/nuv_jix_sound_reader.h"
#include "audio/nuv_jix_sound_writer.h"
#include "engine/nuv_jix_executor.h"
#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_waiter2_socket.h"
#include "link/nuv_jix_checkmain.h"
#include "link/nuv_jix_clq.h"
#include "link/nuv_jix_dyn_pass.h"
#include "link/nuv_jix_link_attr.h"
#include "link/nuv_jix_proto.h"
#include "link/nuv_jix_qflat.h"
#include "settings/nuv_jix_texts.h"

// The generated wires of a producer: JIX_W(SOURCE, Event) of the event list
// for the one source being wired, the others left out.
#define JIX_W(src, event) JIX_W_##src(event)
#define JIX_EV_WIRES(NAME, Name, Conc, LinkCol, Display, Fields, Slot, Wires) \
  {                                                                           \
    [[maybe_unused]] constexpr TMngrFlag kFlag = MF_##NAME;                   \
    Wires                                                                     \
  }
#define JIX_W_NONE(event)
#define JIX_W_PROTO JIX_W_NONE
#define JIX_W_DYNPASS JIX_W_NONE
#define JIX_W_PROBE JIX_W_NONE
#define JIX_W_AUDIO JIX_W_NONE
#define JIX_W_READER JIX_W_NONE
#define JIX_W_EXECUTOR JIX_W_NONE

void TJIXManager::WireAudio(TJIXAudioPA& a) {
  a.SetOnRingHighWater([this] {
    if (f_State.SoundModeByte() != 0 && !f_Terminating.load(std::memory_order_acquire)) f_SoundReader->Pause();
  });
  a.SetOnRingLowWater([this] {
    if (f_State.SoundModeByte() != 0 && !f_Terminating.load(std::memory_order_acquire)) f_SoundReader->Resume();
  });
  a.OnPlay = [this, &a] { Post<MF_PLAY_STATUS>({a.Status()}); };
  a.OnCapt = [this, &a] { Post<MF_CAPTURE_STATUS>({a.Status()}); };
  a.OnError = [this](const UnicodeString& t) { ErrorLine(u"AUDIO: " + t); };
  a.OnLog = [this](const UnicodeString& t) { WarningLine(u"AUDIO: " + t); };
  auto none = [] { return 0u; };
#undef JIX_W_AUDIO
#define JIX_W_AUDIO(event) Wire<kFlag>(a, &TJIXAudioPA::event, none);
  JIX_MNGR_EVENTS(JIX_EV_WIRES)
#undef JIX_W_AUDIO
#define JIX_W_AUDIO JIX_W_NONE
}

void TJIXManager::WireProtocol() {
  TJIXProtocol& p = *f_Protocol;
  // Each event carries the attempt of the link it is about (read here, on
  // the protocol's thread, where it cannot change under the event).
  auto link = [this] { return ProtoLink(); };
#undef JIX_W_PROTO
#define JIX_W_PROTO(event) Wire<kFlag>(p, &TJIXProtocol::event, link);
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
  // A list's event carries the size of the list it announces, taken here on
  // the protocol's thread, which alone replaces the lists and clears them
  // when the link closes: the count is this list's, whenever it is shown.
  auto n = [](const auto& list) { return list ? static_cast<uint32_t>(list->size()) : 0u; };
  p.OnBansChanged = [this, link, n](TTickMs) {
    Post<MF_BLOCKED_LIST>({n(f_Protocol->Blocked()), link()});
  };
  p.OnMutesChanged = [this, link, n](TTickMs at) {
    Post<MF_MUTED_LIST>({at, n(f_Protocol->Muted()), link()});
  };
  p.OnAdminsChanged = [this, link, n](TTickMs at) {
    Post<MF_ADMIN_LIST>({at, n(f_Protocol->Admins()), link()});
  };
  p.OnAccessListChanged = [this, link, n](TTickMs) {
    Post<MF_ACCESS_LIST>({n(f_Protocol->AccessList()), link()});
  };
  p.OnAccessModesChanged = [this, link, n](TTickMs) {
    Post<MF_MODE_LIST>({n(f_Protocol->AccessModes()), link()});
  };
  p.OnNoticesChanged = [this, link, n](TTickMs) {
    Post<MF_NOTICE_LIST>({n(f_Protocol->Notices()), link()});
  };
  p.OnNetworksChanged = [this, link, n](TTickMs at) {
    Post<MF_NETWORK_LIST>({at, n(f_Protocol->Networks()), link()});
  };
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
      if (f_Env.BeforeEvent) f_Env.BeforeEvent(MF_BACKUP_REACHABLE);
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
    if (f_Env.BeforeEvent) f_Env.BeforeEvent(MF_READER_BLOCKS);
    f_Store.Merge<MF_READER_BLOCKS>([](TEvReaderBlocks& e) { e.Fresh = true; }, MF_PLAY_BUFFER_EMPTY);
  };
  r.OnFinished = [this] {
    if (f_Env.BeforeEvent) f_Env.BeforeEvent(MF_READER_FINISHED);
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
