// labels: unit
// The engine's local-sound part on its own, driven synchronously through
// the recording fakes: a control sound from its request to its end, PTT
// keyed only with the first block, and the output lost or never there
// (a sound that cannot play, or whose device goes while it plays, ends at
// once with PTT released).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/nuv_jix_mngr_sounds.h"
#include "mngr_fakes.h"

using namespace mngr_fakes;

namespace {

struct TBench {
  TFakePorts P;
  TJIXEngineSettings Settings = MakeEngineSettings(DefaultSetupData());
  std::unique_ptr<TJIXMngrSounds> Sounds;

  TBench() {
    P.State.SetState(MNGR_STATE_IDLE);
    Settings.Radio.CtcssWakeTime = 200;
    Sounds = std::make_unique<TJIXMngrSounds>(
        P.State, Settings,
        TJIXMngrSounds::TPorts{P.Radio, P.Audio, P.Link, P.Sound, P.Script, P.Events},
        [] { return int64_t{0}; });
    Sounds->Connect({&P.Receive, &P.Transmit, &P.Dtmf});
    TJIXManagerSlots& s = P.Events.SlotTable;
    s.OnServiceSoundStarted = [this](uint8_t id) { P.Log.Add("slot started " + std::to_string(id)); };
    s.OnServiceSoundStopped = [this] { P.Log.Add("slot stopped"); };
  }
  // The sound player reports the start and hands out its first blocks.
  void PlayerStarts(TJIXSoundKind kind, int blocks) {
    Sounds->On(TEvServiceSoundStarted{static_cast<uint8_t>(kind)});
    for (int i = 0; i < blocks; ++i) P.Sound.Ready.push_back(P.Audio.TakeBlock());
    Sounds->On(TEvReaderBlocks{true});
  }
};

}  // namespace

TEST(MngrSoundsAlone, AControlSoundFromItsRequestToItsEnd) {
  TBench b;
  ASSERT_TRUE(b.Sounds->PlayControlSound(TJIXSoundKind::Roger));
  EXPECT_TRUE(b.P.State.SoundModeIs(TJIXSoundMode::CONTROL));
  EXPECT_TRUE(b.P.Log.Has("sound.PlaySound ROGER (RADIO EOT)"));
  EXPECT_EQ(b.P.Log.Count("tx.HoldOffAfterOwnTx"), 2) << "the squelch settles after it";
  EXPECT_FALSE(b.P.Radio.Ptt) << "PTT waits for the first block";
  b.PlayerStarts(TJIXSoundKind::Roger, 3);
  EXPECT_TRUE(b.P.Log.Has("slot started 2"));
  EXPECT_TRUE(b.P.Radio.Ptt);
  EXPECT_TRUE(b.P.Log.Has("audio.PlayStart 200,0")) << "the CTCSS pre-roll: PTT was off";
  EXPECT_EQ(b.P.Audio.Played.size(), 3u);
  b.Sounds->On(TEvReaderFinished{});
  // Giving up the output tells the sound's end (as the receive part does).
  b.P.Receive.OnEndPlayback = [&] { b.Sounds->OutputEnded(b.P.State.SoundMode()); };
  b.Sounds->PlayBufferEmpty(TJIXSoundMode::CONTROL);
  EXPECT_TRUE(b.P.Log.Has("rx.EndPlayback")) << "the output is given up";
  EXPECT_TRUE(b.P.State.SoundModeIs(TJIXSoundMode::NORMAL));
  EXPECT_EQ(b.P.Log.Calls.back(), "dtmf.RunPendingServerSwitch")
      << "a server switch keyed before waits for the end of the control sound";
  EXPECT_TRUE(b.P.Log.Has("slot stopped"));
}

// The output direction lost, in each way it can go.
TEST(MngrSoundsAlone, ASoundWhoseOutputIsLostOrNeverThereEndsAtOnce) {
  struct TCase {
    const char* Name;
    char How;  // 'l' lost while playing, 'n' no output at the first block, 's' never started
    const char* Line;
  };
  const TCase cases[] = {
      {"the device goes while it plays", 'l', "SOUND: local sound ended: the sound output is not available"},
      {"no output when the first block comes", 'n', "SOUND: local sound ended: the sound output is not available"},
      {"the player never starts the sound", 's', "SOUND: the local sound did not start in time"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBench b;
    // A roger after a reception: the reception ends with it.
    b.P.State.SetState(MNGR_STATE_RX_DRAIN);
    ASSERT_TRUE(b.Sounds->PlaySound(TJIXSoundMode::CONTROL, TJIXSoundKind::Roger));
    if (c.How == 'n') b.P.Audio.StreamOpen = false;
    if (c.How != 's') b.PlayerStarts(TJIXSoundKind::Roger, 2);
    if (c.How == 'l') {
      EXPECT_TRUE(b.P.Radio.Ptt);
      b.P.Audio.IsFailed = true;
      b.P.Advance(40);
      b.Sounds->Supervise();
    }
    if (c.How == 's') {
      b.P.Advance(TJIXMngrSounds::LOCAL_SOUND_START_MS - 1);
      b.Sounds->Supervise();
      EXPECT_TRUE(b.P.State.SoundModeIs(TJIXSoundMode::CONTROL)) << "not yet";
      b.P.Advance(1);
      b.Sounds->Supervise();
    }
    EXPECT_TRUE(b.P.State.SoundModeIs(TJIXSoundMode::NORMAL));
    EXPECT_FALSE(b.P.Radio.Ptt);
    EXPECT_FALSE(b.P.Radio.Light);
    EXPECT_EQ(b.P.State.State(), MNGR_STATE_IDLE);
    bool line = false;
    for (const std::string& l : b.P.Log.Starting("error ")) line |= l.find(c.Line) != std::string::npos;
    EXPECT_TRUE(line) << c.Line;
    EXPECT_EQ(b.P.Log.Has("slot stopped"), c.How != 's') << "a start that was told ends as told";
    EXPECT_TRUE(b.P.Log.Has("dtmf.RunPendingServerSwitch"));
    EXPECT_TRUE(b.P.Log.Has("audio.CaptureBack"));
    b.P.Audio.GiveBackPlayed();
    EXPECT_EQ(b.P.Audio.OwnPool.FreeList.Count(), b.P.Audio.OwnPool.Count())
        << "every block is back in the pool";
  }
}

TEST(MngrSoundsAlone, ABotSoundThatCannotPlayHandsTheOutputToItsReception) {
  TBench b;
  b.P.State.SetState(MNGR_STATE_RX);
  ASSERT_TRUE(b.Sounds->PlaySound(TJIXSoundMode::CONTROL_BOT, TJIXSoundKind::RadioBOT));
  b.P.Audio.StreamOpen = false;
  b.PlayerStarts(TJIXSoundKind::RadioBOT, 1);
  EXPECT_TRUE(b.P.Log.Has("rx.StartIncomingPlayback start")) << "without a capture in between";
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_RX);
  EXPECT_TRUE(b.P.Radio.Ptt) << "the reception keeps PTT";
}
