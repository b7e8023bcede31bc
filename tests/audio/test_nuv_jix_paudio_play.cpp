// labels: unit
// The playback path over the fake sound system: pre-roll, the queue limit
// and its drops, padding, the output delay before "played out", underruns,
// write errors and reopening, and conversion to device rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "audio/nuv_jix_paudio.h"
#include "tests/audio/audio_thread_fixture.h"

namespace {

using namespace audio_thread_test;

class AudioPlayback : public TAudioThreadFixture {
 protected:
  // Starts playback with every write held, so that the queue is filled
  // before the thread writes anything.
  void StartHeld(int32_t preRollMs, int32_t limitMs) {
    f_Pa.HoldWrites(true);
    f_Audio->PlayStart(preRollMs, limitMs);
    ASSERT_TRUE(f_Pa.WaitHeld(5000));
  }
  void Play(std::vector<void*> blocks) {
    PlayAll(*f_Audio, blocks);
  }
  // The samples block i of CountingBlocks holds.
  static std::vector<int16_t> CountingSamples(int from, int blocks) {
    std::vector<int16_t> s(static_cast<size_t>(blocks) * 320);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((from + static_cast<int>(i)) % 30000);
    return s;
  }
  static bool AllZero(const std::vector<int16_t>& s, size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i) {
      if (i >= s.size() || s[i] != 0) return false;
    }
    return true;
  }
  static std::vector<int16_t> Slice(const std::vector<int16_t>& s, size_t from, size_t n) {
    return std::vector<int16_t>(s.begin() + static_cast<ptrdiff_t>(from),
                                s.begin() + static_cast<ptrdiff_t>(from + n));
  }
  // The statuses up to and including the first played-out report.
  std::vector<uint32_t> StatusesToPlayedOut() const {
    std::vector<uint32_t> r;
    for (uint32_t s : PlayStatuses()) {
      r.push_back(s);
      if (s == AudioStatusPlayedOut) break;
    }
    return r;
  }
};

TEST_F(AudioPlayback, PreRollThenTheBlocksThenPlayedOut) {
  Create();
  StartHeld(160, 1200);  // two buffers of pre-roll
  EXPECT_FALSE(f_Audio->Drained());
  Play(CountingBlocks(6, 1));
  f_Pa.HoldWrites(false);
  ASSERT_TRUE(WaitUntil([&] { return PlayReported(AudioStatusPlayedOut); }));
  EXPECT_TRUE(f_Audio->Drained());
  f_Audio->PlayStop();
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::STOP);
  const uint32_t peak1 = 640, peak2 = 1280, peak3 = 1920;
  EXPECT_EQ(StatusesToPlayedOut(),
            (std::vector<uint32_t>{0, AudioStatusPreRoll, AudioStatusPreRoll, peak1, peak2, peak3,
                                   AudioStatusPlayedOut}));
  const auto w = f_Pa.Written();
  ASSERT_GE(w.size(), 1280u + 1920u + 640u);
  EXPECT_TRUE(AllZero(w, 0, 1280));
  EXPECT_EQ(Slice(w, 1280, 1920), CountingSamples(1, 6));
  EXPECT_TRUE(AllZero(w, 1280 + 1920, 640));
  // The stop reports the pre-roll flag last.
  EXPECT_EQ(PlayStatuses().back(), AudioStatusPreRoll);
}

TEST_F(AudioPlayback, PreRollOfNothingIsDrainedAtOnce) {
  Create();
  f_Audio->PlayStart(0, 1200);
  EXPECT_TRUE(f_Audio->Drained());
  f_Audio->PlayStop();
  f_Audio->PlayStart(39, 1200);  // rounds to no buffer at factor 2
  EXPECT_TRUE(f_Audio->Drained());
  f_Audio->PlayStop();
}

// Played out once the output delay has passed since the last real write;
// each silent buffer lets 80 ms pass on the fake's clock, and the last
// block's own buffer counts too.
TEST_F(AudioPlayback, TheOutputDelayHoldsBackPlayedOut) {
  struct TCase {
    bool latency;
    int32_t constant;
    double streamLatency;
    int32_t delayMs;
    size_t emptyBefore;
  };
  const TCase cases[] = {
      {false, 0, 0.05, 0, 0},   {false, 100, 0.05, 100, 0}, {false, 250, 0.05, 250, 2},
      {true, 1, 0.1, 101, 0},   {true, 0, 0.2, 200, 1},     {true, -5, 0.3, 300, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delayMs);
    f_Cfg.OutDelayLatency = c.latency;
    f_Cfg.OutDelayConst = c.constant;
    f_Pa.SetStreamLatency(c.streamLatency);
    ResetEvents();
    Create();
    StartHeld(0, 1200);
    EXPECT_EQ(f_Audio->OutputDelayMs(), c.delayMs);
    Play(CountingBlocks(2));
    f_Pa.HoldWrites(false);
    ASSERT_TRUE(WaitUntil([&] { return PlayReported(AudioStatusPlayedOut); }));
    f_Audio->PlayStop();
    std::vector<uint32_t> expected{0, AudioStatusPlayEmpty, 640};
    expected.insert(expected.end(), c.emptyBefore, AudioStatusPlayEmpty);
    expected.push_back(AudioStatusPlayedOut);
    EXPECT_EQ(StatusesToPlayedOut(), expected);
    Destroy();
  }
}

TEST_F(AudioPlayback, BlocksShortOfABufferArePaddedAndNotPlayedOut) {
  Create();
  StartHeld(0, 1200);  // held in a silent buffer, nothing queued
  Play(CountingBlocks(1, 5));
  f_Pa.HoldWrites(false);
  ASSERT_TRUE(WaitUntil([&] { return PlayReported(AudioStatusPlayedOut); }));
  f_Audio->PlayStop();
  // The block that arrived during the silence is not "played out".
  EXPECT_EQ(StatusesToPlayedOut(),
            (std::vector<uint32_t>{0, AudioStatusPlayEmpty, 324, AudioStatusPlayedOut}));
  const auto w = f_Pa.Written();
  EXPECT_TRUE(AllZero(w, 0, 640));
  EXPECT_EQ(Slice(w, 640, 320), CountingSamples(5, 1));
  EXPECT_TRUE(AllZero(w, 960, 320 + 640));
}

TEST_F(AudioPlayback, TheQueueLimitDropsInGroupsOfFive) {
  Create();
  StartHeld(160, 1200);  // pre-roll 4 blocks, limit 30: at most 36 queued
  ASSERT_EQ(f_Audio->PlayQueueLimit(), 30);
  int32_t skipped = -1;
  int32_t dropped = -1;
  Play(CountingBlocks(30, 0));
  EXPECT_EQ(f_Audio->Ring().Count(), 30);
  Play(CountingBlocks(10, 30 * 320));  // 40 > 36: five dropped from the front
  EXPECT_EQ(f_Audio->Ring().Count(), 35);
  f_Audio->TakeCounters(skipped, dropped);
  EXPECT_EQ(skipped, 5);
  EXPECT_EQ(dropped, 0);
  Play(CountingBlocks(1, 40 * 320));
  EXPECT_EQ(f_Audio->Ring().Count(), 36);
  Play(CountingBlocks(2, 41 * 320));  // excess 2 rounds to 5: both dropped, 3 owed
  Play(CountingBlocks(3, 43 * 320));  // the 3 owed
  EXPECT_EQ(f_Audio->Ring().Count(), 36);
  f_Audio->TakeCounters(skipped, dropped);
  EXPECT_EQ(skipped, 5);
  f_Audio->TakeCounters(skipped, dropped);
  EXPECT_EQ(skipped, 0);
  f_Pa.HoldWrites(false);
  ASSERT_TRUE(WaitUntil([&] { return PlayReported(AudioStatusPlayedOut); }));
  f_Audio->PlayStop();
  const auto w = f_Pa.Written();
  std::vector<int16_t> expected = CountingSamples(0, 30);
  const auto kept = CountingSamples(35 * 320, 6);
  expected.insert(expected.end(), kept.begin(), kept.end());
  EXPECT_EQ(Slice(w, 1280, expected.size()), expected);
}

TEST_F(AudioPlayback, WithoutALimitBlocksBeyondTheRingAreCountedAsOverflow) {
  Create();
  StartHeld(0, 0);
  Play(CountingBlocks(400));
  Play(CountingBlocks(10));
  int32_t skipped = -1;
  int32_t dropped = -1;
  f_Audio->TakeCounters(skipped, dropped);
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(dropped, 10);
  EXPECT_EQ(f_Audio->Ring().Count(), 400);
  f_Pa.HoldWrites(false);
  f_Audio->PlayStop();
  EXPECT_EQ(f_Audio->Ring().Count(), 0);
}

TEST_F(AudioPlayback, TheCountersStartWithEachPlaybackAndSurviveAReopen) {
  Create();
  StartHeld(0, 400);  // at most 12 queued
  Play(CountingBlocks(20));  // 8 too many: 10 dropped
  f_Pa.QueueWriteResults({paInternalError});
  f_Pa.HoldWrites(false);
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Open >= 2; }));
  int32_t skipped = -1;
  int32_t dropped = -1;
  f_Audio->TakeCounters(skipped, dropped);
  EXPECT_EQ(skipped, 10);
  EXPECT_EQ(dropped, 0);
  Play(CountingBlocks(20));
  f_Audio->PlayStop();
  f_Audio->PlayStart(0, 400);
  f_Audio->TakeCounters(skipped, dropped);
  EXPECT_EQ(skipped, 0);
  f_Audio->PlayStop();
  EXPECT_EQ(Errors(), std::vector<UnicodeString>{u"Pa_WriteStream: Internal PortAudio error"});
}

TEST_F(AudioPlayback, EverySecondUnderrunIsLogged) {
  f_Pa.QueueWriteResults({paOutputUnderflowed, paNoError, paOutputUnderflowed, paOutputUnderflowed});
  Create();
  f_Audio->PlayStart(0, 1200);
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Write >= 6; }));
  f_Audio->PlayStop();
  EXPECT_EQ(Logs(), std::vector<UnicodeString>{u"write underflowed (system too slow?)"});
  EXPECT_TRUE(NoErrors());
}

TEST_F(AudioPlayback, AWriteErrorReopensWithoutPreRoll) {
  Create();
  StartHeld(160, 1200);
  f_Pa.QueueWriteResults({paNoError, paInternalError});
  Play(CountingBlocks(4));
  f_Pa.HoldWrites(false);
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Open >= 2 && PlayReported(AudioStatusPlayedOut); }));
  f_Audio->PlayStop();
  EXPECT_EQ(Errors(), std::vector<UnicodeString>{u"Pa_WriteStream: Internal PortAudio error"});
  // Start, first pre-roll, the failed one: abort and reopen, then silence
  // (the queued blocks went with the aborted stream).
  EXPECT_EQ(StatusesToPlayedOut(),
            (std::vector<uint32_t>{0, AudioStatusPreRoll, AudioStatusPreRoll, AudioStatusPreRoll,
                                   AudioStatusPlayedOut}));
}

// Blocks the manager queues while a failed device waits out its back-off
// are still to be played when the stream opens again: Drained must not be
// set over them.
TEST_F(AudioPlayback, BlocksQueuedDuringAReopenAreNotDrained) {
  std::vector<void*> late = CountingBlocks(6);
  std::atomic<bool> queued{false};
  f_OnSleep = [&](TJIXAudioPA& a) {
    if (!queued.exchange(true)) PlayAll(a, late);
  };
  std::mutex lock;
  std::vector<std::pair<bool, int>> seen;  // Drained and the ring's count at each OnPlay
  f_ExtraWire = [&](TJIXAudioPA& a) {
    auto recorded = a.OnPlay;
    a.OnPlay = [&lock, &seen, &a, recorded] {
      {
        std::lock_guard<std::mutex> g(lock);
        seen.emplace_back(a.Drained(), a.Ring().Count());
      }
      recorded();
    };
  };
  Create();
  StartHeld(0, 0);
  f_Pa.QueueWriteResults({paInternalError});
  f_Pa.HoldWrites(false);
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Open >= 2 && PlayReported(AudioStatusPlayedOut); }));
  f_Audio->PlayStop();
  ASSERT_TRUE(queued.load()) << "the reopen did not wait";
  EXPECT_EQ(Errors(), std::vector<UnicodeString>{u"Pa_WriteStream: Internal PortAudio error"});
  std::lock_guard<std::mutex> g(lock);
  bool waited = false;
  for (const auto& [drained, count] : seen) {
    waited = waited || count > 0;
    EXPECT_FALSE(drained && count > 0) << count << " blocks wait, yet Drained";
  }
  EXPECT_TRUE(waited);
  // The queued blocks were played after the reopen.
  const auto written = f_Pa.Written();
  const auto expected = CountingSamples(1, 6);
  EXPECT_NE(std::search(written.begin(), written.end(), expected.begin(), expected.end()), written.end());
}

TEST_F(AudioPlayback, AWriteErrorWithTheDeviceGoneEndsPlayback) {
  Create();
  StartHeld(0, 1200);
  f_Pa.FailOpen(paDeviceUnavailable);
  f_Pa.QueueWriteResults({paUnanticipatedHostError});
  Play(CountingBlocks(4));
  f_Pa.HoldWrites(false);
  ASSERT_TRUE(WaitUntil([&] { return PlayReported(AudioStatusPreRoll | AudioStatusCaptData); }));
  EXPECT_EQ(Errors(), (std::vector<UnicodeString>{u"Pa_WriteStream: Unanticipated host error",
                                                  u"PLAY: Device unavailable",
                                                  NotAvailable(false, u"ALSA:card")}));
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::PLAY);
  EXPECT_FALSE(f_Audio->StreamOpen());
  EXPECT_TRUE(f_Audio->Drained());
  EXPECT_EQ(f_Audio->Ring().Count(), 0);
  auto late = CountingBlocks(2);
  Play(late);  // no device: straight back to the pool
  f_Audio->PlayStop();
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::STOP);
}

// A device with a buffer (ALSA over a sound server holds a few periods): the
// blocks of a packet go into it at once, ahead of real time. While it still
// holds a buffer or more, nothing goes in behind them, not silence, nor a
// short queue padded with it: the next packet follows the last one without a
// gap. Only a device that would run dry is fed silence.
TEST_F(AudioPlayback, NoSilenceGoesInWhileTheDeviceStillHoldsAudio) {
  f_Pa.SetOutputBufferMs(240);
  std::vector<void*> second = CountingBlocks(5, 1 + 5 * 320);
  std::atomic<bool> queued{false};
  f_OnSleep = [&](TJIXAudioPA& a) {
    // The thread waits with one block of the first packet left: the next
    // packet comes meanwhile.
    if (!queued.exchange(true)) PlayAll(a, second);
  };
  Create();
  StartHeld(0, 0);
  Play(CountingBlocks(5, 1));
  f_Pa.HoldWrites(false);
  ASSERT_TRUE(WaitUntil([&] { return PlayReported(AudioStatusPlayedOut); }));
  f_Audio->PlayStop();
  EXPECT_TRUE(queued.load()) << "the thread never waited for the device";
  if (!queued.load()) f_Pool.FreeList.PushMany(second.data(), static_cast<int32_t>(second.size()));
  // Both packets, one after the other, in the device.
  const auto w = f_Pa.Written();
  const auto both = CountingSamples(1, 10);
  const auto at = std::search(w.begin(), w.end(), both.begin(), both.end());
  EXPECT_NE(at, w.end()) << "silence went in between the packets";
  // Before them the silence the empty device was given at the start, until
  // it had room for one buffer only: the lead that carries the audio from
  // one packet to the next.
  EXPECT_EQ(at - w.begin(), 1280);
  EXPECT_TRUE(NoErrors());
}

TEST_F(AudioPlayback, AnEmptyPoolWhilePaddingLosesNoBlock) {
  Create();
  StartHeld(0, 0);
  std::vector<void*> kept(static_cast<size_t>(f_Pool.Count() - 1));
  ASSERT_EQ(f_Pool.FreeList.PopMany(kept.data(), static_cast<int32_t>(kept.size())),
            static_cast<int32_t>(kept.size()));
  f_Held = static_cast<int>(kept.size());
  Play(CountingBlocks(1));  // the pool is empty now
  f_Pa.HoldWrites(false);
  ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return f_Pool.FreeList.Count() == 1; }));
  EXPECT_EQ(Errors()[0], u"thread loop: Buffer pool underflow");
  f_Audio->PlayStop();
  f_Pool.FreeList.PushMany(kept.data(), static_cast<int32_t>(kept.size()));
  f_Held = 0;
}

TEST_F(AudioPlayback, AStopDuringAWriteWritesNothingMore) {
  Create();
  f_Audio->PlayStart(0, 1200);
  f_Pa.HoldWrites(true);
  ASSERT_TRUE(f_Pa.WaitHeld(5000));
  Play(CountingBlocks(20));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    f_Pa.HoldWrites(false);
  });
  f_Audio->PlayStop();
  release.join();
  const int writes = f_Pa.Counts().Write;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(f_Pa.Counts().Write, writes);
  EXPECT_FALSE(f_Audio->StreamOpen());
  EXPECT_EQ(f_Ev.With([](const TEventLog& e) { return e.HWTimeouts; }), 0);
}

// Playback at device rates: every quality brings a 1 kHz tone up from
// 8000 Hz at its frequency and level.
TEST_F(AudioPlayback, PlaybackAtDeviceRatesKeepsToneAndLevel) {
  for (int rate : {11025, 16000, 44100, 48000}) {
    for (TJIXQuality q : {TJIXQuality::NONE, TJIXQuality::LOW, TJIXQuality::MEDIUM, TJIXQuality::HIGH}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, quality " << static_cast<int>(q));
      f_Cfg.OutSampleRate = rate;
      f_Cfg.OutQuality = q;
      f_Pa.ClearWritten();
      ResetEvents();
      Create();
      StartHeld(0, 0);
      Play(Blocks(25, [](int b, int16_t* s) {
        for (int i = 0; i < 320; ++i) s[i] = Clip(10000 * std::sin(2 * kPi * 1000 * (b * 320 + i) / 8000.0));
      }));
      f_Pa.HoldWrites(false);
      ASSERT_TRUE(WaitUntil([&] { return PlayReported(AudioStatusPlayedOut); }));
      f_Audio->PlayStop();
      const auto w = f_Pa.Written();
      // Skip the first silent buffer and the converter's start.
      const size_t from = static_cast<size_t>(rate) * 2 / 25 + static_cast<size_t>(rate) / 10;
      const size_t n = static_cast<size_t>(rate) / 2;
      ASSERT_GE(w.size(), from + n);
      EXPECT_NEAR(ToneFrequency(w.data() + from, n, rate), 1000.0, 2.0);
      EXPECT_NEAR(Rms(w.data() + from, n), 10000 / std::sqrt(2.0), 400);
      EXPECT_TRUE(NoErrors());
      Destroy();
    }
  }
}

}  // namespace
