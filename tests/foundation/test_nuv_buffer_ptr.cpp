// The pointer ring and the buffer pool: watermarks and their events, moves,
// and several threads at once (TSan build too).
#include "foundation/nuv_buffer_ptr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "foundation/nuv_pool_buffers.h"

namespace {

// The values are small numbers dressed up as pointers and are not dereferenced; the tests use them
// to recognise each item and check its order.
void* Item(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t Value(void* p) { return reinterpret_cast<uintptr_t>(p); }

// Pushes first, first + 1 and so on in a single PushMany, so a test can treat the whole batch as
// one step across a watermark. A failed ASSERT here returns from this helper, not from the calling
// test.
void Fill(TNuvBufferPtr& r, int n, uintptr_t first = 1) {
  std::vector<void*> items;
  for (int i = 0; i < n; ++i) items.push_back(Item(first + static_cast<uintptr_t>(i)));
  ASSERT_EQ(r.PushMany(items.data(), n), n);
}

// Takes the n oldest items in a single PopMany, the counterpart of Fill. The values are thrown
// away.
void Drop(TNuvBufferPtr& r, int n) {
  std::vector<void*> items(static_cast<size_t>(n));
  ASSERT_EQ(r.PopMany(items.data(), n), n);
}

// The handlers set by Attach capture this object's address, so it has to stay in place for as long
// as the ring can still fire them. The counters are plain ints, so use it where the events come
// from one thread.
struct TEventCounts {
  int low = 0;
  int high = 0;
  void Attach(TNuvBufferPtr& r) {
    r.OnLowWater = [this] { ++low; };
    r.OnHighWater = [this] { ++high; };
  }
};

}  // namespace

TEST(NuvBufferPtr, WatermarksRoundHalvesToEven) {
  struct Case {
    int32_t capacity, divisor, low, high;
  };
  // Low is capacity / divisor and high is capacity minus that fraction, each rounded on its own
  // with halves going to the even number. For 1050 / 4 the exact marks 262.5 and 787.5 give 262
  // and 788. For 5 / 2 both exact marks are 2.5, so both become 2; computing high as capacity
  // minus the rounded low would give 3.
  for (const Case c : {Case{1500, 4, 375, 1125}, Case{512, 4, 128, 384}, Case{400, 4, 100, 300},
                       Case{75, 4, 19, 56}, Case{1050, 4, 262, 788}, Case{2, 4, 0, 2},
                       Case{6, 4, 2, 4}, Case{10, 4, 2, 8}, Case{1, 4, 0, 1}, Case{5, 2, 2, 2},
                       Case{7, 2, 4, 4}}) {
    TNuvBufferPtr r(c.capacity, c.divisor);
    EXPECT_EQ(r.LowWater(), c.low) << c.capacity << "/" << c.divisor;
    EXPECT_EQ(r.HighWater(), c.high) << c.capacity << "/" << c.divisor;
    EXPECT_EQ(r.Capacity(), c.capacity);
    EXPECT_EQ(r.Count(), 0);
  }
}

TEST(NuvBufferPtr, RefusesACapacityBelowOne) {
  // A negative capacity is refused with the same text as zero, although the text speaks of 0.
  for (int32_t capacity : {0, -1}) {
    try {
      TNuvBufferPtr r(capacity, 4);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Capacity can not be 0");
    }
  }
}

TEST(NuvBufferPtr, SinglePushAndPopRaiseOnOverflowAndUnderflow) {
  // With room for one item, the second push has to overflow and the second pop has to underflow.
  TNuvBufferPtr r(1, 4);
  r.Push(Item(5));
  try {
    r.Push(Item(6));
    ADD_FAILURE() << "no exception";
  } catch (const EPtrBufferErrorOverflow& e) {
    EXPECT_STREQ(e.what(), "pointer buffer overflow");
  }
  // Getting 5 back shows that the refused push of 6 neither replaced nor followed the stored item.
  EXPECT_EQ(Value(r.Pop()), 5u);
  try {
    r.Pop();
    ADD_FAILURE() << "no exception";
  } catch (const EPtrBufferErrorUnderflow& e) {
    EXPECT_STREQ(e.what(), "pointer buffer underflow");
    EXPECT_STREQ(e.ClassName(), "EPtrBufferErrorUnderflow");
  }
  // The ring still works after both.
  r.Push(Item(7));
  EXPECT_EQ(Value(r.Pop()), 7u);
}

TEST(NuvBufferPtr, ManyItemOperationsDoWhatFitsAndKeepTheOrderAcrossTheWrap) {
  TNuvBufferPtr r(8, 4);
  // After 100 to 104 go in and four come out, only 104 is left and 7 places are free. The next
  // push takes 200 to 206 of the ten offered. That makes 12 items through 8 places, so the storage
  // has to wrap before the final pop returns 104 followed by 200 to 206.
  Fill(r, 5, 100);
  // 999 marks the slots that PopMany has not written; the check on out[8] relies on it.
  std::vector<void*> out(10, Item(999));
  ASSERT_EQ(r.PopMany(out.data(), 4), 4);
  std::vector<void*> in;
  for (uintptr_t i = 0; i < 10; ++i) in.push_back(Item(200 + i));
  EXPECT_EQ(r.PushMany(in.data(), 10), 7);  // 7 free places
  EXPECT_EQ(r.PushMany(in.data(), 10), 0);
  EXPECT_EQ(r.FreeRoom(), 0);
  std::fill(out.begin(), out.end(), Item(999));
  ASSERT_EQ(r.PopMany(out.data(), 10), 8);
  EXPECT_EQ(Value(out[0]), 104u);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(Value(out[static_cast<size_t>(i)]), 200u + static_cast<uintptr_t>(i) - 1);
  EXPECT_EQ(Value(out[8]), 999u);  // beyond what was taken: untouched
  // Unlike Push and Pop, the many-item calls report an empty or full ring by returning 0 and do
  // not raise.
  EXPECT_EQ(r.PopMany(out.data(), 10), 0);
  EXPECT_EQ(r.PushMany(in.data(), 0), 0);
}

TEST(NuvBufferPtr, HighWaterFiresOnlyOnTheCrossing) {
  // Capacity 1500 with divisor 4 puts the high mark at 1125. Reaching the mark counts as crossing
  // it, so the event comes with the 1125th item, and the count must drop below 1125 before it can
  // come again.
  TNuvBufferPtr r(1500, 4);
  TEventCounts ev;
  ev.Attach(r);
  Fill(r, 1124);
  EXPECT_EQ(ev.high, 0);
  r.Push(Item(1));  // the 1125th
  EXPECT_EQ(ev.high, 1);
  r.Push(Item(2));
  Fill(r, 100);
  EXPECT_EQ(ev.high, 1);
  // The count was 1226, so this drop ends exactly on the mark. Because the ring did not go below
  // it, the next push to 1126 stays silent.
  Drop(r, 101);  // back to 1125: still at the mark
  r.Push(Item(3));
  EXPECT_EQ(ev.high, 1);
  Drop(r, 2);  // 1124: below
  r.Push(Item(4));
  EXPECT_EQ(ev.high, 2);
  // A many-item push across the mark fires once.
  Drop(r, 600);
  // The drop left 525 items, so this batch lands exactly on 1125 and must fire although no single
  // push made the step.
  Fill(r, 600);
  EXPECT_EQ(ev.high, 3);
  // The count passed the low mark of 375 on the way up, and after that its lowest value was 525.
  // Rising past the low mark is not an event.
  EXPECT_EQ(ev.low, 0);
}

TEST(NuvBufferPtr, LowWaterFiresOnlyOnTheCrossing) {
  TNuvBufferPtr r(1500, 4);
  TEventCounts ev;
  ev.Attach(r);
  // One above the low mark of 375. The event comes when the count falls from above the mark to the
  // mark or below it, so 376 to 375 fires and 375 to 374 does not.
  Fill(r, 376);
  r.Pop();  // 376 -> 375
  EXPECT_EQ(ev.low, 1);
  r.Pop();  // 375 -> 374
  EXPECT_EQ(ev.low, 1);
  Fill(r, 200);
  // The fill brought the count from 374 to 574, and this drop takes it to 274. Rising above 375 in
  // between is what lets the event fire a second time.
  Drop(r, 300);  // a many-item pop across the mark
  EXPECT_EQ(ev.low, 2);
  std::vector<void*> out(10);
  // Clear starts from 274, already under the mark, so the low count has to stay at 2 through the
  // Clear and through the pop from the empty ring.
  r.Clear();
  EXPECT_EQ(r.PopMany(out.data(), 10), 0);  // nothing changed, nothing fired
  EXPECT_EQ(ev.low, 2);
}

TEST(NuvBufferPtr, MovesTakeWhatFitsFromTheSourceOldestFirst) {
  TNuvBufferPtr source(1500, 4);
  TNuvBufferPtr dest(1500, 4);
  Fill(source, 700, 1);
  EXPECT_EQ(dest.MoveAllFrom(source), 700);
  EXPECT_EQ(source.Count(), 0);
  EXPECT_EQ(dest.Count(), 700);
  EXPECT_EQ(Value(dest.Pop()), 1u);

  TNuvBufferPtr nearlyFull(1500, 4);
  Fill(nearlyFull, 1400, 5000);
  Fill(source, 700, 1);
  // nearlyFull has 1500 - 1400 = 100 free places, so the move stops there and returns the number
  // moved. The other 600 items stay in the source, starting with 101.
  EXPECT_EQ(nearlyFull.MoveAllFrom(source), 100);
  EXPECT_EQ(source.Count(), 600);
  EXPECT_EQ(Value(source.Pop()), 101u);  // the oldest 100 went

  // Zero and negative counts move nothing and raise nothing.
  EXPECT_EQ(dest.MoveFrom(source, 0), 0);
  EXPECT_EQ(dest.MoveFrom(source, -3), 0);
  EXPECT_EQ(dest.MoveFrom(source, 50), 50);
  // 600 were left after the partial move; one went with the Pop and 50 with the last move.
  EXPECT_EQ(source.Count(), 549);
  // dest holds 749 of 1500 items here, so the result of 0 comes neither from an empty source nor
  // from a full destination.
  EXPECT_EQ(dest.MoveAllFrom(dest), 0);  // a ring into itself: nothing
}

TEST(NuvBufferPtr, AMoveFiresTheSourcesLowWaterThenTheDestinationsHighWater) {
  TNuvBufferPtr source(400, 4);  // low 100
  TNuvBufferPtr dest(400, 4);    // high 300
  std::vector<std::string> order;
  source.OnLowWater = [&] { order.push_back("source low"); };
  dest.OnHighWater = [&] { order.push_back("dest high"); };
  Fill(source, 400);
  Fill(dest, 50);
  // One move crosses both marks: the source falls from 400 to 90, below its 100, and the
  // destination rises from 50 to 360, above its 300. Both handlers must run, in this order.
  EXPECT_EQ(dest.MoveFrom(source, 310), 310);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], "source low");
  EXPECT_EQ(order[1], "dest high");
}

TEST(NuvBufferPtr, HandlersMayUseBothRingsFromAnyThread) {
  // The handlers run with no ring lock held: another thread can take both
  // locks while a handler waits for it, and a handler can use its own ring.
  TNuvBufferPtr source(400, 4);
  TNuvBufferPtr dest(400, 4);
  int lowRuns = 0, highRuns = 0;
  // Runs in a second thread while the handler waits in join. If the moving thread still held a
  // ring's lock, that thread would block on it and join would not return, so a mistake here shows
  // up as a hanging test, not as a failed check.
  auto useBothElsewhere = [&] {
    std::thread other([&] {
      void* p = nullptr;
      // Each item taken is put back, and the last move shifts an item from one ring to the other,
      // so the total over both rings does not change.
      if (dest.PopMany(&p, 1) == 1) dest.PushMany(&p, 1);
      if (source.PopMany(&p, 1) == 1) source.PushMany(&p, 1);
      dest.MoveFrom(source, 1);
    });
    other.join();
  };
  source.OnLowWater = [&] {
    ++lowRuns;
    useBothElsewhere();
    Fill(source, 1, 77);  // re-entering its own ring
  };
  dest.OnHighWater = [&] {
    ++highRuns;
    useBothElsewhere();
    dest.Pop();
  };
  Fill(source, 400);
  EXPECT_EQ(dest.MoveAllFrom(source), 400);
  // The nested calls do not trigger the handlers again: source stays between 0 and 1 item, below
  // its mark of 100, and dest between 399 and 400, above its mark of 300.
  EXPECT_EQ(lowRuns, 1);
  EXPECT_EQ(highRuns, 1);
  // Every pointer is still in one of the rings.
  EXPECT_EQ(source.Count() + dest.Count(), 400 + 1 - 1);
}

TEST(NuvBufferPtr, MovesInOppositeDirectionsAtOnceDoNotDeadlock) {
  TNuvBufferPtr a(64, 4), b(64, 4);
  // The ranges 1 to 40 and 1000 to 1039 do not overlap, so each of the 80 values can be told apart
  // at the end.
  Fill(a, 40, 1);
  Fill(b, 40, 1000);
  // One thread moves a to b while the other moves b to a. If each move took its locks in the order
  // source then destination, the two could wait for each other for good and the joins would hang.
  std::thread ab([&] {
    for (int i = 0; i < 20000; ++i) b.MoveFrom(a, 3);
  });
  std::thread ba([&] {
    for (int i = 0; i < 20000; ++i) a.MoveFrom(b, 3);
  });
  ab.join();
  ba.join();
  EXPECT_EQ(a.Count() + b.Count(), 80);
  std::set<uintptr_t> all;
  void* p;
  while (a.Count() > 0) all.insert(Value(a.Pop()));
  while (b.PopMany(&p, 1) == 1) all.insert(Value(p));
  // The count alone would miss one lost pointer made up for by one duplicate; 80 distinct values
  // rule that out.
  EXPECT_EQ(all.size(), 80u);
}

TEST(NuvBufferPtr, SeveralProducersAndConsumersGetEveryPointerOnceInProducerOrder) {
  constexpr int kProducers = 3;
  constexpr int kConsumers = 3;
  constexpr uintptr_t kPerProducer = 30000;
  TNuvBufferPtr ring(1500, 4);
  // Atomic because the handlers can run in several threads at once. How often they fire depends on
  // scheduling, so the totals are not checked.
  std::atomic<int> highEvents{0}, lowEvents{0};
  ring.OnHighWater = [&] { ++highEvents; };
  ring.OnLowWater = [&] { ++lowEvents; };
  // Starts at the full number before any thread exists, so an early consumer cannot mistake
  // producers that have not started for finished ones.
  std::atomic<int> producersLeft{kProducers};
  // Sized before the threads start. Each consumer appends to its own inner vector, so no lock is
  // needed.
  std::vector<std::vector<uintptr_t>> got(kConsumers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      void* batch[7];
      uintptr_t k = 1;
      while (k <= kPerProducer) {
        int n = 0;
        // The producer number sits above bit 24 and the sequence number below it: producer 2, item
        // 5 becomes 0x2000005. Sequence numbers start at 1, which keeps producer 0 from sending a
        // null pointer, and 30000 fits easily into 24 bits.
        for (uintptr_t j = k; j <= kPerProducer && n < 7; ++j) batch[n++] = Item((static_cast<uintptr_t>(p) << 24) | j);
        const int done = ring.PushMany(batch, n);
        // Advances only by what the ring accepted, and the next batch is built again from k. With
        // k = 8 and 3 of 7 accepted, the next batch starts at 11, so nothing is skipped or sent
        // twice.
        k += static_cast<uintptr_t>(done);
        if (done < n) std::this_thread::yield();
      }
      --producersLeft;
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      void* batch[5];
      for (;;) {
        const int n = ring.PopMany(batch, 5);
        for (int i = 0; i < n; ++i) got[c].push_back(Value(batch[i]));
        if (n == 0) {
          // The order of the two tests matters. Once producersLeft is 0 no more pushes can follow,
          // so an empty ring is then final. Checking the count first could find the ring empty
          // just before a last batch arrives, and the consumer would leave too early.
          if (producersLeft.load() == 0 && ring.Count() == 0) break;
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each producer gets kPerProducer + 1 entries so that its sequence number can be the index
  // directly. Entry 0 of each group stays unused and must remain 0 in the final check.
  std::vector<int> seen(kProducers * (kPerProducer + 1), 0);
  for (const auto& list : got) {
    // Order is checked within one consumer's list. Between consumers there is no defined order,
    // because they store their batches independently.
    std::vector<uintptr_t> last(kProducers, 0);
    for (uintptr_t v : list) {
      const auto p = static_cast<size_t>(v >> 24);
      const uintptr_t k = v & 0xFFFFFF;
      ASSERT_LT(p, static_cast<size_t>(kProducers));
      ASSERT_GT(k, last[p]);
      last[p] = k;
      ++seen[p * (kPerProducer + 1) + k];
    }
  }
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i % (kPerProducer + 1) == 0 ? 0 : 1) << i;
  EXPECT_EQ(ring.Count(), 0);
}

// ------------------------------------------------------------------ the pool

TEST(NuvPoolBuffers, CarvesEightByteMultiplesFilledWithFF) {
  struct Case {
    int32_t asked, size;
  };
  // The asked size is rounded up to the next multiple of 8, and 0 still gives the smallest buffer
  // of 8 bytes.
  for (const Case c : {Case{641, 648}, Case{640, 640}, Case{1, 8}, Case{0, 8}}) {
    TNuvPoolBuffers pool(c.asked, 4);
    EXPECT_EQ(pool.BufferSize(), c.size) << c.asked;
  }
  TNuvPoolBuffers pool(641, 10);
  EXPECT_EQ(pool.Count(), 10);
  EXPECT_EQ(pool.FreeList.Count(), 10);
  EXPECT_EQ(pool.FreeList.Capacity(), 10);
  // Handed out in ascending order, each a fresh all-0xFF slice of the block.
  uint8_t* previous = nullptr;
  for (int i = 0; i < 10; ++i) {
    auto* b = static_cast<uint8_t*>(pool.FreeList.Pop());
    // The buffers lie end to end, 648 bytes apart and not 641, so buffer 3 starts at offset 1944.
    EXPECT_EQ(b, pool.Block() + i * 648);
    EXPECT_TRUE(pool.Owns(b));
    EXPECT_TRUE(std::all_of(b, b + 648, [](uint8_t x) { return x == 0xFF; }));
    if (previous != nullptr) {
      EXPECT_GT(b, previous);
    }
    previous = b;
  }
  // Owns accepts the start of a buffer, not just any address inside the block; the address right
  // behind the last buffer is refused as well.
  EXPECT_FALSE(pool.Owns(pool.Block() + 1));
  EXPECT_FALSE(pool.Owns(pool.Block() + 648 * 10));
  // Reset puts every buffer back.
  pool.Reset();
  // All ten buffers were popped and none was given back, so Reset rebuilt the list from an empty
  // one.
  EXPECT_EQ(pool.FreeList.Count(), 10);
  EXPECT_THROW(TNuvPoolBuffers(640, 0), Exception);
}

TEST(NuvPoolBuffers, TheFreeListEventsAreSetThroughThePool) {
  TNuvPoolBuffers pool(640, 8);  // low 2, high 6
  int low = 0, high = 0;
  pool.SetOnFreeLow([&] { ++low; });
  pool.SetOnFreeHigh([&] { ++high; });
  void* held[8];
  // 8 free buffers minus 6 leaves 2, exactly the low mark; giving the 6 back climbs from 2 to 8
  // and crosses the high mark of 6.
  ASSERT_EQ(pool.FreeList.PopMany(held, 6), 6);
  EXPECT_EQ(low, 1);
  ASSERT_EQ(pool.FreeList.PushMany(held, 6), 6);
  EXPECT_EQ(high, 1);
}

TEST(NuvPoolBuffers, AGuardGivesItsBufferBackOnEveryPath) {
  TNuvPoolBuffers pool(640, 2);
  try {
    TNuvPoolBufferGuard a(pool);
    TNuvPoolBufferGuard b(pool);
    // The pool has two buffers, so the third guard stays empty. On destruction it must give
    // nothing back.
    TNuvPoolBufferGuard none(pool);
    ASSERT_NE(a.Data(), nullptr);
    ASSERT_NE(b.Data(), nullptr);
    EXPECT_EQ(none.Data(), nullptr);  // the pool ran dry: not an error
    EXPECT_EQ(pool.FreeList.Count(), 0);
    // Unwinding destroys all three guards before the catch block runs, so both buffers must be in
    // the free list again by then.
    throw std::runtime_error("error path");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(pool.FreeList.Count(), 2);
  void* kept;
  {
    TNuvPoolBufferGuard g(pool);
    // Release passes the buffer to the caller, and the guard's destructor then returns nothing.
    // The count therefore stays at 1 until the adopting guard below takes the pointer over and
    // gives it back at the end of its scope.
    kept = g.Release();
  }
  EXPECT_EQ(pool.FreeList.Count(), 1);
  { TNuvPoolBufferGuard adopt(pool, kept); }
  EXPECT_EQ(pool.FreeList.Count(), 2);
}

TEST(NuvPoolBuffers, ThreadsTakingAndReturningBuffersNeverShareOneAndReturnThemAll) {
  TNuvPoolBuffers pool(640, 1050);
  TNuvBufferPtr handoff(1500, 4);  // like the capture ring between threads
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  std::vector<std::thread> threads;
  std::atomic<bool> clash{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* held[16];
      for (int round = 0; round < kRounds; ++round) {
        // Asks for 1 to 16 buffers, varying with round and thread, and works with however many it
        // gets.
        const int n = pool.FreeList.PopMany(held, 1 + (round + t) % 16);
        // Stamps the buffer with the thread's number. If another thread held the same buffer, its
        // stamp could show up in the first or last byte after the yield, which gives the others
        // time to write.
        for (int i = 0; i < n; ++i) std::memset(held[i], t, 640);
        std::this_thread::yield();
        for (int i = 0; i < n; ++i) {
          const auto* b = static_cast<const uint8_t*>(held[i]);
          if (b[0] != t || b[639] != t) clash = true;
        }
        // Half go back directly, half through the hand-off ring.
        const int direct = n / 2;
        pool.FreeList.PushMany(held, direct);
        // The ring has 1500 places for a pool of 1050 buffers, so it cannot run full and the
        // return value can be ignored. With n = 5, two buffers go back directly and three this
        // way.
        handoff.PushMany(held + direct, n - direct);
        if (round % 7 == 0) pool.FreeList.MoveAllFrom(handoff);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Collects what the threads left in the hand-off ring after their last move; without it the
  // count below could fall short.
  pool.FreeList.MoveAllFrom(handoff);
  EXPECT_FALSE(clash.load());
  ASSERT_EQ(pool.FreeList.Count(), 1050);
  // A buffer returned twice in place of a lost one would still give 1050 entries, so the addresses
  // have to be distinct too.
  std::set<void*> distinct;
  void* p;
  while (pool.FreeList.PopMany(&p, 1) == 1) {
    EXPECT_TRUE(pool.Owns(p));
    distinct.insert(p);
  }
  EXPECT_EQ(distinct.size(), 1050u);
}
