// The owning handles of pool buffers: one block (TNuvPoolBlock) and a batch
// (TNuvPoolBlocks<N>). Every test ends by checking that the pool is whole:
// every buffer back in FreeList, each exactly once.
#include "foundation/nuv_pool_buffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

static_assert(!std::is_copy_constructible_v<TNuvPoolBlock>);
static_assert(!std::is_copy_assignable_v<TNuvPoolBlock>);
static_assert(std::is_nothrow_move_constructible_v<TNuvPoolBlock>);
static_assert(std::is_nothrow_move_assignable_v<TNuvPoolBlock>);
// As small as the pointer it replaces plus the pool it goes back to.
static_assert(sizeof(TNuvPoolBlock) == 2 * sizeof(void*));

// Every buffer is in FreeList, once; FreeList is left as it was found.
void ExpectWhole(TNuvPoolBuffers& pool) {
  ASSERT_EQ(pool.FreeList.Count(), pool.Count());
  std::vector<void*> all(static_cast<size_t>(pool.Count()));
  ASSERT_EQ(pool.FreeList.PopMany(all.data(), pool.Count()), pool.Count());
  std::set<void*> distinct;
  for (void* p : all) {
    EXPECT_TRUE(pool.Owns(p));
    distinct.insert(p);
  }
  EXPECT_EQ(distinct.size(), all.size());
  ASSERT_EQ(pool.FreeList.PushMany(all.data(), pool.Count()), pool.Count());
}

}  // namespace

TEST(NuvPoolBlock, OwnershipMovesAndTheBlockGoesBackOnce) {
  TNuvPoolBuffers pool(641, 4);
  {
    TNuvPoolBlock a(pool);
    ASSERT_FALSE(a.Empty());
    EXPECT_TRUE(pool.Owns(a.Data()));
    EXPECT_EQ(a.Size(), 648);
    EXPECT_EQ(static_cast<void*>(a.Samples()), a.Data());
    EXPECT_EQ(static_cast<void*>(a.Bytes()), a.Data());
    EXPECT_EQ(a.Bytes()[0], 0xFF);  // a fresh buffer
    EXPECT_EQ(pool.FreeList.Count(), 3);
    void* const block = a.Data();

    TNuvPoolBlock b(std::move(a));
    EXPECT_TRUE(a.Empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(a.Size(), 0);
    EXPECT_EQ(b.Data(), block);
    EXPECT_EQ(pool.FreeList.Count(), 3);

    TNuvPoolBlock c;
    EXPECT_TRUE(c.Empty());
    EXPECT_EQ(c.Pool(), nullptr);
    c = std::move(b);
    EXPECT_EQ(c.Data(), block);
    EXPECT_EQ(c.Pool(), &pool);
    EXPECT_EQ(pool.FreeList.Count(), 3);

    // A handle that is given another block gives its own back first.
    TNuvPoolBlock d(pool);
    EXPECT_EQ(pool.FreeList.Count(), 2);
    d = std::move(c);
    EXPECT_EQ(d.Data(), block);
    EXPECT_EQ(pool.FreeList.Count(), 3);
    auto& self = d;
    d = std::move(self);
    EXPECT_EQ(d.Data(), block);

    // Reset gives it back now, and only once.
    d.Reset();
    EXPECT_TRUE(d.Empty());
    EXPECT_EQ(pool.FreeList.Count(), 4);
    d.Reset();
    EXPECT_EQ(pool.FreeList.Count(), 4);
  }
  // Four handles ended, some moved from, one reset: nothing was given twice.
  ExpectWhole(pool);
}

TEST(NuvPoolBlock, AnEmptyPoolGivesAnEmptyHandleNotAnError) {
  TNuvPoolBuffers pool(640, 1);
  TNuvPoolBlock held(pool);
  TNuvPoolBlock none(pool);
  EXPECT_FALSE(held.Empty());
  EXPECT_TRUE(none.Empty());
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_EQ(none.Size(), 0);
  EXPECT_EQ(none.Data(), nullptr);
}

TEST(NuvPoolBlock, ReleaseHandsThePointerIntoARingAndAdoptTakesItBack) {
  TNuvPoolBuffers pool(640, 3);
  TNuvBufferPtr ring(2, 4);
  {
    TNuvPoolBlock a(pool);
    std::memset(a.Data(), 0x11, 640);
    void* raw = a.Release();
    EXPECT_TRUE(a.Empty());
    ring.Push(raw);

    // PushTo: into the ring while it has room; a full ring leaves the block
    // with the handle.
    TNuvPoolBlock b(pool);
    TNuvPoolBlock c(pool);
    EXPECT_TRUE(b.PushTo(ring));
    EXPECT_TRUE(b.Empty());
    EXPECT_FALSE(c.PushTo(ring));
    EXPECT_FALSE(c.Empty());
    EXPECT_FALSE(TNuvPoolBlock().PushTo(ring));  // nothing to push
    EXPECT_EQ(ring.Count(), 2);
    EXPECT_EQ(pool.FreeList.Count(), 0);

    // Out of the ring, oldest first, owned again.
    TNuvPoolBlock first = TNuvPoolBlock::PopFrom(pool, ring);
    EXPECT_EQ(first.Data(), raw);
    EXPECT_EQ(first.Bytes()[639], 0x11);
    TNuvPoolBlock second = TNuvPoolBlock::Adopt(pool, ring.Pop());
    EXPECT_FALSE(second.Empty());
    EXPECT_TRUE(TNuvPoolBlock::PopFrom(pool, ring).Empty());  // the ring is empty
    EXPECT_TRUE(TNuvPoolBlock::Adopt(pool, nullptr).Empty());
  }
  EXPECT_EQ(ring.Count(), 0);
  ExpectWhole(pool);
}

TEST(NuvPoolBlock, TheOlderGuardIsTheSameHandle) {
  static_assert(std::is_same_v<TNuvPoolBufferGuard, TNuvPoolBlock>);
  TNuvPoolBuffers pool(640, 2);
  void* kept;
  {
    TNuvPoolBufferGuard g(pool);
    kept = g.Release();
  }
  EXPECT_EQ(pool.FreeList.Count(), 1);
  { TNuvPoolBufferGuard adopt(pool, kept); }
  ExpectWhole(pool);
}

TEST(NuvPoolBlock, AHolderThatGaveABufferBackTwiceCannotOverfillThePool) {
  // A fault elsewhere: a buffer already back in FreeList is adopted again.
  // Giving it back a second time finds FreeList full; the copy is dropped,
  // nothing raises, and FreeList never holds a buffer twice.
  TNuvPoolBuffers pool(640, 2);
  void* p = pool.FreeList.Pop();
  pool.FreeList.Push(p);
  { TNuvPoolBlock again(pool, p); }
  ExpectWhole(pool);
}

TEST(NuvPoolBlocks, ErrorPathsLeaveThePoolWhole) {
  // Each step takes buffers in some way and then fails; whatever it held
  // goes back, and what it had handed on stays handed on.
  TNuvPoolBuffers pool(640, 8);
  TNuvBufferPtr ring(8, 4);
  struct TStep {
    const char* Name;
    void (*Run)(TNuvPoolBuffers&, TNuvBufferPtr&);
    int32_t InRing;  // what the step handed on before it failed
  };
  const TStep steps[] = {
      {"one block",
       [](TNuvPoolBuffers& p, TNuvBufferPtr&) {
         TNuvPoolBlock b(p);
         throw std::runtime_error("fail");
       },
       0},
      {"blocks moved into a vector",
       [](TNuvPoolBuffers& p, TNuvBufferPtr&) {
         std::vector<TNuvPoolBlock> held;
         for (int i = 0; i < 5; ++i) held.emplace_back(p);
         held.erase(held.begin() + 1);
         throw std::runtime_error("fail");
       },
       0},
      {"a batch, part handed on",
       [](TNuvPoolBuffers& p, TNuvBufferPtr& r) {
         TNuvPoolBlocks<6> batch(p);
         batch.TakeFromPool();
         TNuvPoolBlock front = batch.TakeFront();
         ASSERT_TRUE(front.PushTo(r));
         throw std::runtime_error("fail");
       },
       1},
      {"a batch taken from the ring",
       [](TNuvPoolBuffers& p, TNuvBufferPtr& r) {
         TNuvPoolBlocks<8> batch(p);
         batch.TakeFrom(r);
         TNuvPoolBlock extra(p);
         ASSERT_TRUE(batch.Add(extra));
         throw std::runtime_error("fail");
       },
       0},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Name);
    EXPECT_THROW(s.Run(pool, ring), std::runtime_error);
    EXPECT_EQ(ring.Count(), s.InRing);
    EXPECT_EQ(pool.FreeList.Count() + ring.Count(), pool.Count());
  }
  ExpectWhole(pool);
}

TEST(NuvPoolBlocks, BatchesMoveBetweenThePoolAndRingsOldestFirst) {
  TNuvPoolBuffers pool(640, 10);
  TNuvBufferPtr ring(3, 4);
  {
    TNuvPoolBlocks<8> batch(pool);
    static_assert(TNuvPoolBlocks<8>::Capacity() == 8);
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(batch.TakeFromPool(5), 5);
    EXPECT_EQ(batch.TakeFromPool(), 3);  // only the room left
    EXPECT_EQ(batch.Room(), 0);
    EXPECT_EQ(batch.TakeFromPool(), 0);
    EXPECT_EQ(pool.FreeList.Count(), 2);
    std::vector<void*> order(batch.Data(), batch.Data() + batch.Count());
    for (int32_t i = 0; i < batch.Count(); ++i) {
      EXPECT_EQ(batch[i], order[static_cast<size_t>(i)]);
      batch.Samples(i)[0] = static_cast<int16_t>(i);
    }

    // Into a ring with room for three: the three oldest go, five stay.
    EXPECT_EQ(batch.ReleaseTo(ring), 3);
    EXPECT_EQ(batch.Count(), 5);
    EXPECT_EQ(batch[0], order[3]);
    void* oldest = ring.Pop();
    EXPECT_EQ(oldest, order[0]);
    pool.FreeList.Push(oldest);

    // The oldest out as a handle and as a raw pointer.
    TNuvPoolBlock h = batch.TakeFront();
    EXPECT_EQ(h.Data(), order[3]);
    EXPECT_EQ(batch.ReleaseFront(), order[4]);
    pool.FreeList.Push(order[4]);  // handed on: its new holder gives it back
    EXPECT_EQ(batch.Count(), 3);

    // Space freed at the front is used again for a take at the end.
    EXPECT_EQ(batch.TakeFrom(ring), 2);
    EXPECT_EQ(batch.Count(), 5);
    EXPECT_EQ(batch[0], order[5]);
    EXPECT_EQ(batch[3], order[1]);
    EXPECT_EQ(batch.Samples(4)[0], 2);

    // Raw pointers and handles join the batch while it has room.
    TNuvPoolBlock other(pool);
    EXPECT_TRUE(batch.Add(other));
    EXPECT_TRUE(other.Empty());
    EXPECT_TRUE(batch.Adopt(h.Release()));
    EXPECT_TRUE(batch.Adopt(nullptr));
    EXPECT_EQ(batch.Count(), 7);
    void* last = pool.FreeList.Pop();
    EXPECT_TRUE(batch.Adopt(last));
    void* more = pool.FreeList.Pop();
    EXPECT_FALSE(batch.Adopt(more));  // full: still the caller's
    pool.FreeList.Push(more);

    // The first n handed on through Data(), e.g. to a call that takes them.
    ASSERT_EQ(ring.PushMany(batch.Data(), 2), 2);
    batch.ReleaseFirst(2);
    EXPECT_EQ(batch.Count(), 6);
    EXPECT_EQ(pool.FreeList.Count(), 2);

    // The oldest n back to the pool now; the newer ones stay, in order.
    void* third = batch[2];
    EXPECT_EQ(batch.ReturnFirst(2), 2);
    EXPECT_EQ(batch.Count(), 4);
    EXPECT_EQ(batch[0], third);
    EXPECT_EQ(pool.FreeList.Count(), 4);
    EXPECT_EQ(batch.ReturnFirst(0), 0);
    EXPECT_EQ(batch.ReturnFirst(-1), 0);
    EXPECT_EQ(batch.Count(), 4);
  }
  // Four went back from the batch when it ended; two are in the ring.
  EXPECT_EQ(pool.FreeList.Count(), 8);
  EXPECT_EQ(pool.FreeList.MoveAllFrom(ring), 2);
  ExpectWhole(pool);
}

TEST(NuvPoolBlocks, ABlockOfAnotherPoolIsRefused) {
  TNuvPoolBuffers pool(640, 2);
  TNuvPoolBuffers other(640, 2);
  {
    TNuvPoolBlocks<2> batch(pool);
    TNuvPoolBlock foreign(other);
    EXPECT_FALSE(batch.Add(foreign));
    EXPECT_FALSE(foreign.Empty());
    EXPECT_TRUE(batch.Empty());
    batch.TakeFromPool();
    batch.Reset();
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(pool.FreeList.Count(), 2);
    batch.TakeFromPool();
    const std::vector<void*> handed(batch.Data(), batch.Data() + batch.Count());
    batch.ReleaseAll();  // the caller handed both on
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(pool.FreeList.Count(), 0);
    ASSERT_EQ(pool.FreeList.PushMany(handed.data(), 2), 2);  // their holder gave them back
  }
  ExpectWhole(pool);
  ExpectWhole(other);
}

TEST(NuvPoolBlocks, ThreadsHandBatchesOnThroughARingAndTheyAllComeBack) {
  // A producer fills blocks and hands them into a ring, as the audio thread
  // does; a consumer takes them out, checks them and lets them go back, as
  // the protocol thread does. Two of each, with the ring often full.
  TNuvPoolBuffers pool(640, 64);
  TNuvBufferPtr ring(16, 4);
  constexpr int kRounds = 4000;
  std::atomic<int> producing{2};
  std::atomic<bool> torn{false};
  std::atomic<int> seen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        TNuvPoolBlocks<5> batch(pool);
        batch.TakeFromPool(1 + (round + t) % 5);
        for (int32_t i = 0; i < batch.Count(); ++i) std::memset(batch[i], 0x40 + t, 640);
        batch.ReleaseTo(ring);  // what does not fit goes back to the pool
      }
      --producing;
    });
    threads.emplace_back([&] {
      for (;;) {
        const bool last = producing.load() == 0;
        TNuvPoolBlocks<4> batch(pool);
        batch.TakeFrom(ring);
        for (int32_t i = 0; i < batch.Count(); ++i) {
          const uint8_t* b = batch.Bytes(i);
          if ((b[0] != 0x40 && b[0] != 0x41) || b[639] != b[0]) torn = true;
        }
        seen += batch.Count();
        if (last && batch.Empty() && ring.Count() == 0) break;
        std::this_thread::yield();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(torn.load());
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(ring.Count(), 0);
  ExpectWhole(pool);
}
