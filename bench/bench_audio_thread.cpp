// Cost of full-duplex audio through the audio thread's own code, without
// PortAudio: one audio thread captures from a fake card and another plays to
// one (the fake sound system of audio/nuv_portaudio_fake.h), at a device
// rate and quality, with the level meter, the DTMF decoder, the ring and the
// pool in the path as in the program. The fakes hand out exactly the audio
// granted to them, so every measured second holds the same work: 2 s of
// capture, then 2 s of playback, per iteration. Reported per second of
// duplex audio ("per_audio_second": one second captured plus one played).
//
// Besides the Google Benchmark mode, for valgrind's callgrind
// (tools/bench-callgrind):
//   bench_audio_thread --callgrind=NAME [--seconds=S]
// sets NAME up, runs S seconds of duplex audio (default 10; 0 for the
// set-up alone, to be subtracted) and prints "audio_seconds=<seconds>".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/nuv_jix_paudio.h"
#include "audio/nuv_portaudio_fake.h"

namespace {

constexpr int kSecondsPerRun = 2;
constexpr int kFactor = 2;

// A voice-band signal at any rate: two tones and noise.
void Signal(int16_t* out, unsigned long n, double rate, uint64_t first) {
  uint32_t seed = static_cast<uint32_t>(first * 2654435761u);
  for (unsigned long i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(first + i) / rate;
    const double v = 6000.0 * std::sin(2 * M_PI * 440.0 * t) + 3000.0 * std::sin(2 * M_PI * 1250.0 * t) +
                     (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 1000.0;
    out[i] = static_cast<int16_t>(std::lrint(v));
  }
}

// One direction: a fake card, its device list and an audio thread on it.
struct TDirection {
  TPortAudioFake Pa;
  std::unique_ptr<TJIXAudioRT> Rt;
  std::unique_ptr<TJIXAudioPA> Audio;
  uint64_t FramesPerRun = 0;
};

class TDuplex {
 public:
  TDuplex(int rate, TJIXQuality quality) : f_Pool(640, 1050) {
    TJIXAudioParams cfg;
    cfg.MeterMode = 1;
    cfg.InDevice = u"ALSA:card";
    cfg.InSampleRate = rate;
    cfg.InQuality = quality;
    cfg.InFactor = kFactor;
    cfg.InDtmfEnabled = true;
    cfg.OutDevice = u"ALSA:card";
    cfg.OutSampleRate = rate;
    cfg.OutQuality = quality;
    cfg.OutFactor = kFactor;
    cfg.OutBufferLimitTime = -1;
    cfg.OutDelayLatency = true;
    cfg.OutDelayConst = 1;
    for (TDirection* d : {&f_Capture, &f_Playback}) {
      d->Pa.AddAlsaCard("card");
      d->Pa.SetBudget(true);
      d->Pa.SetRecordWrites(false);
      d->Rt = std::make_unique<TJIXAudioRT>(d->Pa);
      d->FramesPerRun = static_cast<uint64_t>(rate) * kSecondsPerRun;
      TJIXAudioPA::TOptions options;
      options.Clock = d->Pa.Clock();
      d->Audio = std::make_unique<TJIXAudioPA>(*d->Rt, f_Pool, cfg, [](TJIXAudioPA& a) {
        TJIXAudioPA* p = &a;
        // As the manager does: take the captured blocks and hand them on
        // (here straight back to the pool), read the DTMF keys.
        a.OnCapt = [p] {
          if (p->Mode() != TJIXAudioMode::CAPT) return;
          void* blocks[8];
          int32_t n;
          while ((n = p->Ring().PopMany(blocks, 8)) > 0) p->Pool().FreeList.PushMany(blocks, n);
        };
        a.OnDtmf = [p] {
          char ch;
          while (p->PopDtmfChar(ch)) {
          }
        };
        a.OnLog = [](const UnicodeString&) {};
        a.OnError = [](const UnicodeString& m) {
          std::fprintf(stderr, "bench_audio_thread: %s\n", nuv_detail::Utf16ToUtf8ForMessage(m).c_str());
        };
      }, options);
    }
    // The card's audio is made once and copied out, so that the fake costs
    // next to nothing of what is counted.
    f_DeviceSignal.resize(static_cast<size_t>(rate));
    Signal(f_DeviceSignal.data(), static_cast<unsigned long>(rate), rate, 0);
    const std::vector<int16_t>* device = &f_DeviceSignal;
    f_Capture.Pa.SetCaptureSource([device](int16_t* out, unsigned long n, double, uint64_t first) {
      const size_t size = device->size();
      size_t at = static_cast<size_t>(first % size);
      while (n > 0) {
        const size_t k = std::min<size_t>(n, size - at);
        std::memcpy(out, device->data() + at, k * sizeof(int16_t));
        out += k;
        n -= static_cast<unsigned long>(k);
        at = 0;
      }
    });
    f_Blocks8k.resize(static_cast<size_t>(kSecondsPerRun) * 8000);
    Signal(f_Blocks8k.data(), static_cast<unsigned long>(f_Blocks8k.size()), 8000, 0);
    f_Capture.Audio->CaptStart();
    f_Playback.Audio->PlayStart(0, 0);
    Run();  // both threads reach their steady state
  }

  ~TDuplex() {
    f_Capture.Pa.SetBudget(false);
    f_Playback.Pa.SetBudget(false);
    f_Capture.Audio->CaptStop();
    f_Playback.Audio->PlayStop();
  }

  // kSecondsPerRun seconds captured, then as much played.
  void Run() {
    f_Capture.Pa.GrantFrames(f_Capture.FramesPerRun);
    (void)f_Capture.Pa.WaitBudgetSpent(60000);
    static_assert(kSecondsPerRun * 25 <= TJIXAudioBlocks::Capacity());
    TJIXAudioBlocks batch(f_Pool);
    const int32_t got = batch.TakeFromPool(kSecondsPerRun * 25);
    for (int32_t i = 0; i < got; ++i) std::memcpy(batch.Bytes(i), f_Blocks8k.data() + i * 320, 640);
    f_Playback.Audio->PlayPCMArray(batch);
    f_Playback.Pa.GrantFrames(f_Playback.FramesPerRun);
    (void)f_Playback.Pa.WaitBudgetSpent(60000);
  }

 private:
  // Declared before the threads, which use them until they end.
  TNuvPoolBuffers f_Pool;
  std::vector<int16_t> f_DeviceSignal;
  std::vector<int16_t> f_Blocks8k;
  TDirection f_Capture;
  TDirection f_Playback;
};

struct TCase {
  std::string name;
  int rate;
  TJIXQuality quality;
};

std::vector<TCase> AllCases() {
  std::vector<TCase> cases{{"duplex/8000", 8000, TJIXQuality::NONE}};
  const struct {
    TJIXQuality q;
    const char* name;
  } qualities[] = {{TJIXQuality::NONE, "none"},
                   {TJIXQuality::LOW, "low"},
                   {TJIXQuality::MEDIUM, "medium"},
                   {TJIXQuality::HIGH, "high"}};
  for (int rate : {44100, 48000}) {
    for (const auto& q : qualities) {
      cases.push_back({"duplex/" + std::to_string(rate) + "/" + q.name, rate, q.q});
    }
  }
  return cases;
}

void RunBenchmark(benchmark::State& state, const TCase& c) {
  TDuplex duplex(c.rate, c.quality);
  for (auto _ : state) duplex.Run();
  state.SetItemsProcessed(state.iterations() * kSecondsPerRun * 8000 * 2);
  state.counters["per_audio_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSecondsPerRun,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

int CallgrindMain(const std::string& name, double seconds) {
  for (const auto& c : AllCases()) {
    if (c.name != name) continue;
    TDuplex duplex(c.rate, c.quality);
    const int runs = static_cast<int>(std::lround(seconds / kSecondsPerRun));
    for (int i = 0; i < runs; ++i) duplex.Run();
    std::printf("audio_seconds=%d\n", runs * kSecondsPerRun);
    return 0;
  }
  std::fprintf(stderr, "bench_audio_thread: no routine %s; routines:\n", name.c_str());
  for (const auto& c : AllCases()) std::fprintf(stderr, "  %s\n", c.name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string callgrind;
  double seconds = 10.0;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--callgrind=", 0) == 0) {
      callgrind = a.substr(12);
    } else if (a.rfind("--seconds=", 0) == 0) {
      seconds = std::atof(a.c_str() + 10);
    } else if (a == "--list-routines") {
      for (const auto& c : AllCases()) std::printf("%s\n", c.name.c_str());
      return 0;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!callgrind.empty()) return CallgrindMain(callgrind, seconds);

  static const std::vector<TCase> cases = AllCases();
  for (const auto& c : cases) {
    benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State& s) { RunBenchmark(s, c); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
