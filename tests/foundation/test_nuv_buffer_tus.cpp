// The byte ring and the growable byte buffer.
#include "foundation/nuv_buffer_tus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "foundation/nuv_buffer_types.h"

TEST(NuvBufferThreadUnSafe, RoundsTheCapacityUpToAMultipleOfEight) {
  struct Case {
    int32_t asked, kept;
  };
  // Sizes below 1 are raised to the minimum of 8, multiples of 8 are kept, and others go up to the
  // next one: 131073 becomes 131080.
  for (const Case c : {Case{1, 8}, Case{-4, 8}, Case{8, 8}, Case{9, 16}, Case{32760, 32760},
                       Case{131072, 131072}, Case{131073, 131080}}) {
    TNuvBufferThreadUnSafe b(c.asked);
    EXPECT_EQ(b.Capacity(), c.kept) << c.asked;
    EXPECT_EQ(b.Count(), 0);
  }
}

TEST(NuvBufferThreadUnSafe, WrapsAroundAndGivesTheBytesBackInOrder) {
  TNuvBufferThreadUnSafe b(8);
  const uint8_t first[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t second[5] = {7, 8, 9, 10, 11};
  uint8_t out[16];
  b.Write(first, 6);
  b.Read(out, 4);
  EXPECT_EQ(std::memcmp(out, first, 4), 0);
  b.Write(second, 5);  // 3 at the end of the storage, 2 from its start
  EXPECT_EQ(b.Count(), 7);
  // The write position went from 6 to 11, which wraps to 3 in a buffer of 8. The count is the 2
  // unread bytes plus 5.
  EXPECT_EQ(b.WriteOffset(), 3);
  // Clears what the first read left behind, so old bytes cannot make the comparison pass.
  std::memset(out, 0, sizeof out);
  b.Read(out, 7);
  const uint8_t expected[7] = {5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(std::memcmp(out, expected, 7), 0);
  EXPECT_EQ(b.Count(), 0);
  // Seven bytes read from offset 4 would end at offset 3. Both offsets are 0 because emptying the
  // buffer sets them back to its start.
  EXPECT_EQ(b.ReadOffset(), 0);
  EXPECT_EQ(b.WriteOffset(), 0);
}

TEST(NuvBufferThreadUnSafe, RefusesTooMuchBeforeTouchingAnything) {
  TNuvBufferThreadUnSafe b(8);
  uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  try {
    b.Write(data, 9);
    ADD_FAILURE() << "no exception";
  } catch (const ENuvBufferNotEnoughtFreeSpace& e) {
    EXPECT_STREQ(e.what(), "Not enough free space in buffer");
  }
  EXPECT_EQ(b.Count(), 0);
  uint8_t out[9] = {0};
  try {
    b.Read(out, 1);
    ADD_FAILURE() << "no exception";
  } catch (const ENuvBufferNotEnoughtData& e) {
    EXPECT_STREQ(e.what(), "Not enough data in buffer");
  }
  b.Write(data, 5);
  // 5 + 4 is more than 8, so the whole write is refused and no partial write happens. These two
  // checks also pin the exception family: callers can catch either error through its base classes.
  EXPECT_THROW(b.Write(data, 4), ENuvBufferNotEnought);
  EXPECT_THROW(b.Read(out, 6), ENuvBufferException);
  EXPECT_EQ(b.Count(), 5);
  // Zero and negative lengths do nothing.
  b.Write(data, 0);
  b.Write(data, -1);
  b.Read(out, 0);
  b.Read(out, -3);
  EXPECT_EQ(b.Count(), 5);
  b.Read(out, 5);
  // The refused calls before this left the five stored bytes as they were.
  EXPECT_EQ(std::memcmp(out, data, 5), 0);
  b.Write(data, 3);
  b.Clear();
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.WriteOffset(), 0);
}

TEST(NuvBufferThreadUnSafe, StreamsManyOddSizedPiecesWithoutLosingAByte) {
  // The readers push file data in and take blocks out in other sizes.
  TNuvBufferThreadUnSafe b(64);
  std::vector<uint8_t> in(5000);
  std::iota(in.begin(), in.end(), 0);
  std::vector<uint8_t> out;
  size_t written = 0;
  // Five write sizes against four read sizes make the pairings shift from round to round, so the
  // wrap falls at many different places.
  const int writes[] = {13, 50, 7, 64, 1};
  const int reads[] = {11, 3, 29, 40};
  int wi = 0, ri = 0;
  uint8_t tmp[64];
  while (out.size() < in.size()) {
    const int w = std::min<int>(writes[wi++ % 5], static_cast<int>(in.size() - written));
    // A piece that does not fit is skipped, not shortened, and the next round tries the next size.
    // The 64-byte piece goes in only when the buffer is empty.
    if (w > 0 && w <= b.FreeSpace()) {
      b.Write(in.data() + written, w);
      written += static_cast<size_t>(w);
    }
    // Limited to what is stored, since Read raises when asked for more; a length of 0 does
    // nothing.
    const int r = std::min(reads[ri++ % 4], b.Count());
    b.Read(tmp, r);
    out.insert(out.end(), tmp, tmp + r);
  }
  EXPECT_EQ(out, in);
}

TEST(ByteBuffer, InitialisesWithTheHintRoundedDown) {
  struct Case {
    int32_t hint, capacity;
  };
  // The hint is rounded down to a multiple of 4 and 4 more bytes are added: 5 gives 4 + 4 = 8, and
  // 1 gives 0 + 4. A hint of 0 or less selects the default of 132.
  for (const Case c : {Case{2048, 2052}, Case{0, 132}, Case{-1, 132}, Case{1, 4}, Case{5, 8}}) {
    TByteBuffer b;
    ByteBufferInit(b, c.hint);
    EXPECT_EQ(b.Capacity, c.capacity) << c.hint;
    EXPECT_EQ(b.Length, 0);
    ASSERT_NE(b.Data, nullptr);
    EXPECT_EQ(b.Data[0], 0);
  }
}

TEST(ByteBuffer, ReserveGrowsOnlyWhenTheNulWouldNotFitAndKeepsTheContent) {
  TByteBuffer b;
  ByteBufferInit(b, 2048);
  for (int i = 0; i < 2051; ++i) b.Data[i] = static_cast<uint8_t>('a' + i % 26);
  b.Length = 2051;
  b.Data[2051] = 0;
  ByteBufferReserve(b, 2051);  // 2051 + NUL fit in 2052
  EXPECT_EQ(b.Capacity, 2052);
  // Needs 2053 bytes with the NUL, one more than there are. The new capacity of 2568 leaves room
  // for further appends.
  ByteBufferReserve(b, 2052);
  EXPECT_EQ(b.Capacity, 2568);
  EXPECT_EQ(b.Length, 2051);
  for (int i = 0; i < 2051; ++i) ASSERT_EQ(b.Data[i], static_cast<uint8_t>('a' + i % 26));
  EXPECT_EQ(b.Data[2051], 0);
  // Re-initialising frees the old block (ASan would see a leak).
  ByteBufferInit(b, 16);
  EXPECT_EQ(b.Capacity, 20);
  TByteBuffer moved(std::move(b));
  // The source must give up its pointer, or both objects would free the same block.
  EXPECT_EQ(b.Data, nullptr);
  EXPECT_EQ(moved.Capacity, 20);
  // A size past the 32-bit range is refused rather than wrapped.
  EXPECT_THROW(ByteBufferReserve(moved, 0x7FFFFFF0), std::bad_alloc);
  EXPECT_EQ(moved.Capacity, 20);
}
