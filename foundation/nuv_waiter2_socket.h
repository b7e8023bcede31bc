// The waiter every thread of the program sleeps on.
#pragma once

#include "foundation/nuv_waiter2_linux.h"

class TWaiter2Socket : public TWaiter2Linux {
 public:
  using TWaiter2Linux::TWaiter2Linux;
};
