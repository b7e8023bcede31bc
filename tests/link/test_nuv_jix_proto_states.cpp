// labels: unit
// The protocol thread after the login, against the fake network server:
// receiving a remote talk, asking for and getting the channel, transmitting,
// the ends of both, keep-alives and the receive time-out.
#include <gtest/gtest.h>

#include "proto_rig.h"

namespace {

using namespace proto_rig;
using jix_test::TFakeEntry;
using jix_test::TJixFakeServer;
using jix_test::TJixHandshake;
namespace fm = jix_test::fake_marker;

const auto* const g_Scan = ::testing::AddGlobalTestEnvironment(new TSecretScan);

// Two clients in tag form, so that talker indexes 1 and 2 have records.
std::string TwoClients() {
  TFakeEntry a;
  a.ID = "id-1";
  a.Name = "EB2AAA";
  a.City = "Vigo";
  TFakeEntry b;
  b.ID = "id-2";
  b.Name = "EC3BBB";
  return jix_test::ListMessage(fm::CLIENTS_TAG, {jix_test::ClientTagLine(a), jix_test::ClientTagLine(b)},
                               uint16_t{0});
}

int LinesLike(const TJixFakeServer& srv, const std::string& pattern) {
  int n = 0;
  for (const std::string& l : srv.Lines()) n += jix_test::GlobMatch(pattern, l) ? 1 : 0;
  return n;
}

// Logged in with sound on and the two clients listed.
class Linked : public ::testing::Test {
 protected:
  void SetUpRig(const TRigOptions& o = TRigOptions(), const TJixHandshake& hs = TJixHandshake()) {
    Rig = std::make_unique<TRig>(o);
    TRig::LoginScript(Srv, hs);
    Srv.Send(TwoClients()).ExpectLine("P");
    Srv.Start();
    ASSERT_TRUE(Rig->LogIn(Srv)) << Rig->Trace() << Srv.Error();
    ASSERT_TRUE(Srv.WaitDone(5000)) << Srv.Error();
    ASSERT_TRUE(Rig->WaitEvent("OnClientsChanged"));
    Rig->Proto->EnableSound();
    ASSERT_TRUE(Rig->WaitUntil([&] { return Rig->Proto->SoundEnabled(); }));
    Mark = Rig->Events().size();
  }
  // Runs the queued server steps to their end.
  void Play() { ASSERT_TRUE(Srv.WaitDone(10000)) << Srv.Error() << " / " << Rig->Trace(Mark); }
  // Asks for the channel and waits until "TX0" is out.
  void RequestTx() {
    Rig->Proto->RequestTransmit();
    ASSERT_TRUE(Rig->WaitState(PROTO_STATE_TX_REQ_WAITS_APPROVE)) << Rig->Trace(Mark);
    ASSERT_TRUE(Srv.WaitForLine("TX0", 5000));
  }
  void Approve() {
    Srv.Send(jix_test::TxApprovedMarker()).ExpectLine("P");
    Play();
    ASSERT_TRUE(Rig->WaitState(PROTO_STATE_TX)) << Rig->Trace(Mark);
  }

  TJixFakeServer Srv;
  std::unique_ptr<TRig> Rig;
  size_t Mark = 0;
};

TEST_F(Linked, RemoteTalkPlaysAndEndsWithTheKeepAlive) {
  SetUpRig();
  Srv.Sound(1, 3).ExpectLine("P").ExpectLine("P").ExpectLine("P").KeepAlive().ExpectLine("P");
  Play();
  ASSERT_TRUE(Rig->WaitEvent("OnRxEnd"));
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);
  EXPECT_EQ(Rig->Count("OnRxStart"), 1);
  EXPECT_EQ(Rig->RxAudio.load(), 15);
  EXPECT_EQ(Rig->DrainQueue(), "S" + std::string(15, 'D') + "E");
  EXPECT_EQ(Rig->Talkers, std::vector<std::string>{"EB2AAA"});
  EXPECT_EQ(Rig->Recorder.Calls(), (std::vector<std::string>{"start 1 EB2AAA|||Vigo|", "stop"}));
  EXPECT_EQ(Rig->Recorder.Blocks.load(), 15);
  EXPECT_EQ(Rig->Recorder.Stray.load(), 0);
}

TEST_F(Linked, AnotherTalkerEndsTheTalkAndStartsHisOwn) {
  SetUpRig();
  Srv.Sound(1, 2).Sound(2, 1).Sound(0, 1).KeepAlive();
  for (int i = 0; i < 5; ++i) Srv.ExpectLine("P");
  Play();
  ASSERT_TRUE(Rig->WaitEvent("OnRxEnd", 3));
  // Talker index 0 is nobody of the list: an empty record.
  EXPECT_EQ(Rig->DrainQueue(), "SDDDDDDDDDDESDDDDDES" + std::string(5, 'D') + "E");
  EXPECT_EQ(Rig->Talkers, (std::vector<std::string>{"EB2AAA", "EC3BBB", ""}));
  EXPECT_EQ(Rig->Count("OnRxStart"), 3);
}

TEST_F(Linked, SoundDisabledPlaysNothing) {
  SetUpRig();
  Rig->Proto->DisableSound();
  ASSERT_TRUE(Rig->WaitUntil([&] { return !Rig->Proto->SoundEnabled(); }));
  Srv.Sound(1, 2).ExpectLine("P").ExpectLine("P");
  Play();
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);
  EXPECT_EQ(Rig->DrainQueue(), "");
  EXPECT_FALSE(Rig->Has("OnRxStart"));
}

TEST_F(Linked, OwnTransmissionFromRequestToEnd) {
  SetUpRig();
  RequestTx();
  EXPECT_EQ(Rig->Recorder.Calls().back(), "start 0 EA1XYZ, Ana|145.500|Test gateway|Leon|Spain");
  // Nothing is sent before the approval, however much is captured. (The
  // pass that wrote "TX0" has ended before the count is taken.)
  ASSERT_TRUE(Rig->Settle());
  const int sent = Rig->DataSent.load();
  Rig->Capture_(12);
  ASSERT_TRUE(Rig->Settle());
  EXPECT_EQ(Rig->DataSent.load(), sent);
  EXPECT_TRUE(Srv.VoicePackets().empty());
  Approve();
  EXPECT_TRUE(Rig->Has("OnTxApproved"));
  ASSERT_TRUE(Srv.WaitForVoice(2, 5000)) << Rig->Trace(Mark);
  Rig->Proto->SetTxCaptureEnded();
  ASSERT_TRUE(Srv.WaitForVoice(3, 5000));
  ASSERT_TRUE(Rig->WaitEvent("OnTxCaptureEnd"));
  Rig->Proto->StopTransmit();
  ASSERT_TRUE(Rig->WaitUntil([&] { return LinesLike(Srv, "RX0") == 2; }));
  EXPECT_TRUE(Rig->WaitState(PROTO_STATE_IDLE));
  for (const std::string& p : Srv.VoicePackets()) EXPECT_EQ(p.substr(0, 5), "TX1\r\n");
  // 12 captured blocks and 3 filler blocks in three packets.
  int32_t elapsed = 0, audio = 0, passes = 0, waits = 0;
  Rig->Proto->GetTalkStats(elapsed, audio, passes, waits);
  EXPECT_EQ(audio, 15 * 40);
  EXPECT_GT(passes, 0);
  EXPECT_EQ(Rig->Recorder.Blocks.load(), 12);
  EXPECT_EQ(Rig->Recorder.Calls().back(), "stop");
  const auto lines = Srv.Lines(0);
  EXPECT_EQ(lines.back(), "RX0");
  // Every captured buffer went back to the pool.
  EXPECT_TRUE(Rig->WaitUntil([&] { return Rig->Pool.FreeList.Count() == Rig->Pool.Count(); }));
}

TEST_F(Linked, ServerEndsTheTransmissionWithAKeepAlive) {
  SetUpRig();
  RequestTx();
  Approve();
  Rig->Capture_(3);
  Srv.KeepAlive().ExpectLine("P");
  Play();
  ASSERT_TRUE(Rig->WaitEvent("OnTxAbortedByServer"));
  EXPECT_EQ(Rig->Find("OnTxAbortedByServer"), "OnTxAbortedByServer:-");
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);
  EXPECT_FALSE(Rig->Recorder.Open());
  EXPECT_EQ(Rig->Capture.Count(), 0);
  // A keep-alive's "P" after it: what the thread wrote is recorded then.
  Srv.KeepAlive().ExpectLine("P");
  Play();
  EXPECT_EQ(LinesLike(Srv, "RX0"), 1);  // the one of the login
}

// A remote talker takes the channel while we transmit: our transmission
// ends, the talk plays and is recorded, and the engine is told not to clear
// what belongs to the talk.
TEST_F(Linked, RemoteTalkerDuringOwnTransmission) {
  SetUpRig();
  RequestTx();
  Approve();
  Srv.Sound(2, 2).ExpectLine("P").ExpectLine("P");
  Play();
  ASSERT_TRUE(Rig->WaitEvent("OnRxStart"));
  EXPECT_NE(Rig->Trace(Mark).find("OnTxAbortedByServer:rx OnRxStart"), std::string::npos) << Rig->Trace(Mark);
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_RX);
  EXPECT_EQ(Rig->Recorder.Calls(), (std::vector<std::string>{"start 0 EA1XYZ, Ana|145.500|Test gateway|Leon|Spain",
                                                            "stop", "start 1 EC3BBB||||"}));
  EXPECT_TRUE(Rig->Recorder.Open());
  EXPECT_EQ(Rig->DrainQueue(), "SDDDDDDDDDD");
  Srv.KeepAlive().ExpectLine("P");
  Play();
  ASSERT_TRUE(Rig->WaitEvent("OnRxEnd"));
  EXPECT_EQ(Rig->DrainQueue(), "E");
}

TEST_F(Linked, RemoteTalkerWhileTheRequestWaits) {
  SetUpRig();
  RequestTx();
  Srv.Sound(1, 1).ExpectLine("P");
  Play();
  ASSERT_TRUE(Rig->WaitEvent("OnRxStart"));
  EXPECT_NE(Rig->Trace(Mark).find("OnTxRequestCancelled OnRxStart"), std::string::npos) << Rig->Trace(Mark);
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_RX);
  EXPECT_EQ(Rig->DrainQueue(), "SDDDDD");
}

// With sound off the marker is not played, but our transmission still ends.
TEST_F(Linked, RemoteTalkerWithSoundOffStillEndsOurTransmission) {
  SetUpRig();
  Rig->Proto->DisableSound();
  ASSERT_TRUE(Rig->WaitUntil([&] { return !Rig->Proto->SoundEnabled(); }));
  RequestTx();
  Approve();
  Srv.Sound(1, 1).ExpectLine("P");
  Play();
  ASSERT_TRUE(Rig->WaitEvent("OnTxAbortedByServer"));
  EXPECT_EQ(Rig->Find("OnTxAbortedByServer"), "OnTxAbortedByServer:-");
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);
  EXPECT_FALSE(Rig->Has("OnRxStart"));
  EXPECT_FALSE(Rig->Recorder.Open());
}

// Keep-alives every 200 ms of clock time while the request waits, from the
// request on (0, 200, ... 2000 ms): one repetition of "TX0" per 500 ms of
// request time, at 600, 1000, 1600 and 2000 ms.
TEST_F(Linked, RequestRepeatedAtMostEvery500Ms) {
  TRigOptions o;
  o.VirtualClock = true;
  o.PreCapturedMs = 200;  // 5 blocks stay in the ring
  SetUpRig(o);
  RequestTx();
  // The thread stamps the request after "TX0" is out; the clock moves only
  // after the "P" of the first keep-alive, which it reads after that.
  const uint32_t start = Rig->Clock.load();
  for (int k = 0; k <= 10; ++k) {
    if (k > 0) {
      Srv.Call([this, start, k](TJixFakeServer&) {
        Rig->Capture_(10);
        Rig->Clock.store(start + 200u * static_cast<uint32_t>(k));
        return true;
      });
    }
    Srv.KeepAlive().ExpectLine("P");
  }
  Play();
  EXPECT_EQ(Rig->Count("OnTxRequestRepeated"), 4);
  EXPECT_EQ(Rig->Count("OnKeepAlive"), 7);
  int tx0 = 0;
  for (const std::string& l : Srv.Lines(0)) tx0 += l == "TX0" ? 1 : 0;
  EXPECT_EQ(tx0, 5);
  // The ring was trimmed to the pre-captured blocks at each repetition, and
  // still no voice went out.
  EXPECT_EQ(Rig->Capture.Count(), 5);
  EXPECT_TRUE(Srv.VoicePackets().empty());
  // After the approval the first packet goes out at once: the first block
  // was kept pending through the trimming.
  Approve();
  Rig->Advance(1);
  ASSERT_TRUE(Srv.WaitForVoice(1, 5000)) << Rig->Trace(Mark);
}

TEST_F(Linked, NothingReceivedFor8SecondsEndsTheLink) {
  TRigOptions o;
  o.VirtualClock = true;
  SetUpRig(o);
  Rig->Advance(7000);
  ASSERT_TRUE(Rig->Settle());
  EXPECT_FALSE(Rig->Has("OnReceiveTimeout"));
  Rig->Advance(1000);
  ASSERT_TRUE(Rig->WaitEvent("OnDisconnected")) << Rig->Trace(Mark);
  EXPECT_NE(Rig->Trace(Mark).find("OnReceiveTimeout"), std::string::npos);
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_DISCONNECTED);
  EXPECT_TRUE(Rig->Proto->Clients()->empty());
  Srv.ExpectClose();
  Play();
}

TEST_F(Linked, StatusWhileLoggedInGoesOutAtOnce) {
  SetUpRig();
  Rig->Proto->SetStatus(1);
  ASSERT_TRUE(Srv.WaitForLine("ST:1", 5000));
  Rig->Proto->SetStatus(0);
  ASSERT_TRUE(Srv.WaitForLine("ST:0", 5000));
}

TEST(ProtoSound, EnableSoundOnlyWhileLoggedIn) {
  TJixFakeServer srv;
  TRig::LoginScript(srv);
  srv.Start();
  TRig rig;
  rig.Proto->Start();
  rig.Proto->EnableSound();
  ASSERT_TRUE(rig.Settle());
  EXPECT_FALSE(rig.Proto->SoundEnabled());
  ASSERT_TRUE(rig.LogIn(srv));
  EXPECT_FALSE(rig.Proto->SoundEnabled());
  rig.Proto->EnableSound();
  EXPECT_TRUE(rig.WaitUntil([&] { return rig.Proto->SoundEnabled(); }));
}

TEST_F(Linked, ListsDoNotSurviveTheLink) {
  SetUpRig();
  Srv.Send(jix_test::ListMessage(fm::NOTICES, {"one", "two"})).ExpectLine("P").Close();
  Play();
  ASSERT_TRUE(Rig->WaitEvent("OnPeerDisconnected")) << Rig->Trace(Mark);
  EXPECT_TRUE(Rig->WaitState(PROTO_STATE_DISCONNECTED));
  EXPECT_TRUE(Rig->Proto->Clients()->empty());
  EXPECT_TRUE(Rig->Proto->Notices()->empty());
  EXPECT_TRUE(Rig->Proto->Networks()->empty());
  EXPECT_EQ(Rig->Proto->ClientListQueue().Count(), 0);
  EXPECT_EQ(Rig->Proto->AccessLevel(), 0);
  EXPECT_EQ(Rig->Proto->AccessInformation(), u"");
}

}  // namespace
