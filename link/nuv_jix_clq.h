// Client-list snapshots from the protocol thread to the engine. Each item is
// a counted reference to one list, so the engine can take the newest and
// drop the older ones without copying any.
#pragma once

#include <cstdint>

#include "foundation/nuv_fifo_ts.h"
#include "link/nuv_jix_queue_cmd.h"

class TJIXClientListQueue {
 public:
  explicit TJIXClientListQueue(int32_t itemsPerBlock = 16) : f_Fifo(itemsPerBlock) {}

  // The queue holds its own reference; a null reference queues an empty list.
  void Push(TJIXClientsRef list);
  // A snapshot of List.
  void Push(const TJIXClientsArray& list);
  // The oldest list; false, List unchanged, when the queue is empty.
  bool Pop(TJIXClientsRef& list);
  // The newest list after dropping every older one; null when the queue was
  // empty.
  TJIXClientsRef PopLatest();
  // Drops every queued reference.
  void Clear() { f_Fifo.Clear(); }
  int32_t Count() const { return f_Fifo.Count(); }

 private:
  TFifoOwning<TJIXClientsRef> f_Fifo;
};
