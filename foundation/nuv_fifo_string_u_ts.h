// A thread-safe FIFO of texts: the log-line queues, the executor's output
// lines and the sound player's queues. The queue owns what it holds: a text
// goes in by copy or move and comes out moved, and whatever is still queued is
// released by Clear and by the destructor. No bare pointer crosses its face.
#pragma once

#include <cstdint>

#include "foundation/nuv_fifo_ts.h"
#include "foundation/nuv_types.h"

class TFifoStringThreadSafeU {
 public:
  // itemsPerBlock is clamped to 16 .. 4096.
  explicit TFifoStringThreadSafeU(int32_t itemsPerBlock) : f_Fifo(itemsPerBlock) {}
  TFifoStringThreadSafeU(const TFifoStringThreadSafeU&) = delete;
  TFifoStringThreadSafeU& operator=(const TFifoStringThreadSafeU&) = delete;

  // Queues a copy of s (or takes s over). On std::bad_alloc nothing is queued.
  void PushString(const UnicodeString& s);
  void PushString(UnicodeString&& s);
  // Hands the oldest string over to s; false, s unchanged, when empty.
  bool PopString(UnicodeString& s);
  // Releases every string still queued, oldest first.
  void Clear() { f_Fifo.Clear(); }

  int32_t Count() const { return f_Fifo.Count(); }
  int32_t ItemsPerBlock() const noexcept { return f_Fifo.ItemsPerBlock(); }
  int32_t BlockCount() const { return f_Fifo.BlockCount(); }

 private:
  TFifoOwning<UnicodeString> f_Fifo;
};
