// The external-script executor: a thread that runs one program at a time for
// the manager and collects the lines the program writes (the hour, informer
// and connect scripts name the sound files to play next), and the two plain
// functions that start a program, waiting for it or leaving it running.
//
// A run gets three arguments: the name of an (empty) input file, the name of
// the output file the program writes its lines into, and the parameter. Both
// files are made in TempDir, created in one step with mode 0600 so that no
// other process can slip in a file of its own, and deleted after the run.
//
// Programs start through the process layer: an argument vector, no shell, no
// descriptor of ours in the child.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/nuv_fifo_string_u_ts.h"
#include "foundation/nuv_multi.h"
#include "foundation/nuv_process.h"
#include "foundation/nuv_thread.h"
#include "foundation/nuv_types.h"

class TJIXExecutorProcess : public TNuvThread {
 public:
  // The longest idle sleep between two looks at the request flag.
  static constexpr uint32_t IDLE_WAIT_MS = 620000;
  static constexpr int32_t LINES_PER_BLOCK = 32;
  // Prefixes of the temporary input and output file names.
  static constexpr const char* INPUT_PREFIX = "fi";
  static constexpr const char* OUTPUT_PREFIX = "fo";

  // childStopGraceMs: how long a running program has between SIGTERM and
  // SIGKILL when the executor is shut down. The thread is not started yet:
  // assign the events, then call Start().
  explicit TJIXExecutorProcess(uint32_t childStopGraceMs = NUV_CHILD_STOP_GRACE_MS);
  // Shuts down (a running program is ended) and waits for the thread.
  ~TJIXExecutorProcess() override;

  // Starts the thread.
  using TNuvThread::Start;
  // Requests a run of Program with Parameter. Raises Exception "Busy" while a
  // run is going on. A request not yet taken by the thread is replaced.
  void Start(const AnsiString& Program, const AnsiString& Parameter);
  // The same with texts, converted to the system charset.
  void Start(const UnicodeString& Program, const UnicodeString& Parameter);
  // While a run is going on, or requested and not yet taken up: its output
  // is discarded (the program is not stopped). Nothing otherwise.
  void Cancel();
  // The next output line of the last run; false when there is none.
  bool PopLine(UnicodeString& S);
  // Asks the thread to end and ends a running program.
  void Shutdown() noexcept;

  // The directory of the temporary files of the next Start (8-bit, system
  // charset). Empty stands for the system temporary directory.
  void SetTempDir(const AnsiString& Dir);
  AnsiString TempDir() const;

  bool Busy() const noexcept { return f_Busy.load(std::memory_order_acquire) != 0; }
  bool Requested() const noexcept { return f_Requested.load(std::memory_order_acquire) != 0; }
  bool Cancelled() const noexcept { return f_Cancelled.load(std::memory_order_acquire) != 0; }
  // True once the thread body has begun.
  bool ExecuteStarted() const noexcept {
    return f_ExecuteStarted.load(std::memory_order_acquire) != 0;
  }
  int32_t LineCount() const { return f_Lines.Count(); }

  // Raised on the executor thread: a run produced at least one line.
  std::function<void()> OnLineReady;
  // Raised on the executor thread with an error text.
  std::function<void(const UnicodeString& Text)> OnError;

 protected:
  void Execute() override;

 private:
  struct TRun {
    AnsiString Program;
    AnsiString Parameter;
    AnsiString TempDir;
  };
  // Takes a pending request; true when a run is to be made.
  bool TakeRequest(TRun& run);
  // One run; true when its lines were delivered into Lines.
  bool RunProcess(const TRun& run);
  void ReadOutput(const AnsiString& fileName, std::vector<UnicodeString>& lines);
  // Hands the lines over unless the run was cancelled, and ends the run.
  bool Deliver(std::vector<UnicodeString>& lines);
  void ReportError(const UnicodeString& text);

  TEventAuto f_Wakeup;
  TFifoStringThreadSafeU f_Lines{LINES_PER_BLOCK};
  TNuvChildStop f_ChildStop;
  // Guards the request's inputs, and the change of Busy against Cancel and
  // Start.
  mutable std::mutex f_Lock;
  AnsiString f_Program;
  AnsiString f_Parameter;
  AnsiString f_TempDir;
  // Cancel came while the request waited to be taken up.
  bool f_CancelPending = false;
  std::atomic<uint8_t> f_Requested{0};
  std::atomic<uint8_t> f_Busy{0};
  std::atomic<uint8_t> f_Cancelled{0};
  std::atomic<uint8_t> f_ExecuteStarted{0};
};

// Starts Program with the three arguments and waits until it has ended. 0 or
// the error number of the failed start. Stop, when given, can end the program
// from another thread (see TryRunProcessAndWait).
[[nodiscard]] int TryRunProgramAndWait(const AnsiString& Program, const AnsiString& A1,
                                       const AnsiString& A2, const AnsiString& A3,
                                       TNuvChildStop* Stop = nullptr) noexcept;
// The same giving 0 when the program could be started, -1 otherwise; its
// exit status is not looked at.
int RunProgramAndWait(const AnsiString& Program, const AnsiString& A1, const AnsiString& A2,
                      const AnsiString& A3, TNuvChildStop* Stop = nullptr) noexcept;

// The most arguments RunProgramDetached passes.
constexpr int JIX_DETACHED_MAX_ARGS = 7;
// Starts Program with the first Count (0 .. 7; clamped) of the arguments and
// leaves it running; its exit is collected by the process layer. 0 or the
// error number of the failed start.
[[nodiscard]] int TryRunProgramDetached(const AnsiString& Program, int Count,
                                        const AnsiString& A1 = {}, const AnsiString& A2 = {},
                                        const AnsiString& A3 = {}, const AnsiString& A4 = {},
                                        const AnsiString& A5 = {}, const AnsiString& A6 = {},
                                        const AnsiString& A7 = {}) noexcept;
// The same giving 0 when started, -1 otherwise.
int RunProgramDetached(const AnsiString& Program, int Count, const AnsiString& A1 = {},
                       const AnsiString& A2 = {}, const AnsiString& A3 = {},
                       const AnsiString& A4 = {}, const AnsiString& A5 = {},
                       const AnsiString& A6 = {}, const AnsiString& A7 = {}) noexcept;
