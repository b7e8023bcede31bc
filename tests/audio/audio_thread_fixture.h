// The audio thread as the manager drives it: its events recorded, the
// captured blocks taken out of the ring in CAPT; over the fake sound system
// (TAudioThreadFixture: a card "ALSA:card" and the shared pool). Plus signal
// sources for the fake and the measures the tests compare with.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/nuv_jix_paudio.h"
#include "audio/nuv_portaudio_fake.h"

namespace audio_thread_test {

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Signals.

inline int16_t Clip(double v) {
  v = std::nearbyint(v);
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

inline TPortAudioFake::TCaptureSource ToneSource(double freq, double amplitude) {
  return [=](int16_t* out, unsigned long n, double rate, uint64_t first) {
    for (unsigned long i = 0; i < n; ++i) {
      out[i] = Clip(amplitude * std::sin(2 * kPi * freq * static_cast<double>(first + i) / rate));
    }
  };
}

inline TPortAudioFake::TCaptureSource ConstantSource(int16_t value) {
  return [=](int16_t* out, unsigned long n, double, uint64_t) {
    for (unsigned long i = 0; i < n; ++i) out[i] = value;
  };
}

// Sample i of the stream is i mod 20000: shows gaps and reordering.
inline TPortAudioFake::TCaptureSource CounterSource() {
  return [](int16_t* out, unsigned long n, double, uint64_t first) {
    for (unsigned long i = 0; i < n; ++i) out[i] = static_cast<int16_t>((first + i) % 20000);
  };
}

inline bool DtmfPair(char key, double& low, double& high) {
  static const char keys[] = "123A456B789C*0#D";
  static const double rows[] = {697, 770, 852, 941};
  static const double cols[] = {1209, 1336, 1477, 1633};
  for (int i = 0; i < 16; ++i) {
    if (keys[i] == key) {
      low = rows[i / 4];
      high = cols[i % 4];
      return true;
    }
  }
  return false;
}

// The keys one after another after leadMs of silence, each toneMs long with
// gapMs of silence behind it; silence after the last.
inline TPortAudioFake::TCaptureSource DtmfSource(const std::string& keys, int toneMs, int gapMs,
                                                 int leadMs, double amplitude = 8000) {
  return [=](int16_t* out, unsigned long n, double rate, uint64_t first) {
    for (unsigned long i = 0; i < n; ++i) {
      const double t = static_cast<double>(first + i) / rate * 1000.0 - leadMs;
      double v = 0;
      if (t >= 0) {
        const auto k = static_cast<size_t>(t / (toneMs + gapMs));
        const double in = t - static_cast<double>(k) * (toneMs + gapMs);
        double low = 0;
        double high = 0;
        if (k < keys.size() && in < toneMs && DtmfPair(keys[k], low, high)) {
          const double s = in / 1000.0;
          v = amplitude * (std::sin(2 * kPi * low * s) + std::sin(2 * kPi * high * s));
        }
      }
      out[i] = Clip(v);
    }
  };
}

// ---------------------------------------------------------------------------
// Measures.

inline double Rms(const int16_t* p, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<double>(p[i]) * p[i];
  return n ? std::sqrt(s / static_cast<double>(n)) : 0.0;
}

// The frequency of a steady tone from its rising zero crossings, placed
// between samples by linear interpolation; 0 without two crossings.
inline double ToneFrequency(const int16_t* s, size_t n, double rate) {
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (size_t i = 1; i < n; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double at = static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2 || last <= first) return 0;
  return (crossings - 1) * rate / (last - first);
}

// The normalised cross-correlation of b against a at the best lag in
// [0, maxLag]; the lag goes to bestLag.
inline double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                              size_t maxLag, size_t& bestLag) {
  double best = -2;
  bestLag = 0;
  for (size_t lag = 0; lag <= maxLag && lag < b.size(); ++lag) {
    const size_t n = std::min(a.size(), b.size() - lag);
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (size_t i = 0; i < n; ++i) {
      const double x = a[i];
      const double y = b[i + lag];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    const double c = (aa > 0 && bb > 0) ? ab / std::sqrt(aa * bb) : 0;
    if (c > best) {
      best = c;
      bestLag = lag;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// What the thread reported.

struct TEventLog {
  mutable std::mutex Lock;
  std::vector<UnicodeString> Errors;
  std::vector<UnicodeString> Logs;
  std::vector<uint32_t> Capt;  // Status at each OnCapt
  std::vector<uint32_t> Play;  // Status at each OnPlay
  std::vector<uint64_t> PlayWritten;  // frames the fake had taken at each OnPlay
  std::vector<int64_t> PlayAtMs;      // steady clock at each OnPlay
  std::vector<int16_t> Captured;  // blocks taken from the ring in CAPT, in order
  int HWTimeouts = 0;
  int StopTimeouts = 0;  // of HWTimeouts, those of a stop
  int Dtmf = 0;
  int PoolUnderflows = 0;
  int MaxRing = 0;

  template <class F>
  auto With(F f) const {
    std::lock_guard<std::mutex> lock(Lock);
    return f(*this);
  }
};

// Records every event of the thread into ev, as the manager's handlers
// would see it. In CAPT (while takeInCapt) OnCapt takes the blocks out of
// the ring into ev.Captured and gives them back to the pool. written, when
// given, is sampled at each OnPlay.
inline void WireEvents(TJIXAudioPA& a, TEventLog& ev, const std::atomic<bool>& takeInCapt,
                       std::function<uint64_t()> written = {}) {
  TJIXAudioPA* p = &a;
  TEventLog* e = &ev;
  const std::atomic<bool>* take = &takeInCapt;
  a.OnError = [e](const UnicodeString& m) {
    std::lock_guard<std::mutex> lock(e->Lock);
    e->Errors.push_back(m);
  };
  a.OnLog = [e](const UnicodeString& m) {
    std::lock_guard<std::mutex> lock(e->Lock);
    e->Logs.push_back(m);
    if (m.rfind(u"HW_STOP_", 0) == 0 && m.find(u": timeout: ") != UnicodeString::npos)
      ++e->StopTimeouts;
  };
  a.OnHWTimeout = [e] {
    std::lock_guard<std::mutex> lock(e->Lock);
    ++e->HWTimeouts;
  };
  a.OnCapt = [e, p, take] {
    std::lock_guard<std::mutex> lock(e->Lock);
    e->Capt.push_back(p->Status());
    e->MaxRing = std::max(e->MaxRing, p->Ring().Count());
    if (*take && p->Mode() == TJIXAudioMode::CAPT) {
      void* b = nullptr;
      while (p->Ring().PopMany(&b, 1) == 1) {
        const auto* s = static_cast<const int16_t*>(b);
        e->Captured.insert(e->Captured.end(), s, s + 320);
        p->Pool().FreeList.Push(b);
      }
    }
  };
  a.OnPlay = [e, p, written] {
    std::lock_guard<std::mutex> lock(e->Lock);
    e->Play.push_back(p->Status());
    e->PlayWritten.push_back(written ? written() : 0);
    e->PlayAtMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
  };
  a.OnDtmf = [e] {
    std::lock_guard<std::mutex> lock(e->Lock);
    ++e->Dtmf;
  };
  a.OnPoolUnderflow = [e] {
    std::lock_guard<std::mutex> lock(e->Lock);
    ++e->PoolUnderflows;
  };
}

inline std::string Utf8(const UnicodeString& s) { return nuv_detail::Utf16ToUtf8ForMessage(s); }

// The reports of a direction that fails (once) and is back (once).
inline UnicodeString NotAvailable(bool capture, const UnicodeString& name) {
  return (capture ? u"Capture(input) audio device " : u"Playback(output) audio device ") + name +
         u" is not available (the sound system is not reachable, or the device is gone or cannot be opened); "
         u"trying again every 3 s";
}
inline UnicodeString AvailableAgain(bool capture, const UnicodeString& name) {
  return (capture ? u"Capture(input) audio device " : u"Playback(output) audio device ") + name +
         u" is available again";
}

// What the thread reported, and the questions the tests ask about it.
class TAudioTestBase : public testing::Test {
 protected:
  // Forgets what was reported so far (between runs of one test).
  void ResetEvents() {
    std::lock_guard<std::mutex> lock(f_Ev.Lock);
    const int timeouts = f_Ev.HWTimeouts;
    const int stopTimeouts = f_Ev.StopTimeouts;
    f_Ev.Errors.clear();
    f_Ev.Logs.clear();
    f_Ev.Capt.clear();
    f_Ev.Play.clear();
    f_Ev.PlayWritten.clear();
    f_Ev.PlayAtMs.clear();
    f_Ev.Captured.clear();
    f_Ev.Dtmf = 0;
    f_Ev.PoolUnderflows = 0;
    f_Ev.MaxRing = 0;
    f_Ev.HWTimeouts = timeouts;
    f_Ev.StopTimeouts = stopTimeouts;
  }

  template <class P>
  static bool WaitUntil(P pred, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  size_t CapturedSamples() const { return f_Ev.With([](const TEventLog& e) { return e.Captured.size(); }); }
  size_t CaptEvents() const { return f_Ev.With([](const TEventLog& e) { return e.Capt.size(); }); }
  size_t PlayEvents() const { return f_Ev.With([](const TEventLog& e) { return e.Play.size(); }); }
  std::vector<UnicodeString> Errors() const { return f_Ev.With([](const TEventLog& e) { return e.Errors; }); }
  std::vector<UnicodeString> Logs() const { return f_Ev.With([](const TEventLog& e) { return e.Logs; }); }
  std::vector<uint32_t> PlayStatuses() const { return f_Ev.With([](const TEventLog& e) { return e.Play; }); }
  std::vector<int16_t> Captured() const { return f_Ev.With([](const TEventLog& e) { return e.Captured; }); }
  testing::AssertionResult NoErrors() const {
    const auto errors = Errors();
    if (errors.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << errors.size() << " errors, the first: " << Utf8(errors[0]);
  }
  bool HasError(const UnicodeString& text) const {
    for (const auto& e : Errors()) {
      if (e == text) return true;
    }
    return false;
  }
  bool PlayReported(uint32_t status) const {
    for (uint32_t s : PlayStatuses()) {
      if (s == status) return true;
    }
    return false;
  }

  TEventLog f_Ev;
  std::atomic<bool> f_TakeInCapt{true};
};

class TAudioThreadFixture : public TAudioTestBase {
 protected:
  TAudioThreadFixture() : f_Pool(640, 1050) {}

  void SetUp() override {
    f_Card = f_Pa.AddAlsaCard("card");
    f_Pa.SetPacing(20);
    f_Cfg.MeterMode = 0;
    f_Cfg.InDevice = u"ALSA:card";
    f_Cfg.InSampleRate = 8000;
    f_Cfg.InQuality = TJIXQuality::NONE;
    f_Cfg.InFactor = 2;
    f_Cfg.InMaxTime = 0;
    f_Cfg.OutDevice = u"ALSA:card";
    f_Cfg.OutSampleRate = 8000;
    f_Cfg.OutQuality = TJIXQuality::NONE;
    f_Cfg.OutFactor = 2;
    f_Cfg.OutBufferLimitTime = -1;
    f_Cfg.OutDelayLatency = false;
    f_Cfg.OutDelayConst = 0;
  }

  void TearDown() override {
    Destroy();
    EXPECT_EQ(f_Pool.FreeList.Count(), f_Pool.Count() - f_Held) << "blocks lost";
    EXPECT_EQ(f_Pa.Counts().OpenNow, 0) << "a stream was left open";
    EXPECT_EQ(f_Ev.With([](const TEventLog& e) { return e.HWTimeouts; }), f_TimeoutsExpected)
        << "handshakes timed out";
  }

  void Create() {
    if (!f_Rt) f_Rt = std::make_unique<TJIXAudioRT>(f_Pa);
    TJIXAudioPA::TOptions options;
    options.Clock = f_Pa.Clock();
    options.Sleep = [this](TJIXAudioPA& a, uint32_t ms) {
      if (f_OnSleep) f_OnSleep(a);
      f_Sleeps.fetch_add(1);
      if (f_VirtualSleeps) {
        f_Pa.AdvanceMs(ms);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    f_Audio = std::make_unique<TJIXAudioPA>(
        *f_Rt, f_Pool, f_Cfg,
        [this](TJIXAudioPA& a) {
          Wire(a);
          if (f_ExtraWire) f_ExtraWire(a);
        },
        options);
    ASSERT_TRUE(WaitUntil([&] { return f_Audio->Started(); }));
  }

  void Destroy() {
    f_Pa.HoldReads(false);
    f_Pa.HoldWrites(false);
    f_Pa.HoldOpens(false);
    f_Pa.SetCaptureBurstMs(0);
    f_Audio.reset();
  }

  void Wire(TJIXAudioPA& a) {
    WireEvents(a, f_Ev, f_TakeInCapt, [this] { return f_Pa.WrittenFrames(); });
  }

  // Blocks from the pool, block i filled by fill(i, samples).
  std::vector<void*> Blocks(int n, const std::function<void(int, int16_t*)>& fill) {
    std::vector<void*> blocks(static_cast<size_t>(n));
    EXPECT_EQ(f_Pool.FreeList.PopMany(blocks.data(), n), n);
    for (int i = 0; i < n; ++i) fill(i, static_cast<int16_t*>(blocks[static_cast<size_t>(i)]));
    return blocks;
  }
  // Blocks whose samples count on from `from` (block i holds from + 320 i ..).
  std::vector<void*> CountingBlocks(int n, int from = 1) {
    return Blocks(n, [from](int b, int16_t* s) {
      for (int i = 0; i < 320; ++i) s[i] = static_cast<int16_t>((from + b * 320 + i) % 30000);
    });
  }

  TPortAudioFake f_Pa;
  PaDeviceIndex f_Card = -1;
  std::unique_ptr<TJIXAudioRT> f_Rt;
  TNuvPoolBuffers f_Pool;
  TJIXAudioParams f_Cfg;
  std::unique_ptr<TJIXAudioPA> f_Audio;
  // Runs on the audio thread whenever it waits (a reopen back-off, a retry,
  // the device), before the virtual clock moves on: what the manager does
  // meanwhile.
  std::function<void(TJIXAudioPA&)> f_OnSleep;
  // The waits pass at once on the fake's clock (true), or take a moment of
  // real time and leave the clock to the test (false).
  bool f_VirtualSleeps = true;
  std::atomic<int> f_Sleeps{0};
  // Waits until the thread has waited n more times: it has passed its
  // decisions that many times.
  bool WaitSleeps(int n) {
    const int from = f_Sleeps.load();
    return WaitUntil([&] { return f_Sleeps.load() >= from + n; });
  }
  // Assigns further events after the recording ones (before the thread runs).
  std::function<void(TJIXAudioPA&)> f_ExtraWire;
  int f_Held = 0;  // pool blocks the test keeps on purpose
  int f_TimeoutsExpected = 0;
};

}  // namespace audio_thread_test
