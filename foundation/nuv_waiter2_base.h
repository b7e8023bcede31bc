// The waiter: a table of file descriptors ("resources") watched together with
// a self-pipe, so that a sleeping thread can be woken from any other thread.
// This unit holds the resource table, the results, the interest bits, the
// exceptions of the family and the system-call seam.
#pragma once

#include <sys/epoll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/nuv_types.h"

// Exceptions of the waiter family.
NUV_DECLARE_EXCEPTION(EWaiterException, Exception);
// "Timeout is too large: %u"
class EWaiterTooLargeTime : public EWaiterException {
 public:
  using EWaiterException::EWaiterException;
  explicit EWaiterTooLargeTime(uint32_t timeoutMs);
  const char* ClassName() const noexcept override { return "EWaiterTooLargeTime"; }
};
NUV_DECLARE_EXCEPTION_TEXT(EWaiterNoFreeResources, EWaiterException, "No free wait resources");
NUV_DECLARE_EXCEPTION_TEXT(EWaiterTooManyResources, EWaiterException, "Too many resources");
// These carry the system's text for the failed call's error number
// (construct them with Waiter2SysErrorText(errno)).
NUV_DECLARE_EXCEPTION(EWaiterErrorCreatePipe, EWaiterException);
NUV_DECLARE_EXCEPTION(EWaiterErrorFcntl, EWaiterException);
NUV_DECLARE_EXCEPTION(EWaiterErrorEpollCreate, EWaiterException);
NUV_DECLARE_EXCEPTION(EWaiterErrorEpollCtl, EWaiterException);
NUV_DECLARE_EXCEPTION(EWaiterErrorWritePipe, EWaiterException);

// The system's text for an error number.
UnicodeString Waiter2SysErrorText(int errorNumber);

// Results of Wait / WaitForSignal.
constexpr int32_t WAITER2_TIMEOUT = 0;     // nothing became ready
constexpr int32_t WAITER2_DESCRIPTOR = 1;  // a resource other than the pipe is ready
constexpr int32_t WAITER2_INTERRUPT = 2;   // woken by Signal
constexpr int32_t WAITER2_ERROR = 3;       // the wait failed; see LastError

// Interest bits of SetMask.
constexpr uint8_t WAITER2_MASK_READ = 1;
constexpr uint8_t WAITER2_MASK_WRITE = 2;
constexpr uint8_t WAITER2_MASK_READ2 = 4;
constexpr uint8_t WAITER2_MASK_CONNECT = 8;

// Time-outs of one day or more are refused; WAITER2_INFINITE waits without
// limit.
constexpr uint32_t WAITER2_INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAITER2_MAX_TIMEOUT = 86400000u;  // first refused value
constexpr int32_t WAITER2_MAX_CAPACITY = 3000;

// One registered descriptor. Records stay at one address for the waiter's life
// (epoll's data word points at them); Index follows the record's position.
struct TWaiter2Resource {
  void* Owner;      // the caller's, given at registration (null for the pipe)
  int32_t Fd;       // the descriptor watched
  int32_t Index;    // current position in the resource table
  uint8_t Mask;     // interest bits last set through SetMask
  uint32_t Events;  // epoll bits it is registered under; 0 = not in the set
};
using PWaiter2Resource = TWaiter2Resource*;
using PWaiter2ResourceArray = PWaiter2Resource*;

// Called by Wait for each ready resource other than the pipe.
using TWaiter2Callback = void (*)(PWaiter2Resource resource);

// The system calls the waiter makes. Waiter2RealSysCalls() is the real set;
// a test passes its own set (usually the real one with one entry replaced) to
// make a particular call fail. Each returns -1 and sets errno on failure, as
// the system call does.
struct TWaiter2SysCalls {
  int (*Pipe)(int fds[2]);  // the real one is pipe2(fds, O_CLOEXEC)
  int (*Fcntl)(int fd, int cmd, int arg);
  int (*EpollCreate)();  // the real one is epoll_create1(EPOLL_CLOEXEC)
  int (*EpollCtl)(int epfd, int op, int fd, struct epoll_event* event);
  int (*EpollWait)(int epfd, struct epoll_event* events, int maxEvents, int timeoutMs);
  ssize_t (*Read)(int fd, void* buf, size_t count);
  ssize_t (*Write)(int fd, const void* buf, size_t count);
  int (*Close)(int fd);
};
const TWaiter2SysCalls& Waiter2RealSysCalls() noexcept;

// The resource table. Not thread-safe: everything but Signal/TrySignal belongs
// to the owning thread.
class TWaiter2Base {
 public:
  virtual ~TWaiter2Base();
  TWaiter2Base(const TWaiter2Base&) = delete;
  TWaiter2Base& operator=(const TWaiter2Base&) = delete;

  // Registers fd, not yet watched (empty Mask). Raises EWaiterNoFreeResources
  // when Capacity + 1 resources are registered already.
  PWaiter2Resource AddResource(void* owner, int32_t fd);
  // Unregisters and releases a record; later records move down one place.
  void RemoveResource(PWaiter2Resource resource);

  virtual size_t GetResourceSize() const = 0;
  virtual void SetMask(PWaiter2Resource resource, uint8_t mask) = 0;
  // timeoutMs: WAITER2_INFINITE or below WAITER2_MAX_TIMEOUT, else
  // EWaiterTooLargeTime. Callback may be null.
  virtual int32_t Wait(uint32_t timeoutMs, TWaiter2Callback callback) = 0;
  // The interruptible sleep: only while the pipe is the only resource, else
  // EWaiterTooManyResources.
  int32_t WaitForSignal(uint32_t timeoutMs);
  // Wakes the sleeper; any thread. Raises EWaiterErrorWritePipe on a failure
  // other than a full pipe.
  virtual void Signal() = 0;
  // The same without raising, and async-signal-safe: 0 or the error number.
  [[nodiscard]] virtual int TrySignal() noexcept = 0;
  // Empties the pipe.
  virtual void ResetSignal() = 0;

  int32_t Capacity() const noexcept { return f_Capacity; }
  int32_t Count() const noexcept { return f_Count; }
  // Index of the last record in use (-1 for none).
  int32_t LastIndex() const noexcept { return f_Count - 1; }
  // The error number of the last wait that returned WAITER2_ERROR.
  int32_t LastError() const noexcept { return f_LastError; }
  size_t ResourceSize() const noexcept { return f_ResourceSize; }
  // The table: entries 0 .. Count - 1 in use, the rest null.
  PWaiter2Resource Resource(int32_t index) const noexcept;
  const std::vector<PWaiter2Resource>& Resources() const noexcept { return f_Resources; }

 protected:
  // capacity: descriptors accepted besides the wake-up pipe (negative -> 0).
  TWaiter2Base(int32_t capacity, size_t resourceSize);

  virtual void ResourceAdded(PWaiter2Resource /*resource*/) {}
  virtual void ResourceRemoving(int32_t /*index*/) {}
  virtual void ResourceMoved(int32_t /*index*/) {}
  virtual void AfterRemove(int32_t /*index*/) {}

  int32_t f_LastError = 0;

 private:
  size_t f_ResourceSize;
  int32_t f_Capacity;
  int32_t f_Count = 0;
  std::vector<PWaiter2Resource> f_Resources;
  // Records live here, allocated once; f_InUse marks the taken slots.
  std::vector<TWaiter2Resource> f_Storage;
  std::vector<uint8_t> f_InUse;
};
