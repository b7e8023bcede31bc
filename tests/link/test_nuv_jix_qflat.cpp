// labels: unit
// The play-command queue (runs, full queue with room for control items, pool
// return), the client-list queue and the message queue.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/nuv_pool_buffers.h"
#include "link/nuv_jix_clq.h"
#include "link/nuv_jix_mq.h"
#include "link/nuv_jix_qflat.h"

namespace {

using K = TJIXQueueFlatCmdKind;

TJIXClientRec Talker(const char* id) {
  TJIXClientRec c;
  c.ID = id;
  c.Name = u"DL1ABC";
  c.City = u"Berlin";
  return c;
}

// Takes a block from the pool for a PLAY_DATA item.
void* Take(TNuvPoolBuffers& pool) { return pool.FreeList.Pop(); }

TEST(JixQueueCmd, KindNames) {
  EXPECT_EQ(QueueFlatCmdKindName(K::NONE), u"NONE");
  EXPECT_EQ(QueueFlatCmdKindName(K::PLAY_START), u"PLAY_START");
  EXPECT_EQ(QueueFlatCmdKindName(K::PLAY_STOP), u"PLAY_STOP");
  EXPECT_EQ(QueueFlatCmdKindName(K::PLAY_DATA), u"PLAY_DATA");
  EXPECT_EQ(QueueFlatCmdKindName(K::CLIENT_LIST), u"CLIENT_LIST");
  EXPECT_EQ(QueueFlatCmdKindName(static_cast<K>(9)), u"NONE");
}

TEST(JixQueueFlat, ItemsComeOutInOrderWithTheirPayload) {
  TNuvPoolBuffers pool(640, 8);
  TJIXQueueFlat q(16, &pool);
  void* b1 = Take(pool);
  void* b2 = Take(pool);
  auto list = std::make_shared<const TJIXClientsArray>(TJIXClientsArray{Talker("7")});
  ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStart(Talker("42"))));
  ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::PlayData(b1)));
  ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::PlayData(b2)));
  ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStop({1000, 960, 30, 25})));
  ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::ClientList(list)));
  EXPECT_FALSE(q.Push(TJIXQueueFlatCmd()));  // NONE is never queued
  EXPECT_EQ(q.Count(), 5);
  EXPECT_EQ(q.StartCount(), 1);
  EXPECT_EQ(q.StopCount(), 1);

  int32_t run = -1;
  const TJIXQueueFlatCmd* head = q.PeekRun(run);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->Kind, K::PLAY_START);
  EXPECT_EQ(run, 1);

  TJIXQueueFlatCmd c;
  ASSERT_TRUE(q.Pop(c));
  EXPECT_EQ(c.Kind, K::PLAY_START);
  EXPECT_EQ(c.Client, Talker("42"));
  EXPECT_EQ(q.StartCount(), 0);
  head = q.PeekRun(run);
  EXPECT_EQ(head->Kind, K::PLAY_DATA);
  EXPECT_EQ(run, 2);

  TJIXQueueFlatCmd many[8];
  ASSERT_EQ(q.PopMany(many, 8), 4);
  EXPECT_EQ(many[0].Block, b1);
  EXPECT_EQ(many[1].Block, b2);
  EXPECT_EQ(many[2].Kind, K::PLAY_STOP);
  EXPECT_EQ(many[2].Stats, (TJIXQueueFlatCmd_Stats{1000, 960, 30, 25}));
  EXPECT_EQ(many[3].Kind, K::CLIENT_LIST);
  EXPECT_EQ(many[3].Clients, list);  // the same counted list, not a copy
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.StopCount(), 0);
  EXPECT_EQ(q.PeekRun(run), nullptr);
  EXPECT_EQ(run, 0);
  EXPECT_FALSE(q.Pop(c));
  pool.FreeList.Push(b1);
  pool.FreeList.Push(b2);
}

TEST(JixQueueFlat, RingWrapsAcrossItsEnd) {
  TJIXQueueFlat q(4, nullptr);
  TJIXQueueFlatCmd c;
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStart(Talker("1"))));
    ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStop({round, 0, 0, 0})));
    ASSERT_TRUE(q.Pop(c));
    ASSERT_TRUE(q.Pop(c));
    EXPECT_EQ(c.Stats.ElapsedMs, round);
  }
  int32_t run = 0;
  EXPECT_EQ(q.PeekRun(run), nullptr);
}

TEST(JixQueueFlat, FullQueueDropsAudioButKeepsControlItems) {
  // A stuck reader: audio fills the queue; the end of the talk, the next
  // talk's start and its end still fit.
  TNuvPoolBuffers pool(640, 32);
  TJIXQueueFlat q(10, &pool);
  ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStart(Talker("1"))));
  int accepted = 0;
  for (int i = 0; i < 20; ++i) {
    void* b = Take(pool);
    if (q.Push(TJIXQueueFlatCmd::PlayData(b)))
      ++accepted;
    else
      pool.FreeList.Push(b);  // what the protocol does with a refused block
  }
  EXPECT_EQ(accepted, 10 - 1 - TJIXQueueFlat::CONTROL_RESERVE);
  auto list = std::make_shared<const TJIXClientsArray>();
  EXPECT_FALSE(q.Push(TJIXQueueFlatCmd::ClientList(list)));
  EXPECT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStop({})));
  EXPECT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStart(Talker("2"))));
  EXPECT_FALSE(q.Push(TJIXQueueFlatCmd::PlayData(nullptr)));
  EXPECT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStop({})));
  EXPECT_EQ(q.Count(), 10);
  // Truly full: even a control item is refused, and nothing changes.
  EXPECT_FALSE(q.Push(TJIXQueueFlatCmd::PlayStop({})));
  EXPECT_FALSE(q.Push(TJIXQueueFlatCmd::PlayStart(Talker("3"))));
  EXPECT_EQ(q.Count(), 10);
  EXPECT_EQ(q.StartCount(), 2);
  EXPECT_EQ(q.StopCount(), 2);
  q.Clear();
  EXPECT_EQ(pool.FreeList.Count(), 32);
}

TEST(JixQueueFlat, SmallQueuesStillTakeEveryKind) {
  for (int32_t cap : {1, 2, 3}) {
    TJIXQueueFlat q(cap, nullptr);
    EXPECT_TRUE(q.Push(TJIXQueueFlatCmd::PlayData(nullptr))) << cap;
    q.Clear();
    EXPECT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStart(Talker("1")))) << cap;
    q.Clear();
    EXPECT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStop({}))) << cap;
  }
  TJIXQueueFlat none(-3, nullptr);
  EXPECT_EQ(none.Capacity(), 0);
  EXPECT_FALSE(none.Push(TJIXQueueFlatCmd::PlayStop({})));
}

TEST(JixQueueFlat, DiscardReturnsEveryBlockToThePool) {
  TNuvPoolBuffers pool(640, 400);
  TJIXQueueFlat q(400, &pool);
  ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStart(Talker("1"))));
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::PlayData(Take(pool))));
  ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::PlayStop({})));
  EXPECT_EQ(pool.FreeList.Count(), 100);
  EXPECT_EQ(q.Discard(1), 1);  // the start
  EXPECT_EQ(q.StartCount(), 0);
  EXPECT_EQ(q.Discard(200), 200);
  EXPECT_EQ(pool.FreeList.Count(), 300);
  EXPECT_EQ(q.Discard(1000), 101);  // more than queued: all of it
  EXPECT_EQ(pool.FreeList.Count(), 400);
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.StopCount(), 0);
  EXPECT_EQ(q.Discard(5), 0);
}

// The items of the links before the current one are swept from the head;
// the current link's items (the first client list of a login, say) stay,
// with their attempt, and every swept block goes back to the pool.
TEST(JixQueueFlat, DiscardEarlierKeepsTheItemsOfTheCurrentLink) {
  TNuvPoolBuffers pool(640, 8);
  TJIXQueueFlat q(16, &pool);
  auto of = [](TJIXQueueFlatCmd c, uint32_t attempt) {
    c.LinkAttempt = attempt;
    return c;
  };
  ASSERT_TRUE(q.Push(of(TJIXQueueFlatCmd::PlayStart(Talker("1")), 4)));
  ASSERT_TRUE(q.Push(of(TJIXQueueFlatCmd::PlayData(Take(pool)), 4)));
  ASSERT_TRUE(q.Push(of(TJIXQueueFlatCmd::PlayData(Take(pool)), 4)));
  ASSERT_TRUE(q.Push(of(TJIXQueueFlatCmd::PlayStop({}), 6)));
  auto list = std::make_shared<TJIXClientsArray>(3);
  ASSERT_TRUE(q.Push(of(TJIXQueueFlatCmd::ClientList(list), 7)));
  ASSERT_TRUE(q.Push(of(TJIXQueueFlatCmd::PlayData(Take(pool)), 7)));
  EXPECT_EQ(pool.FreeList.Count(), 5);
  EXPECT_EQ(q.DiscardEarlier(7), 4);
  EXPECT_EQ(pool.FreeList.Count(), 7);
  EXPECT_EQ(q.StartCount(), 0);
  EXPECT_EQ(q.StopCount(), 0);
  EXPECT_EQ(q.DiscardEarlier(7), 0);
  TJIXQueueFlatCmd c;
  ASSERT_TRUE(q.Pop(c));
  EXPECT_EQ(c.Kind, K::CLIENT_LIST);
  EXPECT_EQ(c.LinkAttempt, 7u);
  ASSERT_TRUE(c.Clients);
  EXPECT_EQ(c.Clients->size(), 3u);
  c.Reset();
  EXPECT_EQ(c.LinkAttempt, 0u);
  EXPECT_EQ(q.DiscardEarlier(8), 1);
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(pool.FreeList.Count(), 8);
  EXPECT_EQ(q.DiscardEarlier(8), 0);
}

TEST(JixQueueFlat, DestructionGivesQueuedBlocksBack) {
  TNuvPoolBuffers pool(640, 4);
  {
    TJIXQueueFlat q(16, &pool);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(q.Push(TJIXQueueFlatCmd::PlayData(Take(pool))));
    EXPECT_EQ(pool.FreeList.Count(), 0);
  }
  EXPECT_EQ(pool.FreeList.Count(), 4);
}

TEST(JixQueueFlat, WriterAndReaderThreads) {
  // The protocol thread pushes talks while the engine pops; every block comes
  // back and every talk is seen whole. Run under TSan too.
  TNuvPoolBuffers pool(640, 64);
  TJIXQueueFlat q(32, &pool);
  constexpr int kTalks = 200;
  std::thread writer([&] {
    for (int t = 0; t < kTalks; ++t) {
      while (!q.Push(TJIXQueueFlatCmd::PlayStart(Talker("1")))) std::this_thread::yield();
      for (int i = 0; i < 5; ++i) {
        void* b = nullptr;
        while (pool.FreeList.PopMany(&b, 1) == 0) std::this_thread::yield();
        if (!q.Push(TJIXQueueFlatCmd::PlayData(b))) pool.FreeList.Push(b);
      }
      while (!q.Push(TJIXQueueFlatCmd::PlayStop({t, 0, 0, 0}))) std::this_thread::yield();
    }
  });
  int starts = 0, stops = 0;
  TJIXQueueFlatCmd cmds[8];
  while (stops < kTalks) {
    const int32_t n = q.PopMany(cmds, 8);
    for (int32_t i = 0; i < n; ++i) {
      if (cmds[i].Kind == K::PLAY_START) ++starts;
      if (cmds[i].Kind == K::PLAY_STOP) {
        EXPECT_EQ(cmds[i].Stats.ElapsedMs, stops);
        ++stops;
        EXPECT_EQ(starts, stops);
      }
      if (cmds[i].Kind == K::PLAY_DATA) pool.FreeList.Push(cmds[i].Block);
    }
    if (n == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(pool.FreeList.Count(), 64);
}

TEST(JixClientListQueue, PopAndPopLatest) {
  TJIXClientListQueue q;
  TJIXClientsRef out;
  EXPECT_FALSE(q.Pop(out));
  EXPECT_EQ(q.PopLatest(), nullptr);
  auto first = std::make_shared<const TJIXClientsArray>(TJIXClientsArray{Talker("1")});
  q.Push(first);
  q.Push(TJIXClientsArray{Talker("2"), Talker("3")});
  q.Push(TJIXClientsRef());  // an empty list
  ASSERT_TRUE(q.Pop(out));
  EXPECT_EQ(out, first);
  EXPECT_EQ(first.use_count(), 2);  // ours and out; the queue let go
  q.Push(TJIXClientsArray{Talker("4"), Talker("5"), Talker("6")});
  EXPECT_EQ(q.Count(), 3);
  const TJIXClientsRef latest = q.PopLatest();
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->size(), 3u);
  EXPECT_EQ(q.Count(), 0);
  // Clearing drops the queue's references.
  q.Push(first);
  q.Push(first);
  EXPECT_EQ(first.use_count(), 4);
  q.Clear();
  EXPECT_EQ(first.use_count(), 2);
}

TEST(JixMessageQueue, OwnsQueuedMessages) {
  TJIXMessageQueue q;
  EXPECT_EQ(q.Pop(), nullptr);
  q.Push(nullptr);
  EXPECT_EQ(q.Count(), 0);
  for (int i = 0; i < 40; ++i) {
    auto m = std::make_unique<TJIXMessage>();
    m->AddLine(u"line " + IntToStrU(i));
    q.Push(std::move(m));
  }
  std::unique_ptr<TJIXMessage> m = q.Pop();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Lines.front(), u"line 0");
  EXPECT_EQ(q.Count(), 39);
  q.Clear();  // frees the rest (ASan reports a leak otherwise)
  EXPECT_EQ(q.Count(), 0);
  for (int i = 0; i < 3; ++i) q.Push(std::make_unique<TJIXMessage>());
  // ... and the destructor frees what is still queued.
}

}  // namespace
