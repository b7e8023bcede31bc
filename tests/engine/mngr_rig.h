// The engine on a test bench: the real manager with its real owned threads,
// a configuration made in the test, FILE radio wires in a scratch directory
// (PTT and LIGHT are files the engine creates and deletes, COS a file the
// test creates), the audio thread on the fake PortAudio binding, a virtual
// clock for the engine's own time-outs and a virtual local wall time, and
// the event slots recorded.
//
// The sound bench (SoundBench) is the same rig set up for the engine's local
// sounds: the audio thread paced in real time (a sound plays out as on a
// card), the hour and informer timer on, DTMF digits keyed as real tones
// into the fake's capture, the PTT wire sampled while the rig runs, and only
// the sound, carrier and transmission slots recorded.
//
// The slots run on the main thread, which is the test's thread: every wait
// of the rig pumps the synchronized calls while it waits.
//
// The fake card keeps real time when the audio is on (a sound plays out as
// long as it lasts): the tests that play through it are labelled slow; the
// rest wait only for conditions and move the virtual clock.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/nuv_jix_paudio_rt.h"
#include "audio/nuv_portaudio_fake.h"
#include "audio/nuv_jix_paudio.h"
#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_pool_buffers.h"
#include "link/nuv_jix_proto.h"
#include "link/nuv_jix_qflat.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "support/jix_fake_server.h"
#include "support/jix_state_files_support.h"
#include "support/jix_fake_manager.h"
#include "support/jix_test_net.h"

namespace mngr_rig {

inline const char16_t kPassword[] = u"Stat1c-Pw-77";
inline std::string Narrow(const UnicodeString& s) { return UnicodeToUtf8(s); }
inline UnicodeString Wide(const std::string& s) { return Utf8ToUnicode(s); }

inline bool PathPresent(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A bounded wait on a thread that is not the main one (inside a hook of the
// environment): the condition is polled; it never pumps the main thread's
// calls.
inline bool HoldUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Local time of a day: ms since 1970-01-01 local (the rig's date is fixed).
constexpr int64_t kDay = 20000;  // some day in 2024
inline int64_t At(int h, int m, int s, int ms = 0) {
  return kDay * 86400000LL + ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

// A WAV file of Ms milliseconds of a tone, made by sox.
inline void MakeWav(const std::string& path, int ms, int hz = 440) {
  const std::string cmd = "sox -q -n -r 8000 -c 1 -b 16 '" + path + "' synth " + std::to_string(ms / 1000.0) +
                          " sine " + std::to_string(hz) + " vol 0.5";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "sox is needed: " << cmd;
}

class TRig {
 public:
  struct TOptions {
    bool Audio = false;
    uint32_t ExtraOptions = 0;
    bool Wires = true;
    // Sound devices that come and go: the fake lists its devices as
    // PortAudio does (those present at each initialisation), and the audio
    // thread runs on the fake's clock, so that its back-offs and its retries
    // of a lost device pass only when the test moves that clock
    // (AdvanceAudio) or audio flows.
    bool LostDevices = false;
    // With LostDevices: the card is gone before the sound system starts.
    bool NoCardAtStart = false;
    // The hour and informer timer runs.
    bool Timers = false;
    // The sound bench (SoundBench): no link settings, the capture carries
    // the keyed DTMF tones, the radio on at Create, PTT sampled, only the
    // sound, carrier and transmission slots recorded.
    bool Sounds = false;
    // With Sounds: the receive DTMF decoder on.
    bool Dtmf = false;
  };

  explicit TRig(TOptions o) : f_Opt(o) {
    f_Setup.System.WriteDir = Wide(f_Dir.Path());
    f_Setup.System.TempDir = Wide(f_Dir.Path());
    f_Setup.Server.BackupServerMode = TJIXBackupServerMode::NO;
    f_Setup.Audio.OutBufferLimitTime = 1200;
    f_Setup.Audio.InFactor = 1;
    f_Setup.Audio.OutFactor = 1;
    f_Setup.Audio.InSampleRate = 8000;
    f_Setup.Audio.OutSampleRate = 8000;
    if (o.Sounds) {
      f_Setup.Audio.InDtmfEnabled = o.Dtmf;
      f_Fake.SetCaptureSource([this](int16_t* frames, unsigned long count, double rate, uint64_t index) {
        Capture(frames, count, rate, index);
      });
    } else {
      LinkSetup();
    }
    if (o.Audio || o.Sounds) {
      f_Fake.AddAlsaCard("card");
      f_Fake.SetPacing(1);
      if (o.LostDevices) {
        f_Fake.SetDeviceTableAtInitialize(true);
        if (o.NoCardAtStart) f_Fake.LoseAllDevices(paBadIODeviceCombination);
        f_Setup.Audio.InDevice = u"ALSA:card";
        f_Setup.Audio.OutDevice = u"ALSA:card";
      }
      f_RT = std::make_unique<TJIXAudioRT>(f_Fake);
      std::vector<UnicodeString> names;
      f_RT->GetCaptureDeviceNames(names);
      if (!names.empty()) f_Setup.Audio.InDevice = names[0];
      names.clear();
      f_RT->GetPlaybackDeviceNames(names);
      if (!names.empty()) f_Setup.Audio.OutDevice = names[0];
    }
  }
  explicit TRig() : TRig(TOptions{}) {}

  ~TRig() {
    Stop();
    f_SamplerStop.store(true);
    if (f_Sampler.joinable()) f_Sampler.join();
    // The PTT wire is never left active, whatever the scenario did.
    EXPECT_FALSE(PathPresent(PttPath())) << "PTT left keyed";
  }

  // Before Create: the fault injection of the loop (the environment), and
  // the main-server probe on a fast clock of its own.
  std::function<void(uint8_t flag)> BeforeFlag;
  // Before Create: the loop held at the start of a pass, a reporting thread
  // held before it flags its event (the environment).
  std::function<void()> BeforePass;
  std::function<void(uint8_t flag)> BeforeEvent;
  // Before Create: the protocol thread held (or watched) at the start of a
  // pass (the environment).
  std::function<void()> BeforeProtocolPass;
  bool FastProbe = false;
  // Before Create: the protocol thread on the engine's virtual clock
  // (AdvanceProtocol), so that its receive time-out comes when a test says.
  bool ProtocolClock = false;
  // Before Create: host-name lookup of the engine's connections.
  TNuvHostResolver Resolver = SystemHostResolver();
  // Before Create: more slots, filled after the rig's own (slots are
  // assigned before the threads run, never later).
  std::function<void(TJIXManager&)> ExtraSlots;

  TJIXSetupData& Setup() { return f_Setup; }
  std::string PttPath() const { return f_Dir / "ptt"; }
  std::string LightPath() const { return f_Dir / "light"; }
  std::string CosPath() const { return f_Dir / "cos"; }
  std::string Dir() const { return f_Dir.Path(); }
  std::string Path(const std::string& name) const { return f_Dir / name; }
  TPortAudioFake& Fake() { return f_Fake; }

  // The virtual clock of the engine; the local wall time moves with it.
  void Advance(uint32_t ms) {
    f_Now.fetch_add(ms);
    f_Local.fetch_add(ms);
    if (f_Mngr) f_Mngr->WakeUp();
  }
  // The local wall time (hour announcements), set apart from the clock.
  void SetLocal(int64_t t) {
    f_Local.store(t);
    if (f_Mngr) f_Mngr->WakeUp();
  }
  int64_t Local() const { return f_Local.load(); }
  // With ProtocolClock the protocol runs on the engine's clock: the one
  // clock moves, and both threads look at it.
  void AdvanceProtocol(uint32_t ms) {
    f_Now.fetch_add(ms);
    if (f_Mngr) {
      f_Mngr->Protocol().WakeUp();
      f_Mngr->WakeUp();
    }
  }
  // The fake sound system's clock (with LostDevices, the audio thread's).
  void AdvanceAudio(uint32_t ms) { f_Fake.AdvanceMs(ms); }

  // Before: called with the manager once its wires are open (the sound
  // bench then turns the radio on).
  void Create(const std::function<void(TJIXManager&)>& before = {}) {
    const TJIXEngineSettings settings = MakeEngineSettings(f_Setup);
    // One environment: the engine's virtual clock, and the threads whose
    // pacing stays real unless the test puts them on that one clock too.
    TJIXEnvironment seams;
    seams.Tick = [this] { return f_Now.load(); };
    seams.Sleep = [this](uint32_t ms) { f_Now.fetch_add(ms); };
    seams.LocalTime = [this] { return f_Local.load(); };
    seams.BeforeFlag = BeforeFlag;
    seams.BeforePass = BeforePass;
    seams.BeforeEvent = BeforeEvent;
    seams.BeforeProtocolPass = [this] {
      f_ProtocolPasses.fetch_add(1);
      if (BeforeProtocolPass) BeforeProtocolPass();
    };
    seams.Resolver = Resolver;
    seams.Threads.Protocol = GetTickMs;
    if (ProtocolClock) seams.Threads.Protocol = [this] { return f_Now.load(); };
    seams.Threads.Audio.Clock = GetTickMs;
    seams.Threads.Probe = GetTickMs;
    // The dynamic-password thread and the recorder on the one clock: the
    // apply delay, the back-off and the writes to disk pass when the test
    // moves it (a short real wait each time the thread sleeps, so a wake-up
    // still ends the sleep at once).
    seams.Threads.DynPass = seams.Tick;
    seams.Threads.DynPassSleep = [](TJIXConnection& c, uint32_t ms) { return c.Wait(std::min<uint32_t>(ms, 20)); };
    seams.Threads.Recorder = seams.Tick;
    if (f_Opt.LostDevices) {
      seams.Threads.Audio.Clock = f_Fake.Clock();
      // Short real waits: the time they stand for passes on the fake's clock.
      seams.Threads.Audio.Sleep = [](TJIXAudioPA&, uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 5)));
      };
    }
    if (FastProbe) {
      // The probe's waits pass on a clock of its own, a short real wait
      // each, so a wake-up still ends them early.
      seams.Threads.Probe = [this] { return f_ProbeNow.load(); };
      seams.Threads.ProbeSleep = [this](TJIXConnection& c, uint32_t ms) {
        const int32_t r = c.Wait(std::min<uint32_t>(ms, 20));
        if (r == WAITER2_TIMEOUT) f_ProbeNow.fetch_add(ms);
        return r;
      };
    }
    uint32_t options = f_Opt.ExtraOptions;
    if (!f_Opt.Timers) options |= MNGR_OPT_NO_TIMERS;
    if (!f_Opt.Audio) options |= MNGR_OPT_NO_AUDIO;
    f_Mngr = std::make_unique<TJIXManager>(options, f_RT.get(), settings, u"test.cfg",
                                           [this](TJIXManager& m) { Slots(m); }, std::move(seams));
    f_Mngr->WaitThreadsStarted();
    if (f_Opt.Sounds) {
      f_Sampler = std::thread([this] {
        while (!f_SamplerStop.load()) {
          if (PathPresent(PttPath())) f_PttSeen.store(true);
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
      });
    }
    if (f_Opt.Wires) {
      UnicodeString err;
      EXPECT_TRUE(f_Mngr->OpenWire(JIX_WIRE_PTT, Wide("FILE:" + PttPath()), err)) << Narrow(err);
      if (!f_Opt.Sounds) {
        EXPECT_TRUE(f_Mngr->OpenWire(JIX_WIRE_LIGHT, Wide("FILE:" + LightPath()), err)) << Narrow(err);
      }
      EXPECT_TRUE(f_Mngr->OpenWire(JIX_WIRE_COS, Wide("FILE:" + CosPath()), err)) << Narrow(err);
    }
    if (before) before(*f_Mngr);
    if (f_Opt.Sounds) {
      f_Mngr->SetRadioEnabled(true);
      ASSERT_TRUE(PumpUntil([&] { return f_Mngr->RadioApplied(); }, 5000));
      // The card is open before the scenario begins: a sound that starts
      // while the audio thread still opens its stream keys no PTT.
      if (f_Opt.Audio) {
        ASSERT_TRUE(PumpUntil([&] { return f_Mngr->Audio()->StreamOpen(); })) << "the stream never opened";
      }
    }
  }

  // Radio on, the account and the server, connection on.
  void Start(uint16_t port, const UnicodeString& host = u"127.0.0.1") {
    TJIXServer entry;
    entry.MainAddress = host;
    entry.MainPort = port;
    Start(entry);
  }
  void Start(const TJIXServer& entry) {
    TJIXManager& m = *f_Mngr;
    m.SetLoginInfo(TJIXLoginInfo(f_Setup.Auth));
    m.SetServer(entry);
    m.SetNetwork(u"Demo");
    m.SetReconnectInterval(3000);
    m.SetRadioEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return m.RadioApplied(); }, 5000));
    m.SetConnectEnabled(true);
  }

  // The account and the fake server's address (call in Create's Before),
  // then Connect() after Create logs in (the sound bench; Start does both).
  void Account(TJIXManager& m, uint16_t port, const UnicodeString& network = u"Demo") {
    f_Setup.Auth.Callsign = u"R1TST";
    f_Setup.Auth.OperatorName = u"Test";
    f_Setup.Auth.EMailAddress = u"test@example.org";
    f_Setup.Auth.Password = kPassword;
    m.SetLoginInfo(TJIXLoginInfo(f_Setup.Auth));
    TJIXServer entry;
    entry.MainAddress = u"127.0.0.1";
    entry.MainPort = port;
    m.SetServer(entry);
    m.SetNetwork(network);
    m.SetReconnectInterval(3000);
  }
  void Connect() { f_Mngr->SetConnectEnabled(true); }

  // Carrier on the COS file wire.
  void Carrier(bool on) {
    if (on) {
      FILE* f = std::fopen(CosPath().c_str(), "w");
      if (f) std::fclose(f);
    } else {
      std::remove(CosPath().c_str());
    }
  }
  // Keys DTMF digits as tones of 120 ms with 120 ms pauses (the sound bench).
  void Key(const std::string& digits) {
    std::lock_guard<std::mutex> lock(f_Lock);
    for (char c : digits) f_Digits.push_back(c);
  }

  void Stop() {
    if (!f_Mngr) return;
    f_Mngr->StopAndWait();
    f_Mngr.reset();
  }

  TJIXManager& M() { return *f_Mngr; }

  // Pumps the synchronized slots until Pred holds; false after TimeoutMs.
  bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      CheckSynchronize(10);
    }
    return true;
  }
  void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
  }
  // Waits until the engine loop has made whole passes after this call, its
  // slots pumped: whatever was pending, or due at the current engine clock,
  // has been handled. While the clock stands still nothing the loop times
  // comes later, so a test checks after Settle that something did not happen.
  void Settle() {
    const uint32_t from = f_Mngr->Passes();
    ASSERT_TRUE(PumpUntil([&] {
      f_Mngr->WakeUp();
      return f_Mngr->Passes() - from >= 4;
    })) << "the engine loop stands";
  }
  // Waits until the protocol thread has made whole passes after this call
  // (what the server had sent by then is read and reported), then Settle.
  void SettleProtocol() {
    const uint32_t from = f_ProtocolPasses.load();
    ASSERT_TRUE(PumpUntil([&] {
      f_Mngr->Protocol().WakeUp();
      f_Mngr->WakeUp();
      return f_ProtocolPasses.load() - from >= 3;
    })) << "the protocol thread stands";
    Settle();
  }

  // ---- recorded events ----
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Events;
  }
  int Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(f_Lock);
    int n = 0;
    for (auto& e : f_Events) n += e == name || e.rfind(name + ":", 0) == 0;
    return n;
  }
  bool WaitEvent(const std::string& name, int count = 1, int timeoutMs = 10000) {
    return PumpUntil([&] { return Count(name) >= count; }, timeoutMs);
  }
  // Index of the first event named Name (or with its prefix) after From; -1.
  int IndexOf(const std::string& name, int from = 0) {
    std::lock_guard<std::mutex> lock(f_Lock);
    for (size_t i = static_cast<size_t>(from); i < f_Events.size(); ++i) {
      if (f_Events[i] == name || f_Events[i].rfind(name + ":", 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  std::string Find(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(f_Lock);
    for (auto& e : f_Events) {
      if (e.rfind(prefix, 0) == 0) return e;
    }
    return {};
  }
  std::vector<std::string> ErrorLines() {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Errors;
  }
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Logs;
  }
  // The lines of one kind: "error", "warning" or "log".
  std::vector<std::string> Lines(const std::string& kind) {
    std::lock_guard<std::mutex> lock(f_Lock);
    return kind == "error" ? f_Errors : kind == "warning" ? f_Warnings : f_Logs;
  }
  bool HasLine(const std::string& kind, const std::string& part) {
    for (auto& l : Lines(kind)) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Every event text the engine produced.
  std::string AllText() {
    std::lock_guard<std::mutex> lock(f_Lock);
    std::string all;
    for (auto& e : f_Events) all += e + "\n";
    for (auto& e : f_Errors) all += e + "\n";
    for (auto& e : f_Logs) all += e + "\n";
    return all;
  }
  // PTT observed keyed at some point: each recorded event samples the wire
  // (and OnRxStarted the engine's PTT state); the sound bench samples it all
  // the time and at every read of the capture.
  bool PttSeen() const { return f_PttSeen.load(); }
  // What the last OnLoggedIn handed over.
  TJIXLoginFacts LoginFacts() {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_LoginFacts;
  }
  // Records an event of a slot a test filled itself (ExtraSlots).
  void Note(const std::string& e) { Event(e); }

 private:
  void Event(const std::string& e) {
    f_PttSeen.store(f_PttSeen.load() || PathPresent(PttPath()));
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Events.push_back(e);
  }
  void Slots(TJIXManager& m) {
    auto n = [this](const char* name) { return [this, name] { Event(name); }; };
    auto t = [this](const char* name) { return [this, name](const UnicodeString& s) { Event(std::string(name) + ":" + Narrow(s)); }; };
    auto stats = [this](const char* name) { return [this, name](int32_t, int32_t, int32_t, int32_t) { Event(name); }; };
    auto pull = [this, &m](std::vector<std::string>& into, bool (TJIXManager::*pop)(UnicodeString&)) {
      return [this, &m, &into, pop] {
        UnicodeString s;
        while ((m.*pop)(s)) {
          std::lock_guard<std::mutex> lock(f_Lock);
          into.push_back(Narrow(s));
        }
      };
    };
    m.OnLog = pull(f_Logs, &TJIXManager::PopLogLine);
    m.OnError = pull(f_Errors, &TJIXManager::PopErrorLine);
    m.OnWarning = pull(f_Warnings, &TJIXManager::PopWarningLine);
    m.OnRecorderFileWritten = [this, &m] {
      UnicodeString s;
      while (m.PopRecordedFileName(s)) Event("OnRecorderFileWritten:" + Narrow(s));
    };
    m.OnLoggedIn = [this](const TJIXLoginFacts& facts) {
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        f_LoginFacts = facts;
      }
      Event("OnLoggedIn");
    };
    m.OnDisconnected = n("OnDisconnected");
    m.OnRxStarted = [this, &m](const TJIXClientRec& r) {
      f_PttSeen.store(f_PttSeen.load() || m.PttState());
      Event("OnRxStarted:" + r.ID);
    };
    m.OnRxStopped = stats("OnRxStopped");
    m.OnCarrierOn = n("OnCarrierOn");
    m.OnCarrierOff = n("OnCarrierOff");
    m.OnTxRequested = n("OnTxRequested");
    m.OnTxApproved = n("OnTxApproved");
    m.OnTxRejected = n("OnTxRejected");
    m.OnTxStopped = stats("OnTxStopped");
    if (f_Opt.Sounds) {
      m.OnServiceSoundStarted = [this](uint8_t id) { Event("OnServiceSoundStarted:" + std::to_string(id)); };
      m.OnServiceSoundStopped = n("OnServiceSoundStopped");
      m.OnExternalSoundStarted = [this, &m] {
        UnicodeString s;
        while (m.PopSoundReaderLine(s)) {
          const std::string name = Narrow(s);
          Event("OnExternalSoundStarted:" + name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1));
        }
      };
      m.OnExternalSoundStopped = n("OnExternalSoundStopped");
      m.OnExternalSoundAborted = n("OnExternalSoundAborted");
      m.OnServerSwitch = [this](const UnicodeString& h, int32_t p, const UnicodeString& net) {
        Event("OnServerSwitch:" + Narrow(h) + ":" + std::to_string(p) + ":" + Narrow(net));
      };
    } else {
      LinkSlots(m, n, t, stats);
    }
    if (ExtraSlots) ExtraSlots(m);
  }
  // The connection, password and server slots of the link scenarios.
  template <class N, class T, class S>
  void LinkSlots(TJIXManager& m, N n, T t, S stats) {
    m.OnServerConnecting = [this](const UnicodeString& h, int32_t p) { Event("OnServerConnecting:" + Narrow(h) + ":" + std::to_string(p)); };
    m.OnServerConnected = n("OnServerConnected");
    m.OnServerConnectError = t("OnServerConnectError");
    m.OnProtocolError = [this](const UnicodeString& a, const UnicodeString&) { Event("OnProtocolError:" + Narrow(a)); };
    m.OnServerAnswerWrong = [this](uint8_t i, const UnicodeString&, const UnicodeString& s) {
      Event("OnServerAnswerWrong:" + std::to_string(i) + ":" + Narrow(s));
    };
    m.OnServerAnswerBlocked = t("OnServerAnswerBlocked");
    m.OnServerAnswerError = t("OnServerAnswerError");
    m.OnPeerDisconnected = n("OnPeerDisconnected");
    m.OnDisconnecting = n("OnDisconnecting");
    m.OnHandshakeRequest = [this](uint32_t, const UnicodeString& s) { Event("OnHandshakeRequest:" + Narrow(s)); };
    m.OnConnectEnabled = [this](bool on) { Event(std::string("OnConnectEnabled:") + (on ? "1" : "0")); };
    m.OnRxAborted = n("OnRxAborted");
    m.OnTxDataEnded = n("OnTxDataEnded");
    m.OnTxAbortedByServer = stats("OnTxAbortedByServer");
    m.OnServerTimeout = n("OnServerTimeout");
    m.OnServerTimeoutHard = n("OnServerTimeoutHard");
    m.OnManagerRequest = n("OnManagerRequest");
    m.OnManagerConnecting = [this](const UnicodeString& h, int32_t p) {
      Event("OnManagerConnecting:" + Narrow(h) + ":" + std::to_string(p));
    };
    m.OnManagerConnected = n("OnManagerConnected");
    m.OnStaticPasswordRequested = t("OnStaticPasswordRequested");
    m.OnStaticPasswordSent = n("OnStaticPasswordSent");
    m.OnManagerError = [this](const UnicodeString& a, const UnicodeString&) { Event("OnManagerError:" + Narrow(a)); };
    m.OnDynamicPassword = [this](const UnicodeString&) { Event("OnDynamicPassword"); };
    m.OnInvalidStaticPassword = [this](const UnicodeString&) { Event("OnInvalidStaticPassword"); };
    m.OnSaveDynamicPassword = [this](const UnicodeString& e, const UnicodeString& h, const UnicodeString&) {
      Event("OnSaveDynamicPassword:" + Narrow(e) + ":" + Narrow(h));
    };
    m.OnBackupServerMode = [this](bool on) { Event(std::string("OnBackupServerMode:") + (on ? "1" : "0")); };
  }

  // The settings of the link scenarios: a short reconnect cycle, short
  // connect time-outs, a whole account.
  void LinkSetup() {
    f_Setup.Server.ServerReconnectCount = 2;
    f_Setup.Server.ServerReconnectInterval = 3000;
    f_Setup.Server.CheckServerInterval = 300;
    f_Setup.Internet.ConnectTimeout = 5;
    f_Setup.Internet.ProxyConnectTimeout = 5;
    f_Setup.Auth.Callsign = u"R1TST";
    f_Setup.Auth.OperatorName = u"Test";
    f_Setup.Auth.EMailAddress = u"test@example.org";
    f_Setup.Auth.Password = kPassword;
    f_Setup.Auth.City = u"Town";
    f_Setup.Auth.Country = u"Land";
    f_Setup.Auth.BandChannel = u"145.500";
  }

  // Tones of the digits queued by Key, on the capture stream.
  void Capture(int16_t* frames, unsigned long count, double rate, uint64_t index) {
    // The audio thread reads between the writes of a sound it plays: a sound
    // played with PTT keyed is seen here, however late the sampler runs.
    if (PathPresent(PttPath())) f_PttSeen.store(true);
    static const char* kKeys = "123A456B789C*0#D";
    static const double kLow[4] = {697, 770, 852, 941};
    static const double kHigh[4] = {1209, 1336, 1477, 1633};
    const uint64_t toneFrames = static_cast<uint64_t>(rate * 0.12);
    for (unsigned long i = 0; i < count; ++i) {
      const uint64_t at = index + i;
      std::lock_guard<std::mutex> lock(f_Lock);
      if (f_ToneStart == 0 || at >= f_ToneStart + 2 * toneFrames) {
        f_Tone = 0;
        if (!f_Digits.empty()) {
          f_Tone = f_Digits.front();
          f_Digits.pop_front();
          f_ToneStart = at;
        } else {
          f_ToneStart = 0;
        }
      }
      double v = 0;
      if (f_Tone != 0 && at < f_ToneStart + toneFrames) {
        const char* p = std::strchr(kKeys, f_Tone);
        const int k = p ? static_cast<int>(p - kKeys) : 0;
        const double t = static_cast<double>(at - f_ToneStart) / rate;
        v = 8000 * std::sin(2 * M_PI * kLow[k / 4] * t) + 8000 * std::sin(2 * M_PI * kHigh[k % 4] * t);
      }
      frames[i] = static_cast<int16_t>(v);
    }
  }

  TOptions f_Opt;
  jix_test::TTempDir f_Dir;
  TJIXSetupData f_Setup;
  TPortAudioFake f_Fake;
  std::unique_ptr<TJIXAudioRT> f_RT;
  std::unique_ptr<TJIXManager> f_Mngr;
  std::atomic<uint32_t> f_Now{100000};
  std::atomic<uint32_t> f_ProbeNow{100000};
  std::atomic<uint32_t> f_ProtocolPasses{0};
  std::atomic<int64_t> f_Local{At(10, 7, 0)};
  std::mutex f_Lock;
  std::vector<std::string> f_Events, f_Errors, f_Warnings, f_Logs;
  TJIXLoginFacts f_LoginFacts;
  std::deque<char> f_Digits;
  char f_Tone = 0;
  uint64_t f_ToneStart = 0;
  std::atomic<bool> f_PttSeen{false};
  std::atomic<bool> f_SamplerStop{false};
  std::thread f_Sampler;
};

// The options of the sound bench.
inline TRig::TOptions SoundBench(bool audio = true, bool timers = true, bool dtmf = false) {
  TRig::TOptions o;
  o.Audio = audio;
  o.ExtraOptions = MNGR_OPT_QUIET_STOP;
  o.Timers = timers;
  o.Sounds = true;
  o.Dtmf = dtmf;
  return o;
}

}  // namespace mngr_rig
