// figure_rx_holes: silence inserted into received talks, counted as a
// listener would hear it. The real engine (its own threads, real clock, the
// default audio settings: no pre-roll, factor 2, the stream's latency as the
// output delay) receives remote transmissions of a steady 1 kHz tone from the
// fake network server on loopback and plays them through PortAudio onto the
// PulseAudio rig (tests/support/jix_test_pulse.h); what the radio's speaker
// gets (radio_out.monitor) is recorded at 8000 Hz.
//
//   figure_rx_holes [TALKS [RATE ...]]     default 20 talks at 8000 44100 48000
//
// The service sounds (roger, courtesy) are off, so that the recording holds
// the talks alone, with the silence of the second and a half between them.
// A talk runs from its first to its last sample of tone; a hole is a run of
// at least 5 ms of near-silence inside it. The tone never comes near zero
// for more than a sample or two, so every hole is audio that went missing
// or silence that went in.
//
// Exit codes: 0 every talk was found and none has a hole; 1 otherwise;
// 2 bad arguments or no rig.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/nuv_jix_paudio_rt.h"
#include "audio/nuv_portaudio.h"
#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_thread.h"
#include "support/jix_fake_server.h"
#include "support/jix_test_net.h"
#include "support/jix_test_pulse.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kRecordRate = 8000;
constexpr int kQuiet = 300;                        // |sample| below this is silence (the tone peaks at 8000)
constexpr size_t kHoleSamples = kRecordRate / 200;  // 5 ms
constexpr size_t kTalkGapSamples = kRecordRate / 2;  // 500 ms of silence ends a talk
constexpr int kPackets = 10;                          // 2 s of tone each talk

struct TTalk {
  size_t Start = 0;
  size_t End = 0;  // one past the last sample of tone
  int Holes = 0;
  size_t HoleSamples = 0;
  size_t FirstHoleAt = 0;  // samples from the talk's start
};

std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

std::vector<TTalk> FindTalks(const std::vector<int16_t>& s) {
  std::vector<TTalk> talks;
  size_t i = 0;
  const auto loud = [&](size_t k) { return s[k] > kQuiet || s[k] < -kQuiet; };
  while (i < s.size()) {
    while (i < s.size() && !loud(i)) ++i;
    if (i >= s.size()) break;
    TTalk t;
    t.Start = i;
    size_t last = i;
    size_t quiet = 0;
    for (; i < s.size(); ++i) {
      if (loud(i)) {
        if (quiet >= kHoleSamples) {
          if (t.Holes == 0) t.FirstHoleAt = i - quiet - t.Start;
          ++t.Holes;
          t.HoleSamples += quiet;
        }
        quiet = 0;
        last = i;
      } else if (++quiet >= kTalkGapSamples) {
        break;
      }
    }
    t.End = last + 1;
    talks.push_back(t);
  }
  return talks;
}

// One rate: the talks played and recorded; false when the run failed.
bool RunRate(jix_test::TPulseAudioRig& rig, const std::string& dir, int rate, int talks,
             std::vector<TTalk>& found) {
  const std::string rec = dir + "/holes-" + std::to_string(rate) + ".raw";
  std::string error;
  if (!rig.StartRecording(rec, kRecordRate, error)) {
    std::fprintf(stderr, "figure_rx_holes: recording: %s\n", error.c_str());
    return false;
  }
  std::atomic<int> rxStopped{0};
  {
    TJIXAudioRT rt;
    jix_test::TJixFakeServer::TOptions so;
    so.Retain = false;
    jix_test::TJixFakeServer srv(so);
    srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).Sleep(1500);
    for (int i = 0; i < talks; ++i) srv.Talk(1, kPackets, 1000).Sleep(1500);
    srv.Sleep(500).Close();
    srv.Start();

    TJIXSetupData setup;
    setup.System.WriteDir = Utf8ToUnicode(dir);
    setup.System.TempDir = Utf8ToUnicode(dir);
    setup.Server.BackupServerMode = TJIXBackupServerMode::NO;
    setup.Auth.Callsign = u"HOLES";
    setup.Auth.OperatorName = u"Holes";
    setup.Auth.EMailAddress = u"holes@example.org";
    setup.Auth.Password = u"Holes-Pw-1";
    setup.Auth.BandChannel = u"145.500";
    setup.Audio.InDevice = Utf8ToUnicode(jix_test::TPulseAudioRig::kCaptureDevice);
    setup.Audio.OutDevice = Utf8ToUnicode(jix_test::TPulseAudioRig::kPlaybackDevice);
    setup.Audio.InSampleRate = rate;
    setup.Audio.OutSampleRate = rate;
    setup.Sounds.EnableRoger = false;
    setup.Sounds.EnableCourtesy = false;
    const TJIXEngineSettings params = MakeEngineSettings(setup);
    auto mngr = std::make_unique<TJIXManager>(
        0, &rt, params, u"holes.cfg",
        [&rxStopped](TJIXManager& m) {
          TJIXManager* p = &m;
          m.OnLog = [p] {
            UnicodeString s;
            while (p->PopLogLine(s)) {
            }
          };
          m.OnError = [p] {
            UnicodeString s;
            while (p->PopErrorLine(s)) std::fprintf(stderr, "figure_rx_holes: %s\n", UnicodeToUtf8(s).c_str());
          };
          m.OnWarning = [p] {
            UnicodeString s;
            while (p->PopWarningLine(s)) std::fprintf(stderr, "figure_rx_holes: %s\n", UnicodeToUtf8(s).c_str());
          };
          m.OnRxStopped = [&rxStopped](int32_t, int32_t, int32_t, int32_t) { rxStopped.fetch_add(1); };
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
    const auto end = TClock::now() + std::chrono::seconds(30 + talks * 6);
    while (rxStopped.load() < talks && TClock::now() < end) CheckSynchronize(20);
    // The last talk drains and is heard before the recording ends.
    const auto drained = TClock::now() + std::chrono::milliseconds(1000);
    while (TClock::now() < drained) CheckSynchronize(20);
    mngr->StopAndWait();
    mngr.reset();
  }
  rig.StopRecording();
  found = FindTalks(Samples(jix_test::ReadTextFile(rec)));
  return rxStopped.load() >= talks;
}

}  // namespace

int main(int argc, char** argv) {
  const int talks = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<int> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
  if (rates.empty()) rates = {8000, 44100, 48000};
  if (talks < 1 || talks > 1000) {
    std::fprintf(stderr, "usage: figure_rx_holes [TALKS [RATE ...]]\n");
    return 2;
  }
  for (int r : rates) {
    if (r < 8000 || r > 48000 || r % 25 != 0) {
      std::fprintf(stderr, "figure_rx_holes: not a device rate: %d\n", r);
      return 2;
    }
  }
  char dirTemplate[] = "/tmp/jix-figure-holes-XXXXXX";
  if (::mkdtemp(dirTemplate) == nullptr) {
    std::perror("figure_rx_holes: mkdtemp");
    return 2;
  }
  const std::string dir = dirTemplate;
  jix_test::TPulseAudioRig rig;
  std::string error;
  if (!rig.Start(dir, error)) {
    std::fprintf(stderr, "figure_rx_holes: PulseAudio rig: %s\n", error.c_str());
    return 2;
  }
  int rc = 0;
  std::printf("%6s %6s %12s %12s %16s\n", "rate", "talks", "holes>=5ms", "holes/talk", "silence in, ms");
  for (int rate : rates) {
    std::vector<TTalk> found;
    const bool ran = RunRate(rig, dir, rate, talks, found);
    int holes = 0;
    size_t holeSamples = 0;
    for (const TTalk& t : found) {
      holes += t.Holes;
      holeSamples += t.HoleSamples;
    }
    std::printf("%6d %6zu %12d %12.2f %16.0f\n", rate, found.size(), holes,
                found.empty() ? 0.0 : static_cast<double>(holes) / found.size(),
                holeSamples * 1000.0 / kRecordRate);
    for (size_t i = 0; i < found.size(); ++i) {
      const TTalk& t = found[i];
      if (t.Holes > 0) {
        std::printf("       talk %2zu: %.2f s, %d holes, %.0f ms in all, the first %.0f ms after its start\n", i + 1,
                    (t.End - t.Start) / double(kRecordRate), t.Holes, t.HoleSamples * 1000.0 / kRecordRate,
                    t.FirstHoleAt * 1000.0 / kRecordRate);
      }
    }
    std::fflush(stdout);
    if (!ran || static_cast<int>(found.size()) != talks) {
      std::printf("figure_rx_holes: %d Hz: %zu of %d talks found in the recording\n", rate, found.size(), talks);
      rc = 1;
    }
    if (holes > 0) rc = 1;
  }
  rig.Stop();
  return rc;
}
