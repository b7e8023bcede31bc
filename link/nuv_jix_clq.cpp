/*
 * Moves counted list references through heap-allocated FIFO items; only the array overload of Push
 * copies a list.
 */
#include "link/nuv_jix_clq.h"

#include <utility>

void TJIXClientListQueue::Push(TJIXClientsRef list) {
  // Keeps a null from PopLatest unambiguous: it means nothing was queued.
  if (!list) list = std::make_shared<const TJIXClientsArray>();
  f_Fifo.Push(std::make_unique<TJIXClientsRef>(std::move(list)));
}

void TJIXClientListQueue::Push(const TJIXClientsArray& list) {
  Push(std::make_shared<const TJIXClientsArray>(list));
}

bool TJIXClientListQueue::Pop(TJIXClientsRef& list) {
  std::unique_ptr<TJIXClientsRef> item = f_Fifo.Pop();
  if (!item) return false;
  list = std::move(*item);
  return true;
}

TJIXClientsRef TJIXClientListQueue::PopLatest() {
  // With A, B, C queued, each move drops the reference before it, leaving C.
  TJIXClientsRef latest;
  while (std::unique_ptr<TJIXClientsRef> item = f_Fifo.Pop()) latest = std::move(*item);
  return latest;
}
