// A thread-safe FIFO of texts: the log-line queues, the executor's output
// lines and the sound player's queues.
#pragma once

#include "foundation/nuv_fifo_ts.h"
#include "foundation/nuv_types.h"

class TFifoStringThreadSafeU : public TFifoThreadSafe {
 public:
  using TFifoThreadSafe::TFifoThreadSafe;
  // Releases every string still queued.
  ~TFifoStringThreadSafeU() override;

  // Queues a copy of s (or takes s over).
  void PushString(const UnicodeString& s);
  void PushString(UnicodeString&& s);
  // Hands the oldest string over to s; false, s unchanged, when empty.
  bool PopString(UnicodeString& s);

 protected:
  void FreeItem(void* item) override;
};
