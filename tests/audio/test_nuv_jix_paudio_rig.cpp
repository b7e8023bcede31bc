// labels: real-peer slow
// timeout: 240
// links: jix_portaudio
// The audio thread on a real sound card, paced in real time: PortAudio and
// ALSA over the PulseAudio rig (tests/support/jix_test_pulse.h). A tone and
// DTMF keys made by sox are played into "jix_in" and captured at several
// device rates and every quality; a known signal is played to "jix_out" and
// recorded from its monitor; modes change while audio flows; stops come
// while reads and writes block, and while an idle sound server holds its
// audio back; the sound server is killed and started again under a capture.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/nuv_jix_paudio.h"
#include "support/jix_test_net.h"
#include "support/jix_test_pulse.h"
#include "tests/audio/audio_test_tools.h"
#include "tests/audio/audio_thread_fixture.h"

// Under AddressSanitizer: PortAudio's probes load and unload every ALSA
// plugin, and the libraries some of them pull in (codecs among them) keep
// what their constructors allocate; those allocations are not our leaks.
// The sound libraries have no frame pointers, so allocations are traced
// with the slow unwinder, which finds the loader's frame.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
// Under ThreadSanitizer: the PulseAudio client library (inside ALSA's pulse
// plugin) runs its own threads and hands its locks between them in code the
// sanitizer does not see; what it reports there is about that library.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libpulsecommon\n"
         "called_from_lib:libpulse.so\n"
         "race:libpulsecommon\n"
         "race:libpulse.so\n";
}

namespace {

using namespace audio_thread_test;
using jix_test::TPulseAudioRig;
using Clock = std::chrono::steady_clock;

jix_test::TTempDir* g_Dir = nullptr;
TPulseAudioRig* g_Rig = nullptr;
std::string g_RigError;

// The feed played into jix_in: a 1 kHz tone at -10 dBFS, then three keys.
constexpr int kFeedRate = 48000;
constexpr double kToneRms = 32767 * 0.316228 / 1.414214;
const char* const kKeys = "5#9";
// What the sound server does in real time takes longer on a loaded machine:
// a wait for it that lasts this long has failed.
constexpr int kGuardMs = 20000;

// The captured audio through a decoder of our own: the keys it reports and,
// for a failure message, the blocks from the first tone on, each as its key
// ('.' silence, '?' energy without a clean key) and its level.
struct TDecoded {
  std::string Digits;
  std::string Blocks;
};

TDecoded Decode(const std::vector<int16_t>& got) {
  TDTMFDecoder dtmf(8000);
  TDecoded d;
  std::string levels;
  for (size_t at = 0; at + 320 <= got.size(); at += 320) {
    dtmf.DecodeBlock(got.data() + at, 320);
    char ch = 0;
    if (dtmf.GetDigit(ch)) d.Digits += ch;
    char key = '.';
    if (dtmf.Mean() >= TDTMFDecoder::kMinMean) {
      unsigned mask = 0;
      for (int k = 0; k < TDTMFDecoder::kFilters; ++k) {
        if (dtmf.Magnitude(k) > dtmf.Mean()) mask |= 1u << k;
      }
      key = '?';
      for (int k = 0; k < 16; ++k) {
        if (TDTMFDecoder::kDigitMasks[k] == mask) key = TDTMFDecoder::kDigits[k];
      }
    }
    if (d.Blocks.empty() && key == '.') continue;
    d.Blocks += key;
    levels += " " + std::to_string(static_cast<int>(Rms(got.data() + at, 320)));
  }
  d.Blocks += "\nlevels:" + levels;
  return d;
}

// Runs of one key as one. A real-time sound server starved of CPU may cut a
// key in two (its player late: a moment of silence inside the tone); that
// is a pause on the line, and the key is rightly heard twice.
std::string Merged(const std::string& keys) {
  std::string m;
  for (char c : keys) {
    if (m.empty() || m.back() != c) m += c;
  }
  return m;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class AudioRig : public TAudioTestBase {
 protected:
  AudioRig() : f_Pool(640, 1050) {}

  static void SetUpTestSuite() {
    g_Dir = new jix_test::TTempDir;
    g_Rig = new TPulseAudioRig;
    if (!g_Rig->Start(g_Dir->Path(), g_RigError)) g_RigError = "PulseAudio rig: " + g_RigError;
  }
  static void TearDownTestSuite() {
    delete g_Rig;
    g_Rig = nullptr;
    delete g_Dir;
    g_Dir = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(g_Rig->Running()) << g_RigError;
    audio_test::RequireTools({"sox"});
    f_Rt = std::make_unique<TJIXAudioRT>();
    f_Cfg.MeterMode = 1;
    f_Cfg.InDevice = u"ALSA:jix_in";
    f_Cfg.InSampleRate = 8000;
    f_Cfg.InFactor = 2;
    f_Cfg.InDtmfEnabled = true;
    f_Cfg.OutDevice = u"ALSA:jix_out";
    f_Cfg.OutSampleRate = 8000;
    f_Cfg.OutFactor = 2;
    f_Cfg.OutBufferLimitTime = 1200;
    f_Cfg.OutDelayLatency = true;
    f_Cfg.OutDelayConst = 1;
  }

  void TearDown() override {
    f_Audio.reset();
    EXPECT_EQ(f_Pool.FreeList.Count(), f_Pool.Count()) << "blocks lost";
    // On a loaded machine a start or stop may time out: opening or closing
    // a stream of the sound server takes longer than the request waits, and
    // the stream opens or closes late (the tests wait for it). Where the
    // stops are what a test is about, none of them may time out.
    if (f_StopsInTime) {
      EXPECT_EQ(f_Ev.With([](const TEventLog& e) { return e.StopTimeouts; }), 0)
          << "stops timed out; the log: " << [this] {
               std::string all;
               for (const auto& l : Logs()) all += "\n  " + Utf8(l);
               return all;
             }();
    }
    f_Rt.reset();
  }

  void Create() {
    f_Audio = std::make_unique<TJIXAudioPA>(*f_Rt, f_Pool, f_Cfg,
                                            [this](TJIXAudioPA& a) { WireEvents(a, f_Ev, f_TakeInCapt); });
  }

  static std::string Fixture(const std::string& name, const std::vector<std::string>& args) {
    const std::string out = *g_Dir / name;
    std::vector<std::string> argv{audio_test::FixtureScript(), args[0], out};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    EXPECT_EQ(audio_test::RunProgram(argv), 0) << "make-fixtures.sh " << args[0];
    return jix_test::ReadTextFile(out);
  }

  // The capture feed, made once per program.
  static const std::string& Feed() {
    static std::string path;
    if (path.empty()) {
      const std::string r = std::to_string(kFeedRate);
      const std::string bytes =
          Fixture("lead.raw", {"silence", r, "50"}) + Fixture("tone.raw", {"tone", r, "1000", "250", "-10"}) +
          // Keys of 250 ms: around a moment of audio that a stream skips
          // (an overrun, a starved sound server) they still have the three
          // blocks the decoder needs, and the decoder goes on through the
          // jump, so that the key is not reported twice.
          Fixture("keys.raw", {"dtmf", r, kKeys, "250", "150", "-12", "-12", "150"}) +
          Fixture("tail.raw", {"silence", r, "100"});
      path = *g_Dir / "feed.raw";
      EXPECT_TRUE(jix_test::WriteTextFile(path, bytes));
    }
    return path;
  }

  static std::vector<int16_t> Samples(const std::string& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) {
      s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                  (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return s;
  }

  std::string Digits() {
    std::string digits;
    char ch = 0;
    while (f_Audio->PopDtmfChar(ch)) digits += ch;
    return digits;
  }

  std::unique_ptr<TJIXAudioRT> f_Rt;
  TNuvPoolBuffers f_Pool;
  TJIXAudioParams f_Cfg;
  std::unique_ptr<TJIXAudioPA> f_Audio;
  bool f_StopsInTime = false;
};

TEST_F(AudioRig, TheRigsCardsAreListed) {
  std::vector<UnicodeString> capture;
  std::vector<UnicodeString> playback;
  f_Rt->GetCaptureDeviceNames(capture);
  f_Rt->GetPlaybackDeviceNames(playback);
  const auto has = [](const std::vector<UnicodeString>& l, const UnicodeString& n) {
    return std::find(l.begin(), l.end(), n) != l.end();
  };
  EXPECT_TRUE(has(capture, u"ALSA:jix_in")) << "is ALSA's pulse plugin (libasound2-plugins) installed?";
  EXPECT_TRUE(has(playback, u"ALSA:jix_out"));
  EXPECT_GE(f_Rt->FindCaptureDevice(u"ALSA:jix_in"), 0);
}

// ---------------------------------------------------------------------------
// Capture: the tone at its frequency and level, the keys decoded.

class AudioRigCapture : public AudioRig, public testing::WithParamInterface<int> {};

// All qualities at once: one thread each, every one with its own stream on
// the same card, all hearing the same feed.
TEST_P(AudioRigCapture, ToneAndKeysAtEveryQuality) {
  const int rate = GetParam();
  const std::string feed = Feed();
  std::vector<TJIXQuality> qualities{TJIXQuality::NONE, TJIXQuality::LOW, TJIXQuality::MEDIUM,
                                     TJIXQuality::HIGH};
  if (rate == 8000) qualities.resize(1);  // no converter at all
  std::vector<std::unique_ptr<TEventLog>> logs;
  std::vector<std::unique_ptr<TJIXAudioPA>> threads;
  f_Cfg.InSampleRate = rate;
  for (TJIXQuality q : qualities) {
    f_Cfg.InQuality = q;
    logs.push_back(std::make_unique<TEventLog>());
    TEventLog& log = *logs.back();
    threads.push_back(std::make_unique<TJIXAudioPA>(
        *f_Rt, f_Pool, f_Cfg, [&](TJIXAudioPA& a) { WireEvents(a, log, f_TakeInCapt); }));
    threads.back()->CaptStart();
    ASSERT_TRUE(WaitUntil([&] { return threads.back()->StreamOpen(); }, kGuardMs)) << log.With(
        [](const TEventLog& e) { return e.Errors.empty() ? std::string() : Utf8(e.Errors[0]); });
  }
  for (auto& log : logs) {
    ASSERT_TRUE(WaitUntil([&] { return log->With([](const TEventLog& e) { return e.Capt.size(); }) >= 3; }));
  }
  std::string error;
  ASSERT_TRUE(g_Rig->StartPlay(feed, kFeedRate, error)) << error;
  // The keys as each thread reports them, until all of them are there; then
  // a few buffers more, so that the blocks behind the last report are
  // captured too.
  std::vector<std::string> digits(threads.size());
  for (size_t i = 0; i < threads.size(); ++i) {
    WaitUntil(
        [&] {
          char ch = 0;
          while (threads[i]->PopDtmfChar(ch)) digits[i] += ch;
          return Merged(digits[i]) == kKeys || digits[i].size() > 8;
        },
        30000);
  }
  for (auto& log : logs) {
    const size_t n = log->With([](const TEventLog& e) { return e.Capt.size(); });
    WaitUntil([&] { return log->With([](const TEventLog& e) { return e.Capt.size(); }) >= n + 3; });
  }
  for (auto& t : threads) t->CaptStop();
  for (size_t i = 0; i < qualities.size(); ++i) {
    SCOPED_TRACE(testing::Message() << rate << " Hz, quality " << static_cast<int>(qualities[i]));
    char ch = 0;
    while (threads[i]->PopDtmfChar(ch)) digits[i] += ch;
    const auto got = logs[i]->With([](const TEventLog& e) { return e.Captured; });
    const TDecoded heard = Decode(got);
    // The keys of the feed came through; the thread reported just what the
    // audio it captured holds.
    EXPECT_EQ(Merged(digits[i]), kKeys) << "blocks: " << heard.Blocks;
    EXPECT_EQ(digits[i], heard.Digits) << "blocks: " << heard.Blocks;
    // The tone, in five windows of 40 ms from 40 ms after it begins. A
    // real-time sound server starved of CPU (the suite runs many of them
    // side by side) may drop or repeat a moment of audio; the median of the
    // windows is what the conversion did.
    size_t start = 0;
    while (start + 320 <= got.size() && Rms(got.data() + start, 320) < 2000) start += 80;
    ASSERT_LT(start + 1920, got.size()) << "no tone captured";
    std::vector<double> freqs;
    std::vector<double> levels;
    for (size_t w = 1; w <= 5; ++w) {
      freqs.push_back(ToneFrequency(got.data() + start + w * 320, 320, 8000));
      levels.push_back(20 * std::log10(Rms(got.data() + start + w * 320, 320) / kToneRms));
    }
    EXPECT_NEAR(Median(freqs), 1000.0, 4.0);
    EXPECT_NEAR(Median(levels), 0.0, 1.5);
    EXPECT_EQ(logs[i]->With([](const TEventLog& e) { return e.Errors.size(); }), 0u);
    EXPECT_TRUE(WaitUntil([&] { return !threads[i]->StreamOpen(); }, kGuardMs))
        << "the stop was not served";
  }
  threads.clear();
  g_Rig->StopPlayers();
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioRigCapture, testing::Values(8000, 16000, 44100, 48000),
                         [](const testing::TestParamInfo<int>& i) { return std::to_string(i.param); });

// ---------------------------------------------------------------------------
// Playback: what comes out of the monitor is what was queued.

struct TPlayCase {
  int Rate;
  TJIXQuality Quality;
};
void PrintTo(const TPlayCase& c, std::ostream* os) {
  *os << c.Rate << " Hz quality " << static_cast<int>(c.Quality);
}

class AudioRigPlayback : public AudioRig, public testing::WithParamInterface<TPlayCase> {};

TEST_P(AudioRigPlayback, TheMonitorHearsTheQueuedBlocks) {
  f_Cfg.OutSampleRate = GetParam().Rate;
  f_Cfg.OutQuality = GetParam().Quality;
  Create();
  // 600 ms of noise below 3 kHz under a changing envelope: one clear peak
  // of the correlation.
  std::vector<int16_t> signal(15 * 320);
  uint32_t seed = 4711;
  double a = 0;
  double b = 0;
  for (size_t i = 0; i < signal.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double x = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    a = 0.55 * a + 0.45 * x;
    b = 0.55 * b + 0.45 * a;
    const double envelope = 0.4 + 0.6 * std::fabs(std::sin(2 * kPi * 2.3 * i / 8000.0));
    signal[i] = Clip(40000 * b * envelope);
  }
  const std::string rec = *g_Dir / "recorded.raw";
  std::string error;
  ASSERT_TRUE(g_Rig->StartRecording(rec, 8000, error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  f_Audio->PlayStart(200, 1200);
  ASSERT_TRUE(WaitUntil([&] { return f_Audio->StreamOpen(); }, kGuardMs))
      << (Errors().empty() ? "" : Utf8(Errors()[0]));
  std::vector<void*> blocks(15);
  ASSERT_EQ(f_Pool.FreeList.PopMany(blocks.data(), 15), 15);
  for (size_t i = 0; i < 15; ++i) std::memcpy(blocks[i], signal.data() + i * 320, 640);
  f_Audio->PlayPCMArray(blocks.data(), 15);
  ASSERT_TRUE(WaitUntil([&] {
    const auto s = PlayStatuses();
    return std::find(s.begin(), s.end(), AudioStatusPlayedOut) != s.end();
  }));
  const int32_t delayMs = f_Audio->OutputDelayMs();
  f_Audio->PlayStop();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  g_Rig->StopRecording();

  // Start, three buffers of pre-roll (200 ms in 80 ms buffers), the audio in
  // eight buffers (the last one padded), and played out after it. The
  // card's buffer takes the pre-roll at once, so the blocks may come a
  // silent buffer or two later.
  const auto statuses = PlayStatuses();
  const auto times = f_Ev.With([](const TEventLog& e) { return e.PlayAtMs; });
  ASSERT_GE(statuses.size(), 13u);
  EXPECT_EQ(statuses[0], 0u);
  for (size_t i = 1; i <= 3; ++i) EXPECT_EQ(statuses[i], AudioStatusPreRoll) << i;
  size_t first = 4;
  while (first < statuses.size() && statuses[first] == AudioStatusPlayEmpty) ++first;
  ASSERT_LT(first + 8, statuses.size());
  for (size_t i = first; i < first + 8; ++i) EXPECT_LT(statuses[i], AudioStatusCaptData) << i;
  const size_t last = first + 7;
  size_t out = last + 1;
  while (out < statuses.size() && statuses[out] == AudioStatusPlayEmpty) ++out;
  ASSERT_LT(out, statuses.size());
  EXPECT_EQ(statuses[out], AudioStatusPlayedOut);
  EXPECT_GT(delayMs, 1);
  // The last buffer's write began after the report of the one before it;
  // played out comes the output delay after that write began, however long
  // the write itself blocked.
  EXPECT_GE(times[out] - times[last - 1], delayMs - 2) << "played out before the output delay";

  // The signal in five parts of 120 ms, each found in the recording on its
  // own: a moment the starved sound server dropped or repeated spoils one
  // part at most.
  const auto recorded = Samples(jix_test::ReadTextFile(rec));
  ASSERT_GT(recorded.size(), signal.size());
  int matched = 0;
  std::string seen;
  for (size_t part = 0; part < 5; ++part) {
    const std::vector<int16_t> piece(signal.begin() + static_cast<ptrdiff_t>(part * 960),
                                     signal.begin() + static_cast<ptrdiff_t>((part + 1) * 960));
    size_t lag = 0;
    const double c = BestCorrelation(piece, recorded, recorded.size() - piece.size(), lag);
    if (c > 0.9) ++matched;
    seen += " " + std::to_string(c);
  }
  EXPECT_GE(matched, 4) << "correlations of the parts:" << seen;
  EXPECT_TRUE(NoErrors());
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioRigPlayback,
                         testing::Values(TPlayCase{8000, TJIXQuality::NONE}, TPlayCase{16000, TJIXQuality::LOW},
                                         TPlayCase{44100, TJIXQuality::MEDIUM},
                                         TPlayCase{48000, TJIXQuality::HIGH}),
                         [](const testing::TestParamInfo<TPlayCase>& i) { return std::to_string(i.param.Rate); });

// ---------------------------------------------------------------------------
// Modes and stops while audio flows.

TEST_F(AudioRig, ModeChangesWhileAudioFlows) {
  f_Cfg.InSampleRate = 48000;
  f_Cfg.InQuality = TJIXQuality::HIGH;
  f_Cfg.OutSampleRate = 44100;
  f_Cfg.OutQuality = TJIXQuality::MEDIUM;
  Create();
  const std::string tone = *g_Dir / "long_tone.raw";
  // Long enough for all cycles also on a loaded machine; stopped at the end.
  Fixture("long_tone.raw", {"tone", std::to_string(kFeedRate), "1000", "30000", "-10"});
  std::string error;
  ASSERT_TRUE(g_Rig->StartPlay(tone, kFeedRate, error)) << error;
  // The tone is heard before the cycles begin: on a loaded machine the
  // player takes a while to start.
  f_Audio->CaptStartBack();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto levels = f_Ev.With([](const TEventLog& e) { return e.Capt; });
        return !levels.empty() && (levels.back() & AudioStatusLevelMask) > 6000;
      },
      20000));
  f_Audio->StopAudio();
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    f_Audio->CaptStartBack();
    size_t n = CaptEvents();
    ASSERT_TRUE(WaitUntil([&] { return CaptEvents() >= n + 3; }));
    EXPECT_LE(f_Audio->Ring().Count(), 25);
    f_Audio->StopAudio();
    EXPECT_EQ(f_Audio->Ring().Count(), 0);

    n = PlayEvents();
    f_Audio->PlayStart(0, 1200);
    for (int i = 0; i < 5; ++i) {
      std::vector<void*> two(2);
      ASSERT_EQ(f_Pool.FreeList.PopMany(two.data(), 2), 2);
      for (void* p : two) std::memset(p, 0x11, 640);
      f_Audio->PlayPCMArray(two.data(), 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_TRUE(WaitUntil([&] { return PlayEvents() >= n + 6; }));
    f_Audio->StopAudio();
    EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::STOP);

    ResetEvents();
    f_Audio->CaptStart();
    ASSERT_TRUE(WaitUntil([&] { return CapturedSamples() >= 3200; }));
    f_Audio->CaptStop();
    const auto got = Captured();
    EXPECT_GT(Rms(got.data() + 1600, 1600), 3000) << "no tone in the active capture";
  }
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::STOP);
  EXPECT_TRUE(WaitUntil([&] { return !f_Audio->StreamOpen(); }, kGuardMs));
  EXPECT_TRUE(NoErrors());
  g_Rig->StopPlayers();
}

TEST_F(AudioRig, StopsWhileReadsAndWritesBlockEndInBoundedTime) {
  // 200 ms buffers: a read or a write blocks for most of that.
  f_Cfg.InSampleRate = 48000;
  f_Cfg.InFactor = 5;
  f_Cfg.OutSampleRate = 48000;
  f_Cfg.OutFactor = 5;
  f_StopsInTime = true;
  Create();
  // Each stop is served within its time-out: none times out (the fixture
  // checks), wherever in a read or a write it comes.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    f_Audio->CaptStart();
    ASSERT_TRUE(WaitUntil([&] { return f_Audio->StreamOpen(); }, kGuardMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 47 * i));
    const auto start = Clock::now();
    f_Audio->CaptStop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LT(took, kGuardMs);
    EXPECT_FALSE(f_Audio->StreamOpen());

    f_Audio->PlayStart(0, 0);
    ASSERT_TRUE(WaitUntil([&] { return f_Audio->StreamOpen(); }, kGuardMs));
    std::vector<void*> blocks(20);
    ASSERT_EQ(f_Pool.FreeList.PopMany(blocks.data(), 20), 20);
    for (void* p : blocks) std::memset(p, 0, 640);
    f_Audio->PlayPCMArray(blocks.data(), 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 47 * i));
    const auto playStart = Clock::now();
    f_Audio->PlayStop();
    const auto playTook =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - playStart).count();
    EXPECT_LT(playTook, kGuardMs);
  }
  // The end of the thread while it reads.
  f_Audio->CaptStartBack();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const auto start = Clock::now();
  f_Audio.reset();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
            kGuardMs);
  EXPECT_TRUE(NoErrors());
}

// Puts the rig back as the other tests need it, however a test left it.
class TRigBack {
 public:
  TRigBack() = default;
  TRigBack(const TRigBack&) = delete;
  TRigBack& operator=(const TRigBack&) = delete;
  ~TRigBack() {
    std::string error;
    if (!g_Rig->Running()) {
      EXPECT_TRUE(g_Rig->RestartServer(error)) << error;
    } else {
      EXPECT_TRUE(g_Rig->StartSilentClients(error)) << error;
    }
  }
};

// An idle sound server (no client but ours) hands out captured audio, and
// takes audio to play, in blocks of two seconds. A stop that comes while the
// device waits for the next of them is served at once all the same: no
// stop times out (the fixture checks), nothing is logged.
TEST_F(AudioRig, StopsAreServedWhileAnIdleSoundServerHoldsItsAudioBack) {
  TRigBack back;
  g_Rig->StopSilentClients();
  f_Cfg.InSampleRate = 8000;
  f_StopsInTime = true;
  Create();
  for (int i = 0; i < 3; ++i) {
    f_Audio->CaptStartBack();
    ASSERT_TRUE(WaitUntil([&] { return f_Audio->StreamOpen(); }, kGuardMs))
        << (Errors().empty() ? "" : Utf8(Errors()[0]));
    f_Audio->CaptStop();
    EXPECT_FALSE(f_Audio->StreamOpen());
    // The same for playback: the device takes its audio in the same blocks.
    f_Audio->PlayStart(0, 1200);
    ASSERT_TRUE(WaitUntil([&] { return f_Audio->StreamOpen(); }, kGuardMs))
        << (Errors().empty() ? "" : Utf8(Errors()[0]));
    std::vector<void*> blocks(10);
    ASSERT_EQ(f_Pool.FreeList.PopMany(blocks.data(), 10), 10);
    for (void* p : blocks) std::memset(p, 0, 640);
    f_Audio->PlayPCMArray(blocks.data(), 10);
    ASSERT_TRUE(WaitUntil([&] { return PlayEvents() >= 3; }));
    f_Audio->PlayStop();
    EXPECT_FALSE(f_Audio->StreamOpen());
  }
  // Nothing is logged but, on a loaded machine, a start that timed out.
  for (const auto& l : Logs()) EXPECT_EQ(l.rfind(u"HW_START_", 0), 0u) << Utf8(l);
  EXPECT_TRUE(NoErrors());
}

// The sound server dies under a background capture and comes back: the
// thread tells once that the device is not available, tries it again, finds
// it when the server is back (the sound system initialised again lists it)
// and captures the tone again, telling that once too.
TEST_F(AudioRig, ACaptureOutlivesItsSoundServer) {
  TRigBack back;
  f_Cfg.InSampleRate = 48000;
  f_Cfg.InQuality = TJIXQuality::HIGH;
  Create();
  const std::string tone = *g_Dir / "server_tone.raw";
  Fixture("server_tone.raw", {"tone", std::to_string(kFeedRate), "1000", "30000", "-10"});
  std::string error;
  ASSERT_TRUE(g_Rig->StartPlay(tone, kFeedRate, error)) << error;
  f_Audio->CaptStartBack();
  ASSERT_TRUE(WaitUntil([&] { return CaptEvents() >= 5; }));
  g_Rig->KillServer();
  ASSERT_TRUE(WaitUntil([&] { return HasError(NotAvailable(true, u"ALSA:jix_in")); }, 20000))
      << (Errors().empty() ? "" : Utf8(Errors()[0]));
  EXPECT_TRUE(f_Audio->Failed());
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::CAPT_BACK);
  ASSERT_TRUE(g_Rig->RestartServer(error)) << error;
  ASSERT_TRUE(g_Rig->StartPlay(tone, kFeedRate, error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return f_Audio->StreamOpen(); }, 30000));
  ASSERT_TRUE(WaitUntil([&] {
    const auto l = Logs();
    return std::find(l.begin(), l.end(), AvailableAgain(true, u"ALSA:jix_in")) != l.end();
  }));
  EXPECT_FALSE(f_Audio->Failed());
  const auto errors = Errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), NotAvailable(true, u"ALSA:jix_in")), 1);
  // The tone is captured again.
  ResetEvents();
  f_Audio->CaptStart();
  ASSERT_TRUE(WaitUntil([&] { return CapturedSamples() >= 4800; }));
  f_Audio->CaptStop();
  const auto got = Captured();
  EXPECT_GT(Rms(got.data() + 3200, 1600), 3000) << "no tone after the server came back";
  g_Rig->StopPlayers();
  EXPECT_TRUE(NoErrors());
}

}  // namespace
