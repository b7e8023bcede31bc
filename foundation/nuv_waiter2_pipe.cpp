/*
 * Turns a signal from any thread into a readable descriptor. TrySignal writes a byte to the
 * non-blocking pipe, and Drain later reads out all that has gathered, so many signals may merge
 * into one wake-up. The write end is atomic because signalling threads read it while the owner may
 * be closing it.
 */
#include "foundation/nuv_waiter2_pipe.h"

#include <fcntl.h>

#include <cerrno>

TWaiter2Pipe::TWaiter2Pipe(int32_t capacity, size_t resourceSize, const TWaiter2SysCalls* sys)
    : TWaiter2Base(capacity, resourceSize), f_Sys(sys != nullptr ? *sys : Waiter2RealSysCalls()) {
  int fds[2] = {-1, -1};
  if (f_Sys.Pipe(fds) != 0) throw EWaiterErrorCreatePipe(Waiter2SysErrorText(errno));
  f_PipeRead = fds[0];
  f_PipeWrite.store(fds[1], std::memory_order_release);
  try {
    for (int fd : fds) {
      // The present flags are read first so that setting O_NONBLOCK keeps them.
      const int flags = f_Sys.Fcntl(fd, F_GETFL, 0);
      if (flags == -1 || f_Sys.Fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        throw EWaiterErrorFcntl(Waiter2SysErrorText(errno));
    }
    // The table is still empty, so the pipe gets index 0; even capacity 0 leaves it a slot.
    f_PipeResource = AddResource(nullptr, f_PipeRead);
  } catch (...) {
    ClosePipe();
    throw;
  }
}

TWaiter2Pipe::~TWaiter2Pipe() {
  // Derived parts are already destroyed, so the removal hooks that run here are the base class's
  // empty ones.
  if (f_PipeResource != nullptr) RemoveResource(f_PipeResource);
  f_PipeResource = nullptr;
  ClosePipe();
}

void TWaiter2Pipe::ClosePipe() noexcept {
  if (f_PipeRead != -1) {
    f_Sys.Close(f_PipeRead);
    f_PipeRead = -1;
  }
  // The write end goes last, and is taken out of reach of Signal first.
  const int32_t w = f_PipeWrite.exchange(-1, std::memory_order_acq_rel);
  if (w != -1) f_Sys.Close(w);
}

int TWaiter2Pipe::TrySignal() noexcept {
  // May run in a signal handler: one write, no lock, errno left as found.
  const int savedErrno = errno;
  int result = 0;
  const int32_t w = f_PipeWrite.load(std::memory_order_acquire);
  // After the pipe is closed, signalling does nothing and reports 0.
  if (w != -1) {
    const unsigned char byte = 1;
    for (;;) {
      errno = 0;
      if (f_Sys.Write(w, &byte, 1) >= 0) break;
      const int e = errno;
      if (e == EINTR) continue;
      // A full pipe means the sleeper is certainly awake.
      if (e != EAGAIN && e != EWOULDBLOCK && e != 0) result = e;
      break;
    }
  }
  errno = savedErrno;
  return result;
}

void TWaiter2Pipe::Signal() {
  const int e = TrySignal();
  if (e != 0) throw EWaiterErrorWritePipe(Waiter2SysErrorText(e));
}

// Relies on O_NONBLOCK to end: with 1500 bytes waiting, the reads give 1024, then 476, then
// EAGAIN. On a blocking pipe the last read would hang.
void TWaiter2Pipe::Drain() {
  if (f_PipeRead == -1) return;
  unsigned char buf[1024];
  for (;;) {
    errno = 0;
    const ssize_t n = f_Sys.Read(f_PipeRead, buf, sizeof buf);
    if (n > 0) continue;
    if (n == 0) return;
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK || e == 0) return;
    throw EWaiterErrorWritePipe(Waiter2SysErrorText(e));
  }
}

void TWaiter2Pipe::ResetSignal() { Drain(); }
