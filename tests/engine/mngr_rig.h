// The engine on a test bench: the real manager with its real owned threads,
// a configuration made in the test, FILE radio wires in a scratch directory
// (PTT and LIGHT are files the engine creates and deletes, COS a file the
// test creates), the audio thread on the fake PortAudio binding, a virtual
// clock for the engine's own time-outs, and every event slot recorded.
//
// The slots run on the main thread, which is the test's thread: every wait
// of the rig pumps the synchronized calls while it waits.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
  };

  explicit TRig(TOptions o) : f_Opt(o) {
    f_Setup.System.WriteDir = Wide(f_Dir.Path());
    f_Setup.System.TempDir = Wide(f_Dir.Path());
    f_Setup.Server.ServerReconnectCount = 2;
    f_Setup.Server.ServerReconnectInterval = 3000;
    f_Setup.Server.CheckServerInterval = 300;
    f_Setup.Server.BackupServerMode = TJIXBackupServerMode::NO;
    f_Setup.Audio.OutBufferLimitTime = 1200;
    f_Setup.Audio.InFactor = 1;
    f_Setup.Audio.OutFactor = 1;
    f_Setup.Audio.InSampleRate = 8000;
    f_Setup.Audio.OutSampleRate = 8000;
    f_Setup.Internet.ConnectTimeout = 5;
    f_Setup.Internet.ProxyConnectTimeout = 5;
    f_Setup.Auth.Callsign = u"R1TST";
    f_Setup.Auth.OperatorName = u"Test";
    f_Setup.Auth.EMailAddress = u"test@example.org";
    f_Setup.Auth.Password = kPassword;
    f_Setup.Auth.City = u"Town";
    f_Setup.Auth.Country = u"Land";
    f_Setup.Auth.BandChannel = u"145.500";
    if (o.Audio) {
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
  TPortAudioFake& Fake() { return f_Fake; }

  // The virtual clock of the engine.
  void Advance(uint32_t ms) {
    f_Now.fetch_add(ms);
    if (f_Mngr) f_Mngr->WakeUp();
  }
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

  void Create() {
    const TJIXEngineSettings settings = MakeEngineSettings(f_Setup);
    // One environment: the engine's virtual clock, and the threads whose
    // pacing stays real unless the test puts them on that one clock too.
    TJIXEnvironment seams;
    seams.Tick = [this] { return f_Now.load(); };
    seams.Sleep = [this](uint32_t ms) { f_Now.fetch_add(ms); };
    seams.BeforeFlag = BeforeFlag;
    seams.BeforePass = BeforePass;
    seams.BeforeEvent = BeforeEvent;
    seams.Resolver = Resolver;
    seams.Threads.Protocol = GetTickMs;
    if (ProtocolClock) seams.Threads.Protocol = [this] { return f_Now.load(); };
    seams.Threads.Audio.Clock = GetTickMs;
    seams.Threads.Probe = GetTickMs;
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
    uint32_t options = f_Opt.ExtraOptions | MNGR_OPT_NO_TIMERS;
    if (!f_Opt.Audio) options |= MNGR_OPT_NO_AUDIO;
    f_Mngr = std::make_unique<TJIXManager>(options, f_RT.get(), settings, u"test.cfg",
                                           [this](TJIXManager& m) { Slots(m); }, std::move(seams));
    f_Mngr->WaitThreadsStarted();
    if (f_Opt.Wires) {
      UnicodeString err;
      EXPECT_TRUE(f_Mngr->OpenWire(JIX_WIRE_PTT, Wide("FILE:" + PttPath()), err)) << Narrow(err);
      EXPECT_TRUE(f_Mngr->OpenWire(JIX_WIRE_LIGHT, Wide("FILE:" + LightPath()), err)) << Narrow(err);
      EXPECT_TRUE(f_Mngr->OpenWire(JIX_WIRE_COS, Wide("FILE:" + CosPath()), err)) << Narrow(err);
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
  // Every event text the engine produced.
  std::string AllText() {
    std::lock_guard<std::mutex> lock(f_Lock);
    std::string all;
    for (auto& e : f_Events) all += e + "\n";
    for (auto& e : f_Errors) all += e + "\n";
    for (auto& e : f_Logs) all += e + "\n";
    return all;
  }
  // PTT observed keyed at some point (the slot of the LIGHT output and the
  // play status sample it).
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
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Events.push_back(e);
  }
  void Slots(TJIXManager& m) {
    auto n = [this](const char* name) { return [this, name] { Event(name); }; };
    auto t = [this](const char* name) { return [this, name](const UnicodeString& s) { Event(std::string(name) + ":" + Narrow(s)); }; };
    m.OnLog = [this, &m] {
      UnicodeString s;
      while (m.PopLogLine(s)) {
        std::lock_guard<std::mutex> lock(f_Lock);
        f_Logs.push_back(Narrow(s));
      }
    };
    m.OnError = [this, &m] {
      UnicodeString s;
      while (m.PopErrorLine(s)) {
        std::lock_guard<std::mutex> lock(f_Lock);
        f_Errors.push_back(Narrow(s));
      }
    };
    m.OnRecorderFileWritten = [this, &m] {
      UnicodeString s;
      while (m.PopRecordedFileName(s)) Event("OnRecorderFileWritten:" + Narrow(s));
    };
    m.OnWarning = [&m] {
      UnicodeString s;
      while (m.PopWarningLine(s)) {
      }
    };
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
    m.OnDisconnected = n("OnDisconnected");
    m.OnHandshakeRequest = [this](uint32_t, const UnicodeString& s) { Event("OnHandshakeRequest:" + Narrow(s)); };
    m.OnLoggedIn = [this](const TJIXLoginFacts& facts) {
      {
        std::lock_guard<std::mutex> lock(f_Lock);
        f_LoginFacts = facts;
      }
      Event("OnLoggedIn");
    };
    m.OnConnectEnabled = [this](bool on) { Event(std::string("OnConnectEnabled:") + (on ? "1" : "0")); };
    m.OnRxStarted = [this, &m](const TJIXClientRec& r) {
      f_PttSeen.store(f_PttSeen.load() || PathPresent(PttPath()) || m.PttState());
      Event("OnRxStarted:" + r.ID);
    };
    m.OnRxStopped = [this](int32_t, int32_t, int32_t, int32_t) { Event("OnRxStopped"); };
    m.OnRxAborted = n("OnRxAborted");
    m.OnCarrierOn = n("OnCarrierOn");
    m.OnCarrierOff = n("OnCarrierOff");
    m.OnTxRequested = n("OnTxRequested");
    m.OnTxApproved = [this] {
      Event("OnTxApproved");
    };
    m.OnTxRejected = n("OnTxRejected");
    m.OnTxDataEnded = n("OnTxDataEnded");
    m.OnTxStopped = [this](int32_t, int32_t, int32_t, int32_t) { Event("OnTxStopped"); };
    m.OnTxAbortedByServer = [this](int32_t, int32_t, int32_t, int32_t) { Event("OnTxAbortedByServer"); };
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
    if (ExtraSlots) ExtraSlots(m);
  }

  TOptions f_Opt;
  jix_test::TTempDir f_Dir;
  TJIXSetupData f_Setup;
  TPortAudioFake f_Fake;
  std::unique_ptr<TJIXAudioRT> f_RT;
  std::unique_ptr<TJIXManager> f_Mngr;
  std::atomic<uint32_t> f_Now{100000};
  std::atomic<uint32_t> f_ProbeNow{100000};
  std::mutex f_Lock;
  std::vector<std::string> f_Events;
  std::vector<std::string> f_Errors;
  std::vector<std::string> f_Logs;
  TJIXLoginFacts f_LoginFacts;
  std::atomic<bool> f_PttSeen{false};
};

}  // namespace mngr_rig
