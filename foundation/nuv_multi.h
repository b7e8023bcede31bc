// The auto-reset event the executor thread sleeps on.
#pragma once

#include "foundation/nuv_thread.h"

// Not signalled at first; SetEvent wakes one waiter and resets the event.
class TEventAuto : public TEvent {
 public:
  TEventAuto();
};
