// The engine's local sounds on a bench: the real manager with the audio
// thread on the fake PortAudio binding (paced in real time, so a sound plays
// out as on a card), FILE radio wires in a scratch directory, the engine
// clock and the local wall time both virtual, the hour and informer timer
// on, and DTMF digits keyed as real tones into the fake's capture.
//
// The PTT wire is a file that exists while PTT is keyed; the rig samples it
// at every sound event and checks at the end that it is gone.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "support/jix_state_files_support.h"

namespace sound_rig {

// The converters let the rig keep paths and event texts as UTF-8 std::string while the engine's
// interface takes and gives UnicodeString.
inline std::string Narrow(const UnicodeString& s) { return UnicodeToUtf8(s); }
inline UnicodeString Wide(const std::string& s) { return Utf8ToUnicode(s); }
// lstat does not follow a link, so even a dangling symlink counts as present. A failing call, for
// whatever reason, reads as absent.
inline bool PathPresent(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Local time of a day: ms since 1970-01-01 local (the rig's date is fixed).
constexpr int64_t kDay = 20000;  // some day in 2024
// Example: At(10, 7, 0) is 20000 * 86400000 + 36420 * 1000 = 1728036420000. Nothing is range
// checked, so At(24, 0, 0) is midnight of the next day, which helps to cross a date change. The LL
// operands keep the sums in 64 bits.
inline int64_t At(int h, int m, int s, int ms = 0) {
  return kDay * 86400000LL + ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

// A WAV file of Ms milliseconds of a tone, made by sox.
inline void MakeWav(const std::string& path, int ms, int hz = 440) {
  // sox takes the length in seconds, so 250 ms becomes "0.250000". The path stands in single
  // quotes for the shell: blanks are fine, but it must not hold a single quote itself.
  const std::string cmd = "sox -q -n -r 8000 -c 1 -b 16 '" + path + "' synth " + std::to_string(ms / 1000.0) +
                          " sine " + std::to_string(hz) + " vol 0.5";
  // A fatal assertion returns only from this helper. The calling test goes on unless it checks
  // HasFatalFailure itself.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "sox is needed: " << cmd;
}

// Order of use: construct, adjust Setup(), Create, drive the clocks, carrier or digits, then wait
// for events. Manager callbacks become text entries in f_Events, either "Name" or "Name:detail",
// and tests query those through Count, WaitEvent and IndexOf. The destructor stops everything
// before it checks PTT.
class TSoundRig {
 public:
  struct TOptions {
    bool Audio = true;
    bool Timers = true;
    bool Dtmf = false;
  };

  explicit TSoundRig(TOptions o) : f_Opt(o) {
    f_Setup.System.WriteDir = Wide(f_Dir.Path());
    f_Setup.System.TempDir = Wide(f_Dir.Path());
    f_Setup.Server.BackupServerMode = TJIXBackupServerMode::NO;
    f_Setup.Audio.OutBufferLimitTime = 1200;
    f_Setup.Audio.InFactor = 1;
    f_Setup.Audio.OutFactor = 1;
    f_Setup.Audio.InSampleRate = 8000;
    f_Setup.Audio.OutSampleRate = 8000;
    f_Setup.Audio.InDtmfEnabled = o.Dtmf;
    // The card has to exist before the device names are read below, since the first name of each
    // list becomes the configured device. An empty list leaves the device setting as it was.
    f_Fake.AddAlsaCard("card");
    f_Fake.SetPacing(1);
    f_Fake.SetCaptureSource([this](int16_t* frames, unsigned long count, double rate, uint64_t index) {
      Capture(frames, count, rate, index);
    });
    f_RT = std::make_unique<TJIXAudioRT>(f_Fake);
    std::vector<UnicodeString> names;
    f_RT->GetCaptureDeviceNames(names);
    if (!names.empty()) f_Setup.Audio.InDevice = names[0];
    names.clear();
    f_RT->GetPlaybackDeviceNames(names);
    if (!names.empty()) f_Setup.Audio.OutDevice = names[0];
  }
  TSoundRig() : TSoundRig(TOptions{}) {}

  // The manager goes first, so that the PTT check judges the state it leaves behind. The sampler
  // must be joined, because destroying a joinable std::thread terminates the program. Both steps
  // also work when Create was never called.
  ~TSoundRig() {
    Stop();
    f_SamplerStop.store(true);
    if (f_Sampler.joinable()) f_Sampler.join();
    EXPECT_FALSE(PathPresent(PttPath())) << "PTT left keyed";
  }

  TJIXSetupData& Setup() { return f_Setup; }
  std::string Dir() const { return f_Dir.Path(); }
  std::string PttPath() const { return f_Dir / "ptt"; }
  std::string CosPath() const { return f_Dir / "cos"; }
  std::string Path(const std::string& name) const { return f_Dir / name; }

  // Moves the wall time alone; the engine clock stays where it is. The wake-up makes the manager
  // look at the new time. Before Create there is no manager, and the value is simply its starting
  // time.
  void SetLocal(int64_t t) {
    f_Local.store(t);
    if (f_Mngr) f_Mngr->WakeUp();
  }
  int64_t Local() const { return f_Local.load(); }
  // Moves both clocks by the same amount: from the initial state, Advance(60000) gives tick 160000
  // and local time 10:08:00.
  void Advance(uint32_t ms) {
    f_Now.fetch_add(ms);
    f_Local.fetch_add(ms);
    if (f_Mngr) f_Mngr->WakeUp();
  }

  // Call it once per rig: the sampler is joined only in the destructor, and assigning to a
  // joinable std::thread terminates the program. The callback before runs with the threads started
  // and the wires open, but with the radio not yet enabled.
  void Create(const std::function<void(TJIXManager&)>& before = {}) {
    const TJIXEngineSettings settings = MakeEngineSettings(f_Setup);
    TJIXEnvironment seams;
    seams.Tick = [this] { return f_Now.load(); };
    // An engine sleep does not block; it pushes the engine clock forward. The local time does not
    // follow, so the two clocks may drift apart.
    seams.Sleep = [this](uint32_t ms) { f_Now.fetch_add(ms); };
    seams.LocalTime = [this] { return f_Local.load(); };
    // The sound card and the network keep their real pacing.
    seams.Threads.Protocol = GetTickMs;
    // The fake card is paced in real time. On the virtual tick, which stands still between Advance
    // and engine sleeps, the audio timing would not match it.
    seams.Threads.Audio.Clock = GetTickMs;
    seams.Threads.Probe = GetTickMs;
    uint32_t options = MNGR_OPT_QUIET_STOP;
    if (!f_Opt.Timers) options |= MNGR_OPT_NO_TIMERS;
    if (!f_Opt.Audio) options |= MNGR_OPT_NO_AUDIO;
    f_Mngr = std::make_unique<TJIXManager>(options, f_RT.get(), settings, u"test.cfg",
                                           [this](TJIXManager& m) { Slots(m); }, std::move(seams));
    f_Mngr->WaitThreadsStarted();
    // Polling every 3 ms catches keyings that fall between two events; a shorter one can still
    // slip through. The thread starts before the PTT wire is opened, so the first keying is
    // covered as well.
    f_Sampler = std::thread([this] {
      while (!f_SamplerStop.load()) {
        if (PathPresent(PttPath())) f_PttSeen.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
    UnicodeString err;
    EXPECT_TRUE(f_Mngr->OpenWire(JIX_WIRE_PTT, Wide("FILE:" + PttPath()), err)) << Narrow(err);
    EXPECT_TRUE(f_Mngr->OpenWire(JIX_WIRE_COS, Wide("FILE:" + CosPath()), err)) << Narrow(err);
    if (before) before(*f_Mngr);
    f_Mngr->SetRadioEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return f_Mngr->RadioApplied(); }, 5000));
  }

  // May be called repeatedly. Afterwards f_Mngr is null: SetLocal and Advance allow for that, but
  // M() and Connect() must not be used.
  void Stop() {
    if (!f_Mngr) return;
    f_Mngr->StopAndWait();
    f_Mngr.reset();
  }
  TJIXManager& M() { return *f_Mngr; }

  // The account and the fake server's address (call in Create's Before),
  // then Connect() after Create logs in.
  void Account(TJIXManager& m, uint16_t port, const UnicodeString& network = u"Demo") {
    f_Setup.Auth.Callsign = u"R1TST";
    f_Setup.Auth.OperatorName = u"Test";
    f_Setup.Auth.EMailAddress = u"test@example.org";
    f_Setup.Auth.Password = u"Stat1c-Pw-77";
    // Create built the engine settings before its callback ran, so the account filled in above has
    // to be handed to the manager explicitly.
    m.SetLoginInfo(TJIXLoginInfo(f_Setup.Auth));
    TJIXServer entry;
    entry.MainAddress = u"127.0.0.1";
    entry.MainPort = port;
    m.SetServer(entry);
    m.SetNetwork(network);
    m.SetReconnectInterval(3000);
  }
  void Connect() { f_Mngr->SetConnectEnabled(true); }
  // Index of the first event named Name (or with its prefix) after From; -1.
  int IndexOf(const std::string& name, int from = 0) {
    std::lock_guard<std::mutex> lock(f_Lock);
    // The entry at from itself is included. To find a later repeat, pass the previous result plus
    // 1.
    for (size_t i = static_cast<size_t>(from); i < f_Events.size(); ++i) {
      // rfind with position 0 is a starts-with test. The colon keeps "OnRx" from matching
      // "OnRxStarted:..." while "OnRxStarted" does match it.
      if (f_Events[i] == name || f_Events[i].rfind(name + ":", 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }

  // The timeout is real time, independent of the virtual clocks. The condition is tested before
  // the deadline, so one that already holds succeeds even with a timeout of 0.
  bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      CheckSynchronize(10);
    }
    return true;
  }
  void PumpFor(int ms) { PumpUntil([] { return false; }, ms); }

  // Carrier on the COS file wire.
  void Carrier(bool on) {
    // The file's existence is the signal; its content stays empty. Switching off twice is
    // harmless, as a failing remove is ignored.
    if (on) {
      FILE* f = std::fopen(CosPath().c_str(), "w");
      if (f) std::fclose(f);
    } else {
      std::remove(CosPath().c_str());
    }
  }

  // Keys DTMF digits as tones of 120 ms with 120 ms pauses.
  void Key(const std::string& digits) {
    std::lock_guard<std::mutex> lock(f_Lock);
    for (char c : digits) f_Digits.push_back(c);
  }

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
  // The count covers the whole life of the rig, not just the time since this call. After two such
  // events, wait for the next one with count 3.
  bool WaitEvent(const std::string& name, int count = 1, int timeoutMs = 10000) {
    return PumpUntil([&] { return Count(name) >= count; }, timeoutMs);
  }
  std::vector<std::string> Lines(const std::string& kind) {
    std::lock_guard<std::mutex> lock(f_Lock);
    // Every kind other than "error" and "warning" selects the log lines, a misspelt one included.
    return kind == "error" ? f_Errors : kind == "warning" ? f_Warnings : f_Logs;
  }
  // Looks at the lines collected so far and does not wait; put it inside PumpUntil for a line
  // still to come.
  bool HasLine(const std::string& kind, const std::string& part) {
    for (auto& l : Lines(kind)) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The PTT wire was seen keyed while a local sound played.
  bool PttSeen() const { return f_PttSeen.load(); }

 private:
  void Event(const std::string& e) {
    f_PttSeen.store(f_PttSeen.load() || PathPresent(PttPath()));
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Events.push_back(e);
  }
  void Slots(TJIXManager& m) {
    // Builds a slot that empties one of the manager's queues, so several lines behind a single
    // notification all arrive. The lock is held only for the append, not while popping.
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
    m.OnServiceSoundStarted = [this](uint8_t id) { Event("OnServiceSoundStarted:" + std::to_string(id)); };
    m.OnServiceSoundStopped = [this] { Event("OnServiceSoundStopped"); };
    m.OnExternalSoundStarted = [this, &m] {
      UnicodeString s;
      // Each queued line gives its own event, cut to the part after the last slash:
      // "/tmp/a/hour.wav" becomes "OnExternalSoundStarted:hour.wav". With an empty queue no event
      // is recorded.
      while (m.PopSoundReaderLine(s)) {
        const std::string n = Narrow(s);
        Event("OnExternalSoundStarted:" + n.substr(n.rfind('/') == std::string::npos ? 0 : n.rfind('/') + 1));
      }
    };
    m.OnExternalSoundStopped = [this] { Event("OnExternalSoundStopped"); };
    m.OnExternalSoundAborted = [this] { Event("OnExternalSoundAborted"); };
    m.OnCarrierOn = [this] { Event("OnCarrierOn"); };
    m.OnLoggedIn = [this](const TJIXLoginFacts&) { Event("OnLoggedIn"); };
    m.OnTxRequested = [this] { Event("OnTxRequested"); };
    m.OnTxApproved = [this] { Event("OnTxApproved"); };
    m.OnTxRejected = [this] { Event("OnTxRejected"); };
    m.OnTxStopped = [this](int32_t, int32_t, int32_t, int32_t) { Event("OnTxStopped"); };
    m.OnRxStarted = [this](const TJIXClientRec& r) { Event("OnRxStarted:" + r.ID); };
    m.OnRxStopped = [this](int32_t, int32_t, int32_t, int32_t) { Event("OnRxStopped"); };
    m.OnDisconnected = [this] { Event("OnDisconnected"); };
    m.OnRecorderFileWritten = [this, &m] {
      UnicodeString s;
      while (m.PopRecordedFileName(s)) Event("OnRecorderFileWritten:" + Narrow(s));
    };
    m.OnCarrierOff = [this] { Event("OnCarrierOff"); };
    m.OnServerSwitch = [this](const UnicodeString& h, int32_t p, const UnicodeString& n) {
      Event("OnServerSwitch:" + Narrow(h) + ":" + std::to_string(p) + ":" + Narrow(n));
    };
  }

  // Tones of the digits queued by Key, on the capture stream.
  void Capture(int16_t* frames, unsigned long count, double rate, uint64_t index) {
    // Read as four rows of four keys: the index divided by 4 picks the low tone, the remainder the
    // high one. '0' has index 13, so row 3 and column 1: 941 and 1336 Hz.
    static const char* kKeys = "123A456B789C*0#D";
    static const double kLow[4] = {697, 770, 852, 941};
    static const double kHigh[4] = {1209, 1336, 1477, 1633};
    const uint64_t toneFrames = static_cast<uint64_t>(rate * 0.12);
    for (unsigned long i = 0; i < count; ++i) {
      const uint64_t at = index + i;
      std::lock_guard<std::mutex> lock(f_Lock);
      // A digit owns two tone lengths, the second one silent. At 8000 Hz a digit starting at frame
      // 8000 sounds up to frame 8959, is silent up to 9919, and the next one starts at 9920. A
      // start of 0 stands for idle, when the queue is looked at on every frame.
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
        // A character that is not in kKeys sounds like '1'.
        const int k = p ? static_cast<int>(p - kKeys) : 0;
        const double t = static_cast<double>(at - f_ToneStart) / rate;
        // The two amplitudes add up to at most 16000, well inside int16_t. Time counts from the
        // start of the tone, so the phase runs on smoothly across buffers.
        v = 8000 * std::sin(2 * M_PI * kLow[k / 4] * t) + 8000 * std::sin(2 * M_PI * kHigh[k % 4] * t);
      }
      frames[i] = static_cast<int16_t>(v);
    }
  }

  TOptions f_Opt;
  jix_test::TTempDir f_Dir;
  TJIXSetupData f_Setup;
  // Declared before f_RT and f_Mngr, because members are destroyed in reverse order: the manager
  // uses the audio runtime, which was built on this binding.
  TPortAudioFake f_Fake;
  std::unique_ptr<TJIXAudioRT> f_RT;
  std::unique_ptr<TJIXManager> f_Mngr;
  std::atomic<uint32_t> f_Now{100000};
  std::atomic<int64_t> f_Local{At(10, 7, 0)};
  // Guards the four line lists and the digit and tone state, which the capture callback shares
  // with the test. It is not recursive, so code holding it must not call Count, Events or Lines.
  std::mutex f_Lock;
  std::vector<std::string> f_Events, f_Errors, f_Warnings, f_Logs;
  std::deque<char> f_Digits;
  char f_Tone = 0;
  uint64_t f_ToneStart = 0;
  std::atomic<bool> f_PttSeen{false};
  std::atomic<bool> f_SamplerStop{false};
  std::thread f_Sampler;
};

}  // namespace sound_rig
