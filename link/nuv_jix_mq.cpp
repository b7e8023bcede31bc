/*
 * Moves messages into the owning fifo and drops null ones, since Pop returns null for an empty
 * queue.
 */
#include "link/nuv_jix_mq.h"

#include <utility>

void TJIXMessageQueue::Push(std::unique_ptr<TJIXMessage> msg) {
  if (!msg) return;
  f_Fifo.Push(std::move(msg));
}
