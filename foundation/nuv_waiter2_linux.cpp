/*
 * Watches the pipe and the registered descriptors through one epoll set. The constructor adds the
 * pipe's read end, SetMask adds, changes or drops the others, and Wait turns ready events into
 * callbacks and a result code. Each event carries its record's address, so Wait needs no lookup by
 * descriptor.
 */
#include "foundation/nuv_waiter2_linux.h"

#include <cerrno>

namespace {

int32_t ClampCapacity(int32_t capacity) {
  if (capacity < 0) return 0;
  return capacity > WAITER2_MAX_CAPACITY ? WAITER2_MAX_CAPACITY : capacity;
}

}  // namespace

TWaiter2Linux::TWaiter2Linux(int32_t capacity, const TWaiter2SysCalls* sys)
    : TWaiter2Pipe(ClampCapacity(capacity), sizeof(TWaiter2Resource), sys) {
  // Should a step fail, the pipe part is torn down by its own destructor as
  // the exception leaves this constructor.
  f_Events.assign(static_cast<size_t>(Capacity()) + 1, epoll_event{});
  f_EpollFd = f_Sys.EpollCreate();
  if (f_EpollFd == -1) throw EWaiterErrorEpollCreate(Waiter2SysErrorText(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = PipeResource();
  if (f_Sys.EpollCtl(f_EpollFd, EPOLL_CTL_ADD, PipeRead(), &ev) != 0) {
    // Saved first because closing the epoll descriptor may overwrite errno.
    const int e = errno;
    // The destructor does not run for a constructor that throws, so the descriptor is closed by
    // hand.
    CloseEpoll();
    throw EWaiterErrorEpollCtl(Waiter2SysErrorText(e));
  }
}

TWaiter2Linux::~TWaiter2Linux() { CloseEpoll(); }

void TWaiter2Linux::CloseEpoll() noexcept {
  if (f_EpollFd != -1) {
    f_Sys.Close(f_EpollFd);
    f_EpollFd = -1;
  }
}

void TWaiter2Linux::SetMask(PWaiter2Resource resource, uint8_t mask) {
  if (resource == nullptr || resource->Mask == mask) return;
  resource->Mask = mask;
  // Several masks share one epoll set: 1, 4 and 5 all give EPOLLIN, so going from 1 to 4 updates
  // Mask without a system call. Mask 9 gives EPOLLIN and EPOLLOUT together.
  uint32_t events = 0;
  if ((mask & (WAITER2_MASK_WRITE | WAITER2_MASK_CONNECT)) != 0) events |= EPOLLOUT;
  if ((mask & (WAITER2_MASK_READ | WAITER2_MASK_READ2)) != 0) events |= EPOLLIN;
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = resource;
  if (events == 0) {
    if (resource->Events != 0) f_Sys.EpollCtl(f_EpollFd, EPOLL_CTL_DEL, resource->Fd, &ev);
  } else if (resource->Events == 0) {
    if (f_Sys.EpollCtl(f_EpollFd, EPOLL_CTL_ADD, resource->Fd, &ev) != 0)
      throw EWaiterErrorEpollCtl(Waiter2SysErrorText(errno));
  } else if (events != resource->Events) {
    if (f_Sys.EpollCtl(f_EpollFd, EPOLL_CTL_MOD, resource->Fd, &ev) != 0)
      throw EWaiterErrorEpollCtl(Waiter2SysErrorText(errno));
  }
  resource->Events = events;
}

void TWaiter2Linux::ResourceRemoving(int32_t index) {
  // The base class calls this while the table still holds the record, so its Fd can be read by
  // index.
  PWaiter2Resource r = Resource(index);
  if (r == nullptr || f_EpollFd == -1) return;
  epoll_event ev{};
  // Errors are harmless here: the descriptor may never have been added.
  f_Sys.EpollCtl(f_EpollFd, EPOLL_CTL_DEL, r->Fd, &ev);
}

int32_t TWaiter2Linux::Wait(uint32_t timeoutMs, TWaiter2Callback callback) {
  if (timeoutMs != WAITER2_INFINITE && timeoutMs >= WAITER2_MAX_TIMEOUT)
    throw EWaiterTooLargeTime(timeoutMs);
  // Finite values are below 86400000 here and fit an int; -1 makes epoll_wait block without limit.
  const int timeout = timeoutMs == WAITER2_INFINITE ? -1 : static_cast<int>(timeoutMs);
  int ready;
  for (;;) {
    ready = f_Sys.EpollWait(f_EpollFd, f_Events.data(), static_cast<int>(f_Events.size()), timeout);
    if (ready >= 0) break;
    const int e = errno;
    if (e == EINTR) continue;
    f_LastError = e;
    return WAITER2_ERROR;
  }
  if (ready == 0) return WAITER2_TIMEOUT;
  bool woken = false;
  for (int i = 0; i < ready; ++i) {
    auto* r = static_cast<PWaiter2Resource>(f_Events[static_cast<size_t>(i)].data.ptr);
    if (r == nullptr) continue;
    if (r == PipeResource() || r->Fd == PipeRead()) {
      woken = true;
    } else if (callback != nullptr) {
      callback(r);
    }
  }
  if (woken) {
    // The pipe is watched level-triggered, so bytes left in it would make the next Wait return at
    // once.
    Drain();
    return WAITER2_INTERRUPT;
  }
  return WAITER2_DESCRIPTOR;
}
