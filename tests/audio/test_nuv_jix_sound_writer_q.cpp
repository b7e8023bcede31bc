// The recorder's command queue: order, copies, refused and empty blocks, and
// the records freed with the queue (ASan's leak check watches those).
#include "audio/nuv_jix_sound_writer_q.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

TEST(JIXSoundWriterQueue, CommandsComeOutInOrderWithCopiesOfTheirData) {
  TJIXSoundWriterQueue q;
  std::vector<uint8_t> block(640);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  q.PushOpen(1, u"band", u"desc", u"name", u"city", u"country");
  q.PushData(block.data(), 640);
  const std::vector<uint8_t> original = block;
  std::memset(block.data(), 0xEE, block.size());  // the queue holds its own copy
  q.PushData(block.data(), 640);
  q.PushClose();
  EXPECT_EQ(q.Count(), 4);

  auto open = q.Pop();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Command, TJIXSoundWriterCommand::Open);
  EXPECT_EQ(open->Direction, 1);
  EXPECT_EQ(open->BandChannel, u"band");
  EXPECT_EQ(open->Description, u"desc");
  EXPECT_EQ(open->Name, u"name");
  EXPECT_EQ(open->City, u"city");
  EXPECT_EQ(open->Country, u"country");
  auto first = q.Pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Command, TJIXSoundWriterCommand::Data);
  EXPECT_EQ(first->Length, 640);
  EXPECT_EQ(first->Data, original);
  auto second = q.Pop();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Data, std::vector<uint8_t>(640, 0xEE));
  auto close = q.Pop();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->Command, TJIXSoundWriterCommand::Close);
  EXPECT_FALSE(q.Pop());
}

TEST(JIXSoundWriterQueue, BlockLengthsAtAndBeyondTheLimits) {
  struct TCase {
    int32_t Len;
    int32_t Length;
    size_t Copied;
  } cases[] = {
      {-5, 0, 0}, {0, 0, 0}, {1, 1, 1}, {3200, 3200, 3200},
      // Refused: the length is kept for the report, nothing is read.
      {3201, 3201, 0}, {1 << 30, 1 << 30, 0},
  };
  // Exactly as long as the longest accepted block, so that reading past it
  // would show under AddressSanitizer.
  auto buffer = std::make_unique<uint8_t[]>(3200);
  std::memset(buffer.get(), 0x5A, 3200);
  TJIXSoundWriterQueue q;
  for (const TCase& c : cases) {
    q.PushData(buffer.get(), c.Len);
    auto rec = q.Pop();
    ASSERT_TRUE(rec) << c.Len;
    EXPECT_EQ(rec->Length, c.Length) << c.Len;
    EXPECT_EQ(rec->Data.size(), c.Copied) << c.Len;
  }
  q.PushData(nullptr, 640);
  EXPECT_EQ(q.Pop()->Length, 0);
}

TEST(JIXSoundWriterQueue, QueuedCommandsAreFreedByClearAndWithTheQueue) {
  std::vector<uint8_t> block(640, 1);
  {
    TJIXSoundWriterQueue q;
    for (int i = 0; i < 300; ++i) {
      q.PushOpen(0, u"a", u"b", u"c", u"d", u"a much longer text that needs its own memory");
      q.PushData(block.data(), 640);
    }
    q.Clear();
    EXPECT_EQ(q.Count(), 0);
    EXPECT_FALSE(q.Pop());
    for (int i = 0; i < 300; ++i) q.PushData(block.data(), 640);
    EXPECT_EQ(q.Count(), 300);
  }
}
