// labels: unit slow
// timeout: 120
// Handshakes that are not acknowledged in time (a stream that does not open,
// a read or write that does not return): the request goes on after its
// time-out, logs it and reports it, and a late acknowledgement never ends a
// later request's wait. These wait for real time-outs (about a second each).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/nuv_jix_paudio.h"
#include "tests/audio/audio_thread_fixture.h"

namespace {

using namespace audio_thread_test;
using Clock = std::chrono::steady_clock;

// The time-outs count whole milliseconds of the tick: a wait of 800 of them
// may end a fraction of one early by another clock.
constexpr int64_t kTickMs = 1;
// A handshake that does not end by then waits for what it should have given
// up on.
constexpr int64_t kGuardMs = 20000;

class AudioHandshake : public TAudioThreadFixture {
 protected:
  // 60 ms latency + 3 buffers of 80 ms + 500 ms.
  static constexpr int64_t kStopTimeoutMs = 800;

  static int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  }
};

TEST_F(AudioHandshake, AStartThatIsNeverAcknowledgedEndsAsFinishedPlayback) {
  f_TimeoutsExpected = 1;
  Create();
  f_Pa.HoldOpens(true);
  const auto start = Clock::now();
  f_Audio->PlayStart(0, 1200);
  const int64_t took = MsSince(start);
  EXPECT_TRUE(f_Pa.WaitHeld(0)) << "the start waited for the open";
  EXPECT_GE(took, 1000 - kTickMs);
  EXPECT_LT(took, kGuardMs);
  EXPECT_EQ(Logs(), std::vector<UnicodeString>{u"HW_START_PLAY: timeout: 1000"});
  EXPECT_TRUE(PlayReported(AudioStatusCaptData));
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::PLAY);
  // The stream opens late; the stop still ends it.
  f_Pa.HoldOpens(false);
  ASSERT_TRUE(WaitUntil([&] { return f_Audio->StreamOpen(); }));
  f_Audio->PlayStop();
  EXPECT_FALSE(f_Audio->StreamOpen());
  EXPECT_TRUE(NoErrors());
}

TEST_F(AudioHandshake, StopsDuringABlockedReadOrWriteEndInBoundedTime) {
  f_TimeoutsExpected = 2;
  f_Pa.SetStreamLatency(0.060);
  Create();
  f_Audio->CaptStart();
  f_Pa.HoldReads(true);
  ASSERT_TRUE(f_Pa.WaitHeld(5000));
  auto start = Clock::now();
  f_Audio->CaptStop();
  int64_t took = MsSince(start);
  // The stop gave up on the read that still waits, after its time-out.
  EXPECT_TRUE(f_Pa.WaitHeld(0)) << "the stop waited for the read";
  EXPECT_GE(took, kStopTimeoutMs - kTickMs);
  EXPECT_LT(took, kGuardMs);
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::STOP);
  EXPECT_EQ(f_Audio->Ring().Count(), 0);
  f_Pa.HoldReads(false);
  ASSERT_TRUE(WaitUntil([&] { return !f_Audio->StreamOpen(); }));

  f_Audio->PlayStart(0, 1200);
  f_Pa.HoldWrites(true);
  ASSERT_TRUE(f_Pa.WaitHeld(5000));
  start = Clock::now();
  f_Audio->PlayStop();
  took = MsSince(start);
  EXPECT_TRUE(f_Pa.WaitHeld(0)) << "the stop waited for the write";
  EXPECT_GE(took, kStopTimeoutMs - kTickMs);
  EXPECT_LT(took, kGuardMs);
  f_Pa.HoldWrites(false);
  ASSERT_TRUE(WaitUntil([&] { return !f_Audio->StreamOpen(); }));
  EXPECT_EQ(Logs(), (std::vector<UnicodeString>{u"HW_STOP_CAPT: timeout: 800",
                                                u"HW_STOP_PLAY: timeout: 800"}));
  EXPECT_TRUE(NoErrors());
}

TEST_F(AudioHandshake, ALateAcknowledgementDoesNotEndTheNextRequest) {
  f_TimeoutsExpected = 1;
  Create();
  f_Audio->CaptStart();
  f_Pa.HoldReads(true);
  ASSERT_TRUE(f_Pa.WaitHeld(5000));
  f_Audio->CaptStop();  // times out; the stop stays pending in the thread
  ASSERT_EQ(Logs().size(), 1u);

  f_Pa.HoldOpens(true);
  std::atomic<bool> done{false};
  std::thread manager([&] {
    f_Audio->CaptStartBack();
    done = true;
  });
  // Once the start waits, the thread serves the late stop (and acknowledges
  // it), then the new start, whose open is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  f_Pa.HoldReads(false);
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Close >= 1; }));
  ASSERT_TRUE(f_Pa.WaitHeld(5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done) << "the start returned on the stop's acknowledgement";
  f_Pa.HoldOpens(false);
  manager.join();
  EXPECT_TRUE(f_Audio->StreamOpen());
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::CAPT_BACK);
  f_Audio->CaptStop();
  EXPECT_EQ(Logs().size(), 1u);
  EXPECT_TRUE(NoErrors());
}

}  // namespace
