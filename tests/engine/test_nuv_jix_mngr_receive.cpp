// labels: unit
// The engine's reception part on its own: play commands in a real queue,
// the other parts and the ports as recording fakes, the clock moved by the
// test. The end of a reception with and without the roger and BOT sounds,
// a new talker during the drain, audio outside a reception, and the items
// of a past link.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/nuv_jix_mngr_receive.h"
#include "foundation/nuv_pool_buffers.h"
#include "mngr_fakes.h"

using namespace mngr_fakes;

namespace {

// The bench drives the reception part by hand: the helpers push play commands into a real queue,
// Work() hands the part its queue event, and the fakes and the two slots write their calls into
// one log. Effects() then cuts that log down to the calls a test compares, so the order between
// PTT, sound card, sounds and slots is checked as one sequence. The member order matters: Pool
// refers into P and Queue is given Pool, so P has to be built first, and Rx, which works on them,
// goes before them.
struct TBench {
  TFakePorts P;
  TJIXEngineSettings Settings = MakeEngineSettings(DefaultSetupData());
  TNuvPoolBuffers& Pool = P.Audio.OwnPool;  // the blocks of the queue and the audio
  TJIXQueueFlat Queue{200, &Pool};
  TJIXClientListQueue Lists{16};
  std::unique_ptr<TJIXMngrReceive> Rx;
  std::vector<std::string> Slots;

  // The link attempt is set to 2 because the helpers stamp their items with link 2 unless told
  // otherwise. The CTCSS wake time of 120 is the first number in the expected "audio.PlayStart
  // 120,1200".
  TBench() {
    P.State.SetState(MNGR_STATE_IDLE);
    P.State.SetLoggedIn(true);
    P.State.SetLinkAttempt(2);
    P.Audio.AudioMode = TJIXAudioMode::CAPT_BACK;
    Settings.Radio.CtcssWakeTime = 120;
    Rx = std::make_unique<TJIXMngrReceive>(P.State, Settings,
                                           TJIXMngrReceive::TPorts{P.Radio, P.Audio, P.Events},
                                           Queue, Lists);
    Rx->Connect({&P.Sounds, &P.Transmit});
    // The slots write into the same log as the fakes. A separate list would lose the order between
    // a slot and a port call.
    TJIXManagerSlots& s = P.Events.SlotTable;
    s.OnRxStarted = [this](const TJIXClientRec& r) { P.Log.Add("slot OnRxStarted " + r.ID); };
    s.OnRxStopped = [this](int32_t a, int32_t b, int32_t c, int32_t d) {
      P.Log.Add("slot OnRxStopped " + std::to_string(a) + "," + std::to_string(b) + "," +
                std::to_string(c) + "," + std::to_string(d));
    };
  }
  // An ASSERT in a helper leaves only the helper, so a failed push marks the test as failed but
  // the test body runs on.
  void Start(const std::string& id, uint32_t link = 2) {
    TJIXClientRec c;
    c.ID = id;
    TJIXQueueFlatCmd item = TJIXQueueFlatCmd::PlayStart(c);
    item.LinkAttempt = link;
    ASSERT_TRUE(Queue.Push(std::move(item)));
  }
  // Each item takes a real block out of the pool, so a test can tell from the free count whether
  // the blocks came back. Nothing is written into the block, as these tests count blocks and never
  // look at the sound.
  void Data(int n, uint32_t link = 2) {
    for (int i = 0; i < n; ++i) {
      void* block = nullptr;
      ASSERT_EQ(Pool.FreeList.PopMany(&block, 1), 1);
      TJIXQueueFlatCmd item = TJIXQueueFlatCmd::PlayData(block);
      item.LinkAttempt = link;
      ASSERT_TRUE(Queue.Push(std::move(item)));
    }
  }
  // The second figure is derived from the first, which makes the slot's text predictable:
  // Stop(2000) is reported as "2000,1960,3,1" and Stop(40) as "40,0,3,1".
  void Stop(int32_t ms, uint32_t link = 2) {
    TJIXQueueFlatCmd item = TJIXQueueFlatCmd::PlayStop({ms, ms - 40, 3, 1});
    item.LinkAttempt = link;
    ASSERT_TRUE(Queue.Push(std::move(item)));
  }
  void Work() { Rx->On(TEvPlayQueue{}); }
  // The calls of interest since the last look, in order.
  std::vector<std::string> Effects() {
    std::vector<std::string> out;
    for (const std::string& c : P.Log.Calls) {
      for (const char* p : {"radio.Ptt", "audio.PlayStart", "audio.PlayStop", "slot ",
                            "sounds.PlaySound", "sounds.FinishLocalSound"}) {
        // rfind with position 0 matches only at the start of the call. No prefix in the list
        // begins with another one, so a call is taken at most once.
        if (c.rfind(p, 0) == 0) out.push_back(c);
      }
    }
    // The whole log goes, including the calls that were filtered out, so the next look starts from
    // nothing.
    P.Log.Clear();
    return out;
  }
};

}  // namespace

// Start holds the effects of the first Work(), End those of the buffer running empty. In all four
// cases the BOT sound is asked for first; when it is disabled, the same pass goes on to key PTT,
// open playback and raise OnRxStarted. The roger setting changes only the last effect: the roger
// sound is asked for, or the local sound is finished.
TEST(MngrReceive, TheEndOfAReceptionWithAndWithoutTheRogerAndBotSounds) {
  struct TCase {
    const char* Name;
    bool Bot, Roger;
    std::vector<std::string> Start, End;
  };
  const TCase cases[] = {
      {"no BOT sound, no roger",
       false,
       false,
       {"sounds.PlaySound CONTROL_BOT RADIO BOT", "radio.Ptt on", "audio.PlayStart 120,1200",
        "slot OnRxStarted R2AB"},
       {"slot OnRxStopped 2000,1960,3,1", "sounds.FinishLocalSound"}},
      {"the roger sound keeps PTT",
       false,
       true,
       {"sounds.PlaySound CONTROL_BOT RADIO BOT", "radio.Ptt on", "audio.PlayStart 120,1200",
        "slot OnRxStarted R2AB"},
       {"slot OnRxStopped 2000,1960,3,1", "sounds.PlaySound CONTROL ROGER (RADIO EOT)"}},
      {"the BOT sound plays first; the reception starts when it ends",
       true,
       true,
       {"sounds.PlaySound CONTROL_BOT RADIO BOT"},
       {"slot OnRxStopped 2000,1960,3,1", "sounds.PlaySound CONTROL ROGER (RADIO EOT)"}},
      {"the BOT sound without a roger",
       true,
       false,
       {"sounds.PlaySound CONTROL_BOT RADIO BOT"},
       {"slot OnRxStopped 2000,1960,3,1", "sounds.FinishLocalSound"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBench b;
    b.P.Sounds.Enabled[static_cast<size_t>(TJIXSoundKind::RadioBOT)] = c.Bot;
    b.P.Sounds.Enabled[static_cast<size_t>(TJIXSoundKind::Roger)] = c.Roger;
    b.Start("R2AB");
    b.Work();
    EXPECT_EQ(b.Effects(), c.Start);
    EXPECT_EQ(b.P.State.State(), MNGR_STATE_RX);
    if (c.Bot) {
      // The BOT sound owns the output; at its end it hands over.
      b.P.State.SetSoundMode(TJIXSoundMode::CONTROL_BOT);
      // The three blocks are pushed in the mode where the BOT sound holds the output, so Work()
      // must leave all of them in the queue.
      b.Data(3);
      b.Work();
      EXPECT_EQ(b.Queue.Count(), 3) << "the queue waits for the BOT sound";
      // The test makes this call in place of the sounds part, which is a fake here. It raises only
      // the slot, without a second PTT or PlayStart, and puts the sound mode back to NORMAL.
      b.Rx->StartIncomingPlayback(false, true);
      EXPECT_EQ(b.Effects(), std::vector<std::string>{"slot OnRxStarted R2AB"});
      EXPECT_TRUE(b.P.State.SoundModeIs(TJIXSoundMode::NORMAL));
      // No audio.PlayStart was logged on this path, so the test itself puts the fake audio into
      // play mode before the queue is worked again.
      b.P.Audio.AudioMode = TJIXAudioMode::PLAY;
    } else {
      b.Data(3);
    }
    // With the three blocks pushed in either branch above, this makes the five that must have been
    // played.
    b.Data(2);
    b.Stop(2000);
    b.Work();
    EXPECT_EQ(b.P.State.State(), MNGR_STATE_RX_DRAIN) << "the buffer drains first";
    EXPECT_EQ(b.P.Audio.Played.size(), 5u);
    EXPECT_EQ(b.Effects(), std::vector<std::string>{});
    // The fake's ring is emptied before the event is sent, so that the two agree when the part
    // handles the end.
    b.P.Audio.RingCount = 0;
    b.Rx->On(TEvPlayBufferEmpty{});
    EXPECT_EQ(b.P.State.State(), MNGR_STATE_IDLE);
    EXPECT_EQ(b.Effects(), c.End);
    b.P.Audio.GiveBackPlayed();
  }
}

// Start and stop are both queued before the single Work(), so the reception begins and ends in one
// pass and there is no drain to wait for.
TEST(MngrReceive, AnEndWithNothingPlayingReleasesPttAtOnceAndIsToldOnce) {
  for (bool rogerPlays : {false, true}) {
    SCOPED_TRACE(rogerPlays ? "the roger plays" : "the roger cannot play");
    TBench b;
    b.P.Sounds.Enabled[static_cast<size_t>(TJIXSoundKind::RadioBOT)] = false;
    // Here the roger stays enabled but the fake may be unable to play it; PTT must then be
    // released at once instead of waiting for a sound that never ends.
    b.P.Sounds.Plays = rogerPlays;
    b.P.Sounds.Enabled[static_cast<size_t>(TJIXSoundKind::RadioBOT)] = false;
    b.Start("R2AB");
    b.Stop(40);
    b.P.Audio.StreamOpen = false;  // no output: nothing is playing
    b.Work();
    const std::vector<std::string> e = b.Effects();
    int stopped = 0;
    // The comparison counts as 0 or 1, so the sum is the number of OnRxStopped calls.
    for (const std::string& s : e) stopped += s.rfind("slot OnRxStopped", 0) == 0;
    EXPECT_EQ(stopped, 1);
    // Only the last effect is compared: nothing may follow the roger request, or the release of
    // PTT when there is no roger.
    if (rogerPlays) {
      EXPECT_EQ(e.back(), "sounds.PlaySound CONTROL ROGER (RADIO EOT)");
    } else {
      EXPECT_EQ(e.back(), "radio.Ptt off");
      EXPECT_EQ(b.P.State.State(), MNGR_STATE_IDLE);
    }
  }
}

TEST(MngrReceive, AClientListQueuedWhileTheEndIsHandledDoesNotHoldTheReception) {
  // The server sends its client list right behind the end of a talk, so the
  // protocol thread queues it while the engine handles the end.
  TBench b;
  b.P.Sounds.Enabled[static_cast<size_t>(TJIXSoundKind::RadioBOT)] = false;
  b.P.Sounds.Enabled[static_cast<size_t>(TJIXSoundKind::Roger)] = false;
  b.Start("R2AB");
  b.Work();
  (void)b.Effects();
  // The stream is closed only after the start was worked, so the reception began normally and only
  // its end finds no output.
  b.P.Audio.StreamOpen = false;  // no output: nothing is playing
  b.Stop(40);
  bool queued = false;
  // The hook runs inside the engine's own call to the fake audio, which puts the push in the
  // middle of handling the end without a second thread. The flag is needed because the hook may
  // run more than once, and a second list would upset the count below.
  b.P.Audio.WhileAsked = [&] {
    if (queued) return;
    queued = true;
    auto clients = std::make_shared<TJIXClientsArray>(1);
    TJIXQueueFlatCmd item = TJIXQueueFlatCmd::ClientList(clients);
    // Without the current attempt the list would count as an item of a past link.
    item.LinkAttempt = 2;
    ASSERT_TRUE(b.Queue.Push(std::move(item)));
  };
  b.Work();
  ASSERT_TRUE(queued);
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_IDLE);
  // With no drain, PTT goes off before OnRxStopped is raised, and the waiting list does not delay
  // either of them.
  EXPECT_EQ(b.Effects(),
            (std::vector<std::string>{"audio.PlayStop", "radio.Ptt off", "slot OnRxStopped 40,0,3,1"}));
  b.Work();
  EXPECT_EQ(b.P.State.ClientCount(), 1) << "the list is taken all the same";
  EXPECT_EQ(b.Queue.Count(), 0);
}

// Talker A stops, then starts again before the buffer is empty, which continues the same reception
// without any slot. B is another talker, so A is closed and B is opened.
TEST(MngrReceive, ANewTalkerDuringTheDrainIsToldAndTheSameTalkerIsNot) {
  TBench b;
  b.P.Sounds.Enabled[static_cast<size_t>(TJIXSoundKind::RadioBOT)] = false;
  b.Start("A");
  b.Data(2);
  b.Stop(80);
  b.Work();
  ASSERT_EQ(b.P.State.State(), MNGR_STATE_RX_DRAIN);
  (void)b.Effects();
  b.Start("A");
  b.Data(1);
  b.Work();
  // The two items are A's new start and its one block.
  EXPECT_EQ(b.Queue.Count(), 2) << "the queue waits while the buffer drains";
  b.Rx->On(TEvPlayBufferEmpty{});
  EXPECT_TRUE(b.P.Events.Flagged(MF_PLAY_QUEUE)) << "a new transmission began";
  b.Work();
  EXPECT_EQ(b.Effects(), std::vector<std::string>{}) << "no BOT again, no second start";
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_RX);
  b.Start("B");
  b.Work();
  // A's second talk never got a stop item, so the end reported for A carries the numbers of its
  // first one: Stop(80) gives 80,40,3,1.
  EXPECT_EQ(b.Effects(),
            (std::vector<std::string>{"slot OnRxStopped 80,40,3,1", "slot OnRxStarted B"}))
      << "every talker has a start and an end";
  b.P.Audio.GiveBackPlayed();
}

TEST(MngrReceive, AudioOutsideAReceptionAndItemsOfAPastLinkGoBackToThePool) {
  TBench b;
  // The count is taken before any block leaves the pool. Seven go out below, four of the current
  // link and three of link 1, and all seven must return.
  const int32_t free = b.Pool.FreeList.Count();
  b.Data(4);  // no PLAY_START before it
  // Link 1 is older than the bench's attempt 2, so even a complete start, data and stop must raise
  // no slot and leave the state idle.
  b.Start("OLD", 1);
  b.Data(3, 1);
  b.Stop(120, 1);
  b.Work();
  EXPECT_EQ(b.Queue.Count(), 0);
  EXPECT_EQ(b.Pool.FreeList.Count(), free) << "every block is back in the pool";
  EXPECT_EQ(b.Effects(), std::vector<std::string>{}) << "nothing of the past link plays";
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_IDLE);
}
