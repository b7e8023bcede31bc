// labels: unit
// The engine's transmission part on its own, driven synchronously through
// the recording fakes: the carrier detector on the capture status with its
// catch and lost times and the squelch hold-off, in the states of an own
// transmission; the end of a transmission and the sound that follows it;
// a capture device lost under a transmission.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/nuv_jix_paudio.h"
#include "engine/nuv_jix_mngr_transmit.h"
#include "mngr_fakes.h"

using namespace mngr_fakes;

namespace {

struct TBench {
  TFakePorts P;
  TJIXEngineSettings Settings = MakeEngineSettings(DefaultSetupData());
  std::unique_ptr<TJIXMngrTransmit> Tx;

  TBench() {
    P.State.SetState(MNGR_STATE_IDLE);
    P.State.SetLoggedIn(true);
  }
  void Make() {
    Tx = std::make_unique<TJIXMngrTransmit>(
        P.State, Settings, TJIXMngrTransmit::TPorts{P.Radio, P.Audio, P.Link, P.Sound, P.Events});
    Tx->Connect({&P.Receive, &P.Sounds, &P.Dtmf});
  }
  // One capture status of the audio thread: which edges it raised.
  std::string Capture(uint32_t status = 100) {
    const size_t before = P.Events.SetFlags.size();
    Tx->On(TEvCaptureStatus{status});
    std::string edges;
    for (size_t i = before; i < P.Events.SetFlags.size(); ++i) {
      if (P.Events.SetFlags[i] == MF_CARRIER_ON) edges += "on";
      if (P.Events.SetFlags[i] == MF_CARRIER_OFF) edges += "off";
    }
    return edges;
  }
};

}  // namespace

// A step of a carrier script: after At ms (from the start) the carrier is
// Cos and the audio thread reports; Before acts first.
struct TCosStep {
  uint32_t At;
  bool Cos;
  char Before = ' ';  // 'o' hold-off after own TX, 'p' after playback, 'c' cleared
};

TEST(MngrTransmit, CarrierDebounceAndSquelchHoldOff) {
  struct TCase {
    const char* Name;
    TJIXCarrierSettings Carrier;
    std::vector<TCosStep> Steps;
    const char* Edges;  // "at:edge" of each report that raised one
    bool Radio = true;
    TJIXSoundMode Mode = TJIXSoundMode::NORMAL;
  };
  TJIXCarrierSettings zero;
  TJIXCarrierSettings catch200 = zero;
  catch200.CatchTime = 200;
  TJIXCarrierSettings lost300 = zero;
  lost300.LostTime = 300;
  TJIXCarrierSettings settle = zero;
  settle.SettlingTimeIn = 500;
  settle.SettlingTime = 300;
  TJIXCarrierSettings longSettle = zero;
  longSettle.SettlingTimeIn = 5000;
  const TCase cases[] = {
      {"catch and lost time 0: the carrier follows the input", zero,
       {{0, true}, {20, true}, {40, false}, {60, true}}, "0:on 40:off 60:on"},
      {"shorter than the catch time: no edge", catch200, {{0, true}, {100, true}, {150, false}}, ""},
      {"caught once the catch time has passed", catch200,
       {{0, true}, {100, true}, {199, true}, {200, true}, {260, true}}, "200:on"},
      {"a drop shorter than the lost time is no end; a longer one is", lost300,
       {{0, true}, {100, false}, {200, true}, {300, false}, {500, false}, {600, false}},
       "0:on 600:off"},
      {"the hold-off after an own transmission ignores the squelch tail", settle,
       {{0, true, 'o'}, {100, true}, {499, true}, {500, true}}, "500:on"},
      {"after playback the hold-off is the other settling time", settle,
       {{0, false, 'p'}, {200, true}, {299, true}, {300, true}}, "300:on"},
      {"a reception clears the hold-off", longSettle, {{0, false, 'o'}, {100, true, 'c'}}, "100:on"},
      {"without the radio interface there is no carrier", zero, {{0, true}, {100, true}}, "",
       false},
      {"a local sound owns the output: the input is ignored", zero, {{0, true}, {100, true}}, "",
       true, TJIXSoundMode::CONTROL},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBench b;
    b.Settings.Carrier = c.Carrier;
    b.P.Radio.Applied = c.Radio;
    b.P.State.SetSoundMode(c.Mode);
    b.Make();
    const TTickMs start = b.P.Now;
    std::string got;
    for (const TCosStep& s : c.Steps) {
      b.P.Now = start + s.At;
      b.P.State.TakeNow();
      if (s.Before == 'o') b.Tx->HoldOffAfterOwnTx();
      if (s.Before == 'p') b.Tx->HoldOffAfterPlayback();
      if (s.Before == 'c') b.Tx->ClearHoldOff();
      b.P.Radio.Cos = s.Cos;
      const std::string e = b.Capture();
      if (!e.empty()) got += (got.empty() ? "" : " ") + std::to_string(s.At) + ":" + e;
    }
    EXPECT_EQ(got, c.Edges);
  }
}

TEST(MngrTransmit, ACarrierStartsActiveCaptureAtOnceAndGivesItBackWhenItWasTooShort) {
  TBench b;
  b.Settings.Carrier.CatchTime = 200;
  b.Make();
  b.P.Radio.Cos = true;
  EXPECT_EQ(b.Capture(), "");
  EXPECT_EQ(b.P.Log.Starting("audio.Capture"), std::vector<std::string>{"audio.CaptureActive"})
      << "what came before the catch stays in the capture ring";
  b.P.Advance(50);
  b.P.Radio.Cos = false;
  EXPECT_EQ(b.Capture(), "");
  EXPECT_EQ(b.P.Log.Starting("audio.Capture").back(), "audio.CaptureBack");
}

// The squelch tail after an own transmission: the whole transmission in
// its states, then a carrier within SquelchSettlingTimeIn that starts no
// new one, and one after it that does.
TEST(MngrTransmit, TheSquelchTailAfterAnOwnTransmissionStartsNoOther) {
  TBench b;
  b.Settings.Carrier.SettlingTimeIn = 800;
  b.Settings.Radio.CourtesyDelay = 0;
  b.Make();
  b.P.Radio.Cos = true;
  EXPECT_EQ(b.Capture(), "on");
  b.Tx->On(TEvCarrierOn{});
  ASSERT_TRUE(b.P.Events.Flagged(MF_TX_REQUEST));
  b.Tx->On(TEvTxRequest{});
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_TX_REQUESTED);
  EXPECT_TRUE(b.P.Log.Has("dtmf.StopCollection"));
  b.Tx->On(TEvTxApproved{});
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_TX);
  EXPECT_TRUE(b.P.Radio.Light);
  b.P.Advance(2000);
  b.P.Radio.Cos = false;
  EXPECT_EQ(b.Capture(), "off");
  b.Tx->On(TEvCarrierOff{});
  ASSERT_TRUE(b.P.Events.Flagged(MF_TX_END));
  b.Tx->On(TEvTxEnd{});
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_TX_ENDING);
  EXPECT_TRUE(b.P.Log.Has("link.SetTxCaptureEnded"));
  b.P.Advance(300);
  b.Tx->On(TEvTxDataEnded{});
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_IDLE);
  EXPECT_FALSE(b.P.Radio.Light);
  EXPECT_TRUE(b.P.Log.Has("sounds.PlaySound CONTROL COURTESY EMPTY NETWORK"));
  // The courtesy sound owns the output while it plays; then the squelch
  // tail of the radio comes.
  b.P.Audio.AudioMode = TJIXAudioMode::CAPT_BACK;
  b.P.Advance(400);
  b.P.Radio.Cos = true;
  EXPECT_EQ(b.Capture(), "") << "within the settling time after the own transmission";
  b.P.Advance(399);
  EXPECT_EQ(b.Capture(), "");
  b.P.Advance(1);
  EXPECT_EQ(b.Capture(), "on") << "800 ms after the end";
}

TEST(MngrTransmit, TheEndOfATransmissionChoosesItsSound) {
  struct TCase {
    const char* Name;
    uint8_t EndReason;
    int32_t Clients;
    bool CourtesyOn, EmptyNetOn, ErrorOn;
    const char* Sound;  // the kind played, or "" for none
  };
  const TCase cases[] = {
      {"a normal end on a busy network", 0, 3, true, true, true, "COURTESY"},
      {"fewer than two clients: the empty-network sound", 0, 1, true, true, true,
       "COURTESY EMPTY NETWORK"},
      {"an empty network without its own sound", 0, 0, true, false, true, "COURTESY"},
      {"the empty-network sound even with the courtesy off", 0, 1, false, true, true,
       "COURTESY EMPTY NETWORK"},
      {"the courtesy sound off: nothing", 0, 2, false, true, true, ""},
      {"an end that was not normal: the error sound", 2, 3, true, true, true, "ERROR"},
      {"the error sound off: nothing", 3, 3, true, true, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBench b;
    b.P.Sounds.Enabled[static_cast<size_t>(TJIXSoundKind::Courtesy)] = c.CourtesyOn;
    b.P.Sounds.Enabled[static_cast<size_t>(TJIXSoundKind::CourtesyEmptyNet)] = c.EmptyNetOn;
    b.P.Sounds.Enabled[static_cast<size_t>(TJIXSoundKind::Error)] = c.ErrorOn;
    b.P.Link.Stats = {4000, 3600, 90, 12};
    b.Make();
    b.P.State.SetClientCount(c.Clients);
    b.P.State.SetState(MNGR_STATE_TX_ENDING);
    b.Tx->SetTxEndReason(c.EndReason);
    std::vector<int32_t> stats;
    b.P.Events.SlotTable.OnTxStopped = [&](int32_t e, int32_t a, int32_t p, int32_t w) {
      stats = {e, a, p, w};
    };
    b.Tx->On(TEvTxDataEnded{});
    EXPECT_EQ(b.P.State.State(), MNGR_STATE_IDLE);
    EXPECT_TRUE(b.P.Log.Has("link.StopTransmit"));
    EXPECT_EQ(b.P.Log.Calls.back(),
              std::string(c.Sound).empty() ? "dtmf.RunPendingServerSwitch"
                                           : "sounds.PlaySound CONTROL " + std::string(c.Sound));
    EXPECT_EQ(stats, (std::vector<int32_t>{4000, 3600, 90, 12}));
    EXPECT_TRUE(b.P.Log.Has("sounds.NoteActivity 3600")) << "the silence informer sees it";
    if (std::string(c.Sound).empty()) {
      EXPECT_TRUE(b.P.Log.Has("audio.CaptureBack"));
    }
  }
}

TEST(MngrTransmit, TheCourtesySoundWaitsForTheCourtesyDelayAfterTheCarrierDropped) {
  TBench b;
  b.Settings.Radio.CourtesyDelay = 500;
  b.Make();
  b.P.Radio.Cos = true;
  b.Capture();
  b.P.Advance(1000);
  b.P.Radio.Cos = false;
  b.Capture();
  b.P.State.SetState(MNGR_STATE_TX_ENDING);
  b.P.Advance(200);
  b.Tx->On(TEvTxDataEnded{});
  EXPECT_TRUE(b.P.Log.Has("pause 300")) << "500 ms after the drop, 200 of them gone";
  EXPECT_EQ(b.P.Log.Calls.back(), "sounds.PlaySound CONTROL COURTESY EMPTY NETWORK");
}

// A lost capture device under an own transmission ends it as a drop of the
// carrier would: its end is sent instead of a grant held with nothing in it.
TEST(MngrTransmit, ACaptureDeviceLostUnderATransmissionEndsIt) {
  TBench b;
  b.Make();
  b.P.Radio.Cos = true;
  EXPECT_EQ(b.Capture(), "on");
  b.P.State.SetState(MNGR_STATE_TX);
  b.P.Audio.AudioMode = TJIXAudioMode::CAPT;
  b.P.Advance(500);
  EXPECT_EQ(b.Capture(AudioStatusFailed), "off") << "the COS still reads on";
  b.Tx->On(TEvCarrierOff{});
  ASSERT_TRUE(b.P.Events.Flagged(MF_TX_END));
  b.Tx->On(TEvTxEnd{});
  EXPECT_TRUE(b.P.Log.Has("link.SetTxCaptureEnded"));
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_TX_ENDING);
  // Nothing is caught while the device is gone.
  b.P.Advance(100);
  EXPECT_EQ(b.Capture(AudioStatusFailed), "");
}

TEST(MngrTransmit, ACarrierWithoutALinkRequestsNothingAndEndsWithTheNoConnectionSound) {
  TBench b;
  b.P.State.SetState(MNGR_STATE_DISCONNECTED);
  b.P.State.SetLoggedIn(false);
  b.Make();
  b.P.Radio.Cos = true;
  EXPECT_EQ(b.Capture(), "on");
  b.Tx->On(TEvCarrierOn{});
  EXPECT_FALSE(b.P.Events.Flagged(MF_TX_REQUEST));
  EXPECT_EQ(b.Tx->TxEndReason(), 1);
  b.P.Radio.Cos = false;
  EXPECT_EQ(b.Capture(), "off");
  b.Tx->On(TEvCarrierOff{});
  EXPECT_TRUE(b.P.Log.Has("sounds.PlayControlSound NO CONNECTION"));
}

TEST(MngrTransmit, ARejectedCarrierThatStaysIsCaughtAgainAfterTheResetDelay) {
  TBench b;
  b.Settings.Carrier.ResetOnReject = true;
  b.Settings.Carrier.ResetDelay = 300;
  b.Make();
  b.P.Radio.Cos = true;
  EXPECT_EQ(b.Capture(), "on");
  b.P.State.SetState(MNGR_STATE_TX_REQUESTED);
  b.P.Advance(100);
  b.Tx->On(TEvTxRejected{});
  EXPECT_EQ(b.P.State.State(), MNGR_STATE_IDLE);
  EXPECT_TRUE(b.P.Log.Has("sounds.PlayControlSound REJECT"));
  b.P.Advance(200);
  EXPECT_EQ(b.Capture(), "");
  b.P.Advance(100);
  EXPECT_EQ(b.Capture(), "on") << "300 ms after the rejection, a new request follows";
}
