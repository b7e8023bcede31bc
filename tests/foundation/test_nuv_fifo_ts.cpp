// The thread-safe FIFOs: block growth and reuse, Clear through FreeItem, the
// string queue, and several producers and consumers at once (TSan build too).
#include "foundation/nuv_fifo_ts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "foundation/nuv_fifo_string_u_ts.h"

namespace {

void* Item(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t Value(void* p) { return reinterpret_cast<uintptr_t>(p); }

// Records what Clear hands to FreeItem.
class TRecordingFifo : public TFifoThreadSafe {
 public:
  using TFifoThreadSafe::TFifoThreadSafe;
  ~TRecordingFifo() override { Clear(); }
  std::vector<uintptr_t> Freed;

 protected:
  void FreeItem(void* item) override { Freed.push_back(Value(item)); }
};


// Counts live instances, so a test sees exactly which items were deleted.
struct TCounted {
  explicit TCounted(int v, int& live) : Value(v), Live(live) { ++Live; }
  ~TCounted() { --Live; }
  int Value;
  int& Live;
};

TEST(FifoOwning, HandsItemsOutInOrderAndDeletesWhatIsLeft) {
  int live = 0;
  {
    TFifoOwning<TCounted> q(16);
    for (int i = 0; i < 40; ++i) q.Push(std::make_unique<TCounted>(i, live));
    EXPECT_EQ(live, 40);
    auto first = q.Pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Value, 0);
    first.reset();
    EXPECT_EQ(q.Count(), 39);
    q.Clear();
    EXPECT_EQ(live, 0);
    EXPECT_EQ(q.Pop(), nullptr);
    for (int i = 0; i < 5; ++i) q.Push(std::make_unique<TCounted>(i, live));
  }
  EXPECT_EQ(live, 0) << "the destructor frees what is still queued";
}

}  // namespace

TEST(FifoThreadSafe, ClampsItemsPerBlock) {
  struct Case {
    int32_t asked, kept;
  };
  for (const Case c : {Case{8, 16}, Case{0, 16}, Case{-5, 16}, Case{16, 16}, Case{100, 100},
                       Case{4096, 4096}, Case{10000, 4096}}) {
    EXPECT_EQ(TFifoThreadSafe(c.asked).ItemsPerBlock(), c.kept) << c.asked;
  }
}

TEST(FifoThreadSafe, GrowsByABlockAndFreesTheEmptiedOne) {
  TFifoThreadSafe q(16);
  for (uintptr_t i = 1; i <= 17; ++i) q.Push(Item(i));
  EXPECT_EQ(q.Count(), 17);
  EXPECT_EQ(q.BlockCount(), 2);
  void* p = nullptr;
  for (uintptr_t i = 1; i <= 16; ++i) {
    ASSERT_TRUE(q.Pop(p));
    EXPECT_EQ(Value(p), i);
  }
  EXPECT_EQ(q.BlockCount(), 1);  // the first block went when it emptied
  ASSERT_TRUE(q.Pop(p));
  EXPECT_EQ(Value(p), 17u);
  EXPECT_EQ(q.Count(), 0);
  // The remaining block starts again at its beginning: 16 more pushes fit.
  const uint64_t allocations = q.BlockAllocations();
  for (uintptr_t i = 1; i <= 16; ++i) q.Push(Item(i));
  EXPECT_EQ(q.BlockAllocations(), allocations);
  EXPECT_EQ(q.BlockCount(), 1);
}

TEST(FifoThreadSafe, ASingleBlockWorksAsARingWithoutAllocating) {
  TFifoThreadSafe q(16);
  void* p = nullptr;
  for (uintptr_t i = 0; i < 100; ++i) {
    q.Push(Item(i + 1));
    if (i % 3 == 0) q.Push(Item(1000 + i));
    ASSERT_TRUE(q.Pop(p));
    if (i % 3 == 0) {
      ASSERT_TRUE(q.Pop(p));
    }
  }
  EXPECT_EQ(q.BlockAllocations(), 0u);
  EXPECT_EQ(q.BlockCount(), 1);
  // Wrapping inside the block keeps the order.
  for (uintptr_t i = 1; i <= 10; ++i) q.Push(Item(i));
  for (uintptr_t i = 1; i <= 5; ++i) ASSERT_TRUE(q.Pop(p));
  for (uintptr_t i = 11; i <= 20; ++i) q.Push(Item(i));
  for (uintptr_t i = 6; i <= 20; ++i) {
    ASSERT_TRUE(q.Pop(p));
    EXPECT_EQ(Value(p), i);
  }
  EXPECT_EQ(q.BlockAllocations(), 0u);
}

TEST(FifoThreadSafe, PopOnAnEmptyQueueLeavesTheItemAlone) {
  TFifoThreadSafe q(16);
  void* p = Item(42);
  EXPECT_FALSE(q.Pop(p));
  EXPECT_EQ(Value(p), 42u);
}

TEST(FifoThreadSafe, ClearHandsEveryItemToFreeItemOnceInOrder) {
  TRecordingFifo q(16);
  for (uintptr_t i = 1; i <= 200; ++i) q.Push(Item(i));
  void* p = nullptr;
  ASSERT_TRUE(q.Pop(p));  // the first block is no longer full from its start
  q.Clear();
  ASSERT_EQ(q.Freed.size(), 199u);
  for (size_t i = 0; i < q.Freed.size(); ++i) ASSERT_EQ(q.Freed[i], i + 2);
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.BlockCount(), 1);
  EXPECT_FALSE(q.Pop(p));
  // Still usable; the destructor of the descendant clears what is left.
  q.Push(Item(7));
  q.Push(Item(8));
  ASSERT_TRUE(q.Pop(p));
  EXPECT_EQ(Value(p), 7u);
}

// The string queue owns its texts: no bare pointer goes in or comes out, and
// it is no base-class queue that a caller could feed one through.
template <class Q>
concept PushesBarePointers = requires(Q& q, void* p) { q.Push(p); } ||
                             requires(Q& q, void*& p) { q.Pop(p); };
static_assert(PushesBarePointers<TFifoThreadSafe>);
static_assert(!PushesBarePointers<TFifoStringThreadSafeU>);
static_assert(!std::is_convertible_v<TFifoStringThreadSafeU&, TFifoThreadSafe&>);

TEST(FifoStringThreadSafeU, PassesStringsThroughInOrderAndReleasesTheRest) {
  TFifoStringThreadSafeU q(8);
  EXPECT_EQ(q.ItemsPerBlock(), 16);
  for (int i = 0; i < 200; ++i) q.PushString(u"line " + UnicodeString(1, static_cast<char16_t>(u'A' + i % 26)));
  UnicodeString moved = u"moved in";
  q.PushString(std::move(moved));
  UnicodeString s = u"previous";
  ASSERT_TRUE(q.PopString(s));
  EXPECT_EQ(s, u"line A");
  ASSERT_TRUE(q.PopString(s));
  EXPECT_EQ(s, u"line B");
  // Clear releases the 199 strings still queued (ASan would see a leak or a
  // double release); the queue is empty and usable afterwards.
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_FALSE(q.PopString(s));
  EXPECT_EQ(s, u"line B");
  q.PushString(u"again");
  q.PushString(u"left for the destructor");
  ASSERT_TRUE(q.PopString(s));
  EXPECT_EQ(s, u"again");
}

TEST(FifoThreadSafe, SeveralProducersAndConsumersGetEveryItemOnceInProducerOrder) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr uintptr_t kPerProducer = 20000;
  TFifoThreadSafe q(16);  // small blocks: many block changes under contention
  std::atomic<int> producersLeft{kProducers};
  std::vector<std::vector<uintptr_t>> got(kConsumers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (uintptr_t k = 0; k < kPerProducer; ++k) q.Push(Item((static_cast<uintptr_t>(p) << 24) | k));
      --producersLeft;
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      void* item = nullptr;
      for (;;) {
        if (q.Pop(item)) {
          got[c].push_back(Value(item));
        } else if (producersLeft.load() == 0 && q.Count() == 0) {
          break;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (const auto& list : got) {
    std::vector<intptr_t> last(kProducers, -1);
    for (uintptr_t v : list) {
      const int p = static_cast<int>(v >> 24);
      const auto k = static_cast<intptr_t>(v & 0xFFFFFF);
      ASSERT_LT(p, kProducers);
      // One consumer sees each producer's items in the order pushed.
      ASSERT_GT(k, last[p]);
      last[p] = k;
      ++seen[static_cast<size_t>(p) * kPerProducer + static_cast<size_t>(k)];
    }
  }
  for (int n : seen) ASSERT_EQ(n, 1);
  EXPECT_EQ(q.BlockCount(), 1);
}

TEST(FifoStringThreadSafeU, SeveralThreadsPushAndPopStrings) {
  TFifoStringThreadSafeU q(16);
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::atomic<int> popped{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      UnicodeString s;
      for (int i = 0; i < kEach; ++i) {
        q.PushString(UnicodeString(20, static_cast<char16_t>(u'a' + t)));
        if (q.PopString(s)) {
          EXPECT_EQ(s.size(), 20u);
          ++popped;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  UnicodeString s;
  while (q.PopString(s)) ++popped;
  EXPECT_EQ(popped.load(), kThreads * kEach);
}

TEST(FifoValues, HandsEveryValueBackInOrderAcrossBlocks) {
  // Characters as the DTMF decoder reports them, the zero character and one
  // above 127 among them: each comes back as it went in.
  TFifoValues<char> q(16);
  const std::string chars = std::string("0123456789*#ABCD") + '\0' + '\xFF' + "5";
  for (int round = 0; round < 3; ++round) {
    for (char c : chars) q.Push(c);
  }
  EXPECT_EQ(q.Count(), static_cast<int32_t>(3 * chars.size()));
  EXPECT_GT(q.BlockCount(), 1);
  std::string got;
  char c = 'x';
  while (q.Pop(c)) got.push_back(c);
  EXPECT_EQ(got, chars + chars + chars);
  c = 'x';
  EXPECT_FALSE(q.Pop(c));
  EXPECT_EQ(c, 'x') << "an empty queue leaves the value alone";

  // Values as wide as a slot (a pointer: 4 bytes on 32-bit ARM, 8 here)
  // keep every bit.
  TFifoValues<intptr_t> wide(16);
  const intptr_t values[] = {0, -1, INTPTR_MIN, INTPTR_MAX, static_cast<intptr_t>(0x89ABCDEF),
                             static_cast<intptr_t>(UINTPTR_MAX / 3)};
  for (intptr_t v : values) wide.Push(v);
  for (intptr_t v : values) {
    intptr_t out = 7;
    ASSERT_TRUE(wide.Pop(out));
    EXPECT_EQ(out, v);
  }
  wide.Push(3);
  wide.Clear();
  EXPECT_EQ(wide.Count(), 0);
}
