/*
 * Keeps a fixed set of descriptor records and a packed table of pointers to them. Adding takes a
 * free storage slot and appends its pointer; removing frees the slot and closes the gap, with
 * hooks that let a derived waiter follow. Waiting itself is left to the derived class.
 */
#include "foundation/nuv_waiter2_base.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

EWaiterTooLargeTime::EWaiterTooLargeTime(uint32_t timeoutMs)
    : EWaiterException([timeoutMs] {
        char text[48];
        std::snprintf(text, sizeof text, "Timeout is too large: %u", timeoutMs);
        return AnsiString(text);
      }()) {}

UnicodeString Waiter2SysErrorText(int errorNumber) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(errorNumber, buf, sizeof buf);
  return nuv_detail::Utf8ToUtf16ForMessage(text != nullptr ? AnsiString(text) : AnsiString());
}

namespace {

int RealPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }
int RealFcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int RealEpollCreate() { return ::epoll_create1(EPOLL_CLOEXEC); }

const TWaiter2SysCalls kRealSysCalls = {
    RealPipe, RealFcntl, RealEpollCreate, ::epoll_ctl, ::epoll_wait, ::read, ::write, ::close,
};

}  // namespace

const TWaiter2SysCalls& Waiter2RealSysCalls() noexcept { return kRealSysCalls; }

TWaiter2Base::TWaiter2Base(int32_t capacity, size_t resourceSize)
    : f_ResourceSize(resourceSize), f_Capacity(capacity < 0 ? 0 : capacity) {
  // One slot beyond the capacity is for the wake-up pipe: capacity 3 gives 4 slots. Widening
  // before the addition keeps the largest int32_t from overflowing.
  const size_t slots = static_cast<size_t>(f_Capacity) + 1;
  f_Resources.assign(slots, nullptr);
  f_Storage.assign(slots, TWaiter2Resource{});
  f_InUse.assign(slots, 0);
}

TWaiter2Base::~TWaiter2Base() = default;

PWaiter2Resource TWaiter2Base::Resource(int32_t index) const noexcept {
  if (index < 0 || index >= static_cast<int32_t>(f_Resources.size())) return nullptr;
  return f_Resources[static_cast<size_t>(index)];
}

PWaiter2Resource TWaiter2Base::AddResource(void* owner, int32_t fd) {
  if (f_Capacity < f_Count) throw EWaiterNoFreeResources();
  // Storage slot and table index are independent. With slots 0, 1, 2 taken, removing slot 1 leaves
  // indexes 0 and 1; the next record reuses slot 1 at index 2.
  size_t slot = 0;
  while (slot < f_InUse.size() && f_InUse[slot] != 0) ++slot;
  if (slot >= f_InUse.size()) throw EWaiterNoFreeResources();
  PWaiter2Resource r = &f_Storage[slot];
  *r = TWaiter2Resource{};
  r->Owner = owner;
  r->Fd = fd;
  r->Index = f_Count;
  // The slot is marked taken only after this hook, so a throwing hook leaves the table unchanged.
  ResourceAdded(r);
  f_InUse[slot] = 1;
  f_Resources[static_cast<size_t>(f_Count)] = r;
  ++f_Count;
  return r;
}

void TWaiter2Base::RemoveResource(PWaiter2Resource resource) {
  if (resource == nullptr) return;
  const int32_t i = resource->Index;
  // A released record has Index 0 again but is no longer at entry 0, so a second removal does
  // nothing.
  if (i < 0 || i >= f_Count || f_Resources[static_cast<size_t>(i)] != resource) return;
  // Must run before the record is cleared, since the hook still needs its Fd.
  ResourceRemoving(i);
  f_InUse[static_cast<size_t>(resource - f_Storage.data())] = 0;
  *resource = TWaiter2Resource{};
  --f_Count;
  for (int32_t j = i; j < f_Count; ++j) {
    PWaiter2Resource moved = f_Resources[static_cast<size_t>(j) + 1];
    f_Resources[static_cast<size_t>(j)] = moved;
    moved->Index = j;
    ResourceMoved(j);
  }
  f_Resources[static_cast<size_t>(f_Count)] = nullptr;
  AfterRemove(f_Count);
}

int32_t TWaiter2Base::WaitForSignal(uint32_t timeoutMs) {
  if (f_Count > 1) throw EWaiterTooManyResources();
  return Wait(timeoutMs, nullptr);
}
