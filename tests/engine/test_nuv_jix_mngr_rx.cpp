// labels: unit real-peer
// timeout: 120
// The engine receiving: the network's voice played with PTT keyed for the
// transmission, back-to-back talkers, a server that drops mid-reception,
// the recording of a reception.
#include <dirent.h>

#include "mngr_rig.h"

using namespace mngr_rig;
using jix_test::TFakeEntry;
using jix_test::TJixFakeServer;

namespace {

TJixFakeServer& Login(TJixFakeServer& srv) {
  return srv.Handshake().ExpectLine("RX0").Send(jix_test::NetworkList({"Demo"})).ExpectLine("P");
}

std::string TwoClients() {
  TFakeEntry a;
  a.ID = "101";
  a.Name = "R1AAA, Ann";
  TFakeEntry b;
  b.ID = "202";
  b.Name = "R2BBB, Bob";
  return jix_test::ListMessage(0x03, {jix_test::ClientTagLine(a), jix_test::ClientTagLine(b)}, 0);
}

int CountFiles(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (e->d_type == DT_DIR) {
        n += CountFiles(dir + "/" + name);
      } else {
        ++n;
      }
    }
    ::closedir(d);
  }
  return n;
}

}  // namespace

struct TRxCase {
  const char* Name;
  bool Audio;
};

void PrintTo(const TRxCase& c, std::ostream* os) { *os << c.Name; }

class ManagerReceive : public ::testing::TestWithParam<TRxCase> {};

TEST_P(ManagerReceive, OneTransmissionKeysPttForItsDurationAndReleasesIt) {
  TJixFakeServer srv;
  Login(srv).Sleep(300).Talk(1, 6);
  srv.Start();
  TRig rig(TRig::TOptions{GetParam().Audio});
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnLoggedIn"));
  ASSERT_TRUE(rig.WaitEvent("OnRxStarted"));
  EXPECT_TRUE(rig.PttSeen());
  ASSERT_TRUE(rig.WaitEvent("OnRxStopped")) << rig.AllText();
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.M().PttState() && rig.M().State() == MNGR_STATE_IDLE; }));
  // The engine notes PTT off just before it drives the wire.
  EXPECT_TRUE(rig.PumpUntil([&] { return !PathPresent(rig.PttPath()); }, 2000));
  EXPECT_EQ(rig.Count("OnRxStarted"), 1);
  if (GetParam().Audio) {
    // The voice went out to the sound card.
    EXPECT_GT(rig.Fake().WrittenFrames(), 8000u);
  }
  // Every block is back in the pool once the reception is over.
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().Pool().FreeList.Count() >= 1050 - 30; }));
}

INSTANTIATE_TEST_SUITE_P(Paths, ManagerReceive,
                         ::testing::Values(TRxCase{"NoAudio", false}, TRxCase{"FakeCard", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ManagerReceiveTalkers, BackToBackTalkersEachGetTheirStartAndEnd) {
  TJixFakeServer srv;
  Login(srv).Send(TwoClients()).Sleep(300).Sound(1, 3, 440, 200).Sound(2, 3, 660, 200).KeepAlive();
  srv.Start();
  TRig rig;
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnRxStarted", 2)) << rig.AllText();
  // A change of talker, whether the first talk has drained or not: each
  // talker gets its start and its end, in order.
  ASSERT_TRUE(rig.WaitEvent("OnRxStopped", 2)) << rig.AllText();
  EXPECT_EQ(rig.Count("OnRxStarted:101"), 1);
  EXPECT_EQ(rig.Count("OnRxStarted:202"), 1);
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.M().PttState(); }));
  EXPECT_EQ(rig.Count("OnRxStopped"), 2) << rig.AllText();
  const std::string all = rig.AllText();
  EXPECT_LT(all.find("OnRxStarted:101"), all.find("OnRxStopped"));
  EXPECT_LT(all.find("OnRxStopped"), all.find("OnRxStarted:202")) << all;
}

TEST(ManagerReceiveTalkers, ServerDropMidReceptionReleasesPtt) {
  TJixFakeServer srv;
  Login(srv).Sleep(300).Sound(1, 3, 440, 200).Close();
  srv.Start();
  TRig rig(TRig::TOptions{true});
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnRxStarted"));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.M().State() == MNGR_STATE_DISCONNECTED; }));
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.M().PttState(); }));
  EXPECT_FALSE(PathPresent(rig.PttPath()));
}

TEST(ManagerReceiveTalkers, AReceptionIsRecorded) {
  TJixFakeServer srv;
  Login(srv).Sleep(300).Talk(1, 5);
  srv.Start();
  TRig rig;
  rig.Setup().Recorder.Enabled = true;
  rig.Setup().Recorder.Dir = u"rec";
  rig.Setup().Recorder.Direction = TJIXRecDir::BOTH;
  rig.Create();
  rig.Start(srv.Port());
  ASSERT_TRUE(rig.WaitEvent("OnRxStopped"));
  ASSERT_TRUE(rig.WaitEvent("OnRecorderFileWritten")) << rig.AllText();
  EXPECT_GE(CountFiles(Narrow(rig.Setup().System.WriteDir) + "/rec"), 1);
}
