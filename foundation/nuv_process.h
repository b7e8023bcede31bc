// Child processes.
//
// A child is started from an argument vector through posix_spawn: no shell and
// no PATH search, so no argument text can change what runs. In the child only
// standard input, output and error stay open (whatever else the process has
// open, close-on-exec or not, is closed), no signal is blocked and every
// signal is at its default action.
//
// A child is either waited for, and can then be ended from another thread
// (SIGTERM to its process group, SIGKILL after a short grace), or left running
// detached. Detached children are collected by one reaper thread of the
// process, so none of them stays a zombie. The reaper waits only for the
// children it was handed, never for "any child", so it cannot take the exit of
// a child that a caller waits for.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/nuv_types.h"

// Failures of the process layer itself (the stop object's pipe).
NUV_DECLARE_EXCEPTION(EProcessError, Exception);

// Time a waited child is given between SIGTERM and SIGKILL.
constexpr uint32_t NUV_CHILD_STOP_GRACE_MS = 2000;

// Asks a waited child to end. The waiting thread watches it; RequestStop may
// be called from any thread (and from a signal handler). Once requested it
// stays requested: the object belongs to one owner that stops for good.
class TNuvChildStop {
 public:
  // Raises EProcessError when its wake-up pipe cannot be made.
  explicit TNuvChildStop(uint32_t graceMs = NUV_CHILD_STOP_GRACE_MS);
  ~TNuvChildStop();
  TNuvChildStop(const TNuvChildStop&) = delete;
  TNuvChildStop& operator=(const TNuvChildStop&) = delete;

  // Sets the request and wakes the waiting thread; no lock, no allocation.
  void RequestStop() noexcept;
  bool StopRequested() const noexcept { return f_Requested.load(std::memory_order_acquire) != 0; }
  uint32_t GraceMs() const noexcept { return f_GraceMs; }
  // Becomes readable once a stop is requested (close-on-exec, non-blocking).
  int WakeFd() const noexcept { return f_Pipe[0]; }

 private:
  std::atomic<uint8_t> f_Requested{0};
  int f_Pipe[2] = {-1, -1};
  uint32_t f_GraceMs;
};

// Starts program with argv = program, args... . ownGroup: the child leads a
// process group of its own, so that ending the group also ends what the child
// started. 0 with pid set, or the error number of the failed start (the exec
// failure of a missing, non-executable or invalid program included).
[[nodiscard]] int TrySpawnProcess(const AnsiString& program, const std::vector<AnsiString>& args,
                                  bool ownGroup, pid_t& pid) noexcept;

// Starts program in a process group of its own and waits until it has ended
// and is reaped. 0 when it was started (waitStatus, when given, gets the
// status of waitpid), or the error number of the failed start; ECANCELED
// without starting anything when stop was requested already. When stop is
// requested meanwhile, the group gets SIGTERM and, after stop's grace, SIGKILL.
[[nodiscard]] int TryRunProcessAndWait(const AnsiString& program,
                                       const std::vector<AnsiString>& args,
                                       TNuvChildStop* stop = nullptr,
                                       int* waitStatus = nullptr) noexcept;

// Starts program and leaves it running in the caller's process group; the
// reaper collects its exit. 0 when started, or the error number.
[[nodiscard]] int TrySpawnDetached(const AnsiString& program,
                                   const std::vector<AnsiString>& args) noexcept;

// Detached children that the reaper has not collected yet.
int32_t DetachedChildCount() noexcept;
