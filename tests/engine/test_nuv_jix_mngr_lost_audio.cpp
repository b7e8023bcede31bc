// labels: unit slow real-peer
// timeout: 180
// The engine outliving its sound device: the card missing at the start,
// misnamed, or lost (the sound server gone: opens refused, reads and writes
// failing with "Unanticipated host error") while receiving, while
// transmitting or while idle, and back again after three seconds; each
// with the service sounds on, off, a beginning-of-transmission sound and a
// connect sound. Whatever the device does, PTT is released after every
// transmission and the play queue is served again; once the device is back,
// a transmission is played and a carrier is sent as a request again.
//
// The fake sound system lists its devices as PortAudio does (those present
// at each initialisation), and the audio thread runs on the fake's clock:
// its retries of the lost device pass when the test moves that clock.
#include <unistd.h>

#include <fstream>

#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

namespace {

enum class TLoss { NoDeviceAtStart, Misnamed, WhileReceiving, WhileTransmitting, WhileIdle, BackAfter3s };
enum class TSounds { RogerAndCourtesy, NoSounds, RadioBot, Connect };

struct TLostCase {
  TLoss Loss;
  TSounds Sounds;
};

std::string LossName(TLoss l) {
  switch (l) {
    case TLoss::NoDeviceAtStart: return "NoDeviceAtStart";
    case TLoss::Misnamed: return "Misnamed";
    case TLoss::WhileReceiving: return "LostWhileReceiving";
    case TLoss::WhileTransmitting: return "LostWhileTransmitting";
    case TLoss::WhileIdle: return "LostWhileIdle";
    case TLoss::BackAfter3s: return "BackAfter3s";
  }
  return "?";
}

std::string SoundsName(TSounds s) {
  switch (s) {
    case TSounds::RogerAndCourtesy: return "RogerAndCourtesy";
    case TSounds::NoSounds: return "NoSounds";
    case TSounds::RadioBot: return "RadioBot";
    case TSounds::Connect: return "Connect";
  }
  return "?";
}

void CarrierOn(TRig& rig) { std::ofstream(rig.CosPath()).put('\n'); }
void CarrierOff(TRig& rig) { ::unlink(rig.CosPath().c_str()); }

int CountLines(const TJixFakeServer& srv, const std::string& line) {
  int n = 0;
  for (const auto& l : srv.Lines()) n += l == line;
  return n;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

void PrintTo(const TLostCase& c, std::ostream* os) { *os << LossName(c.Loss) << "/" << SoundsName(c.Sounds); }

}  // namespace

class ManagerLostAudio : public ::testing::TestWithParam<TLostCase> {
 protected:
  // Whatever happened to the device: the transmission is over, PTT and
  // LIGHT are off, no local sound holds the output, and the queue is served.
  void ExpectReleased(TRig& rig, const char* after) {
    SCOPED_TRACE(after);
    EXPECT_TRUE(rig.PumpUntil([&] {
      return !rig.M().PttState() && !PathPresent(rig.PttPath()) && !rig.M().LightState() &&
             rig.M().SoundMode() == 0 && rig.M().State() == MNGR_STATE_IDLE && rig.M().PlayQueue().Count() == 0;
    })) << "PTT " << rig.M().PttState() << ", LIGHT " << rig.M().LightState() << ", sound mode "
        << int(rig.M().SoundMode()) << ", state " << int(rig.M().State()) << "\n"
        << rig.AllText();
  }

  // One remote transmission from start to end.
  void Receive(TRig& rig, TJixFakeServer& srv, int n, const char* what) {
    SCOPED_TRACE(what);
    srv.Talk(1, 4);
    ASSERT_TRUE(rig.WaitEvent("OnRxStarted", n)) << rig.AllText();
    ASSERT_TRUE(rig.WaitEvent("OnRxStopped", n)) << rig.AllText();
    ExpectReleased(rig, what);
  }

  std::vector<std::string> Warnings() {
    std::lock_guard<std::mutex> lock(f_Lock);
    return f_Warnings;
  }

  std::mutex f_Lock;
  std::vector<std::string> f_Warnings;
};

TEST_P(ManagerLostAudio, PttIsReleasedAndTheGatewayWorksAgainWhenTheDeviceIsBack) {
  const TLostCase c = GetParam();
  TJixFakeServer srv;
  srv.KeepAliveEvery(500).Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
  srv.Start();
  TRig rig(TRig::TOptions{true, 0, true, true, c.Loss == TLoss::NoDeviceAtStart});
  TJIXSoundParameters& snd = rig.Setup().Sounds;
  snd.EnableRoger = c.Sounds != TSounds::NoSounds;
  snd.EnableCourtesy = c.Sounds != TSounds::NoSounds;
  snd.EnableRadioBOT = c.Sounds == TSounds::RadioBot;
  snd.EnableConnect = c.Sounds == TSounds::Connect;
  if (c.Loss == TLoss::Misnamed) rig.Setup().Audio.OutDevice = u"ALSA:nosuch";
  rig.ExtraSlots = [this, &rig](TJIXManager& m) {
    m.OnServiceSoundStarted = [&rig](uint8_t id) { rig.Note("OnServiceSoundStarted:" + std::to_string(id)); };
    m.OnServiceSoundStopped = [&rig] { rig.Note("OnServiceSoundStopped"); };
    m.OnWarning = [this, &m] {
      UnicodeString s;
      while (m.PopWarningLine(s)) {
        std::lock_guard<std::mutex> lock(f_Lock);
        f_Warnings.push_back(Narrow(s));
      }
    };
  };
  rig.Create();
  TJIXAudioPA& audio = *rig.M().Audio();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << rig.AllText();
  if (c.Sounds == TSounds::Connect) {
    // The connect sound plays, or ends at once without a device.
    ASSERT_TRUE(rig.WaitEvent("OnServiceSoundStopped")) << rig.AllText();
    ExpectReleased(rig, "the connect sound");
  }

  // ---- the device goes
  // The sound server goes: reads and writes fail, opens are refused. The
  // audio thread tries once more after its back-off, on the fake's clock.
  const auto lose = [&] {
    rig.Fake().LoseAllDevices(paBadIODeviceCombination, paUnanticipatedHostError);
    rig.AdvanceAudio(TJIXAudioPA::REOPEN_BACKOFF_MS);
  };
  switch (c.Loss) {
    case TLoss::NoDeviceAtStart:
    case TLoss::Misnamed:
      break;
    case TLoss::WhileIdle:
    case TLoss::BackAfter3s:
      ASSERT_TRUE(rig.PumpUntil([&] { return audio.StreamOpen() && rig.Fake().Counts().Read >= 3; }));
      lose();
      ASSERT_TRUE(rig.PumpUntil([&] { return audio.Failed(); })) << rig.AllText();
      break;
    case TLoss::WhileReceiving:
      srv.Talk(1, 10);
      ASSERT_TRUE(rig.WaitEvent("OnRxStarted")) << rig.AllText();
      ASSERT_TRUE(rig.PumpUntil([&] { return rig.Fake().Counts().Write >= 3; }));
      lose();
      ASSERT_TRUE(rig.WaitEvent("OnRxStopped")) << rig.AllText();
      ExpectReleased(rig, "the reception that lost its device");
      break;
    case TLoss::WhileTransmitting: {
      // No keep-alive while the client transmits: one would end the
      // transmission from the server's side before the engine ends it for
      // the lost device.
      srv.ExpectLine("TX0", 10000).Send(jix_test::TxApprovedMarker()).KeepAliveEvery(0);
      srv.ExpectLine("RX0", 30000).KeepAliveEvery(500);
      rig.Advance(1000);  // the squelch settling time after any sound
      CarrierOn(rig);
      ASSERT_TRUE(rig.WaitEvent("OnTxApproved")) << rig.AllText() << srv.Error();
      ASSERT_TRUE(srv.WaitForVoice(1, 10000));
      lose();
      // The transmission ends as when the carrier drops: its end goes to the
      // server and LIGHT goes off, while the carrier is still there.
      EXPECT_TRUE(rig.PumpUntil([&] { return CountLines(srv, "RX0") >= 2; })) << rig.AllText();
      EXPECT_TRUE(rig.WaitEvent("OnTxStopped")) << rig.AllText();
      ExpectReleased(rig, "the transmission that lost its device");
      CarrierOff(rig);
      break;
    }
  }

  if (c.Loss == TLoss::BackAfter3s) {
    // Quiet while it is gone: one attempt fails, the next one after the
    // sound server is back finds it.
    const TPortAudioFake::TCounts before = rig.Fake().Counts();
    rig.AdvanceAudio(TJIXAudioPA::RETRY_MS);
    ASSERT_TRUE(rig.PumpUntil([&] {
      const TPortAudioFake::TCounts now = rig.Fake().Counts();
      return now.Initialize > before.Initialize || now.OpenRefused > before.OpenRefused;
    })) << "no attempt after the retry interval";
    EXPECT_TRUE(audio.Failed());
  } else {
    // ---- a transmission while the device is gone
    Receive(rig, srv, rig.Count("OnRxStarted") + 1, "a reception without a device");
  }
  EXPECT_EQ(CountContaining(rig.ErrorLines(), "PlayStart: mode is"), 0) << rig.AllText();

  // ---- the device is back
  if (c.Loss != TLoss::Misnamed) {
    rig.Fake().RegainAllDevices();
    // The next attempt comes within the retry interval; the sound system is
    // initialised again to list the device.
    for (int i = 0; i < 10 && !(audio.StreamOpen() && audio.Mode() == TJIXAudioMode::CAPT_BACK); ++i) {
      rig.AdvanceAudio(TJIXAudioPA::RETRY_MS);
      rig.PumpUntil([&] { return audio.StreamOpen(); }, 200);
    }
    ASSERT_TRUE(audio.StreamOpen()) << rig.AllText();
    ASSERT_TRUE(rig.PumpUntil([&] { return CountContaining(Warnings(), "is available again") >= 1; }));
    const uint64_t written = rig.Fake().WrittenFrames();
    Receive(rig, srv, rig.Count("OnRxStarted") + 1, "a reception with the device back");
    // Played: four packets of voice reached the card.
    EXPECT_GE(rig.Fake().WrittenFrames() - written, 4u * 5 * 320) << rig.AllText();
  }
  // Each direction's failure was told once; the attempts in between are
  // silent.
  const auto errors = rig.ErrorLines();
  EXPECT_LE(CountContaining(errors, "Capture(input) audio device ALSA:card is not available"), 1) << rig.AllText();
  EXPECT_LE(CountContaining(errors, "Playback(output) audio device ALSA:"), 1) << rig.AllText();
  EXPECT_GE(CountContaining(errors, "is not available (the sound system is not reachable"), 1) << rig.AllText();

  // ---- a carrier is a request again
  srv.ExpectLine("TX0", 10000);
  const int requests = CountLines(srv, "TX0");
  rig.Advance(1000);  // the squelch settling time after the last playback
  CarrierOn(rig);
  EXPECT_TRUE(rig.WaitEvent("OnCarrierOn", rig.Count("OnCarrierOn") + 1)) << rig.AllText();
  EXPECT_TRUE(rig.PumpUntil([&] { return CountLines(srv, "TX0") > requests; })) << rig.AllText();
  CarrierOff(rig);
  ExpectReleased(rig, "the request after the device came back");
  EXPECT_TRUE(srv.Error().empty()) << srv.Error();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ManagerLostAudio,
    ::testing::ValuesIn([] {
      std::vector<TLostCase> v;
      for (TLoss l : {TLoss::NoDeviceAtStart, TLoss::Misnamed, TLoss::WhileReceiving, TLoss::WhileTransmitting,
                      TLoss::WhileIdle, TLoss::BackAfter3s}) {
        for (TSounds s : {TSounds::RogerAndCourtesy, TSounds::NoSounds, TSounds::RadioBot, TSounds::Connect}) {
          v.push_back({l, s});
        }
      }
      return v;
    }()),
    [](const auto& info) { return LossName(info.param.Loss) + "_" + SoundsName(info.param.Sounds); });
