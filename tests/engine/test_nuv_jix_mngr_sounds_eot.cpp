// labels: unit slow real-peer
// timeout: 300
// The service sounds that close a transmission on a link to the fake
// network server: the roger sound when a received transmission has ended,
// the no-connection sound for a carrier after the server dropped the link,
// and the reject sound for a carrier that ends while its request is still
// unanswered (the request is withdrawn, so the channel was never given).
// Every scenario ends with the PTT wire released (the rig checks it when it
// goes).
#include <algorithm>

#include "support/jix_fake_server.h"
#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TJixFakeServer;

namespace {

TJixFakeServer& Login(TJixFakeServer& srv) {
  return srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
}

std::vector<std::string> Sounds(TRig& rig) {
  std::vector<std::string> out;
  const std::string kind = "OnServiceSoundStarted:";
  for (auto& e : rig.Events()) {
    if (e.rfind(kind, 0) == 0) out.push_back(e.substr(kind.size()));
  }
  return out;
}

bool Released(TRig& rig) {
  return rig.PumpUntil([&] { return !PathPresent(rig.PttPath()) && rig.M().SoundMode() == 0; }, 5000);
}

int Tx0Count(TJixFakeServer& srv) {
  const auto lines = srv.Lines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), std::string("TX0")));
}

enum class TEnd { RxEnded, LinkLost, RequestUnanswered };

struct TEotCase {
  const char* Name;
  TEnd End;
  bool Enabled;       // the sound's Enable flag
  const char* Sound;  // the service sound that follows (empty: none)
};

void PrintTo(const TEotCase& c, std::ostream* os) { *os << c.Name; }

class EndOfTransmissionSound : public ::testing::TestWithParam<TEotCase> {};

TEST_P(EndOfTransmissionSound, PlaysTheSoundOfHowItEnded) {
  const TEotCase& c = GetParam();
  TJixFakeServer srv;
  if (c.End == TEnd::RxEnded) Login(srv).Sleep(300).Talk(1, 5);
  if (c.End == TEnd::LinkLost) Login(srv).Sleep(500).Close();
  if (c.End == TEnd::RequestUnanswered) Login(srv);
  srv.KeepAliveEvery(1000).Sleep(12000);
  srv.Start();
  TRig rig(SoundBench(true, false, false));
  TJIXSoundParameters& snd = rig.Setup().Sounds;
  snd.EnableRoger = c.End == TEnd::RxEnded ? c.Enabled : true;
  snd.EnableNoConnection = c.End == TEnd::LinkLost ? c.Enabled : true;
  snd.EnableReject = c.End == TEnd::RequestUnanswered ? c.Enabled : true;
  rig.Create([&](TJIXManager& m) { rig.Account(m, srv.Port()); });
  rig.Connect();
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn")) << srv.Error();
  switch (c.End) {
    case TEnd::RxEnded:
      ASSERT_TRUE(rig.WaitEvent("OnRxStopped", 1, 20000)) << srv.Error();
      break;
    case TEnd::LinkLost:
      ASSERT_TRUE(rig.PumpUntil([&] { return !rig.M().LoggedIn(); }, 10000));
      rig.Carrier(true);
      ASSERT_TRUE(rig.WaitEvent("OnCarrierOn", 1, 10000));
      rig.Settle();
      rig.Carrier(false);
      ASSERT_TRUE(rig.WaitEvent("OnCarrierOff", 1, 10000));
      EXPECT_EQ(Tx0Count(srv), 0) << "a carrier without a link asked for the channel";
      EXPECT_EQ(rig.Count("OnTxRequested"), 0);
      break;
    case TEnd::RequestUnanswered:
      rig.Carrier(true);
      ASSERT_TRUE(rig.WaitEvent("OnTxRequested", 1, 10000));
      ASSERT_TRUE(srv.WaitForLine("TX0", 10000));
      rig.Carrier(false);
      ASSERT_TRUE(rig.WaitEvent("OnCarrierOff", 1, 10000));
      break;
  }
  if (c.Sound[0] != '\0') {
    ASSERT_TRUE(rig.WaitEvent("OnServiceSoundStopped", 1, 15000)) << testing::PrintToString(rig.Events());
    EXPECT_EQ(Sounds(rig), std::vector<std::string>{c.Sound});
    EXPECT_TRUE(rig.PttSeen()) << "the sound played without PTT";
  } else {
    rig.Settle();
    EXPECT_EQ(Sounds(rig), std::vector<std::string>{});
  }
  EXPECT_TRUE(Released(rig));
  if (c.End != TEnd::LinkLost) {
    EXPECT_TRUE(rig.M().LoggedIn());
    EXPECT_EQ(rig.M().State(), MNGR_STATE_IDLE) << testing::PrintToString(rig.Events());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndOfTransmissionSound,
                         ::testing::Values(TEotCase{"Roger", TEnd::RxEnded, true, "2"},
                                           TEotCase{"RogerDisabled", TEnd::RxEnded, false, ""},
                                           TEotCase{"NoConnection", TEnd::LinkLost, true, "3"},
                                           TEotCase{"NoConnectionDisabled", TEnd::LinkLost, false, ""},
                                           TEotCase{"RequestWithdrawn", TEnd::RequestUnanswered, true, "4"},
                                           TEotCase{"RequestWithdrawnNoSound", TEnd::RequestUnanswered, false, ""}),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
