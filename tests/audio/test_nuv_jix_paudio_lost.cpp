// labels: unit
// A sound device that goes and comes back, over the fake sound system listed
// as PortAudio lists it (the devices present at each initialisation): the
// direction that loses its stream and cannot open it again is failed, told
// once, tried again every RETRY_MS on the clock for as long as the mode asks
// for it, found again once the sound system is initialised again, and told
// once more when it is back. A playback whose stream is gone starts afresh.
// A capture stream whose device holds its audio back does not hold a stop
// back with it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/nuv_jix_paudio.h"
#include "tests/audio/audio_thread_fixture.h"

namespace {

using namespace audio_thread_test;

class AudioLostDevice : public TAudioThreadFixture {
 protected:
  void SetUp() override {
    TAudioThreadFixture::SetUp();
    f_Pa.SetDeviceTableAtInitialize(true);
  }
  // The sound server goes: opens refused, reads and writes failing, as the
  // ALSA plugin of a sound server that is gone answers.
  void LoseAll() { f_Pa.LoseAllDevices(paBadIODeviceCombination, paUnanticipatedHostError); }
  void Play(std::vector<void*> blocks) {
    PlayAll(*f_Audio, blocks);
  }
  bool CaptReported(uint32_t status) const {
    return f_Ev.With([status](const TEventLog& e) {
      return std::find(e.Capt.begin(), e.Capt.end(), status) != e.Capt.end();
    });
  }
};

TEST_F(AudioLostDevice, ALostCaptureIsToldOnceTriedAgainOnTheClockAndBack) {
  f_VirtualSleeps = false;
  Create();
  f_Pa.HoldReads(true);
  f_Audio->CaptStartBack();
  ASSERT_TRUE(f_Pa.WaitHeld(5000));
  LoseAll();
  f_Pa.HoldReads(false);
  // The read fails; the reopen waits out its back-off, then fails too.
  ASSERT_TRUE(WaitSleeps(2));
  f_Pa.AdvanceMs(TJIXAudioPA::REOPEN_BACKOFF_MS);
  ASSERT_TRUE(WaitUntil([&] { return Errors().size() >= 3; }));
  EXPECT_TRUE(f_Audio->Failed());
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::CAPT_BACK);
  EXPECT_FALSE(f_Audio->StreamOpen());
  EXPECT_EQ(Errors(), (std::vector<UnicodeString>{u"Pa_ReadStream: Unanticipated host error",
                                                  u"CAPT: Illegal combination of I/O devices",
                                                  NotAvailable(true, u"ALSA:card")}));
  // The manager learns it from a status of its own.
  ASSERT_TRUE(WaitUntil([&] { return CaptReported(AudioStatusFailed); }));

  // The next attempt comes after RETRY_MS on the clock, not before.
  const int refused = f_Pa.Counts().OpenRefused;
  const int inits = f_Pa.Counts().Initialize;
  f_Pa.AdvanceMs(TJIXAudioPA::RETRY_MS - 1);
  ASSERT_TRUE(WaitSleeps(3));
  EXPECT_EQ(f_Pa.Counts().OpenRefused, refused);
  EXPECT_EQ(f_Pa.Counts().Initialize, inits);
  f_Pa.AdvanceMs(1);
  // Refused (the list still has the card), and again at the next one;
  // then the sound system is asked afresh, and no longer lists it.
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().OpenRefused == refused + 1; }));
  f_Pa.AdvanceMs(TJIXAudioPA::RETRY_MS);
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().OpenRefused == refused + 2; }));
  f_Pa.AdvanceMs(TJIXAudioPA::RETRY_MS);
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Initialize > inits; }));
  ASSERT_TRUE(WaitSleeps(2));
  EXPECT_EQ(f_Rt->CaptureDeviceCount(), 0);
  EXPECT_EQ(Errors().size(), 3u) << "an attempt was reported: " << Utf8(Errors().back());

  // The sound server is back: the next attempt initialises the sound
  // system again, finds the card and captures.
  f_Pa.RegainAllDevices();
  const size_t before = CaptEvents();
  f_Pa.AdvanceMs(TJIXAudioPA::RETRY_MS);
  ASSERT_TRUE(WaitUntil([&] { return f_Audio->StreamOpen() && CaptEvents() >= before + 3; }));
  EXPECT_FALSE(f_Audio->Failed());
  EXPECT_EQ(f_Audio->DeviceIndex(), 0);
  EXPECT_EQ(Logs(), std::vector<UnicodeString>{AvailableAgain(true, u"ALSA:card")});
  EXPECT_EQ(Errors().size(), 3u);
  f_Audio->CaptStop();
  EXPECT_FALSE(f_Audio->StreamOpen());
}

TEST_F(AudioLostDevice, ADeviceMissingAtTheStartIsFoundOnceItAppears) {
  f_VirtualSleeps = false;
  LoseAll();  // nothing is listed when the sound system starts
  Create();
  EXPECT_EQ(f_Rt->CaptureDeviceCount(), 0);
  f_Audio->CaptStartBack();
  EXPECT_EQ(Errors(), (std::vector<UnicodeString>{u"No any available capture(input) audio devices in the system",
                                                  NotAvailable(true, u"ALSA:card")}));
  EXPECT_TRUE(f_Audio->Failed());
  // Each attempt initialises the sound system again, silently, until the
  // device is there.
  const int inits = f_Pa.Counts().Initialize;
  f_Pa.AdvanceMs(TJIXAudioPA::RETRY_MS);
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Initialize == inits + 1; }));
  f_Pa.RegainAllDevices();
  f_Pa.AdvanceMs(TJIXAudioPA::RETRY_MS);
  ASSERT_TRUE(WaitUntil([&] { return f_Audio->StreamOpen() && CaptEvents() >= 3; }));
  EXPECT_EQ(f_Rt->CaptureDeviceCount(), 1);
  EXPECT_EQ(Errors().size(), 2u);
  EXPECT_EQ(Logs(), std::vector<UnicodeString>{AvailableAgain(true, u"ALSA:card")});
  f_Audio->CaptStop();
}

TEST_F(AudioLostDevice, APlaybackWhoseStreamIsLostStartsAfreshAsFromStop) {
  Create();
  f_Audio->PlayStart(0, 1200);
  Play(CountingBlocks(4));
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Write >= 3; }));
  LoseAll();
  // The write fails, the reopen too: played out (the end of playback), as
  // a playback that could not go on.
  ASSERT_TRUE(WaitUntil([&] { return PlayReported(AudioStatusPreRoll | AudioStatusCaptData); }));
  ASSERT_TRUE(WaitUntil([&] { return Errors().size() >= 3; }));
  EXPECT_TRUE(f_Audio->Failed());
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::PLAY);
  EXPECT_EQ(Errors(), (std::vector<UnicodeString>{u"Pa_WriteStream: Unanticipated host error",
                                                  u"PLAY: Illegal combination of I/O devices",
                                                  NotAvailable(false, u"ALSA:card")}));
  // Started again while the device is still gone: no mode error, the
  // playback ends at once as finished, and nothing more is told.
  ResetEvents();
  f_Audio->PlayStart(0, 1200);
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::PLAY);
  EXPECT_TRUE(f_Audio->Failed());
  EXPECT_TRUE(Errors().empty()) << Utf8(Errors()[0]);
  // Back: the thread's next attempt opens the playback again, and what is
  // queued plays.
  f_Pa.ClearWritten();
  f_Pa.RegainAllDevices();
  ASSERT_TRUE(WaitUntil([&] { return f_Audio->StreamOpen(); }));
  EXPECT_FALSE(f_Audio->Failed());
  Play(CountingBlocks(4));
  ASSERT_TRUE(WaitUntil([&] { return PlayReported(AudioStatusPlayedOut); }));
  const auto w = f_Pa.Written();
  std::vector<int16_t> samples(4 * 320);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((1 + static_cast<int>(i)) % 30000);
  EXPECT_NE(std::search(w.begin(), w.end(), samples.begin(), samples.end()), w.end());
  EXPECT_EQ(Logs(), std::vector<UnicodeString>{AvailableAgain(false, u"ALSA:card")});
  f_Audio->PlayStop();
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::STOP);
}

// A device that hands out its captured audio in bursts (an idle sound
// server, every two seconds): the thread reads only what is there, so a stop
// that comes while it waits for the next burst is served at once.
TEST_F(AudioLostDevice, AStopIsServedWhileTheDeviceHoldsItsAudioBack) {
  f_VirtualSleeps = false;
  f_Pa.SetCaptureBurstMs(2000);
  Create();
  f_Audio->CaptStartBack();
  ASSERT_TRUE(WaitSleeps(3));  // waiting for the first burst
  f_Audio->CaptStop();
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::STOP);
  EXPECT_TRUE(Logs().empty()) << Utf8(Logs()[0]);
  EXPECT_FALSE(f_Audio->StreamOpen());
  // A read that waits for the burst returns with it.
  f_Pa.AdvanceMs(2000);
  f_Audio->CaptStart();
  f_Pa.AdvanceMs(2000);
  ASSERT_TRUE(WaitUntil([&] { return CapturedSamples() >= 2000 * 8; }));
  f_Audio->CaptStop();
  EXPECT_TRUE(NoErrors());
}

}  // namespace
