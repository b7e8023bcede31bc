// figure_rx_receptions: many receptions in a row on the PulseAudio rig, each
// one stopping the background capture and starting playback, counted with
// the audio thread's handshake time-outs and the audio hardware errors that
// end the program (exit 7, "Audio hardware issues"). The real engine (its own
// threads, real clock) receives short remote transmissions from the fake
// network server on loopback and plays them through PortAudio onto the rig
// (tests/support/jix_test_pulse.h), with the default audio settings at the
// device rate given.
//
//   figure_rx_receptions [RATE [RECEPTIONS [LOAD [idle]]]]   default 8000 500 0
//
// LOAD busy threads run beside it at the lowest priority, so that the sound
// server and the gateway share a loaded machine. With "idle" the rig's
// silent clients are ended first: the sound server then renders in blocks of
// two seconds, as an idle server does, and captured audio comes in bursts. Beside the counts it prints
// the longest blocking read, stop and close of a capture stream, timed
// around the binding's calls.
//
// Exit codes: 0 every reception ran and nothing timed out; 1 otherwise;
// 2 bad arguments or no rig.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/nuv_jix_paudio_rt.h"
#include "audio/nuv_portaudio.h"
#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_thread.h"
#include "support/jix_fake_server.h"
#include "support/jix_test_pulse.h"

namespace {

using TClock = std::chrono::steady_clock;

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The real binding, with the longest read, stop and close of an input stream.
class TTimedBinding final : public TPortAudioBinding {
 public:
  explicit TTimedBinding(TPortAudioBinding& real) : f_Real(real) {}

  void Longest(double& read, double& stop, double& close) {
    std::lock_guard<std::mutex> lock(f_Lock);
    read = f_Read;
    stop = f_Stop;
    close = f_Close;
  }

  PaError Initialize() override { return f_Real.Initialize(); }
  PaError Terminate() override { return f_Real.Terminate(); }
  const char* GetErrorText(PaError code) override { return f_Real.GetErrorText(code); }
  const PaHostErrorInfo* GetLastHostErrorInfo() override { return f_Real.GetLastHostErrorInfo(); }
  PaHostApiIndex GetHostApiCount() override { return f_Real.GetHostApiCount(); }
  const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex i) override { return f_Real.GetHostApiInfo(i); }
  PaHostApiIndex HostApiTypeIdToHostApiIndex(PaHostApiTypeId t) override {
    return f_Real.HostApiTypeIdToHostApiIndex(t);
  }
  PaDeviceIndex HostApiDeviceIndexToDeviceIndex(PaHostApiIndex a, int i) override {
    return f_Real.HostApiDeviceIndexToDeviceIndex(a, i);
  }
  PaDeviceIndex GetDeviceCount() override { return f_Real.GetDeviceCount(); }
  const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex d) override { return f_Real.GetDeviceInfo(d); }
  PaError OpenStream(PaStream** s, const PaStreamParameters* in, const PaStreamParameters* out, double rate,
                     unsigned long frames, PaStreamFlags flags, PaStreamCallback* cb, void* user) override {
    const PaError rc = f_Real.OpenStream(s, in, out, rate, frames, flags, cb, user);
    if (rc == paNoError && in != nullptr) {
      std::lock_guard<std::mutex> lock(f_Lock);
      f_Inputs.push_back(*s);
    }
    return rc;
  }
  PaError StartStream(PaStream* s) override { return f_Real.StartStream(s); }
  PaError StopStream(PaStream* s) override { return Timed(s, f_Stop, [&] { return f_Real.StopStream(s); }); }
  PaError AbortStream(PaStream* s) override { return Timed(s, f_Stop, [&] { return f_Real.AbortStream(s); }); }
  PaError CloseStream(PaStream* s) override {
    const PaError rc = Timed(s, f_Close, [&] { return f_Real.CloseStream(s); });
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Inputs.erase(std::remove(f_Inputs.begin(), f_Inputs.end(), s), f_Inputs.end());
    return rc;
  }
  const PaStreamInfo* GetStreamInfo(PaStream* s) override { return f_Real.GetStreamInfo(s); }
  PaError ReadStream(PaStream* s, void* buffer, unsigned long frames) override {
    return Timed(s, f_Read, [&] { return f_Real.ReadStream(s, buffer, frames); });
  }
  PaError WriteStream(PaStream* s, const void* buffer, unsigned long frames) override {
    return f_Real.WriteStream(s, buffer, frames);
  }
  signed long GetStreamReadAvailable(PaStream* s) override { return f_Real.GetStreamReadAvailable(s); }
  signed long GetStreamWriteAvailable(PaStream* s) override { return f_Real.GetStreamWriteAvailable(s); }

 private:
  template <class F>
  PaError Timed(PaStream* s, double& longest, F call) {
    const auto start = TClock::now();
    const PaError rc = call();
    const double ms = Ms(TClock::now() - start);
    std::lock_guard<std::mutex> lock(f_Lock);
    if (std::find(f_Inputs.begin(), f_Inputs.end(), s) != f_Inputs.end()) longest = std::max(longest, ms);
    return rc;
  }

  TPortAudioBinding& f_Real;
  std::mutex f_Lock;
  std::vector<PaStream*> f_Inputs;
  double f_Read = 0;
  double f_Stop = 0;
  double f_Close = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rate = argc > 1 ? std::atoi(argv[1]) : 8000;
  const int receptions = argc > 2 ? std::atoi(argv[2]) : 500;
  const int load = argc > 3 ? std::atoi(argv[3]) : 0;
  const bool idle = argc > 4 && std::string(argv[4]) == "idle";
  if (rate < 8000 || rate > 48000 || receptions < 1 || receptions > 100000 || load < 0 || load > 256 ||
      (argc > 4 && !idle)) {
    std::fprintf(stderr, "usage: figure_rx_receptions [RATE [RECEPTIONS [LOAD [idle]]]]\n");
    return 2;
  }
  char dirTemplate[] = "/tmp/jix-figure-receptions-XXXXXX";
  if (::mkdtemp(dirTemplate) == nullptr) {
    std::perror("figure_rx_receptions: mkdtemp");
    return 2;
  }
  const std::string dir = dirTemplate;
  jix_test::TPulseAudioRig rig;
  std::string error;
  if (!rig.Start(dir, error)) {
    std::fprintf(stderr, "figure_rx_receptions: PulseAudio rig: %s\n", error.c_str());
    return 2;
  }
  if (idle) rig.StopSilentClients();
  std::atomic<bool> stopLoad{false};
  std::vector<std::thread> loaders;
  for (int i = 0; i < load; ++i) {
    loaders.emplace_back([&stopLoad] {
      (void)::setpriority(PRIO_PROCESS, 0, 19);
      volatile uint64_t x = 0;
      while (!stopLoad.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
    });
  }
  TTimedBinding binding(PortAudioRealBinding());
  std::atomic<int> rxStopped{0};
  std::atomic<int> hwErrors{0};
  std::atomic<int> timeouts{0};
  int rc = 0;
  const auto began = TClock::now();
  {
    TJIXAudioRT rt(binding);
    jix_test::TJixFakeServer::TOptions so;
    so.Retain = false;
    jix_test::TJixFakeServer srv(so);
    srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).Sleep(1500);
    // An idle server plays out in its blocks of two seconds: a reception
    // ends that much later.
    for (int i = 0; i < receptions; ++i) srv.Talk(1, 2, 1000).Sleep(idle ? 3000 : 1000);
    srv.Sleep(500).Close();
    srv.Start();

    TJIXSetupData setup;
    setup.System.WriteDir = Utf8ToUnicode(dir);
    setup.System.TempDir = Utf8ToUnicode(dir);
    setup.Server.BackupServerMode = TJIXBackupServerMode::NO;
    setup.Auth.Callsign = u"RECEPT";
    setup.Auth.OperatorName = u"Receptions";
    setup.Auth.EMailAddress = u"receptions@example.org";
    setup.Auth.Password = u"Receptions-Pw-1";
    setup.Auth.BandChannel = u"145.500";
    setup.Audio.InDevice = Utf8ToUnicode(jix_test::TPulseAudioRig::kCaptureDevice);
    setup.Audio.OutDevice = Utf8ToUnicode(jix_test::TPulseAudioRig::kPlaybackDevice);
    setup.Audio.InSampleRate = rate;
    setup.Audio.OutSampleRate = rate;
    const TJIXEngineSettings params = MakeEngineSettings(setup);
    std::unique_ptr<TJIXManager> mngr;
    mngr = std::make_unique<TJIXManager>(
        0, &rt, params, u"receptions.cfg",
        [&](TJIXManager& m) {
          TJIXManager* p = &m;
          m.OnLog = [p] {
            UnicodeString s;
            while (p->PopLogLine(s)) {
            }
          };
          m.OnError = [p] {
            UnicodeString s;
            while (p->PopErrorLine(s)) std::fprintf(stderr, "figure_rx_receptions: %s\n", UnicodeToUtf8(s).c_str());
          };
          m.OnWarning = [p, &timeouts] {
            UnicodeString s;
            while (p->PopWarningLine(s)) {
              const std::string line = UnicodeToUtf8(s);
              if (line.find(": timeout: ") != std::string::npos) timeouts.fetch_add(1);
              std::fprintf(stderr, "figure_rx_receptions: %s\n", line.c_str());
            }
          };
          m.OnRxStopped = [&rxStopped](int32_t, int32_t, int32_t, int32_t) { rxStopped.fetch_add(1); };
          // As the console runner does: the program ends with exit 7.
          m.OnAudioHardwareError = [p, &hwErrors] {
            hwErrors.fetch_add(1);
            p->TerminateAndWake();
          };
        },
        RealEnvironment());
    mngr->WaitThreadsStarted();
    TJIXManager& m = *mngr;
    m.SetLoginInfo(TJIXLoginInfo(setup.Auth));
    TJIXServer entry;
    entry.MainAddress = u"127.0.0.1";
    entry.MainPort = srv.Port();
    m.SetServer(entry);
    m.SetNetwork(u"Demo");
    m.SetRadioEnabled(true);
    m.SetConnectEnabled(true);

    const auto end = TClock::now() + std::chrono::seconds(30 + receptions * (idle ? 8 : 5));
    int shown = 0;
    while (rxStopped.load() < receptions && hwErrors.load() == 0 && TClock::now() < end) {
      CheckSynchronize(20);
      const int n = rxStopped.load();
      if (n / 50 > shown) {
        shown = n / 50;
        std::printf("%6d receptions, %d handshake time-outs, %.0f s\n", n, timeouts.load(),
                    Ms(TClock::now() - began) / 1000);
        std::fflush(stdout);
      }
    }
    mngr->StopAndWait();
    mngr.reset();
  }
  stopLoad.store(true);
  for (auto& t : loaders) t.join();
  rig.Stop();
  double read = 0, stop = 0, close = 0;
  binding.Longest(read, stop, close);
  std::printf("%d Hz%s, load %d: %d of %d receptions, %d handshake time-outs, %d exits for audio hardware issues\n",
              rate, idle ? " (idle sound server)" : "", load, rxStopped.load(), receptions, timeouts.load(), hwErrors.load());
  std::printf("capture stream, longest: read %.1f ms, stop %.1f ms, close %.1f ms\n", read, stop, close);
  if (rxStopped.load() < receptions || timeouts.load() > 0 || hwErrors.load() > 0) rc = 1;
  return rc;
}
