// Cost of the per-block audio routines: gain control, high-pass filter, DTMF
// decoder, resampling in both directions at every quality, and the sample
// conversions, and the whole full-duplex path of a call ("path/RATE/QUALITY"):
// per 40 ms block, the capture side resamples the device's audio to
// 8000 Hz, meters it, runs the DTMF decoder, the high-pass filter (order 5),
// the gain control (its default settings) and the GSM encoder; the playback
// side decodes the block, filters it, controls its gain and resamples it to
// the device rate. One call of a routine handles one 40 ms buffer, as the audio
// thread and the manager do; each benchmark reports its cost per second of
// audio ("per_audio_second", CPU seconds per audio second) and the samples
// it handled ("items").
//
// Besides the Google Benchmark mode, the program runs one routine a fixed
// number of times for valgrind's callgrind (tools/bench-callgrind):
//   bench_audio_dsp --callgrind=NAME [--audio=FILE.raw] [--seconds=S]
// runs routine NAME over S seconds of audio (default 10; with --audio, the
// 8000 Hz raw file instead of the built-in signal) inside JixCallgrindMeasured
// and prints "audio_seconds=<seconds>".
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/nuv_agc.h"
#include "audio/nuv_hpf.h"
#include "audio/nuv_jix_dtmf.h"
#include "audio/nuv_jix_paudio.h"
#include "audio/nuv_resample.h"
#include "link/nuv_gsmprocessor.h"

// One routine on its own state; Run handles the next 40 ms buffer.
class TKernel {
 public:
  virtual ~TKernel() = default;
  virtual void Run() = 0;
  virtual int64_t SamplesPerRun() const { return 320; }
};

namespace {

constexpr int kBlock = 320;  // 40 ms at 8000 Hz
constexpr double kBlockSeconds = 0.04;

// A signal with speech-like level changes: two tones and noise under a slowly
// changing envelope, at the given rate, `seconds` long.
std::vector<int16_t> MakeSignal(int rate, double seconds) {
  const auto n = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> s(n);
  uint32_t seed = 12345;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 1.7 * t);
    const double noise = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 1500.0;
    const double v =
        env * (6000.0 * std::sin(2 * M_PI * 440.0 * t) + 3000.0 * std::sin(2 * M_PI * 1250.0 * t)) +
        noise;
    s[i] = static_cast<int16_t>(std::lrint(v));
  }
  return s;
}

std::vector<int16_t> g_Signal8k;  // --audio file or the built-in signal

const std::vector<int16_t>& Signal8k() {
  if (g_Signal8k.empty()) g_Signal8k = MakeSignal(8000, 10.0);
  return g_Signal8k;
}

// Walks over a signal in buffers of n samples, wrapping at the end.
class TSource {
 public:
  TSource(std::vector<int16_t> signal, int n) : f_Signal(std::move(signal)), f_N(n) {
    if (f_Signal.size() < static_cast<size_t>(n)) f_Signal.resize(static_cast<size_t>(n), 0);
  }
  const int16_t* Next() {
    if (f_Pos + static_cast<size_t>(f_N) > f_Signal.size()) f_Pos = 0;
    const int16_t* p = f_Signal.data() + f_Pos;
    f_Pos += static_cast<size_t>(f_N);
    return p;
  }

 private:
  std::vector<int16_t> f_Signal;
  int f_N;
  size_t f_Pos = 0;
};

class TAgcKernel : public TKernel {
 public:
  explicit TAgcKernel(int detector) : f_Src(Signal8k(), kBlock) {
    AgcSetup(f_State, 95, 30.0f, detector, 50, 72.0f);
  }
  void Run() override {
    std::memcpy(f_Buf, f_Src.Next(), sizeof(f_Buf));
    AgcProcess(TAGCBlock{f_Buf, kBlock}, f_State);
    benchmark::DoNotOptimize(f_Buf);
  }

 private:
  TSource f_Src;
  TAGCState f_State;
  int16_t f_Buf[kBlock];
};

class THpfKernel : public TKernel {
 public:
  explicit THpfKernel(int order) : f_Src(Signal8k(), kBlock) { HpfSetOrder(f_State, order); }
  void Run() override {
    std::memcpy(f_Buf, f_Src.Next(), sizeof(f_Buf));
    HpfProcess(f_State, f_Buf, kBlock);
    benchmark::DoNotOptimize(f_Buf);
  }

 private:
  TSource f_Src;
  THPFState f_State;
  int16_t f_Buf[kBlock];
};

class TDtmfKernel : public TKernel {
 public:
  TDtmfKernel() : f_Src(Signal8k(), kBlock) {}
  void Run() override {
    f_Decoder.DecodeBlock(f_Src.Next(), kBlock);
    char ch = 0;
    if (f_Decoder.GetDigit(ch)) ++f_Digits;
    benchmark::DoNotOptimize(f_Digits);
  }

 private:
  TSource f_Src;
  TDTMFDecoder f_Decoder{8000};
  int f_Digits = 0;
};

// Capture: device rate to 8000 Hz; playback: 8000 Hz to the device rate.
class TResampleKernel : public TKernel {
 public:
  TResampleKernel(TJIXQuality q, int deviceRate, bool capture)
      : f_InCount(capture ? deviceRate / 25 : kBlock),
        f_OutCount(capture ? kBlock : deviceRate / 25),
        f_Src(capture ? MakeSignal(deviceRate, 10.0) : Signal8k(), f_InCount),
        f_InFloat(static_cast<size_t>(f_InCount)),
        f_OutFloat(static_cast<size_t>(f_OutCount)),
        f_Out(static_cast<size_t>(f_OutCount)) {
    ResampleConverterOpen(
        f_Conv, q, capture ? ResampleRatio(8000, deviceRate) : ResampleRatio(deviceRate, 8000));
  }
  void Run() override {
    int32_t used = 0;
    int32_t generated = 0;
    const int rc = TryResampleInt16(f_Conv, f_Src.Next(), f_InCount, f_InFloat.data(),
                                    f_OutFloat.data(), f_Out.data(), f_OutCount, used, generated);
    if (rc != 0) std::abort();
    benchmark::DoNotOptimize(f_Out.data());
  }
  int64_t SamplesPerRun() const override { return f_InCount; }

 private:
  int32_t f_InCount;
  int32_t f_OutCount;
  TSource f_Src;
  TResampleConverter f_Conv;
  std::vector<float> f_InFloat;
  std::vector<float> f_OutFloat;
  std::vector<int16_t> f_Out;
};

// Both directions of a call on one 40 ms block each; the received block is
// the one just sent, coded, so that the decoder sees real GSM frames.
class TPathKernel : public TKernel {
 public:
  TPathKernel(TJIXQuality q, int deviceRate)
      : f_Rate(deviceRate),
        f_DeviceCount(deviceRate / 25),
        f_Src(deviceRate == 8000 ? Signal8k() : MakeSignal(deviceRate, 10.0), f_DeviceCount),
        f_InFloat(static_cast<size_t>(std::max(f_DeviceCount, kBlock))),
        f_OutFloat(static_cast<size_t>(std::max(f_DeviceCount, kBlock))),
        f_Device(static_cast<size_t>(f_DeviceCount)) {
    if (f_Rate != 8000) {
      ResampleConverterOpen(f_Down, q, ResampleRatio(8000, deviceRate));
      ResampleConverterOpen(f_Up, q, ResampleRatio(deviceRate, 8000));
    }
    for (THPFState* h : {&f_TxHpf, &f_RxHpf}) HpfSetOrder(*h, 5);
    TAGCWorkParams agc;
    agc.Enabled = true;
    (void)AgcSetup(f_TxAgc, agc);
    (void)AgcSetup(f_RxAgc, agc);
  }
  void Run() override {
    // Capture.
    int32_t used = 0;
    int32_t generated = 0;
    const int16_t* in = f_Src.Next();
    if (f_Rate == 8000) {
      std::memcpy(f_Block, in, sizeof(f_Block));
    } else if (TryResampleInt16(f_Down, in, f_DeviceCount, f_InFloat.data(), f_OutFloat.data(), f_Block, kBlock,
                                used, generated) != 0) {
      std::abort();
    }
    f_Level = CalcRmsLevel(f_Block, kBlock);
    f_Dtmf.DecodeBlock(f_Block, kBlock);
    char ch = 0;
    if (f_Dtmf.GetDigit(ch)) ++f_Digits;
    HpfProcess(f_TxHpf, f_Block, kBlock);
    AgcProcess(TAGCBlock{f_Block, kBlock}, f_TxAgc);
    f_TxGsm.EncodeBlock(f_Block, f_Packet);
    // Playback.
    if (!f_RxGsm.DecodeBlock(f_Packet, f_Played)) std::abort();
    HpfProcess(f_RxHpf, f_Played, kBlock);
    AgcProcess(TAGCBlock{f_Played, kBlock}, f_RxAgc);
    if (f_Rate == 8000) {
      std::memcpy(f_Device.data(), f_Played, sizeof(f_Played));
    } else if (TryResampleInt16(f_Up, f_Played, kBlock, f_InFloat.data(), f_OutFloat.data(), f_Device.data(),
                                f_DeviceCount, used, generated) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(f_Device.data());
    benchmark::DoNotOptimize(f_Level);
    benchmark::DoNotOptimize(f_Digits);
  }

 private:
  int f_Rate;
  int32_t f_DeviceCount;
  TSource f_Src;
  std::vector<float> f_InFloat;
  std::vector<float> f_OutFloat;
  std::vector<int16_t> f_Device;
  TResampleConverter f_Down;
  TResampleConverter f_Up;
  TDTMFDecoder f_Dtmf{8000};
  THPFState f_TxHpf;
  THPFState f_RxHpf;
  TAGCState f_TxAgc;
  TAGCState f_RxAgc;
  TGSM49Processor f_TxGsm;
  TGSM49Processor f_RxGsm;
  int16_t f_Block[kBlock];
  int16_t f_Played[kBlock];
  uint8_t f_Packet[TGSM49Processor::BLOCK_BYTES] = {};
  uint32_t f_Level = 0;
  int f_Digits = 0;
};

enum class TConversion { Int16ToFloat, ShortToFloatSrc, FloatToInt16Clip, FloatToInt16Scaled };

// The conversions on one 40 ms buffer at 48000 Hz (1920 samples), the
// largest the audio thread converts. The float inputs are made beforehand.
class TConversionKernel : public TKernel {
 public:
  explicit TConversionKernel(TConversion c) : f_Kind(c), f_Src(MakeSignal(48000, 1.0), kN) {
    const float scale = c == TConversion::FloatToInt16Scaled ? 1.01f / 32768.0f : 1.01f;
    const int16_t* in = f_Src.Next();
    for (int i = 0; i < kN; ++i) f_FloatIn[i] = static_cast<float>(in[i]) * scale;
  }
  void Run() override {
    switch (f_Kind) {
      case TConversion::Int16ToFloat:
        Int16ToFloat(f_Src.Next(), f_F, kN);
        break;
      case TConversion::ShortToFloatSrc:
        src_short_to_float_array(f_Src.Next(), f_F, kN);
        break;
      case TConversion::FloatToInt16Clip:
        FloatToInt16Clip(f_FloatIn, f_S, kN);
        break;
      case TConversion::FloatToInt16Scaled:
        FloatToInt16Scaled(f_FloatIn, f_S, kN);
        break;
    }
    benchmark::DoNotOptimize(f_F);
    benchmark::DoNotOptimize(f_S);
    benchmark::ClobberMemory();
  }
  int64_t SamplesPerRun() const override { return kN; }

 private:
  static constexpr int kN = 1920;
  TConversion f_Kind;
  TSource f_Src;
  float f_FloatIn[kN];
  float f_F[kN];
  int16_t f_S[kN];
};

struct TCase {
  std::string name;
  std::function<std::unique_ptr<TKernel>()> make;
};

std::vector<TCase> AllCases() {
  std::vector<TCase> cases;
  for (int det = 0; det < 8; ++det) {
    cases.push_back({"agc/detector" + std::to_string(det),
                     [det] { return std::make_unique<TAgcKernel>(det); }});
  }
  for (int order : {2, 5, 10}) {
    cases.push_back({"hpf/order" + std::to_string(order),
                     [order] { return std::make_unique<THpfKernel>(order); }});
  }
  cases.push_back({"dtmf/decode", [] { return std::make_unique<TDtmfKernel>(); }});
  const struct {
    TJIXQuality q;
    const char* name;
  } qualities[] = {{TJIXQuality::NONE, "none"},
                   {TJIXQuality::LOW, "low"},
                   {TJIXQuality::MEDIUM, "medium"},
                   {TJIXQuality::HIGH, "high"}};
  for (bool capture : {true, false}) {
    for (int rate : {44100, 48000}) {
      for (const auto& q : qualities) {
        const std::string name =
            std::string("resample/") +
            (capture ? std::to_string(rate) + "to8000/" : "8000to" + std::to_string(rate) + "/") +
            q.name;
        const TJIXQuality quality = q.q;
        cases.push_back({name, [quality, rate, capture] {
                           return std::make_unique<TResampleKernel>(quality, rate, capture);
                         }});
      }
    }
  }
  cases.push_back({"path/8000", [] { return std::make_unique<TPathKernel>(TJIXQuality::NONE, 8000); }});
  for (int rate : {44100, 48000}) {
    for (const auto& q : qualities) {
      const TJIXQuality quality = q.q;
      cases.push_back({"path/" + std::to_string(rate) + "/" + q.name,
                       [quality, rate] { return std::make_unique<TPathKernel>(quality, rate); }});
    }
  }
  cases.push_back({"convert48k/int16_to_float",
                   [] { return std::make_unique<TConversionKernel>(TConversion::Int16ToFloat); }});
  cases.push_back({"convert48k/src_short_to_float", [] {
                     return std::make_unique<TConversionKernel>(TConversion::ShortToFloatSrc);
                   }});
  cases.push_back({"convert48k/float_to_int16_clip", [] {
                     return std::make_unique<TConversionKernel>(TConversion::FloatToInt16Clip);
                   }});
  cases.push_back({"convert48k/float_to_int16_scaled", [] {
                     return std::make_unique<TConversionKernel>(TConversion::FloatToInt16Scaled);
                   }});
  return cases;
}

void RunBenchmark(benchmark::State& state, const TCase& c) {
  auto kernel = c.make();
  kernel->Run();  // first call outside the measurement (lazy set-up in the libraries)
  for (auto _ : state) kernel->Run();
  state.SetItemsProcessed(state.iterations() * kernel->SamplesPerRun());
  state.counters["per_audio_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// The part callgrind counts (--toggle-collect=JixCallgrindMeasured).
extern "C" __attribute__((noinline)) void JixCallgrindMeasured(TKernel* kernel, int runs) {
  for (int i = 0; i < runs; ++i) kernel->Run();
}

namespace {

int CallgrindMain(const std::string& name, const std::string& audio, double seconds) {
  if (!audio.empty()) {
    std::ifstream f(audio, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < 2 * kBlock) {
      std::fprintf(stderr, "bench_audio_dsp: %s: no audio\n", audio.c_str());
      return 2;
    }
    g_Signal8k.resize(bytes.size() / 2);
    std::memcpy(g_Signal8k.data(), bytes.data(), g_Signal8k.size() * 2);
    seconds = static_cast<double>(g_Signal8k.size() / kBlock) * kBlockSeconds;
  }
  for (const auto& c : AllCases()) {
    if (c.name != name) continue;
    auto kernel = c.make();
    kernel->Run();  // set-up outside the count, as in the benchmark
    const int runs = static_cast<int>(std::lround(seconds / kBlockSeconds));
    JixCallgrindMeasured(kernel.get(), runs);
    std::printf("audio_seconds=%.3f\n", runs * kBlockSeconds);
    return 0;
  }
  std::fprintf(stderr, "bench_audio_dsp: no routine %s; routines:\n", name.c_str());
  for (const auto& c : AllCases()) std::fprintf(stderr, "  %s\n", c.name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string callgrind;
  std::string audio;
  double seconds = 10.0;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--callgrind=", 0) == 0) {
      callgrind = a.substr(12);
    } else if (a.rfind("--audio=", 0) == 0) {
      audio = a.substr(8);
    } else if (a.rfind("--seconds=", 0) == 0) {
      seconds = std::atof(a.c_str() + 10);
    } else if (a == "--list-routines") {
      for (const auto& c : AllCases()) std::printf("%s\n", c.name.c_str());
      return 0;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!callgrind.empty()) return CallgrindMain(callgrind, audio, seconds);

  static const std::vector<TCase> cases = AllCases();
  for (const auto& c : cases) {
    benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State& s) { RunBenchmark(s, c); });
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
