// labels: unit
// The protocol thread's requests and the ends of a link, against the fake
// network server: request order, disconnects from both sides in every
// state, reads cut short, text messages out, and the markers that are
// accepted only under a condition.
#include <gtest/gtest.h>

#include <unistd.h>

#include "link/nuv_jix_conn_snps.h"
#include "proto_rig.h"

namespace {

using namespace proto_rig;
using jix_test::TJixFakeServer;
using jix_test::TJixHandshake;
namespace fm = jix_test::fake_marker;

const auto* const g_Scan = ::testing::AddGlobalTestEnvironment(new TSecretScan);

int LinesLike(const TJixFakeServer& srv, const std::string& pattern) {
  int n = 0;
  for (const std::string& l : srv.Lines()) n += jix_test::GlobMatch(pattern, l) ? 1 : 0;
  return n;
}

// The events from Mark on without the ones every line and block raises.
std::string Story(const TRig& rig, size_t mark) {
  std::string out;
  const auto ev = rig.Events();
  for (size_t i = mark; i < ev.size(); ++i) {
    if (ev[i] != "OnDataSent" && ev[i] != "OnRxAudio") out += ev[i] + " ";
  }
  return out;
}

class Requests : public ::testing::Test {
 protected:
  // A new server and a new protocol, logged in with sound on.
  void LogIn(const TJixHandshake& hs = TJixHandshake(), const TRigOptions& o = TRigOptions()) {
    Rig.reset();
    Server = std::make_unique<TJixFakeServer>();
    Rig = std::make_unique<TRig>(o);
    TRig::LoginScript(Srv(), hs);
    Srv().Start();
    ASSERT_TRUE(Rig->LogIn(Srv())) << Rig->Trace() << Srv().Error();
    ASSERT_TRUE(Srv().WaitDone(5000)) << Srv().Error();
    Rig->Proto->EnableSound();
    ASSERT_TRUE(Rig->WaitUntil([&] { return Rig->Proto->SoundEnabled(); }));
    Mark = Rig->Events().size();
  }
  void Play() { ASSERT_TRUE(Srv().WaitDone(10000)) << Srv().Error() << " / " << Rig->Trace(Mark); }
  // Brings the link into State: IDLE, RX, TX_REQ_WAITS_APPROVE or TX.
  void Reach(uint8_t state) {
    if (state == PROTO_STATE_RX) {
      Srv().Sound(1, 1).ExpectLine("P");
      Play();
    }
    if (state == PROTO_STATE_TX_REQ_WAITS_APPROVE || state == PROTO_STATE_TX) {
      Rig->Proto->RequestTransmit();
      ASSERT_TRUE(Srv().WaitForLine("TX0", 5000));
    }
    if (state == PROTO_STATE_TX) {
      Srv().Send(jix_test::TxApprovedMarker()).ExpectLine("P");
      Play();
    }
    ASSERT_TRUE(Rig->WaitState(state)) << Rig->Trace(Mark);
    Mark = Rig->Events().size();
  }
  // Holds the protocol thread in the handler of a list event while Fn makes
  // requests, then lets it go on.
  void WhileThreadIsBusy(const std::function<void()>& fn) {
    Rig->CloseGateAt("OnAccessModesChanged");
    Srv().Send(jix_test::ListMessage(fm::ACCESS_MODES, {"1"}));
    ASSERT_TRUE(Rig->WaitGateReached());
    fn();
    Rig->OpenGate();
    Srv().ExpectLine("P");
    Play();
  }

  // A keep-alive and its "P" while IDLE: every line the thread wrote before
  // it is recorded by the server then.
  void RoundTrip() {
    Srv().KeepAlive().ExpectLine("P");
    Play();
  }

  TJixFakeServer& Srv() { return *Server; }
  void TearDown() override { Rig.reset(); }

  std::unique_ptr<TJixFakeServer> Server;
  std::unique_ptr<TRig> Rig;
  size_t Mark = 0;
};

// ---- request order ----

TEST_F(Requests, TransmitRequestAndItsStopBeforeTheThreadActsCancelOut) {
  LogIn();
  WhileThreadIsBusy([&] {
    Rig->Proto->RequestTransmit();
    Rig->Proto->StopTransmit();
  });
  ASSERT_TRUE(Rig->Settle());
  RoundTrip();
  EXPECT_EQ(LinesLike(Srv(), "TX0"), 0);
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);
  EXPECT_FALSE(Rig->Has("OnTxRequestCancelled"));
  EXPECT_TRUE(Rig->Recorder.Calls().empty());
}

TEST_F(Requests, StopThenRequestAndRequestStopRequestAreServedInOrder) {
  LogIn();
  WhileThreadIsBusy([&] {
    Rig->Proto->StopTransmit();     // nothing to stop in IDLE
    Rig->Proto->RequestTransmit();  // served after it
  });
  ASSERT_TRUE(Rig->WaitState(PROTO_STATE_TX_REQ_WAITS_APPROVE));
  ASSERT_TRUE(Rig->WaitUntil([&] { return LinesLike(Srv(), "TX0") == 1; }));
  // A transmission in TX: stop, ask again, stop again: one stop in all.
  Srv().Send(jix_test::TxApprovedMarker()).ExpectLine("P");
  Play();
  ASSERT_TRUE(Rig->WaitState(PROTO_STATE_TX));
  WhileThreadIsBusy([&] {
    Rig->Proto->StopTransmit();
    Rig->Proto->RequestTransmit();
    Rig->Proto->StopTransmit();
  });
  ASSERT_TRUE(Rig->WaitUntil([&] { return LinesLike(Srv(), "RX0") == 2; }));
  ASSERT_TRUE(Rig->Settle());
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);
  RoundTrip();
  EXPECT_EQ(LinesLike(Srv(), "TX0"), 1);
}

// A press shorter than the thread's reaction: the end of the capture comes
// after the request but before the thread serves it, and is not lost.
TEST_F(Requests, CaptureEndedBeforeTheRequestIsServedStillEndsTheTransmission) {
  LogIn();
  WhileThreadIsBusy([&] {
    Rig->Proto->RequestTransmit();
    Rig->Proto->SetTxCaptureEnded();
  });
  ASSERT_TRUE(Srv().WaitForLine("TX0", 5000));
  Srv().Send(jix_test::TxApprovedMarker()).ExpectLine("P");
  Play();
  EXPECT_TRUE(Rig->WaitEvent("OnTxCaptureEnd", 1, 3000)) << Rig->Trace(Mark);
}

TEST_F(Requests, TransmitRequestOutsideIdleIsRefusedWithoutChangingTheState) {
  LogIn();
  Reach(PROTO_STATE_RX);
  Rig->Capture_(4);
  Rig->Proto->RequestTransmit();
  ASSERT_TRUE(Rig->WaitEvent("OnTxRequestCancelled"));
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_RX);
  EXPECT_EQ(LinesLike(Srv(), "TX0"), 0);
  EXPECT_TRUE(Rig->Recorder.Open());  // the talk's recording goes on
  EXPECT_EQ(Rig->Capture.Count(), 0);
  // Disconnected: refused as well, and the state stays.
  TRig idle;
  idle.Proto->Start();
  idle.Proto->RequestTransmit();
  ASSERT_TRUE(idle.WaitEvent("OnTxRequestCancelled"));
  EXPECT_EQ(idle.Proto->State(), PROTO_STATE_DISCONNECTED);
}

TEST_F(Requests, StopTransmitWhileTheRequestWaitsCancelsIt) {
  LogIn();
  Reach(PROTO_STATE_TX_REQ_WAITS_APPROVE);
  Rig->Proto->StopTransmit();
  ASSERT_TRUE(Rig->WaitEvent("OnTxRequestCancelled"));
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);
  EXPECT_FALSE(Rig->Recorder.Open());
  // A late approval changes nothing.
  Srv().Send(jix_test::TxApprovedMarker()).ExpectLine("P");
  Play();
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);
  EXPECT_FALSE(Rig->Has("OnTxApproved"));
}

// ---- disconnects ----

// A disconnect is told as one, in every state and wherever the thread is
// when it comes: asleep, or in the middle of a pass, past the requests but
// before it looks at the connection that the disconnect has just aborted.
TEST_F(Requests, DisconnectInEveryLinkedState) {
  struct TCase {
    uint8_t State;
    std::string Events;
    std::string Queue;
  };
  const TCase cases[] = {
      {PROTO_STATE_IDLE, "OnDisconnecting OnDisconnected ", ""},
      {PROTO_STATE_RX, "OnRxAborted OnDisconnecting OnDisconnected ", "E"},
      {PROTO_STATE_TX_REQ_WAITS_APPROVE, "OnTxRequestCancelled OnDisconnecting OnDisconnected ", ""},
      {PROTO_STATE_TX, "OnDisconnecting OnDisconnected ", ""},
  };
  for (const bool midPass : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(Narrow(ProtoStateName(c.State)) + (midPass ? " mid-pass" : " asleep"));
      LogIn();
      Reach(c.State);
      Rig->DrainQueue();
      Srv().ExpectClose();
      if (midPass) {
        // The status line is written while the requests are served, after
        // the disconnect's turn; its OnDataSent holds the thread there.
        ASSERT_TRUE(Rig->WaitUntil([&] { return Rig->Count("OnDataSent") == static_cast<int>(Srv().Items().size()); }));
        Rig->CloseGateAt("OnDataSent");
        Rig->Proto->SetStatus(1);
        ASSERT_TRUE(Rig->WaitGateReached()) << Rig->Trace(Mark);
        Rig->Proto->Disconnect();
        Rig->OpenGate();
      } else {
        Rig->Proto->Disconnect();
      }
      Play();
      ASSERT_TRUE(Rig->WaitEvent("OnDisconnected"));
      EXPECT_EQ(Story(*Rig, Mark), c.Events);
      EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_DISCONNECTED);
      EXPECT_EQ(Rig->DrainQueue(), c.Queue);
      EXPECT_FALSE(Rig->Recorder.Open());
      // No "RX0" for the transmission: the link was going.
      EXPECT_EQ(LinesLike(Srv(), "RX0"), 1);
      // A disconnect while disconnected does nothing.
      Rig->Proto->Disconnect();
      ASSERT_TRUE(Rig->Settle());
      EXPECT_EQ(Story(*Rig, Mark), c.Events);
    }
  }
}

TEST_F(Requests, ConnectThenDisconnectBeforeTheThreadActs) {
  LogIn();
  Rig->CloseGateAt("OnDisconnected");
  Srv().ExpectClose();
  Rig->Proto->Disconnect();
  Play();
  ASSERT_TRUE(Rig->WaitGateReached());
  // Made while the thread is still busy with the last link: the disconnect
  // cancels the connect, and no new link follows.
  EXPECT_EQ(Rig->Proto->Connect(), PROTO_STATE_DISCONNECTED);
  Rig->Proto->Disconnect();
  Rig->OpenGate();
  ASSERT_TRUE(Rig->Settle());
  EXPECT_EQ(Srv().Connections(), 1);
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_DISCONNECTED);
  EXPECT_EQ(Rig->Count("OnConnected"), 1) << Rig->Trace();
}

// The real connection with a hold point where the thread sets a connect up
// (it attaches the connection's events before it connects): a test makes
// its request while the thread is there.
class THeldSetupConnection : public TJIXConnSNPS {
 public:
  THeldSetupConnection() : TJIXConnSNPS(false) {}
  void SetOnResolving(TOnResolving event) override {
    {
      std::unique_lock<std::mutex> lock(f_Lock);
      if (f_Hold) {
        f_Held = true;
        f_Changed.notify_all();
        f_Changed.wait(lock, [this] { return !f_Hold; });
      }
    }
    TJIXConnSNPS::SetOnResolving(std::move(event));
  }
  void Hold(bool on) {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Hold = on;
    f_Held = false;
    f_Changed.notify_all();
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::seconds(10), [this] { return f_Held; });
  }

 private:
  std::mutex f_Lock;
  std::condition_variable f_Changed;
  bool f_Hold = false;
  bool f_Held = false;
};

// A disconnect made while the thread is setting the connect up, before the
// connection is armed for it: the connect is not begun at all (the
// connection's own abort flag goes with the reset a connect begins with).
TEST_F(Requests, DisconnectBeforeTheConnectBeginsCancelsIt) {
  jix_test::TLoopbackListener listener;
  ASSERT_TRUE(listener.Ok());
  THeldSetupConnection* conn = nullptr;
  TRigOptions o;
  o.MakeConnection = [&conn](TJIXConnectionMaker& maker) {
    auto c = std::make_unique<THeldSetupConnection>();
    ApplyConnectionParams(*c, maker, TJIXTriState::NOT_SET);
    conn = c.get();
    return std::unique_ptr<TJIXConnection>(std::move(c));
  };
  TRig rig(o);
  rig.Proto->Start();
  rig.Proto->ServerHost = u"127.0.0.1";
  rig.Proto->ServerPort = listener.Port();
  conn->Hold(true);
  rig.Proto->Connect();
  ASSERT_TRUE(conn->WaitHeld());
  rig.Proto->Disconnect();
  conn->Hold(false);
  ASSERT_TRUE(rig.WaitEvent("OnConnectError")) << rig.Trace();
  EXPECT_EQ(rig.Find("OnConnectError"), "OnConnectError:Connecting is aborted");
  EXPECT_TRUE(rig.WaitState(PROTO_STATE_DISCONNECTED));
  EXPECT_FALSE(rig.Has("OnConnected"));
  // No connection was made: a connect to a listening port completes in its
  // backlog, before the error is told.
  const int fd = listener.Accept(0);
  EXPECT_EQ(fd, -1);
  if (fd >= 0) ::close(fd);
}

// A disconnect while the connect waits for a peer that never answers ends
// the connect at once, not at its time-out (30 s here).
TEST_F(Requests, DisconnectWhileConnectingEndsTheConnect) {
  jix_test::TFullBacklogListener full;
  ASSERT_TRUE(full.Ok());
  TRig rig;
  rig.Maker.SetConnectTimeout(30);
  rig.Proto->Start();
  rig.Proto->ServerHost = u"127.0.0.1";
  rig.Proto->ServerPort = full.Port();
  // The connect has begun when the connection resolves the address.
  rig.CloseGateAt("OnResolving:127.0.0.1:" + std::to_string(full.Port()));
  rig.Proto->Connect();
  ASSERT_TRUE(rig.WaitGateReached()) << rig.Trace();
  const auto start = std::chrono::steady_clock::now();
  rig.Proto->Disconnect();
  rig.OpenGate();
  ASSERT_TRUE(rig.WaitEvent("OnConnectError", 1, 20000)) << rig.Trace();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(rig.Find("OnConnectError"), "OnConnectError:Connecting is aborted");
  EXPECT_TRUE(rig.WaitState(PROTO_STATE_DISCONNECTED));
  EXPECT_FALSE(rig.Has("OnConnected"));
}

TEST_F(Requests, PeerClosesInEveryLinkedState) {
  const uint8_t states[] = {PROTO_STATE_IDLE, PROTO_STATE_RX, PROTO_STATE_TX_REQ_WAITS_APPROVE, PROTO_STATE_TX};
  for (uint8_t st : states) {
    SCOPED_TRACE(Narrow(ProtoStateName(st)));
    LogIn();
    Reach(st);
    Rig->DrainQueue();
    Srv().Close();
    Play();
    ASSERT_TRUE(Rig->WaitEvent("OnPeerDisconnected")) << Rig->Trace(Mark);
    EXPECT_TRUE(Rig->WaitState(PROTO_STATE_DISCONNECTED));
    EXPECT_FALSE(Rig->Recorder.Open());
    // A talk the link loss cut still ends towards the engine.
    EXPECT_EQ(Rig->DrainQueue(), st == PROTO_STATE_RX ? "E" : "");
    EXPECT_EQ(Rig->Pool.FreeList.Count(), Rig->Pool.Count());
  }
}

TEST_F(Requests, PacketCutByTheClosingPeerIsNotPlayed) {
  LogIn();
  Srv().CloseMidPacket();
  Play();
  ASSERT_TRUE(Rig->WaitState(PROTO_STATE_DISCONNECTED)) << Rig->Trace(Mark);
  ASSERT_TRUE(Rig->WaitEvent("OnFatalError"));
  EXPECT_FALSE(Rig->Has("OnRxStart"));
  EXPECT_EQ(Rig->DrainQueue(), "");
}

TEST_F(Requests, PacketCutByADisconnectIsNotPlayed) {
  TRigOptions o;
  o.WatchReads = true;
  LogIn(TJixHandshake(), o);
  std::string partial = jix_test::SoundPacket(1, std::string(325, '\x11'));
  partial.resize(100);
  const int stalls = Rig->ReadStalls();
  Srv().Send(partial).ExpectClose();
  // The thread waits for the rest of the packet.
  ASSERT_TRUE(Rig->WaitReadStalls(stalls + 1)) << Rig->Trace(Mark);
  Rig->Proto->Disconnect();
  ASSERT_TRUE(Rig->WaitEvent("OnDisconnected")) << Rig->Trace(Mark);
  EXPECT_FALSE(Rig->Has("OnRxStart"));
  EXPECT_FALSE(Rig->Has("OnFatalError"));
  EXPECT_EQ(Rig->DrainQueue(), "");
  EXPECT_EQ(Rig->Recorder.Blocks.load(), 0);
  Play();
}

TEST_F(Requests, AbortConnectionAndShutdownMidTalkStillEndTheTalk) {
  for (int shutdown = 0; shutdown < 2; ++shutdown) {
    SCOPED_TRACE(shutdown ? "Shutdown" : "AbortConnection");
    LogIn();
    Reach(PROTO_STATE_RX);
    Rig->DrainQueue();
    Srv().ExpectClose();
    if (shutdown) {
      Rig->Proto->Shutdown();
      Rig->Proto->WaitFor();
    } else {
      Rig->Proto->AbortConnection();
      ASSERT_TRUE(Rig->WaitEvent("OnDisconnected")) << Rig->Trace(Mark);
    }
    Play();
    EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_DISCONNECTED);
    EXPECT_EQ(Rig->DrainQueue(), "E");
    EXPECT_FALSE(Rig->Recorder.Open());
    EXPECT_EQ(Rig->Pool.FreeList.Count(), Rig->Pool.Count());
  }
}

TEST_F(Requests, PayloadThatNeverCompletesTimesOutOnce) {
  TRigOptions o;
  o.VirtualClock = true;
  o.WatchReads = true;
  LogIn(TJixHandshake(), o);
  std::string partial = jix_test::SoundPacket(1, std::string(325, '\x11'));
  partial.resize(50);
  const int stalls = Rig->ReadStalls();
  Srv().Send(partial).ExpectClose();
  // The clock moves once the read of the packet has begun to wait.
  ASSERT_TRUE(Rig->WaitReadStalls(stalls + 1)) << Rig->Trace(Mark);
  Rig->Advance(8001);
  ASSERT_TRUE(Rig->WaitState(PROTO_STATE_DISCONNECTED)) << Rig->Trace(Mark);
  EXPECT_EQ(Rig->Count("OnFatalError"), 1);
  EXPECT_EQ(Rig->Find("OnFatalError"), "OnFatalError:Read timed out");
  EXPECT_FALSE(Rig->Has("OnRxStart"));
  Play();
}

// ---- text messages ----

std::unique_ptr<TJIXMessage> Msg(const char* receiver, bool priv, std::vector<UnicodeString> lines) {
  auto m = std::make_unique<TJIXMessage>();
  m->ReceiverId = receiver;
  m->IsPrivate = priv;
  for (auto& l : lines) m->AddLine(l);
  return m;
}

TEST_F(Requests, TextMessagesOut) {
  LogIn();
  Rig->Proto->SendTextMessage(Msg("id-2", true, {u"Hola", u"dos"}));
  Rig->Proto->SendTextMessage(Msg("", false, {u"to all"}));
  Rig->Proto->SendTextMessage(Msg("", true, {u"x"}));
  Rig->Proto->SendTextMessage(Msg("id-2", false, {u"x"}));
  Rig->Proto->SendTextMessage(nullptr);
  Rig->Proto->SendTextMessage(Msg("id-2", true, {u"bad</MS>text"}));
  ASSERT_TRUE(Rig->WaitEvent("OnError", 4)) << Rig->Trace(Mark);
  ASSERT_TRUE(Srv().WaitForLine("TM:<ID></ID><MS>to all</MS>", 5000));
  EXPECT_NE(Srv().Received().find("TM:<ID>id-2</ID><MS>Hola\r\ndos</MS>\r\n"), std::string::npos);
  EXPECT_TRUE(Rig->Has("OnError:Private message without recevier id"));
  EXPECT_TRUE(Rig->Has("OnError:Public message with receiver id"));
  EXPECT_TRUE(Rig->Has("OnError:not assigned message object"));
  EXPECT_EQ(Srv().Received().find("bad"), std::string::npos);
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);  // the link stays
}

TEST_F(Requests, TextMessageInUtf8WhenTheServerTakesIt) {
  TJixHandshake hs;
  hs.SEF = "8";
  LogIn(hs);
  Rig->Proto->SendTextMessage(Msg("id-2", true, {u"\u00A1Hola!"}));
  ASSERT_TRUE(Rig->WaitUntil([&] {
    for (const auto& i : Srv().Items()) {
      if (i.Kind == jix_test::TJixClientItem::TEXT_MESSAGE_EXT) return true;
    }
    return false;
  }));
  for (const auto& i : Srv().Items()) {
    if (i.Kind != jix_test::TJixClientItem::TEXT_MESSAGE_EXT) continue;
    ASSERT_EQ(i.Fields.size(), 3u);
    EXPECT_EQ(i.Fields[0], "id-2");
    EXPECT_EQ(i.Fields[2], "\xC2\xA1Hola!");
  }
}

TEST(ProtoMessages, SendingWhileDisconnectedFailsAndKeepsTheRest) {
  TRig rig;
  rig.Proto->Start();
  rig.Proto->SendTextMessage(Msg("", false, {u"first"}));
  ASSERT_TRUE(rig.WaitEvent("OnFatalError")) << rig.Trace();
  EXPECT_EQ(rig.Find("OnFatalError").rfind("OnFatalError:Proto thread execute: EJIXErrorWrite: Write error: ", 0),
            0u)
      << rig.Trace();
  EXPECT_EQ(rig.Proto->State(), PROTO_STATE_DISCONNECTED);
}

// ---- markers under conditions ----

TEST_F(Requests, ConditionalAndUnknownMarkers) {
  struct TCase {
    const char* Name;
    const char* SEF;
    std::string Bytes;
    bool Accepted;
    bool Ack;
  };
  const TCase cases[] = {
      {"89WithSoundAck", "4", std::string(1, '\x89'), true, false},
      {"89Without", "0", std::string(1, '\x89'), false, false},
      {"80WithNoList", "1", std::string(1, '\x80'), true, true},
      {"80WithFullLists", "0", std::string(1, '\x80'), false, false},
      {"88WithoutUnicode", "0", jix_test::ListMessage(fm::ADMINS_TLV, {}), false, false},
      {"8AWithoutUnicode", "0", jix_test::ListMessage(fm::NOTICES_UTF8, {}), false, false},
      {"ApprovalInIdle", "0", jix_test::TxApprovedMarker(7), true, true},
      {"Unknown42", "0", std::string(1, '\x42'), false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJixHandshake hs;
    hs.SEF = c.SEF;
    LogIn(hs);
    const int acks = LinesLike(Srv(), "P");
    Srv().Send(c.Bytes);
    if (c.Ack) Srv().ExpectLine("P");
    if (c.Accepted) {
      // A keep-alive after it: its "P" comes once the marker was handled.
      Srv().KeepAlive().ExpectLine("P");
    }
    Play();
    if (c.Accepted) {
      EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);
      EXPECT_EQ(LinesLike(Srv(), "P"), acks + (c.Ack ? 1 : 0) + 1);
      EXPECT_FALSE(Rig->Has("OnFatalError"));
      continue;
    }
    const uint8_t marker = static_cast<uint8_t>(c.Bytes[0]);
    ASSERT_TRUE(Rig->WaitEvent("OnFatalError")) << Rig->Trace(Mark);
    EXPECT_EQ(Rig->Find("OnFatalError"), "OnFatalError:Unknown marker: " + std::to_string(marker));
    EXPECT_TRUE(Rig->Has("OnUnknownMarker"));
    EXPECT_TRUE(Rig->WaitState(PROTO_STATE_DISCONNECTED));
    uint8_t got = 0;
    ASSERT_TRUE(Rig->Proto->PopUnknownMarker(got));
    EXPECT_EQ(got, marker);
    EXPECT_FALSE(Rig->Proto->PopUnknownMarker(got));
  }
}

}  // namespace

// ---- a connect and a disconnect close together ----

namespace {

// A connection without a peer whose close can be held: the test stops the
// protocol thread inside the reset that precedes a connect. Connects are
// counted and fail.
class THeldCloseConnection : public TJIXConnection {
 public:
  THeldCloseConnection() : TJIXConnection(false) {}
  bool IsHandleValid() override { return false; }
  bool IsConnected() override { return false; }
  TJIXConnStatus Recv(void*, int32_t, int32_t& count) override {
    count = 0;
    return CS_Error;
  }
  TJIXConnStatus Send(const void*, int32_t, int32_t& sent) override {
    sent = 0;
    return CS_Error;
  }
  void DoClose() override {
    std::unique_lock<std::mutex> lock(f_Lock);
    if (f_Hold) {
      f_Held = true;
      f_Changed.notify_all();
      f_Changed.wait(lock, [this] { return !f_Hold; });
    }
  }
  int32_t DoWait(uint32_t timeoutMs) override {
    std::unique_lock<std::mutex> lock(f_Lock);
    const bool woken = f_Changed.wait_for(lock, std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 1000)),
                                          [this] { return f_Wake; });
    f_Wake = false;
    return woken ? WAITER2_INTERRUPT : WAITER2_TIMEOUT;
  }
  int32_t DoWaitReadable(uint32_t timeoutMs) override { return DoWait(timeoutMs); }
  int32_t DoWaitWritable(uint32_t timeoutMs) override { return DoWait(timeoutMs); }
  void DoWake() override {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Wake = true;
    f_Changed.notify_all();
  }
  void DoClearWake() override {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Wake = false;
  }
  void Connect() override {
    Connects.fetch_add(1);
    RaiseConnectError(u"no peer");
  }
  void Hold(bool on) {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_Hold = on;
    f_Held = false;
    f_Changed.notify_all();
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(f_Lock);
    return f_Changed.wait_for(lock, std::chrono::seconds(10), [this] { return f_Held; });
  }
  std::atomic<int> Connects{0};

 private:
  std::mutex f_Lock;
  std::condition_variable f_Changed;
  bool f_Hold = false;
  bool f_Held = false;
  bool f_Wake = false;
};

}  // namespace

TEST(ProtoRequests, DisconnectWhileTheThreadTakesUpTheConnectCancelsIt) {
  THeldCloseConnection* conn = nullptr;
  TRigOptions o;
  o.MakeConnection = [&conn](TJIXConnectionMaker&) {
    auto c = std::make_unique<THeldCloseConnection>();
    conn = c.get();
    return std::unique_ptr<TJIXConnection>(std::move(c));
  };
  TRig rig(o);
  rig.Proto->ServerHost = u"127.0.0.1";
  rig.Proto->ServerPort = 1;
  rig.Proto->Start();
  ASSERT_TRUE(rig.WaitUntil([&] { return rig.Proto->ProtoStarted(); }));
  conn->Hold(true);
  rig.Proto->Connect();
  // The thread has taken the request up and is resetting the link.
  ASSERT_TRUE(conn->WaitHeld());
  rig.Proto->Disconnect();
  conn->Hold(false);
  ASSERT_TRUE(rig.Settle());
  EXPECT_EQ(conn->Connects.load(), 0);
  EXPECT_EQ(rig.Count("OnConnectError"), 0);
  EXPECT_EQ(rig.Proto->State(), PROTO_STATE_DISCONNECTED);
  // The next Connect is served as usual.
  rig.Proto->Connect();
  ASSERT_TRUE(rig.WaitEvent("OnConnectError")) << rig.Trace();
  EXPECT_EQ(conn->Connects.load(), 1);
  EXPECT_EQ(rig.Count("OnConnectError"), 1);
}
