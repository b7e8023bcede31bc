// The waiter's self-pipe: its read end is always resource 0; Signal writes one
// byte into it and the sleeper drains it.
#pragma once

#include <atomic>

#include "foundation/nuv_waiter2_base.h"

class TWaiter2Pipe : public TWaiter2Base {
 public:
  // Closes the read end, then the write end last, so that a late Signal never
  // writes into a descriptor number that has been reused.
  ~TWaiter2Pipe() override;

  void Signal() override;
  [[nodiscard]] int TrySignal() noexcept override;
  void ResetSignal() override;

  int32_t PipeRead() const noexcept { return f_PipeRead; }
  int32_t PipeWrite() const noexcept { return f_PipeWrite.load(std::memory_order_acquire); }
  PWaiter2Resource PipeResource() const noexcept { return f_PipeResource; }

 protected:
  // Creates the non-blocking, close-on-exec pipe and registers its read end.
  // On failure both ends are closed and EWaiterErrorCreatePipe or
  // EWaiterErrorFcntl passes on. sys: null for the real system calls.
  TWaiter2Pipe(int32_t capacity, size_t resourceSize, const TWaiter2SysCalls* sys);

  // Reads the pipe empty; EAGAIN ends it, other errors raise
  // EWaiterErrorWritePipe.
  void Drain();
  // Closes both ends (read end first); safe to call twice.
  void ClosePipe() noexcept;

  const TWaiter2SysCalls& f_Sys;

 private:
  int32_t f_PipeRead = -1;
  std::atomic<int32_t> f_PipeWrite{-1};
  PWaiter2Resource f_PipeResource = nullptr;
};
