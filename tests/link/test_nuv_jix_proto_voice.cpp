// labels: unit
// Voice through the protocol thread against the fake network server: the
// latency limiter, the transmit pump with its filler block and one-block
// packets, pool shortage, a full play queue, and no allocation per audio
// block on either path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "proto_rig.h"

// ---- counting allocator: allocations made on one chosen thread ----

namespace {
std::atomic<const TNuvThread*> g_CountOn{nullptr};
std::atomic<long> g_Allocations{0};
void CountAllocation() {
  const TNuvThread* t = g_CountOn.load(std::memory_order_relaxed);
  if (t != nullptr && TNuvThread::CurrentThread() == t) {
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    if (std::getenv("JIX_TRAP_ALLOC") != nullptr) __builtin_trap();
  }
}
}  // namespace

// The replaced operators pair malloc with free themselves; g++ 12 at -O3 sees
// only the free inside a delete and warns of a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  CountAllocation();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  CountAllocation();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace proto_rig;
using jix_test::TJixFakeServer;
using jix_test::TJixHandshake;

const auto* const g_Scan = ::testing::AddGlobalTestEnvironment(new TSecretScan);

class Voice : public ::testing::Test {
 protected:
  void LogIn(const TRigOptions& o = TRigOptions(), const TJixHandshake& hs = TJixHandshake()) {
    Rig = std::make_unique<TRig>(o);
    TRig::LoginScript(Srv, hs);
    Srv.Start();
    ASSERT_TRUE(Rig->LogIn(Srv)) << Rig->Trace() << Srv.Error();
    ASSERT_TRUE(Srv.WaitDone(5000)) << Srv.Error();
    Rig->Proto->EnableSound();
    ASSERT_TRUE(Rig->WaitUntil([&] { return Rig->Proto->SoundEnabled(); }));
  }
  void Play() { ASSERT_TRUE(Srv.WaitDone(10000)) << Srv.Error() << " / " << Rig->Trace(); }
  // One packet that the protocol reads at clock time At.
  void SoundAt(uint32_t at, bool shortPacket = false) {
    Srv.Call([this, at](TJixFakeServer&) {
      Rig->Clock.store(at);
      return true;
    });
    Srv.Sound(1, 1, 440, 0, shortPacket).ExpectLine("P");
  }
  void StartTx() {
    Rig->Proto->RequestTransmit();
    ASSERT_TRUE(Srv.WaitForLine("TX0", 5000));
    Srv.Send(jix_test::TxApprovedMarker()).ExpectLine("P");
    Play();
    ASSERT_TRUE(Rig->WaitState(PROTO_STATE_TX));
  }
  // Moves the virtual clock in 40 ms steps, each acted on by the thread
  // before the next.
  void Blocks(int n) {
    for (int i = 0; i < n; ++i) {
      Rig->Advance(40);
      ASSERT_TRUE(Rig->Settle());
    }
  }
  void TearDown() override { Rig.reset(); }

  TJixFakeServer Srv;
  std::unique_ptr<TRig> Rig;
};

// Steady packets, then one 1000 ms late followed by the four held up behind
// it: one drop of 1000 ms, that packet and the next four (25 blocks) cut.
TEST_F(Voice, LatencyLimiterDropsWhatCameLate) {
  TRigOptions o;
  o.VirtualClock = true;
  o.RxAlign = true;
  o.RxAlignTime = 600;
  LogIn(o);
  // Every step stays within the receive time-out of the last activity.
  const uint32_t t0 = Rig->Clock.load() + 100;
  for (uint32_t at : {t0, t0 + 200, t0 + 400}) SoundAt(at);
  for (int i = 0; i < 5; ++i) SoundAt(t0 + 1600);
  for (uint32_t at : {t0 + 1600, t0 + 1800}) SoundAt(at);
  Play();
  EXPECT_EQ(Rig->Count("OnAudioDropped"), 1);
  EXPECT_EQ(Rig->Find("OnAudioDropped"), "OnAudioDropped:1000");
  EXPECT_EQ(Rig->DrainQueue(), "S" + std::string(25, 'D'));
  EXPECT_EQ(Rig->Recorder.Blocks.load(), 25);
  // The statistics count what arrived.
  int32_t elapsed = 0, audio = 0, passes = 0, waits = 0;
  Rig->Proto->GetTalkStats(elapsed, audio, passes, waits);
  EXPECT_EQ(audio, 50 * 40);
}

TEST_F(Voice, WithoutTheLimiterLateAudioAllPlays) {
  TRigOptions o;
  o.VirtualClock = true;
  LogIn(o);
  const uint32_t t0 = Rig->Clock.load() + 100;
  for (uint32_t at : {t0, t0 + 200, t0 + 4000}) SoundAt(at);
  SoundAt(t0 + 4000, true);
  Play();
  EXPECT_FALSE(Rig->Has("OnAudioDropped"));
  EXPECT_EQ(Rig->DrainQueue(), "S" + std::string(16, 'D'));
}

// Seven captured blocks with five-block packets: the second packet carries
// two captured blocks and three filler blocks; then the end is reported.
TEST_F(Voice, LastPacketIsCompletedWithTheFillerBlock) {
  TRigOptions o;
  o.VirtualClock = true;
  LogIn(o);
  StartTx();
  ASSERT_TRUE(Rig->Settle());
  const int sent = Rig->DataSent.load();
  Rig->Capture_(7);
  Rig->Proto->SetTxCaptureEnded();
  Rig->Advance(1);
  ASSERT_TRUE(Srv.WaitForVoice(1, 5000));
  EXPECT_FALSE(Rig->Has("OnTxCaptureEnd"));
  Blocks(8);
  ASSERT_TRUE(Rig->WaitEvent("OnTxCaptureEnd")) << Rig->Trace();
  Blocks(5);
  // Two packets written, and both received.
  EXPECT_EQ(Rig->DataSent.load(), sent + 2);
  ASSERT_TRUE(Srv.WaitForVoice(2, 5000));
  const auto packets = Srv.VoicePackets();
  ASSERT_EQ(packets.size(), 2u);
  const auto blocks = jix_test::VoiceBlocks(packets[1]);
  ASSERT_EQ(blocks.size(), 5u);
  const std::string filler = std::string(
      "\x20\x48\x17\xd6\x84\x02\x80\x24\x49\x92\x24\x89\x02\x80\x24\x49\x92\x24\x89\x02\x80\x24\x49\x92\x24\x89"
      "\x02\x80\x24\x49\x92\x24\x09\x82\x74\x61\x4d\x28\x00\x48\x92\x24\x49\x92\x28\x00\x48\x92\x24\x49\x92\x28"
      "\x00\x48\x92\x24\x49\x92\x28\x00\x48\x92\x24\x49\x92",
      65);
  EXPECT_NE(blocks[0], filler);
  EXPECT_NE(blocks[1], filler);
  EXPECT_EQ(blocks[2], filler);
  EXPECT_EQ(blocks[3], filler);
  EXPECT_EQ(blocks[4], filler);
  EXPECT_EQ(Rig->Recorder.Blocks.load(), 7);
  int32_t elapsed = 0, audio = 0, passes = 0, waits = 0;
  Rig->Proto->GetTalkStats(elapsed, audio, passes, waits);
  EXPECT_EQ(audio, 10 * 40);
}

TEST_F(Voice, OneBlockPacketsAreNeverFilled) {
  TRigOptions o;
  o.VirtualClock = true;
  TJixHandshake hs;
  hs.SEF = "16";
  LogIn(o, hs);
  StartTx();
  ASSERT_TRUE(Rig->Settle());
  const int sent = Rig->DataSent.load();
  Rig->Capture_(3);
  Rig->Proto->SetTxCaptureEnded();
  Rig->Advance(1);
  Blocks(6);
  ASSERT_TRUE(Rig->WaitEvent("OnTxCaptureEnd")) << Rig->Trace();
  Blocks(3);
  EXPECT_EQ(Rig->DataSent.load(), sent + 3);
  ASSERT_TRUE(Srv.WaitForVoice(3, 5000));
  const auto packets = Srv.VoicePackets();
  ASSERT_EQ(packets.size(), 3u);
  for (const std::string& p : packets) {
    EXPECT_EQ(p.size(), 70u);
    EXPECT_EQ(p.substr(0, 5), "TX8\r\n");
  }
}

TEST_F(Voice, PacingFollowsTheBlockClock) {
  TRigOptions o;
  o.VirtualClock = true;
  LogIn(o);
  StartTx();
  Rig->Capture_(20);
  Rig->Advance(1);
  ASSERT_TRUE(Srv.WaitForVoice(1, 5000));  // a whole first packet at once
  ASSERT_TRUE(Rig->Settle());
  // In TX the thread writes nothing but voice packets.
  const int first = Rig->DataSent.load();
  Blocks(4);
  EXPECT_EQ(Rig->DataSent.load(), first);
  EXPECT_EQ(Srv.VoicePackets().size(), 1u);
  Blocks(1);
  ASSERT_TRUE(Srv.WaitForVoice(2, 5000));
  // Time that jumps sends what is due, and no more than was captured.
  Rig->Advance(2000);
  ASSERT_TRUE(Srv.WaitForVoice(4, 5000));
  ASSERT_TRUE(Rig->Settle());
  EXPECT_EQ(Rig->DataSent.load(), first + 3);
  EXPECT_EQ(Srv.VoicePackets().size(), 4u);
  EXPECT_FALSE(Rig->Has("OnTxCaptureEnd"));
}

TEST_F(Voice, CaptureThatEndsBeforeAnyBlockStillEnds) {
  TRigOptions o;
  o.VirtualClock = true;
  LogIn(o);
  StartTx();
  Rig->Proto->SetTxCaptureEnded();
  Rig->Advance(40);
  ASSERT_TRUE(Rig->WaitEvent("OnTxCaptureEnd")) << Rig->Trace();
  EXPECT_TRUE(Srv.VoicePackets().empty());
}

// A pool with 3 free buffers and a SOUND packet of 5 blocks: 3 play.
TEST_F(Voice, PoolShortage) {
  TRigOptions o;
  o.PoolBuffers = 3;
  LogIn(o);
  Srv.Sound(1, 1).ExpectLine("P");
  Play();
  ASSERT_TRUE(Rig->WaitEvent("OnPoolUnderflow"));
  EXPECT_EQ(Rig->DrainQueue(), "SDDD");
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_RX);
  EXPECT_EQ(Rig->Pool.FreeList.Count(), 3);
}

TEST_F(Voice, PoolShortageWithoutItsEventRaises) {
  TRigOptions o;
  o.PoolBuffers = 3;
  o.PoolUnderflowEvent = false;
  LogIn(o);
  Srv.Sound(1, 1);
  ASSERT_TRUE(Rig->WaitEvent("OnFatalError"));
  EXPECT_EQ(Rig->Find("OnFatalError"), "OnFatalError:Pool of buffers underflow {PROTO/1}");
  EXPECT_TRUE(Rig->WaitState(PROTO_STATE_DISCONNECTED));
  // The talk the reset cut ends towards the engine, and no buffer is lost.
  EXPECT_EQ(Rig->DrainQueue(), "SDDDE");
  EXPECT_EQ(Rig->Pool.FreeList.Count(), 3);
}

// A handler that fails in the middle of a packet ends the link, and the
// buffers of the packet not handed on yet still go back to the pool.
TEST_F(Voice, FailingHandlerMidPacketLosesNoBuffer) {
  Rig = std::make_unique<TRig>();
  Rig->Proto->OnRxAudio = [] { throw Exception(u"engine fault"); };
  TRig::LoginScript(Srv);
  Srv.Call([this](TJixFakeServer&) { return Rig->WaitUntil([&] { return Rig->Proto->SoundEnabled(); }); });
  Srv.Sound(1, 1);
  Srv.Start();
  ASSERT_TRUE(Rig->LogIn(Srv)) << Rig->Trace() << Srv.Error();
  Rig->Proto->EnableSound();
  ASSERT_TRUE(Rig->WaitEvent("OnFatalError")) << Rig->Trace();
  EXPECT_EQ(Rig->Find("OnFatalError"), "OnFatalError:engine fault");
  ASSERT_TRUE(Rig->WaitState(PROTO_STATE_DISCONNECTED));
  EXPECT_EQ(Rig->DrainQueue(), "SDE");
  EXPECT_EQ(Rig->Pool.FreeList.Count(), Rig->Pool.Count());
}

// A play queue nobody empties: audio is dropped, the starts and ends of
// talks still get in while there is any room, and the link stays.
TEST_F(Voice, FullPlayQueueDropsAudioOnly) {
  TRigOptions o;
  o.QueueCapacity = 8;
  LogIn(o);
  for (int talk = 0; talk < 3; ++talk) Srv.Sound(1, 3).KeepAlive();
  for (int i = 0; i < 12; ++i) Srv.ExpectLine("P");
  Play();
  ASSERT_TRUE(Rig->WaitEvent("OnRxEnd", 3));
  EXPECT_EQ(Rig->Proto->State(), PROTO_STATE_IDLE);
  EXPECT_FALSE(Rig->Has("OnFatalError"));
  EXPECT_EQ(Rig->DrainQueue(), "SDDDDESE");
  EXPECT_EQ(Rig->Pool.FreeList.Count(), Rig->Pool.Count());
  // Emptied, the next talk gets in again (as much of it as the queue holds
  // besides its room for control items).
  Srv.Sound(1, 1).KeepAlive().ExpectLine("P").ExpectLine("P");
  Play();
  ASSERT_TRUE(Rig->WaitEvent("OnRxEnd", 4));
  EXPECT_EQ(Rig->DrainQueue(), "SDDDDE");
}

TEST_F(Voice, NoAllocationPerAudioBlock) {
  TRigOptions o;
  o.QuietAudioEvents = true;
  LogIn(o);
  // Receiving: the first packet of a talk may allocate (its start), the
  // following ones must not.
  Srv.Sound(1, 1).ExpectLine("P");
  Play();
  Rig->DrainQueue();
  g_Allocations = 0;
  g_CountOn = Rig->Proto.get();
  Srv.Sound(1, 40).ExpectLine("P");
  for (int i = 0; i < 39; ++i) Srv.ExpectLine("P");
  Play();
  g_CountOn = nullptr;
  EXPECT_EQ(g_Allocations.load(), 0);
  EXPECT_EQ(Rig->DrainQueue(), std::string(200, 'D'));
  Srv.KeepAlive().ExpectLine("P");
  Play();
  Rig->DrainQueue();

  // Transmitting.
  StartTx();
  Rig->Capture_(10);
  ASSERT_TRUE(Srv.WaitForVoice(2, 5000));
  g_Allocations = 0;
  g_CountOn = Rig->Proto.get();
  for (int round = 0; round < 6; ++round) {
    Rig->Capture_(5);
    ASSERT_TRUE(Srv.WaitForVoice(3 + round, 5000));
  }
  g_CountOn = nullptr;
  EXPECT_EQ(g_Allocations.load(), 0);
}

}  // namespace
