// Text messages between the engine and the protocol thread, in either
// direction. The queue owns the messages while they are queued.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/nuv_fifo_ts.h"
#include "link/nuv_jix_message.h"

class TJIXMessageQueue {
 public:
  explicit TJIXMessageQueue(int32_t itemsPerBlock = 16) : f_Fifo(itemsPerBlock) {}

  // A null message is not queued.
  void Push(std::unique_ptr<TJIXMessage> msg);
  // The oldest message, or null; the caller owns it.
  std::unique_ptr<TJIXMessage> Pop() { return f_Fifo.Pop(); }
  // Frees every queued message.
  void Clear() { f_Fifo.Clear(); }
  int32_t Count() const { return f_Fifo.Count(); }

 private:
  TFifoOwning<TJIXMessage> f_Fifo;
};
