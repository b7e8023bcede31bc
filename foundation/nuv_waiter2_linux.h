// The epoll waiter.
#pragma once

#include <sys/epoll.h>

#include <vector>

#include "foundation/nuv_waiter2_pipe.h"

class TWaiter2Linux : public TWaiter2Pipe {
 public:
  // capacity is clamped to 0 .. WAITER2_MAX_CAPACITY. Failures raise the
  // exception of the failed step after closing whatever was opened.
  // sys: null for the real system calls (see TWaiter2SysCalls).
  explicit TWaiter2Linux(int32_t capacity, const TWaiter2SysCalls* sys = nullptr);
  // Closes the epoll descriptor, then the pipe.
  ~TWaiter2Linux() override;

  size_t GetResourceSize() const override { return sizeof(TWaiter2Resource); }
  // Bits 1 and 4 watch for input (EPOLLIN), 2 and 8 for output (EPOLLOUT);
  // 0 unwatches. Raises EWaiterErrorEpollCtl when adding or modifying fails.
  void SetMask(PWaiter2Resource resource, uint8_t mask) override;
  // WAITER2_TIMEOUT, WAITER2_DESCRIPTOR, WAITER2_INTERRUPT (takes precedence;
  // the callback still runs for the other ready resources) or WAITER2_ERROR
  // with LastError set. EINTR is retried with the same time-out.
  int32_t Wait(uint32_t timeoutMs, TWaiter2Callback callback) override;

  int32_t EpollFd() const noexcept { return f_EpollFd; }

 protected:
  void ResourceRemoving(int32_t index) override;

 private:
  void CloseEpoll() noexcept;

  std::vector<struct epoll_event> f_Events;
  int32_t f_EpollFd = -1;
};
