/*
 * Runs one script at a time on a worker thread and turns what it wrote to a temporary file into a
 * list of text lines. Start stores a request under the lock and wakes the loop in Execute, which
 * copies it, runs the program to its end, reads the output and hands the lines over in Deliver.
 * Requested and Busy carry the request from caller to thread, and Busy changes only under the lock
 * that Start and Cancel take. The free functions that launch programs can also be called without
 * the thread.
 */
#include "engine/nuv_jix_executor.h"

#include <errno.h>

#include <utility>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"

namespace {

// The two temporary files of a run, deleted on every way out of it.
class TRunFiles {
 public:
  TRunFiles() = default;
  ~TRunFiles() { Delete(); }
  TRunFiles(const TRunFiles&) = delete;
  TRunFiles& operator=(const TRunFiles&) = delete;

  // Creates the file in dir; a failure raises the create error naming what.
  void Create(const AnsiString& dir, const char* prefix, const char* what, AnsiString& name) {
    TNuvFile file;
    const int e = TryCreateUniqueFile(file, dir, prefix);
    if (e != 0) RaiseFileCreateError(e, what);
    // The name is stored only once the file exists, so Delete touches just the files this run
    // created, even when the second Create raises.
    name = file.Name();
    (void)TryCloseFile(file);
  }
  void Delete() noexcept {
    if (!Input.empty()) (void)TryDeleteFile(Input);
    if (!Output.empty()) (void)TryDeleteFile(Output);
    // Emptied names make a second Delete do nothing: RunProcess calls it before delivering, and
    // the destructor calls it again.
    Input.clear();
    Output.clear();
  }

  AnsiString Input;
  AnsiString Output;
};

}  // namespace

// ---------------------------------------------------------------------------
// Starting programs

int TryRunProgramAndWait(const AnsiString& Program, const AnsiString& A1, const AnsiString& A2,
                         const AnsiString& A3, TNuvChildStop* Stop) noexcept {
  // Building the argument list can throw, and an exception leaving a noexcept function would end
  // the process, so it becomes ENOMEM.
  try {
    return TryRunProcessAndWait(Program, {A1, A2, A3}, Stop);
  } catch (...) {
    return ENOMEM;
  }
}

int RunProgramAndWait(const AnsiString& Program, const AnsiString& A1, const AnsiString& A2,
                      const AnsiString& A3, TNuvChildStop* Stop) noexcept {
  return TryRunProgramAndWait(Program, A1, A2, A3, Stop) == 0 ? 0 : -1;
}

int TryRunProgramDetached(const AnsiString& Program, int Count, const AnsiString& A1,
                          const AnsiString& A2, const AnsiString& A3, const AnsiString& A4,
                          const AnsiString& A5, const AnsiString& A6,
                          const AnsiString& A7) noexcept {
  // Clamping keeps the loop inside the table below: a Count of -1 passes no argument, 9 passes all
  // seven.
  if (Count < 0) Count = 0;
  if (Count > JIX_DETACHED_MAX_ARGS) Count = JIX_DETACHED_MAX_ARGS;
  try {
    const AnsiString* all[JIX_DETACHED_MAX_ARGS] = {&A1, &A2, &A3, &A4, &A5, &A6, &A7};
    std::vector<AnsiString> args;
    args.reserve(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) args.push_back(*all[i]);
    return TrySpawnDetached(Program, args);
  } catch (...) {
    return ENOMEM;
  }
}

int RunProgramDetached(const AnsiString& Program, int Count, const AnsiString& A1,
                       const AnsiString& A2, const AnsiString& A3, const AnsiString& A4,
                       const AnsiString& A5, const AnsiString& A6, const AnsiString& A7) noexcept {
  return TryRunProgramDetached(Program, Count, A1, A2, A3, A4, A5, A6, A7) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// TJIXExecutorProcess: the caller's side

TJIXExecutorProcess::TJIXExecutorProcess(uint32_t childStopGraceMs)
    : TNuvThread(DEFAULT_STACK_SIZE, "executor"), f_ChildStop(childStopGraceMs) {}

TJIXExecutorProcess::~TJIXExecutorProcess() {
  // The thread is joined here because the lock, the event and the line list that Execute uses are
  // destroyed before the base class destructor runs.
  if (!Finished()) {
    Shutdown();
    WaitFor();
  }
}

void TJIXExecutorProcess::Start(const AnsiString& Program, const AnsiString& Parameter) {
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    if (f_Busy.load(std::memory_order_acquire) != 0) throw Exception("Busy");
    f_Program = Program;
    f_Parameter = Parameter;
    // A replacing request starts clean: a cancel meant for the one it overwrites is forgotten.
    f_CancelPending = false;
    f_Requested.store(1, std::memory_order_release);
  }
  // Set after the lock is released, so the woken thread need not wait for it in TakeRequest.
  f_Wakeup.SetEvent();
}

void TJIXExecutorProcess::Start(const UnicodeString& Program, const UnicodeString& Parameter) {
  Start(UnicodeToSysCharset(Program), UnicodeToSysCharset(Parameter));
}

void TJIXExecutorProcess::Cancel() {
  std::lock_guard<std::mutex> lock(f_Lock);
  if (f_Busy.load(std::memory_order_acquire) != 0) {
    f_Cancelled.store(1, std::memory_order_release);
  } else if (f_Requested.load(std::memory_order_acquire) != 0) {
    // Started but not taken up yet: the run still happens, its output goes.
    f_CancelPending = true;
  }
}

bool TJIXExecutorProcess::PopLine(UnicodeString& S) { return f_Lines.PopString(S); }

void TJIXExecutorProcess::Shutdown() noexcept {
  // Termination is flagged before the program is stopped, so that RunProcess, once its wait
  // returns, sees it and reports no error. The wakeup cuts short an idle wait of up to 620
  // seconds.
  Terminate();
  f_ChildStop.RequestStop();
  f_Wakeup.SetEvent();
}

void TJIXExecutorProcess::SetTempDir(const AnsiString& Dir) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_TempDir = Dir;
}

AnsiString TJIXExecutorProcess::TempDir() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_TempDir;
}

// ---------------------------------------------------------------------------
// The executor thread

void TJIXExecutorProcess::Execute() {
  f_ExecuteStarted.store(1, std::memory_order_release);
  while (!Terminated()) {
    try {
      TRun run;
      if (!TakeRequest(run)) {
        (void)f_Wakeup.WaitFor(IDLE_WAIT_MS);
        continue;
      }
      if (RunProcess(run)) {
        if (OnLineReady) {
          OnLineReady();
        } else {
          f_Lines.Clear();
        }
      }
    } catch (...) {
      ReportError(u"Main loop: " + CurrentExceptionText());
      f_Lines.Clear();
      // The failed run ends as a finished one does: a cancel of it is
      // used up and does not show while idle.
      std::lock_guard<std::mutex> lock(f_Lock);
      f_Cancelled.store(0, std::memory_order_release);
      // An exception may have skipped Deliver, and a Busy left at 1 would make each later Start
      // raise.
      f_Busy.store(0, std::memory_order_release);
    }
  }
}

bool TJIXExecutorProcess::TakeRequest(TRun& run) {
  bool refused = false;
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    if (f_Requested.load(std::memory_order_acquire) == 0) return false;
    if (f_Busy.load(std::memory_order_acquire) != 0) {
      refused = true;
    } else {
      f_Lines.Clear();
      // An early cancel becomes the run's own, which RunProcess and Deliver then honour.
      f_Cancelled.store(f_CancelPending ? 1 : 0, std::memory_order_release);
      f_CancelPending = false;
      run.Program = f_Program;
      run.Parameter = f_Parameter;
      run.TempDir = f_TempDir;
      f_Busy.store(1, std::memory_order_release);
    }
    // Cleared after Busy is set, so that whoever sees the request gone also
    // sees the run under way.
    f_Requested.store(0, std::memory_order_release);
  }
  // Reported outside the lock: a handler that calls Start or Cancel would otherwise lock the same
  // mutex twice on one thread.
  if (refused) ReportError(u"Busy");
  return !refused;
}

bool TJIXExecutorProcess::RunProcess(const TRun& run) {
  f_Lines.Clear();
  const AnsiString dir = run.TempDir.empty() ? GetTempDir() : run.TempDir;
  TRunFiles files;
  files.Create(dir, INPUT_PREFIX, "tmpin", files.Input);
  files.Create(dir, OUTPUT_PREFIX, "tmpout", files.Output);
  const int code =
      TryRunProgramAndWait(run.Program, files.Input, files.Output, run.Parameter, &f_ChildStop);
  std::vector<UnicodeString> lines;
  if (Terminated()) {
    // Ended by a shutdown: nothing to read or to report.
  } else if (code != 0) {
    ReportError(FormatExecuteError(code, run.Program));
  } else if (!Cancelled() && FileExists(files.Output)) {
    ReadOutput(files.Output, lines);
  }
  // The files are gone before the run counts as ended. Failed, cancelled and terminated runs go
  // through Deliver too, with no lines, because it is what clears Busy.
  files.Delete();
  return Deliver(lines);
}

void TJIXExecutorProcess::ReadOutput(const AnsiString& fileName, std::vector<UnicodeString>& lines) {
  TNuvTextFile file;
  OpenTextForRead(file, fileName);
  AnsiString line;
  while (ReadTextLine(file, line)) {
    // Blank lines are dropped and the rest decoded as UTF-8: "a.wav ", an empty line and "b.wav"
    // give two entries.
    const AnsiString trimmed = TrimA(line);
    if (!trimmed.empty()) lines.push_back(Utf8ToUnicode(trimmed));
  }
  (void)TryCloseText(file);
}

bool TJIXExecutorProcess::Deliver(std::vector<UnicodeString>& lines) {
  // Under the lock that Cancel takes: a run is either cancelled, and hands
  // over nothing, or finished with its lines in place, never both.
  std::lock_guard<std::mutex> lock(f_Lock);
  bool delivered = false;
  if (f_Cancelled.load(std::memory_order_acquire) != 0) {
    f_Lines.Clear();
    f_Cancelled.store(0, std::memory_order_release);
  } else {
    for (UnicodeString& s : lines) f_Lines.PushString(std::move(s));
    delivered = !lines.empty();
  }
  f_Busy.store(0, std::memory_order_release);
  return delivered;
}

void TJIXExecutorProcess::ReportError(const UnicodeString& text) {
  if (!OnError) return;
  try {
    OnError(text);
  } catch (...) {
    // A failing handler must not end the thread.
  }
}
