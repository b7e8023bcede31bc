#include "console/nuv_jix_console_main.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "console/nuv_jix_console_cfg.h"
#include "console/nuv_jix_console_cmd.h"
#include "console/nuv_jix_console_daemon.h"
#include "console/nuv_jix_console_pid.h"
#include "console/nuv_jix_console_sig.h"
#include "console/nuv_jix_run.h"
#include "console/nuv_jix_run_output.h"
#include "console/nuv_jix_run_types.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_clock.h"
#include "foundation/nuv_fileutils.h"
#include "settings/nuv_jix_cfg_read.h"

namespace {

// The process-wide start-up state, filled in this order.
struct TJIXConsoleState {
  TJIXConsoleCmd Kind = TJIXConsoleCmd::HELP;
  uint32_t Flags = 0;
  bool Light = false;
  bool NeedsConfig = false;
  bool LogToFile = false;
  uint32_t RunFlags = 0;
  UnicodeString FirstWord;
  UnicodeString SecondWord;
  UnicodeString Value;
  UnicodeString DeviceName;  // CHECKRATE
  UnicodeString ExeDir;
  UnicodeString CurrentDir;
  AnsiString ConfigName;
  TJIXSetupData Setup;
  bool BackupFound = false;
  UnicodeString BackupAddress;
  int32_t BackupPort = 0;
  bool Debug = false;
  AnsiString LogFileName;
  AnsiString PidFileName;
};

// "ClassName: message" of an exception of ours, the message of any other.
UnicodeString ExceptionText(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e))
    return SysCharsetToUnicode(own->ClassName()) + u": " + own->Message();
  return u"Exception: " + Utf8ToUnicode(e.what());
}

UnicodeString CurrentDirectory() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return u".";
  return SysCharsetToUnicode(buffer);
}

void SleepMs(int ms) {
  struct timespec ts {
    ms / 1000, (ms % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Waits at most 1000 ms, 30 ms at a time, until done() holds.
template <typename F>
bool WaitUpTo1000Ms(F done) {
  const TTickMs start = GetTickMs();
  while (!done()) {
    if (GetTickMs() - start >= 1000) return done();
    SleepMs(30);
  }
  return true;
}

class TJIXConsoleMain {
 public:
  explicit TJIXConsoleMain(uint32_t extraRunFlags)
      : f_ExtraRunFlags(extraRunFlags), f_Out(STDOUT_FILENO), f_Err(STDERR_FILENO) {}
  int Execute(int argc, char** argv);

 private:
  // Start-up; returns -1 to go on or an exit code.
  int PrepareSettings(int argc, char** argv);
  int PrepareDaemon();
  int MainBlock();
  int Dispatch(TJIXRun& runner);
  int SignalDaemon(int sig);
  void HideStdErr();
  // The daemon's child: creates the PID file; false (with the error line
  // written and kept for the start's report) when another start has it.
  bool ClaimPidFile();

  uint32_t f_ExtraRunFlags = 0;
  TJIXConsoleState s;
  TJIXRunOutput f_Out;
  TJIXRunOutput f_Err;
  int f_SavedStdErr = -1;
  // DAEMON: the start's report to the parent, and the error line it carries
  // when the daemon cannot start.
  TJIXDaemonStart f_DaemonStart;
  UnicodeString f_StartError;
};

int TJIXConsoleMain::Execute(int argc, char** argv) {
  const int code = PrepareSettings(argc, argv);
  if (code >= 0) return code;
  return MainBlock();
}

int TJIXConsoleMain::PrepareSettings(int argc, char** argv) {
  s.FirstWord = TrimU(argc > 1 ? SysCharsetToUnicode(argv[1]) : UnicodeString());
  s.SecondWord = argc > 2 ? SysCharsetToUnicode(argv[2]) : UnicodeString();
  const TJIXCommandMatch match = LookupCommand(s.FirstWord, s.SecondWord);
  if (!match.Known) f_Out.WriteLine(u"ERROR: Unknown command: " + s.FirstWord);
  s.Kind = match.Kind;
  s.Flags = match.Flags;
  s.Light = (s.Flags & CMD_LIGHT) != 0;
  s.NeedsConfig = (s.Flags & CMD_CONFIG) != 0;
  s.LogToFile = (s.Flags & CMD_LOGFILE) != 0;
  s.RunFlags = RunnerFlagsOf(s.Flags);
  if (!s.Light && (s.RunFlags & RUN_NO_MANAGER) == 0) s.RunFlags |= f_ExtraRunFlags;
  s.Value = match.Value;
  if (s.Kind == TJIXConsoleCmd::CHECKRATE) s.DeviceName = s.SecondWord;
  s.ExeDir = SysCharsetToUnicode(GetExeDir());
  s.CurrentDir = CurrentDirectory();

  if (s.NeedsConfig) {
    UnicodeString name = s.SecondWord;
    if (name.empty()) name = s.ExeDir + u"/jixconsole.cfg.unix";
    name = ResolveRelativePath(name, s.ExeDir);
    s.ConfigName = UnicodeToSysCharset(name);
    // Running on defaults would pass by the checks of the settings.
    try {
      LoadConfig(s.ConfigName, s.Setup, s.CurrentDir, s.ExeDir);
    } catch (const std::exception& e) {
      f_Out.WriteLine(u"ERROR: " + ExceptionText(e));
      return JIX_EXIT_ERROR;
    }
  }
  try {
    if (s.NeedsConfig) {
      if (!s.Setup.System.CharsetName.empty()) SetSysCharset(s.Setup.System.CharsetName);
      if (!(s.Flags & CMD_NO_SERVER_CHECK)) {
        const UnicodeString failed = CheckRequiredSettings(s.Setup);
        if (!failed.empty()) {
          f_Err.WriteLine(u"ERROR: " + failed);
          return JIX_EXIT_ERROR;
        }
        CheckFileWritable(FileNameInWriteDir(UnicodeString(u"filename"), s.Setup.System));
      }
      s.BackupFound = LookupBackupServer(s.Setup, s.BackupAddress, s.BackupPort);
      s.Debug = FileExistsU(s.ExeDir + u"/.debug");
    } else {
      SetAudioDefaults(s.Setup.Audio);
    }
    s.LogFileName = GetLogFileName(s.Setup.System);
    if (s.LogToFile) {
      CheckFileWritable(s.LogFileName);
      TNuvTextFile log;
      OpenTextForAppend(log, s.LogFileName);
      (void)TryCloseText(log);
    }
    s.PidFileName = GetPidFileName(s.Setup.System);
  } catch (const std::exception& e) {
    f_Out.WriteLine(u"ERROR: " + ExceptionText(e));
  }
  return -1;
}

// Before the fork: a running daemon of the PID file ends the start with 4, a
// stale file is replaced. The log file is opened here, so that a failure is
// seen on the terminal, and the child's output goes to it from the start.
// The parent then waits for the child's report (nuv_jix_console_daemon.h)
// and ends with its code: 0 once the gateway runs with its PID file written,
// else the code and the error line of the failed start.
int TJIXConsoleMain::PrepareDaemon() {
  int logFd = -1;
  try {
    int32_t pid = 0;
    switch (ProbePidFile(s.PidFileName, pid)) {
      case TJIXPidFileState::Running:
        f_Err.WriteLine(u"JIX client daemon already running? (check " +
                        SysCharsetToUnicode(s.PidFileName) + u")");
        return JIX_EXIT_RUNNING;
      case TJIXPidFileState::Stale:
        f_Err.WriteLine(u"WARNING: stale PID-file [" + SysCharsetToUnicode(s.PidFileName) +
                        u"] (PID " + IntToStrU(pid) + u" is not a running jixconsole) is replaced");
        DeleteFile(s.PidFileName);
        break;
      case TJIXPidFileState::Absent:
        break;
    }
    CheckFileWritable(s.PidFileName);
    logFd = s.LogFileName.empty() ? -1
                                  : open(s.LogFileName.c_str(),
                                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (logFd < 0) {
      const int code = s.LogFileName.empty() ? ENOENT : errno;
      try {
        RaiseFileOpenCreateError(code, s.LogFileName);
      } catch (const Exception& e) {
        f_Err.WriteLine(u"ERROR: " + e.Message());
      }
      return JIX_EXIT_LOG_FILE;
    }
    if (f_DaemonStart.Fork() > 0) {
      close(logFd);
      UnicodeString error;
      const int code = f_DaemonStart.WaitForChild(error);
      if (!error.empty()) f_Err.WriteLine(error);
      return code;
    }
  } catch (const std::exception& e) {
    if (logFd >= 0) close(logFd);
    f_Out.WriteLine(u"ERROR: " + ExceptionMessage(e));
    return JIX_EXIT_ERROR;
  }
  // The child: nothing reaches the terminal any more.
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    close(null);
  }
  dup2(logFd, STDOUT_FILENO);
  dup2(logFd, STDERR_FILENO);
  close(logFd);
  return -1;
}

void TJIXConsoleMain::HideStdErr() {
  if (f_SavedStdErr >= 0) return;
  // The sound system's own messages would mix with the listing; our errors
  // still go where the user sees them.
  f_SavedStdErr = RedirectStdErrToNull();
  if (f_SavedStdErr >= 0) f_Err = TJIXRunOutput(f_SavedStdErr);
}

int TJIXConsoleMain::MainBlock() {
  const bool daemon = s.Kind == TJIXConsoleCmd::DAEMON;
  if (daemon) {
    const int code = PrepareDaemon();
    if (code >= 0) return code;
  }
  std::unique_ptr<TJIXRun> runner;
  bool pidWritten = false;
  int exitCode = -1;
  try {
    SetSignalTarget(nullptr);
    InstallSignalHandlers(daemon);
    if (s.LogToFile && !daemon) {
      try {
        MoveFileOntoStdOutErr(s.LogFileName);
      } catch (const Exception& e) {
        f_Err.WriteLine(u"ERROR: " + e.Message());
        return JIX_EXIT_LOG_FILE;
      }
    }
    if (s.Light)
      runner = std::make_unique<TJIXRun>(s.Setup, &f_Out);
    else
      runner = std::make_unique<TJIXRun>(s.RunFlags, s.Setup, SysCharsetToUnicode(s.ConfigName),
                                         &f_Out, s.Debug);
    if (s.LogToFile) runner->SetLogFileName(s.LogFileName);
    runner->SetErrorOutput(&f_Err);
    SetSignalTarget(runner.get());
    if (daemon) {
      // The PID file is claimed first, so that a second start ends before it
      // opens the radio; the start ends once the gateway runs.
      if (ClaimPidFile()) {
        pidWritten = true;
        runner->SetOnRunning([this] { f_DaemonStart.ReportStarted(); });
      } else {
        exitCode = JIX_EXIT_RUNNING;
      }
    }
    if (exitCode < 0) exitCode = Dispatch(*runner);
  } catch (const std::exception& e) {
    const UnicodeString text = ExceptionText(e);
    f_Err.WriteLine(text);
    if (f_DaemonStart.Pending()) f_StartError = text;
    exitCode = JIX_EXIT_ERROR;
  }
  SetSignalTarget(nullptr);
  if (pidWritten) (void)TryDeleteFile(s.PidFileName);
  f_Out.Flush();
  runner.reset();
  if (f_SavedStdErr >= 0) {
    RestoreStdErr(f_SavedStdErr);
    f_SavedStdErr = -1;
  }
  if (exitCode < 0) exitCode = StopSignal() != 0 ? JIX_EXIT_SIGNAL : JIX_EXIT_END;
  // A daemon that never ran (its PID file taken, an error, a failed
  // configuration check): the start ends with its code now that everything
  // it had is released.
  if (f_DaemonStart.Pending()) {
    const int code = exitCode > 0 ? exitCode : JIX_EXIT_ERROR;
    if (f_StartError.empty())
      f_StartError = u"ERROR: JIX client daemon ended with exit code " + IntToStrU(code) +
                     u" before it had started (see " + SysCharsetToUnicode(s.LogFileName) + u")";
    f_DaemonStart.ReportFailed(code, f_StartError);
  }
  return exitCode;
}

bool TJIXConsoleMain::ClaimPidFile() {
  try {
    WritePidFile(s.PidFileName, getpid());
    return true;
  } catch (const EFileException& e) {
    if (e.ErrorCode() != EEXIST) throw;
  }
  // Another start has come between the check before the fork and now.
  f_StartError = u"JIX client daemon already running? (check " +
                 SysCharsetToUnicode(s.PidFileName) + u")";
  f_Err.WriteLine(f_StartError);
  return false;
}

int TJIXConsoleMain::SignalDaemon(int sig) {
  const UnicodeString pidName = SysCharsetToUnicode(s.PidFileName);
  int32_t pid = 0;
  try {
    pid = ReadPidFile(s.PidFileName);
  } catch (const Exception& e) {
    f_Err.WriteLine(u"ERROR: read PID-file [" + pidName + u"]: " + e.Message());
    return 0;
  }
  if (!IsOwnProgramProcess(pid)) {
    f_Err.WriteLine(u"ERROR: PID-file [" + pidName + u"]: process " + IntToStrU(pid) +
                    u" is not a running jixconsole; nothing is signalled");
    return 0;
  }
  if (kill(pid, sig) != 0) {
    const int code = errno;
    f_Err.WriteLine(u"ERROR: signal to process " + IntToStrU(pid) + u": " + SysErrorText(code));
    return 0;
  }
  if (sig == SIGTERM) {
    if (!WaitUpTo1000Ms([&] { return !FileExists(s.PidFileName); }))
      f_Err.WriteLine(u"ERROR: the daemon (PID " + IntToStrU(pid) +
                      u") has not stopped within 1000 ms: PID-file [" + pidName + u"] still exists");
  } else {
    if (!WaitUpTo1000Ms([&] { return FileExists(s.LogFileName); }))
      f_Err.WriteLine(u"ERROR: the daemon (PID " + IntToStrU(pid) +
                      u") has not reopened its LOG-file within 1000 ms: [" +
                      SysCharsetToUnicode(s.LogFileName) + u"] does not exist");
  }
  return 0;
}

int TJIXConsoleMain::Dispatch(TJIXRun& runner) {
  switch (s.Kind) {
    case TJIXConsoleCmd::HELP:
      runner.PrintHelp();
      break;
    case TJIXConsoleCmd::PIDFILENAME:
      f_Out.WriteLine(SysCharsetToUnicode(s.PidFileName));
      break;
    case TJIXConsoleCmd::LOGFILENAME:
      f_Out.WriteLine(SysCharsetToUnicode(s.LogFileName));
      break;
    case TJIXConsoleCmd::STOP:
      return SignalDaemon(SIGTERM);
    case TJIXConsoleCmd::REOPENLOG:
      return SignalDaemon(SIGHUP);
    case TJIXConsoleCmd::DELETEPIDFILE:
      try {
        DeleteFile(s.PidFileName);
      } catch (const Exception& e) {
        f_Err.WriteLine(u"ERROR: delete PID-file [" + SysCharsetToUnicode(s.PidFileName) + u"]: " +
                        e.Message());
      }
      return 0;
    case TJIXConsoleCmd::RADIO:
      runner.ListRadioInterfaces();
      break;
    case TJIXConsoleCmd::AUDIO:
      HideStdErr();
      runner.ListAudioDevices();
      break;
    case TJIXConsoleCmd::AUDIOCONFIG:
      HideStdErr();
      runner.ListAudioDevicesForConfig();
      break;
    case TJIXConsoleCmd::CHECKINPUT:
      HideStdErr();
      runner.CheckInput(s.Value);
      break;
    case TJIXConsoleCmd::REGISTER:
      runner.Register(s.Setup);
      break;
    case TJIXConsoleCmd::CHECKRATE:
      HideStdErr();
      runner.CheckRates(s.DeviceName, s.DeviceName);
      break;
    case TJIXConsoleCmd::CHECKRATECONFIG:
      HideStdErr();
      runner.CheckRates(s.Setup.Audio.InDevice, s.Setup.Audio.OutDevice);
      break;
    case TJIXConsoleCmd::AUDIOLEVEL: {
      int32_t width = 66;
      int32_t mode = 0;
      ParseAudioLevelValue(s.Value, width, mode);
      HideStdErr();
      runner.AudioLevel(width, mode);
      break;
    }
    case TJIXConsoleCmd::DEBUG:
    case TJIXConsoleCmd::DAEMON:
    case TJIXConsoleCmd::NOSTDOUT:
      runner.SetBackupServer(s.BackupFound, s.BackupAddress, s.BackupPort);
      runner.Run();
      break;
  }
  return -1;
}

}  // namespace

int JixConsoleMain(int argc, char** argv, uint32_t extraRunFlags) {
  TJIXConsoleMain program(extraRunFlags);
  return program.Execute(argc, argv);
}
