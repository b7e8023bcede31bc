// figure_rx_latency: how long a received voice packet takes from the socket
// to the sound card, at the default pre-roll and buffer settings. The real
// engine (its own threads, real clock) receives remote transmissions from the
// fake network server on loopback and plays them through PortAudio onto the
// PulseAudio rig of the tests (tests/support/jix_test_pulse.h: a null sink at
// 48000 Hz seen by ALSA as "jix_out", rendering in real time).
//
//   figure_rx_latency [TRANSMISSIONS]      default 20
//
// Two time stamps on one steady clock, through existing seams:
//   sent     the fake server's step just before it writes the first sound
//            packet of a transmission (a Call step; on loopback the packet is
//            at the gateway's socket within microseconds);
//   written  the PortAudio binding (a forwarding binding around the real
//            one): the first Pa_WriteStream after "sent" whose samples are
//            not silence, timed when the call returns, that is when its
//            samples are in the device's buffer.
// The difference covers the receive thread, the play queue, the decoder,
// filter and gain control, the pre-roll, resampling and the blocking write.
// What the device adds after the write (its buffer, the stream's output
// latency as PortAudio reports it) is printed beside it, not added in.
//
// Exit codes: 0 every transmission was measured; 1 one was not; 2 no rig.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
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

// The real binding with a time stamp on the first audible write once armed.
class TStampBinding final : public TPortAudioBinding {
 public:
  explicit TStampBinding(TPortAudioBinding& real) : f_Real(real) {}

  void Arm() {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Sent = TClock::now();
    f_Armed = true;
  }
  // The last measurement: written - sent, ms; false while none is there.
  bool Take(double& ms, double& outputLatencyMs) {
    std::lock_guard<std::mutex> lock(f_Lock);
    if (f_Armed || !f_Have) return false;
    ms = Ms(f_Written - f_Sent);
    outputLatencyMs = f_OutputLatencyMs;
    f_Have = false;
    return true;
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
    return f_Real.OpenStream(s, in, out, rate, frames, flags, cb, user);
  }
  PaError StartStream(PaStream* s) override { return f_Real.StartStream(s); }
  PaError StopStream(PaStream* s) override { return f_Real.StopStream(s); }
  PaError AbortStream(PaStream* s) override { return f_Real.AbortStream(s); }
  PaError CloseStream(PaStream* s) override { return f_Real.CloseStream(s); }
  const PaStreamInfo* GetStreamInfo(PaStream* s) override { return f_Real.GetStreamInfo(s); }
  PaError ReadStream(PaStream* s, void* buffer, unsigned long frames) override {
    return f_Real.ReadStream(s, buffer, frames);
  }
  PaError WriteStream(PaStream* s, const void* buffer, unsigned long frames) override {
    const PaError rc = f_Real.WriteStream(s, buffer, frames);
    const auto now = TClock::now();
    const auto* p = static_cast<const int16_t*>(buffer);
    bool audible = false;
    for (unsigned long i = 0; i < frames && !audible; ++i) audible = p[i] > 256 || p[i] < -256;
    if (audible) {
      std::lock_guard<std::mutex> lock(f_Lock);
      if (f_Armed) {
        f_Armed = false;
        f_Have = true;
        f_Written = now;
        const PaStreamInfo* info = f_Real.GetStreamInfo(s);
        f_OutputLatencyMs = info != nullptr ? info->outputLatency * 1000.0 : -1.0;
      }
    }
    return rc;
  }
  signed long GetStreamReadAvailable(PaStream* s) override { return f_Real.GetStreamReadAvailable(s); }
  signed long GetStreamWriteAvailable(PaStream* s) override { return f_Real.GetStreamWriteAvailable(s); }

 private:
  TPortAudioBinding& f_Real;
  std::mutex f_Lock;
  bool f_Armed = false;
  bool f_Have = false;
  TClock::time_point f_Sent;
  TClock::time_point f_Written;
  double f_OutputLatencyMs = -1.0;
};

}  // namespace

int main(int argc, char** argv) {
  const int transmissions = argc > 1 ? std::atoi(argv[1]) : 20;
  if (transmissions < 1 || transmissions > 100) {
    std::fprintf(stderr, "usage: figure_rx_latency [TRANSMISSIONS]\n");
    return 2;
  }
  char dirTemplate[] = "/tmp/jix-figure-latency-XXXXXX";
  if (::mkdtemp(dirTemplate) == nullptr) {
    std::perror("figure_rx_latency: mkdtemp");
    return 2;
  }
  const std::string dir = dirTemplate;
  // The scratch directory goes at the end, after the rig that lives in it.
  struct TRemoveAtEnd {
    std::string Dir;
    ~TRemoveAtEnd() {
      std::error_code ec;
      std::filesystem::remove_all(Dir, ec);
    }
  } removeAtEnd{dir};
  jix_test::TPulseAudioRig rig;
  std::string error;
  if (!rig.Start(dir, error)) {
    std::fprintf(stderr, "figure_rx_latency: PulseAudio rig: %s\n", error.c_str());
    return 2;
  }
  TStampBinding binding(PortAudioRealBinding());
  int rc = 0;
  std::vector<double> samples;
  double outputLatency = -1.0;
  {
    TJIXAudioRT rt(binding);
    jix_test::TJixFakeServer::TOptions so;
    so.Retain = false;
    jix_test::TJixFakeServer srv(so);
    srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).Sleep(2000);
    for (int i = 0; i < transmissions; ++i) {
      srv.Call([&binding](jix_test::TJixFakeServer&) {
           binding.Arm();
           return true;
         })
          .Talk(1, 10, 1000)
          .Sleep(2500);
    }
    srv.Sleep(500).Close();
    srv.Start();

    TJIXSetupData setup;
    setup.System.WriteDir = Utf8ToUnicode(dir);
    setup.System.TempDir = Utf8ToUnicode(dir);
    setup.Server.BackupServerMode = TJIXBackupServerMode::NO;
    setup.Auth.Callsign = u"LATENCY";
    setup.Auth.OperatorName = u"Latency";
    setup.Auth.EMailAddress = u"latency@example.org";
    setup.Auth.Password = u"Latency-Pw-1";
    setup.Auth.BandChannel = u"145.500";
    setup.Audio.InDevice = Utf8ToUnicode(jix_test::TPulseAudioRig::kCaptureDevice);
    setup.Audio.OutDevice = Utf8ToUnicode(jix_test::TPulseAudioRig::kPlaybackDevice);
    setup.Audio.InSampleRate = jix_test::TPulseAudioRig::kSinkRate;
    setup.Audio.OutSampleRate = jix_test::TPulseAudioRig::kSinkRate;
    const TJIXEngineSettings params = MakeEngineSettings(setup);
    std::atomic<int> rxStarted{0};
    auto mngr = std::make_unique<TJIXManager>(
        0, &rt, params, u"latency.cfg",
        [&rxStarted](TJIXManager& m) {
          TJIXManager* p = &m;
          m.OnLog = [p] {
            UnicodeString s;
            while (p->PopLogLine(s)) {
            }
          };
          m.OnError = [p] {
            UnicodeString s;
            while (p->PopErrorLine(s)) std::fprintf(stderr, "figure_rx_latency: %s\n", UnicodeToUtf8(s).c_str());
          };
          m.OnWarning = [p] {
            UnicodeString s;
            while (p->PopWarningLine(s)) {
            }
          };
          m.OnRxStarted = [&rxStarted](const TJIXClientRec&) { rxStarted.fetch_add(1); };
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

    std::printf("%4s %12s\n", "rx", "latency ms");
    const auto end = TClock::now() + std::chrono::seconds(10 + transmissions * 6);
    while (static_cast<int>(samples.size()) < transmissions && TClock::now() < end) {
      CheckSynchronize(10);
      double ms = 0;
      if (binding.Take(ms, outputLatency)) {
        samples.push_back(ms);
        std::printf("%4zu %12.1f\n", samples.size(), ms);
        std::fflush(stdout);
      }
    }
    if (static_cast<int>(samples.size()) < transmissions) {
      std::printf("figure_rx_latency: %zu of %d transmissions measured (%d received)\n", samples.size(),
                  transmissions, rxStarted.load());
      rc = 1;
    }
    mngr->StopAndWait();
    mngr.reset();
  }
  rig.Stop();
  if (!samples.empty()) {
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    std::printf("socket -> device write, ms: min %.1f, median %.1f, max %.1f (%zu transmissions)\n", sorted.front(),
                sorted[sorted.size() / 2], sorted.back(), sorted.size());
    // The middle half of the transmissions, so that one slow pass does not
    // stand for the spread.
    std::printf("the middle half of them: %.1f .. %.1f ms\n", sorted[sorted.size() / 4],
                sorted[(sorted.size() * 3) / 4 - (sorted.size() % 4 == 0 ? 1 : 0)]);
    std::printf("the device's output latency after the write (PortAudio): %.1f ms\n", outputLatency);
  }
  return rc;
}
