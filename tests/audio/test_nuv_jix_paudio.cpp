// labels: unit
// The audio thread over the fake sound system: settings, modes and their
// errors, device selection, stream opening failures, and the capture path
// (levels, blocks, the one-second window, DTMF, overruns, read errors and
// the reopen back-off, conversion at device rates).
#include "audio/nuv_jix_paudio.h"

#include <gtest/gtest.h>

#include "settings/nuv_jix_texts.h"
#include "tests/audio/audio_thread_fixture.h"

namespace {

using namespace audio_thread_test;

// Gives the fixture this suite's name. The settings in f_Cfg are handed over when the audio object
// is constructed, so tests fill them before Create and use the setters afterwards.
class AudioThread : public TAudioThreadFixture {};

// The RMS level is twice the true RMS, capped at 32767: a constant 1000 gives 2000, and a
// full-scale sine, about 23170 RMS, reaches the cap. The peak is not doubled. For -32768 it is
// 32768, which no int16_t can hold, so levels are unsigned. A count of 0 gives level 0 without a
// division by it.
TEST(AudioLevels, RmsAndPeak) {
  const int16_t silence[4] = {0, 0, 0, 0};
  const int16_t constant[4] = {1000, 1000, 1000, 1000};
  const int16_t square[4] = {32767, -32767, 32767, -32767};
  const int16_t lowest[3] = {0, -32768, 5};
  EXPECT_EQ(CalcRmsLevel(silence, 4), 0u);
  EXPECT_EQ(PeakLevel(silence, 4), 0u);
  EXPECT_EQ(CalcRmsLevel(constant, 4), 2000u);
  EXPECT_EQ(PeakLevel(constant, 4), 1000u);
  EXPECT_EQ(CalcRmsLevel(square, 4), 32767u);
  EXPECT_EQ(PeakLevel(lowest, 3), 32768u);
  EXPECT_EQ(CalcRmsLevel(constant, 0), 0u);
  std::vector<int16_t> sine(8000);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = Clip(32767 * std::sin(2 * kPi * 1000 * i / 8000.0));
  EXPECT_EQ(CalcRmsLevel(sine.data(), 8000), 32767u);
}

// Blocks last 40 ms. An output factor of -3 becomes 2, so an output buffer is 80 ms and times are
// rounded to the nearest buffer: 100 ms is 1.25 buffers and gives 1, 120 ms is 1.5 and gives 2,
// 130 ms becomes 160. An input factor of 9 becomes 5, so 3 input buffers are 600 ms. The 5000 ms
// capture window is cut to 25 blocks, one second.
TEST_F(AudioThread, SettingsAreClampedSoThatBuffersFit) {
  f_Cfg.InFactor = 9;
  f_Cfg.InSampleRate = 12345;
  f_Cfg.OutFactor = -3;
  f_Cfg.OutSampleRate = 48000;
  f_Cfg.OutBufferLimitTime = -1;
  f_Cfg.MeterMode = 7;
  f_Cfg.InMaxTime = 5000;
  Create();
  EXPECT_EQ(f_Audio->InFactor(), 5);
  EXPECT_EQ(f_Audio->InSampleRate(), 44100);
  EXPECT_EQ(f_Audio->OutFactor(), 2);
  EXPECT_EQ(f_Audio->OutSampleRate(), 48000);
  EXPECT_EQ(f_Audio->PlayQueueLimit(), 30);
  EXPECT_EQ(f_Audio->MeterMode(), 0);
  EXPECT_EQ(f_Audio->CaptureRingLimit(), 25);
  EXPECT_EQ(f_Audio->MsToOutBuffers(100), 1);
  EXPECT_EQ(f_Audio->MsToOutBuffers(120), 2);
  EXPECT_EQ(f_Audio->RoundToOutBufferMs(130), 160);
  EXPECT_EQ(f_Audio->OutBuffersToMs(3), 240);
  EXPECT_EQ(f_Audio->InBuffersToMs(3), 600);
  f_Audio->SetOutBufferLimitTime(100);
  EXPECT_EQ(f_Audio->PlayQueueLimit(), 3);
  f_Audio->SetInMaxTime(-5);
  EXPECT_EQ(f_Audio->CaptureRingLimit(), 0);
  // The largest buffer there is: five blocks at 44100 Hz.
  f_Pa.SetCaptureSource(ToneSource(1000, 8000));
  f_Audio->CaptStart();
  // One such buffer becomes 5 * 320 = 1600 samples at 8000 Hz, so this waits for five buffers.
  ASSERT_TRUE(WaitUntil([&] { return CapturedSamples() >= 5 * 1600; }));
  f_Audio->CaptStop();
  EXPECT_TRUE(NoErrors());
  ASSERT_FALSE(f_Pa.Opens().empty());
  // 1764 frames are 40 ms at 44100 Hz, which makes 8820 frames for the five blocks.
  EXPECT_EQ(f_Pa.Opens()[0].FramesPerBuffer, 5u * 1764u);
}

// Walks through the modes and makes the requests each one refuses. A refused request reports its
// text and leaves the mode as it was, so the calls after it still start from the expected mode.
// Repeating the current capture mode is silently ignored, and so is StopAudio when already
// stopped. The texts at the end are in the order of the calls.
TEST_F(AudioThread, RequestsInTheWrongModeReportTheirTexts) {
  Create();
  f_Audio->CaptStart();
  ASSERT_EQ(f_Audio->Mode(), TJIXAudioMode::CAPT);
  f_Audio->CaptStart();  // nothing
  f_Audio->PlayStart(0, 0);
  f_Audio->PlayStop();
  f_Audio->CaptStartBack();
  ASSERT_EQ(f_Audio->Mode(), TJIXAudioMode::CAPT_BACK);
  f_Audio->CaptStartBack();  // nothing
  f_Audio->PlayStart(0, 0);
  f_Audio->CaptStop();
  ASSERT_EQ(f_Audio->Mode(), TJIXAudioMode::STOP);
  f_Audio->PlayStart(0, 0);
  ASSERT_EQ(f_Audio->Mode(), TJIXAudioMode::PLAY);
  f_Audio->CaptStart();
  f_Audio->CaptStartBack();
  f_Audio->CaptStop();
  f_Audio->PlayStop();
  auto blocks = CountingBlocks(3);
  PlayAll(*f_Audio, blocks);  // STOP: back to the pool
  f_Audio->StopAudio();
  EXPECT_EQ(Errors(), (std::vector<UnicodeString>{
                          u"PlayStart: mode is CAPT; must be STOP",
                          u"PlayStop: mode is CAPT; must be PLAY",
                          u"PlayStart: mode is CAPT_BACK; must be STOP",
                          u"CaptStart: mode is PLAY; must be STOP or CAPT_BACK",
                          u"CaptStartBack: mode is PLAY; must be STOP or CAPT",
                          u"CaptStop: mode is PLAY; must be CAPT or CAPT_BACK",
                          u"PlayPCMArray: mode is STOP; must be PLAY",
                      }));
}

TEST_F(AudioThread, WithoutOnErrorARequestRaisesTheText) {
  // Built by hand, without a setup callback, so that OnError stays unset.
  f_Rt = std::make_unique<TJIXAudioRT>(f_Pa);
  f_Audio = std::make_unique<TJIXAudioPA>(*f_Rt, f_Pool, f_Cfg);
  auto blocks = CountingBlocks(2);
  EXPECT_THROW(PlayAll(*f_Audio, blocks), Exception);
  f_Audio->CaptStartBack();
  try {
    f_Audio->PlayStart(0, 0);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "PlayStart: mode is CAPT_BACK; must be STOP");
  }
  // The refused PlayStart threw but left the background capture running, so it still has to be
  // stopped.
  f_Audio->CaptStop();
}

TEST_F(AudioThread, DeviceSelectionTexts) {
  struct TCase {
    const char* what;
    UnicodeString in;
    UnicodeString out;
    bool noDevices;
    UnicodeString captError;
    UnicodeString playError;
  };
  // The capture text quotes its device name and the playback text does not because of the blank in
  // "ALSA:no such"; "mic" has none.
  const TCase cases[] = {
      {"names not found", u"ALSA:no such", u"mic", false,
       u"Capture(input) audio device not found: \"ALSA:no such\"",
       u"Playback(output) audio device not found: mic"},
      {"names not given", u"", u"", false, u"Capture(input) audio device not specified",
       u"Playback(output) audio device not specified"},
      {"no devices at all", u"ALSA:card", u"ALSA:card", true,
       u"No any available capture(input) audio devices in the system",
       u"No any available playback(output) audio devices in the system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPortAudioFake pa;
    // Without a card the fake has no devices at all, which gives a different text from a name that
    // is not found.
    if (!c.noDevices) pa.AddAlsaCard("card");
    TJIXAudioRT rt(pa);
    f_Cfg.InDevice = c.in;
    f_Cfg.OutDevice = c.out;
    std::vector<UnicodeString> errors;
    TJIXAudioPA audio(rt, f_Pool, f_Cfg, [&](TJIXAudioPA& a) {
      a.OnError = [&](const UnicodeString& m) { errors.push_back(m); };
    });
    audio.CaptStart();
    // The mode is taken, but no stream runs, and the stop needs no handshake.
    EXPECT_EQ(audio.Mode(), TJIXAudioMode::CAPT);
    EXPECT_EQ(audio.DeviceIndex(), -1);
    EXPECT_FALSE(audio.StreamOpen());
    audio.CaptStop();
    EXPECT_EQ(audio.Mode(), TJIXAudioMode::STOP);
    audio.PlayStart(0, 0);
    EXPECT_EQ(audio.Mode(), TJIXAudioMode::PLAY);
    auto blocks = CountingBlocks(2);
    PlayAll(audio, blocks);  // no device: back to the pool
    audio.PlayStop();
    // Each direction's failure once, with a line that says what it means
    // (none for a device that is not named: there is nothing to try again).
    std::vector<UnicodeString> expected{c.captError};
    // A name that is not found therefore gives four errors, two for each direction, and an empty
    // name gives two.
    if (!c.in.empty()) expected.push_back(NotAvailable(true, QuoteIfHasSpaces(c.in)));
    expected.push_back(c.playError);
    if (!c.out.empty()) expected.push_back(NotAvailable(false, c.out));
    EXPECT_EQ(errors, expected);
    // Selection failed before any stream was tried, so PortAudio was not asked to open one.
    EXPECT_EQ(pa.Counts().Open, 0);
  }
}

TEST_F(AudioThread, AConfiguredNameWithBlanksIsFoundTrimmed) {
  f_Cfg.InDevice = u"  ALSA:card \t";
  Create();
  f_Audio->CaptStart();
  EXPECT_EQ(f_Audio->DeviceIndex(), f_Card);
  EXPECT_TRUE(f_Audio->StreamOpen());
  f_Audio->CaptStop();
  EXPECT_TRUE(NoErrors());
}

TEST_F(AudioThread, StreamsAreOpenedAsBlockingMonoShortsOfWholeBlocks) {
  f_Cfg.InSampleRate = 44100;
  f_Cfg.InFactor = 3;
  f_Cfg.OutSampleRate = 22050;
  f_Cfg.OutFactor = 4;
  // The first latency belongs to capture and the second to playback. 0.0123 s is reported as 12
  // ms.
  f_Pa.SetDeviceLatency(f_Card, 0.0123, -0.5);
  Create();
  f_Audio->CaptStartBack();
  EXPECT_EQ(f_Audio->LatencyMs(), 12);
  f_Audio->CaptStop();
  f_Audio->PlayStart(0, 0);
  f_Audio->PlayStop();
  const auto opens = f_Pa.Opens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_TRUE(opens[0].Input);
  EXPECT_EQ(opens[0].Rate, 44100);
  // 40 ms are 1764 frames at 44100 Hz and 882 at 22050 Hz. The buffers are therefore 3 * 1764 =
  // 5292 and 4 * 882 = 3528 frames.
  EXPECT_EQ(opens[0].FramesPerBuffer, 3u * 1764u);
  EXPECT_DOUBLE_EQ(opens[0].SuggestedLatency, 0.0123);
  EXPECT_FALSE(opens[1].Input);
  EXPECT_EQ(opens[1].FramesPerBuffer, 4u * 882u);
  EXPECT_DOUBLE_EQ(opens[1].SuggestedLatency, 0.0);  // negative counts as 0
  for (const auto& o : opens) {
    EXPECT_EQ(o.Channels, 1);
    EXPECT_EQ(o.Format, paInt16);
    EXPECT_EQ(o.Flags, paClipOff);
    // No callback is given, so the audio thread moves the samples itself with blocking reads and
    // writes.
    EXPECT_FALSE(o.Callback);
    EXPECT_FALSE(o.HostSpecific);
  }
}

TEST_F(AudioThread, OpenFailuresAreReportedAndLeaveNoStream) {
  struct TCase {
    const char* what;
    std::function<void(TPortAudioFake&)> script;
    bool capture;
    UnicodeString error;
  };
  // The text begins with the mode that was asked for, and a host error adds the host API's name,
  // number and message. The second case fails because the device accepts only 44100 Hz while
  // playback asks for 8000. The last two fail after the open itself has succeeded, so the stream
  // must be closed again.
  const TCase cases[] = {
      {"unanticipated host error",
       [](TPortAudioFake& pa) {
         pa.SetHostError(paALSA, -16, "Device or resource busy");
         pa.FailOpen(paUnanticipatedHostError, 1);
       },
       true, u"CAPT: Unanticipated host error; ALSA: error -16: Device or resource busy"},
      {"invalid sample rate", [](TPortAudioFake& pa) { pa.SetDeviceRates(0, {44100}); }, false,
       u"PLAY: Invalid sample rate: 8000"},
      {"start failure", [](TPortAudioFake& pa) { pa.FailStart(paInternalError, 1); }, true,
       u"CAPT: Internal PortAudio error"},
      {"no stream information", [](TPortAudioFake& pa) { pa.SetStreamInfoMissing(true); }, false,
       u"PLAY: Invalid PA stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPortAudioFake pa;
    pa.AddAlsaCard("card");
    c.script(pa);
    TJIXAudioRT rt(pa);
    std::vector<UnicodeString> errors;
    std::vector<uint32_t> play;
    TJIXAudioPA audio(rt, f_Pool, f_Cfg, [&](TJIXAudioPA& a) {
      a.OnError = [&](const UnicodeString& m) { errors.push_back(m); };
      a.OnPlay = [&] { play.push_back(a.Status()); };
    });
    if (c.capture) {
      audio.CaptStart();
      EXPECT_EQ(audio.Mode(), TJIXAudioMode::CAPT);
    } else {
      // A failed playback must still report its end, or whoever waits for it would wait forever.
      audio.PlayStart(200, 1200);
      EXPECT_EQ(audio.Mode(), TJIXAudioMode::PLAY);
      // Reported as finished at once: 0 for the start, then the end alone.
      EXPECT_EQ(play, (std::vector<uint32_t>{0, AudioStatusCaptData}));
      EXPECT_TRUE(audio.Drained());
    }
    EXPECT_EQ(audio.DeviceIndex(), -1);
    EXPECT_FALSE(audio.StreamOpen());
    EXPECT_TRUE(audio.Failed());
    // Two reports for one failure: the PortAudio error and then the line saying what it means.
    EXPECT_EQ(errors, (std::vector<UnicodeString>{c.error, NotAvailable(c.capture, u"ALSA:card")}));
    // The failed mark and the mode outlast the failure; StopAudio resets both.
    audio.StopAudio();
    EXPECT_FALSE(audio.Failed());
    EXPECT_EQ(audio.Mode(), TJIXAudioMode::STOP);
    // Catches a stream left open by the failures that come after a successful open.
    EXPECT_EQ(pa.Counts().OpenNow, 0);
  }
}

// ---------------------------------------------------------------------------
// Capture.

TEST_F(AudioThread, CaptureDeliversWholeBlocksWithTheLevelAndTheDataFlag) {
  f_Pa.SetCaptureSource(CounterSource());
  Create();
  f_Audio->CaptStart();
  ASSERT_TRUE(WaitUntil([&] { return CapturedSamples() >= 8000; }));
  f_Audio->CaptStop();
  const auto got = Captured();
  // A read delivers two blocks of 320 samples, so a total that is no multiple of 640 would mean a
  // partly delivered buffer.
  ASSERT_EQ(got.size() % 640, 0u);
  for (size_t i = 0; i < got.size(); ++i) {
    // The source counts 0, 1, 2 and so on, starting again after 19999. A lost, repeated or
    // reordered block would break the run.
    ASSERT_EQ(got[i], static_cast<int16_t>(i % 20000)) << "sample " << i;
  }
  const auto capt = f_Ev.With([](const TEventLog& e) { return e.Capt; });
  ASSERT_GE(capt.size(), 3u);
  EXPECT_EQ(capt.front(), 0u);  // the start
  EXPECT_EQ(capt.back(), 0u);   // the stop
  // Peak meter: the largest sample of each 640-sample buffer.
  EXPECT_EQ(capt[1], AudioStatusCaptData | 639u);
  EXPECT_EQ(capt[2], AudioStatusCaptData | 1279u);
}

TEST_F(AudioThread, TheMeterModeSelectsRmsOrPeak) {
  f_Pa.SetCaptureSource(ConstantSource(1000));
  f_Cfg.MeterMode = 1;
  Create();
  f_Audio->CaptStartBack();
  ASSERT_TRUE(WaitUntil([&] { return CaptEvents() >= 3; }));
  f_Audio->SetMeterMode(2);
  const size_t switched = CaptEvents();
  // A buffer already being measured may still use the old mode, so a few more events are awaited
  // before the level is checked.
  ASSERT_TRUE(WaitUntil([&] { return CaptEvents() >= switched + 3; }));
  f_Audio->CaptStop();
  const auto capt = f_Ev.With([](const TEventLog& e) { return e.Capt; });
  EXPECT_EQ(capt[1], 2000u);  // CAPT_BACK: no data flag
  // The last event is the 0 of the stop; the one before it is the last level measured.
  EXPECT_EQ(capt[capt.size() - 2], 1000u);
}

TEST_F(AudioThread, BackgroundCaptureKeepsTheNewestSecondForTheActiveCapture) {
  f_Pa.SetCaptureSource(CounterSource());
  Create();
  f_Audio->CaptStartBack();
  // 40 reads of 80 ms are 3.2 s, well past the one-second window, so the oldest blocks have been
  // dropped by now.
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Read >= 40; }));
  EXPECT_LE(f_Ev.With([](const TEventLog& e) { return e.MaxRing; }), 25);
  f_Audio->CaptStart();
  // 30 blocks are more than the 25 the window can hold, so the samples checked include the seam
  // between background and live blocks.
  ASSERT_TRUE(WaitUntil([&] { return CapturedSamples() >= 30 * 320; }));
  f_Audio->CaptStop();
  // The active capture begins with the background's blocks and goes on
  // without a gap.
  const auto got = Captured();
  ASSERT_GE(got.size(), 30u * 320u);
  const int start = got[0];
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], static_cast<int16_t>((start + i) % 20000)) << "sample " << i;
  }
  // A start above 0 shows that the oldest blocks were dropped, not kept.
  EXPECT_GT(start, 0);
}

TEST_F(AudioThread, BackToBackgroundDropsTheQueuedBlocks) {
  f_Pa.SetCaptureSource(CounterSource());
  // Leaves the blocks in the ring during active capture, as a consumer that has stalled would.
  f_TakeInCapt = false;
  Create();
  f_Audio->CaptStart();
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Read >= 40; }));
  // Nobody takes the blocks: the ring holds one second plus one buffer.
  EXPECT_LE(f_Ev.With([](const TEventLog& e) { return e.MaxRing; }), 25 + 2);
  EXPECT_GE(f_Audio->Ring().Count(), 25);
  f_Audio->CaptStartBack();
  // The audio thread keeps running, so one new buffer of two blocks may arrive between the switch
  // and this count.
  EXPECT_LE(f_Audio->Ring().Count(), 2);
  f_Audio->CaptStop();
  EXPECT_EQ(f_Audio->Ring().Count(), 0);
}

TEST_F(AudioThread, TrimCaptureRingKeepsTheCaptureLimit) {
  f_Cfg.InMaxTime = 200;  // 5 blocks
  f_TakeInCapt = false;
  Create();
  f_Audio->CaptStart();
  // The ring grows far past the 5 blocks of InMaxTime: in active capture that limit takes effect
  // only when TrimCaptureRing is called.
  ASSERT_TRUE(WaitUntil([&] { return f_Audio->Ring().Count() >= 20; }));
  f_Pa.HoldReads(true);
  // With the audio thread held inside a read, nothing can be added to the ring and the counts
  // below are exact.
  ASSERT_TRUE(f_Pa.WaitHeld(5000));
  f_Audio->TrimCaptureRing();
  EXPECT_EQ(f_Audio->Ring().Count(), 5);
  f_Audio->SetInMaxTime(0);
  f_Audio->TrimCaptureRing();
  EXPECT_EQ(f_Audio->Ring().Count(), 0);
  // The reads must go on before CaptStop, which needs the audio thread's answer while a stream is
  // open.
  f_Pa.HoldReads(false);
  f_Audio->CaptStop();
}

TEST_F(AudioThread, AnEmptyPoolRaisesPoolUnderflowAndDeliversWhatThereIs) {
  f_TakeInCapt = false;
  Create();
  // Leave three buffers in the pool.
  std::vector<void*> kept(static_cast<size_t>(f_Pool.Count() - 3));
  ASSERT_EQ(f_Pool.FreeList.PopMany(kept.data(), static_cast<int32_t>(kept.size())),
            static_cast<int32_t>(kept.size()));
  // Records how many blocks the test itself has taken out of the pool; it goes back to 0 once they
  // are returned.
  f_Held = static_cast<int>(kept.size());
  f_Audio->CaptStart();
  // A read needs two blocks, so three are not enough for the second read.
  ASSERT_TRUE(WaitUntil([&] { return f_Ev.With([](const TEventLog& e) { return e.PoolUnderflows; }) >= 2; }));
  // None of the three blocks is lost: each is either queued in the ring or free in the pool.
  EXPECT_EQ(f_Audio->Ring().Count() + f_Pool.FreeList.Count(), 3);
  f_Audio->CaptStop();
  // Running out of blocks is signalled through its own event and is not an error.
  EXPECT_TRUE(NoErrors());
  f_Pool.FreeList.PushMany(kept.data(), static_cast<int32_t>(kept.size()));
  f_Held = 0;
}

TEST_F(AudioThread, DtmfDigitsAreQueuedOnceEach) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    f_Cfg.InDtmfEnabled = enabled;
    f_Pa.SetCaptureSource(DtmfSource("159#*0", 200, 100, 300));
    Create();
    // Background capture is enough; digits are decoded without an active capture.
    f_Audio->CaptStartBack();
    ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Read >= 35; }));  // 2.8 s
    f_Audio->CaptStop();
    std::string digits;
    char ch = 0;
    while (f_Audio->PopDtmfChar(ch)) digits += ch;
    EXPECT_EQ(digits, enabled ? "159#*0" : "");
    EXPECT_EQ(f_Ev.With([](const TEventLog& e) { return e.Dtmf; }), enabled ? 6 : 0);
    Destroy();
    ResetEvents();
  }
}

// Keys of 250 ms captured at 48000 Hz with every quality, the "#" with 10 ms
// that the capture skipped (an overrun drops audio so) at several places:
// the converted audio decodes to each key once, the interrupted one too.
TEST_F(AudioThread, AKeyWhoseCaptureSkippedAMomentIsReportedOnce) {
  for (TJIXQuality q : {TJIXQuality::NONE, TJIXQuality::LOW, TJIXQuality::MEDIUM, TJIXQuality::HIGH}) {
    for (int lead : {205, 215, 225, 235}) {  // ms; the "#" runs from lead + 400 for 250 ms
      for (int into : {110, 120, 130}) {
        SCOPED_TRACE(testing::Message() << "quality " << static_cast<int>(q) << ", lead " << lead << " ms, skip "
                                        << into << " ms into the key");
        f_Cfg.InSampleRate = 48000;
        f_Cfg.InQuality = q;
        f_Cfg.InDtmfEnabled = true;
        const auto keys = DtmfSource("5#9", 250, 150, lead);
        // 48 frames are 1 ms at 48000 Hz. With lead 205 and 110 ms into the key, the skip is at
        // 715 ms, frame 34320.
        const uint64_t skipFrom = static_cast<uint64_t>(lead + 400 + into) * 48;
        // Captures by value because the fake keeps the source beyond this pass of the loop.
        f_Pa.SetCaptureSource([keys, skipFrom](int16_t* out, unsigned long n, double rate, uint64_t first) {
          // From skipFrom on, the stream is 10 ms ahead of where it was.
          for (unsigned long i = 0; i < n; ++i) {
            const uint64_t k = first + i;
            // One sample is fetched at a time, so the jump can fall anywhere inside a read. 480
            // frames are the 10 ms left out.
            keys(out + i, 1, rate, k >= skipFrom ? k + 480 : k);
          }
        });
        Create();
        // The read counter runs on from one pass to the next, so the wait counts from here. The
        // longest signal, 235 + 3 * 250 + 2 * 150 = 1285 ms, fits in the 1.6 s.
        const int reads = f_Pa.Counts().Read;
        f_Audio->CaptStartBack();
        ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Read >= reads + 20; }));  // 1.6 s
        f_Audio->CaptStop();
        std::string digits;
        char ch = 0;
        while (f_Audio->PopDtmfChar(ch)) digits += ch;
        EXPECT_EQ(digits, "5#9");
        Destroy();
        ResetEvents();
      }
    }
  }
}

TEST_F(AudioThread, EverySecondOverrunIsLogged) {
  f_Pa.QueueReadResults({paNoError, paInputOverflowed, paInputOverflowed, paInputOverflowed});
  Create();
  f_Audio->CaptStart();
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Read >= 8; }));
  f_Audio->CaptStop();
  // Three overruns give one line: the second is logged, while the first and third are not.
  EXPECT_EQ(Logs(), std::vector<UnicodeString>{u"read overflowed (system too slow?)"});
  EXPECT_TRUE(NoErrors());
  // Overrun buffers still count as captured audio.
  EXPECT_GE(CapturedSamples(), 7u * 640u);
}

TEST_F(AudioThread, AReadErrorReopensTheStream) {
  f_Pa.SetCaptureSource(CounterSource());
  // The third read fails, so two buffers, 1280 samples, come from the first stream.
  f_Pa.QueueReadResults({paNoError, paNoError, paInternalError});
  Create();
  f_Audio->CaptStart();
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Open >= 2 && CapturedSamples() >= 6400; }));
  f_Audio->CaptStop();
  EXPECT_EQ(Errors(), std::vector<UnicodeString>{u"Pa_ReadStream: Internal PortAudio error"});
  EXPECT_EQ(f_Pa.Counts().Open, 2);
  // The failed buffer is not delivered; the new stream starts again at 0.
  const auto got = Captured();
  // Index 1280 is the first sample of the second stream, whose counter begins again.
  EXPECT_EQ(got[2 * 640], 0);
  EXPECT_EQ(got[2 * 640 + 1], 1);
}

TEST_F(AudioThread, ADeviceThatKeepsFailingIsReopenedOncePerSecond) {
  f_Pa.FailReads(paUnanticipatedHostError);
  Create();
  f_Audio->CaptStart();
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Open >= 5; }));
  f_Audio->CaptStop();
  const auto opens = f_Pa.Opens();
  // The gap is measured from one open to the next, not from the failed read.
  for (size_t i = 1; i < opens.size(); ++i) {
    EXPECT_GE(static_cast<uint32_t>(opens[i].AtMs - opens[i - 1].AtMs), 1000u) << "open " << i;
  }
  // One report per attempt.
  const auto errors = Errors();
  // The stop may arrive before the newest stream has failed its read, so the reports can be one
  // fewer than the opens.
  EXPECT_GE(errors.size(), opens.size() - 1);
  EXPECT_LE(errors.size(), opens.size());
  for (const auto& e : errors) EXPECT_EQ(e, u"Pa_ReadStream: Unanticipated host error");
}

// A capture that the manager stops while its failed device waits out the
// back-off is not opened again behind its back.
TEST_F(AudioThread, ACaptureStoppedDuringTheBackOffIsNotReopened) {
  std::atomic<bool> stopped{false};
  f_OnSleep = [&](TJIXAudioPA& a) {
    // The exchange lets only the first sleep stop the capture; a second CaptStop would be refused
    // in STOP and report an error.
    if (!stopped.exchange(true)) a.CaptStop();
  };
  f_Pa.QueueReadResults({paNoError, paInternalError});
  Create();
  f_Audio->CaptStart();
  ASSERT_TRUE(WaitUntil([&] { return stopped.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::STOP);
  // The one open is that of CaptStart.
  EXPECT_EQ(f_Pa.Counts().Open, 1);
  EXPECT_FALSE(f_Audio->StreamOpen());
}

// The manager switches from capture to playback while the audio thread
// reopens a failed capture stream: the playback opens on the playback
// device the manager chose, not on what the reopen selected.
TEST_F(AudioThread, APlaybackStartedDuringACaptureReopenUsesItsOwnDevice) {
  // Capture uses the card and playback this device, so the device index at the end shows whose
  // choice the stream was opened with.
  const PaDeviceIndex speaker = f_Pa.AddDevice(0, "speaker", 0, 1);
  f_Cfg.OutDevice = u"ALSA:speaker";
  std::atomic<bool> reopening{false};
  f_OnSleep = [&](TJIXAudioPA&) {
    // Opens are held only from the first back-off on. CaptStart's own open has passed by then, and
    // the reopen is the one that gets stuck.
    if (!reopening.exchange(true)) f_Pa.HoldOpens(true);
  };
  f_Pa.QueueReadResults({paNoError, paInternalError});
  Create();
  f_Audio->CaptStart();
  ASSERT_TRUE(f_Pa.WaitHeld(5000));  // the reopen's open waits
  f_Audio->CaptStop();               // no stream open: no handshake
  // Needs a thread of its own: PlayStart cannot finish while the open is held, and only the test
  // thread can release it.
  std::thread manager([&] { f_Audio->PlayStart(0, 1200); });
  ASSERT_TRUE(WaitUntil([&] { return f_Audio->Mode() == TJIXAudioMode::PLAY; }));
  // PLAY is set before the stream is open, so this gives PlayStart time to run into the held
  // reopen.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  f_Pa.HoldOpens(false);
  manager.join();
  EXPECT_TRUE(f_Audio->StreamOpen());
  EXPECT_EQ(f_Audio->DeviceIndex(), speaker);
  const auto opens = f_Pa.Opens();
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back().Device, speaker);
  EXPECT_FALSE(opens.back().Input);
  // This status marks a finished playback. It would appear here if the abandoned reopen had been
  // taken for a failed playback.
  EXPECT_FALSE(PlayReported(AudioStatusCaptData)) << "playback ended before it began";
  f_Audio->PlayStop();
  // Only the read error is reported; giving up the capture's reopen adds nothing.
  EXPECT_EQ(Errors(), std::vector<UnicodeString>{u"Pa_ReadStream: Internal PortAudio error"});
}

TEST_F(AudioThread, ADeviceGoneAfterAReadErrorLeavesCaptureWaiting) {
  Create();
  f_Audio->CaptStart();
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Read >= 2; }));
  // Opens are made to fail before reads are, otherwise the first reopen could succeed.
  f_Pa.FailOpen(paDeviceUnavailable);
  f_Pa.FailReads(paInternalError);
  ASSERT_TRUE(WaitUntil([&] { return !f_Audio->StreamOpen(); }));
  ASSERT_TRUE(WaitUntil([&] { return Errors().size() >= 3; }));
  // Reported once; the attempts that follow fail in silence.
  ASSERT_TRUE(WaitUntil([&] { return f_Pa.Counts().Initialize >= 3; }));
  EXPECT_EQ(Errors(), (std::vector<UnicodeString>{u"Pa_ReadStream: Internal PortAudio error",
                                                  u"CAPT: Device unavailable",
                                                  NotAvailable(true, u"ALSA:card")}));
  EXPECT_TRUE(f_Audio->Failed());
  // The capture keeps its mode without a stream, so it can resume when the device returns, and
  // CaptStop still ends it normally.
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::CAPT);
  EXPECT_EQ(f_Audio->DeviceIndex(), -1);
  f_Audio->CaptStop();
  EXPECT_EQ(f_Audio->Mode(), TJIXAudioMode::STOP);
}

// Capture at device rates: every quality brings a 1 kHz tone down to
// 8000 Hz at its frequency and level.
TEST_F(AudioThread, CaptureAtDeviceRatesKeepsToneAndLevel) {
  for (int rate : {11025, 16000, 44100, 48000}) {
    for (TJIXQuality q : {TJIXQuality::NONE, TJIXQuality::LOW, TJIXQuality::MEDIUM, TJIXQuality::HIGH}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, quality " << static_cast<int>(q));
      f_Cfg.InSampleRate = rate;
      f_Cfg.InQuality = q;
      ResetEvents();
      f_Pa.SetCaptureSource(ToneSource(1000, 10000));
      Create();
      f_Audio->CaptStart();
      ASSERT_TRUE(WaitUntil([&] { return CapturedSamples() >= 8000; }));
      f_Audio->CaptStop();
      const auto got = Captured();
      // Leaves out the first 1600 samples, 0.2 s, in which the converter settles. The 6400 after
      // them complete the 8000 waited for.
      const int16_t* steady = got.data() + 1600;
      EXPECT_NEAR(ToneFrequency(steady, 6400, 8000), 1000.0, 2.0);
      // A sine of amplitude 10000 has an RMS of about 7071; the tolerance of 400 is roughly half a
      // decibel.
      EXPECT_NEAR(Rms(steady, 6400), 10000 / std::sqrt(2.0), 400);
      EXPECT_TRUE(NoErrors());
      Destroy();
    }
  }
}

// A new stream starts from fresh converter state: after a loud capture the
// first samples of the next one (of silence) are silent.
TEST_F(AudioThread, NoConverterHistoryReachesTheNextCapture) {
  for (TJIXQuality q : {TJIXQuality::NONE, TJIXQuality::LOW, TJIXQuality::MEDIUM, TJIXQuality::HIGH}) {
    SCOPED_TRACE(static_cast<int>(q));
    f_Cfg.InSampleRate = 44100;
    f_Cfg.InQuality = q;
    Create();
    f_Pa.SetCaptureSource(ToneSource(1000, 20000));
    f_Audio->CaptStart();
    ASSERT_TRUE(WaitUntil([&] { return CapturedSamples() >= 4000; }));
    f_Audio->CaptStop();
    // Comes after the stop, so that no late block of the loud capture is counted with the silent
    // one. The audio object stays the same, since a new one would have no history to leak.
    ResetEvents();
    f_Pa.SetCaptureSource(ConstantSource(0));
    f_Audio->CaptStart();
    ASSERT_TRUE(WaitUntil([&] { return CapturedSamples() >= 640; }));
    f_Audio->CaptStop();
    const auto got = Captured();
    // Demands exact zeros: a filter with cleared state turns silence into silence, so even a small
    // remainder is old history.
    for (size_t i = 0; i < 640; ++i) ASSERT_EQ(got[i], 0) << "sample " << i;
    Destroy();
  }
}

}  // namespace
