// The console runner: the one run object of the jixconsole program. Full, it
// owns the audio device lists and the engine as the command needs them;
// light, it owns nothing. It prints the configuration check, hands the
// settings to the engine, runs the gateway until the engine thread ends and
// prints every engine event as a time-stamped log line (the line table of
// nuv_jix_run_lines.cpp, the handlers that act of nuv_jix_run_events.cpp);
// the informational commands are nuv_jix_run_info.cpp.
//
// Everything runs on the main thread, except RequestStop and
// RequestLogReopen, which the signal handlers call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "console/nuv_jix_console_sig.h"
#include "console/nuv_jix_run_output.h"
#include "foundation/nuv_types.h"
#include "settings/nuv_jix_setup.h"

class TJIXAudioRT;
class TJIXManager;
class TJIXServer;
class TJIXLoginInfo;
class TJIXRunCheckInput;
class TPortAudioBinding;
struct TJIXEnvironment;
namespace jix_run_lines {
class TEventLog;
}

class TJIXRun : public TJIXSignalTarget {
 public:
  // Full form. runFlags: RUN_NO_AUDIO, RUN_NO_MANAGER, RUN_QUIET_END,
  // RUN_NO_TIMERS (nuv_jix_console_cmd.h). output may be nullptr (nothing is
  // printed). audio: the sound system binding (the real PortAudio when null).
  // env: the engine's environment (the real one when null; a test holds the
  // engine's threads at chosen points through its hooks).
  TJIXRun(uint32_t runFlags, TJIXSetupData& setup, const UnicodeString& configName,
          TJIXRunOutput* output, bool debug, TPortAudioBinding* audio = nullptr,
          const TJIXEnvironment* env = nullptr);
  // Light form.
  TJIXRun(TJIXSetupData& setup, TJIXRunOutput* output);
  // Frees the engine (it stops and joins its threads), then the device lists.
  ~TJIXRun() override;
  TJIXRun(const TJIXRun&) = delete;
  TJIXRun& operator=(const TJIXRun&) = delete;

  // Signal handlers' requests: store the signal, ask the engine to end.
  void RequestStop(int sig) noexcept override;
  void RequestLogReopen() noexcept override;
  int AbortReason() const noexcept { return f_AbortReason.load(); }

  // The log file the output goes to (through descriptors 1 and 2), reopened
  // on the engine's log-reopen event; empty when the output is no log file.
  void SetLogFileName(const AnsiString& fileName) { f_LogFileName = fileName; }

  // Where the listing commands say what the user must know beside the
  // listing (no sound device at all); nullptr (the default) says nothing.
  void SetErrorOutput(TJIXRunOutput* errors) { f_ErrorOutput = errors; }

  // The stored backup server, set before Run.
  void SetBackupServer(bool found, const UnicodeString& address, int32_t port);

  // Called by Run once the gateway runs: the configuration check passed,
  // the settings are with the engine, the radio and the connection enabled
  // (the daemon's start ends there). Not called for a run that ends before.
  void SetOnRunning(std::function<void()> onRunning) { f_OnRunning = std::move(onRunning); }

  // One run of the gateway; returns when the engine thread has ended.
  void Run();
  // The banner and the settings check; false when the run must not start.
  bool CheckConfiguration();

  // Informational commands.
  void ListAudioDevices();
  void ListAudioDevicesForConfig();
  void ListRadioInterfaces();
  void PrintHelpHead();
  void PrintHelp();
  void CheckRates(const UnicodeString& inName, const UnicodeString& outName);
  void CheckInput(const UnicodeString& spec);
  void AudioLevel(int32_t width, int32_t mode);
  void Register(const TJIXSetupData& setup);

  // Output.
  void WriteLine(const UnicodeString& text);
  void WriteLineConverted(const UnicodeString& text);
  void LogLine(const UnicodeString& text);
  void Log(const UnicodeString& text) { LogLine(text); }
  void LogText(const UnicodeString& text) { LogLine(text); }
  void LogLineNoFlush(const UnicodeString& stamp, const UnicodeString& text);
  void FlushOutput();
  void LogError(const UnicodeString& text);

  // Stores a received dynamic password in the [System] dynamic-password file.
  void SaveDynamicPassword(const UnicodeString& email, const UnicodeString& serverHost,
                           const UnicodeString& password);

  TJIXAudioRT* AudioRT() const noexcept { return f_AudioRT.get(); }
  TJIXManager* Manager() const noexcept { return f_Manager.get(); }
  TJIXRunOutput* Output() const noexcept { return f_Output; }
  bool Debug() const noexcept { return f_Debug; }

 private:
  void CreateManager(uint32_t runFlags, const UnicodeString& configName,
                     const TJIXEnvironment* env);
  void OnManagerCreated(TJIXManager& manager);
  void AttachEventHandlers(TJIXManager& manager);
  bool CheckManagerSettings();
  void PrintAgcSettings(const UnicodeString& prefix, const TAGCParams& agc);
  void PrintRadioStatus();
  void HandSettingsToEngine();
  void HandleNewBackupServer(const UnicodeString& mainAddress, const UnicodeString& backupAddress,
                             int32_t mainPort, int32_t backupPort);
  void HandleLogReopen();
  void HandleMessage();
  void HandleFindDynamicPassword(const UnicodeString& email, const UnicodeString& serverHost,
                                 TJIXLoginInfo& info);
  void HandleSaveDynamicPassword(const UnicodeString& email, const UnicodeString& serverHost,
                                 const UnicodeString& password);
  void StopEngineIfResult();
  void OnInputState();
  void PrintMeterLine();
  void OnCaptureStatusSlot();
  void WaitEngineEnd();
  void ReportWhenNoAudioDevice(bool none);

  TJIXRunOutput* f_Output = nullptr;
  TJIXRunOutput* f_ErrorOutput = nullptr;
  // The log of the line table's entries (nuv_jix_run_events.cpp): this
  // runner's output and its engine. Declared before the engine, so that it
  // outlives the engine's last events also when a constructor fails.
  class TEventLines;
  std::unique_ptr<jix_run_lines::TEventLog> f_EventLog;
  // The sound system binding the device lists are built over; the engine's
  // environment carries the same one (null: the real PortAudio).
  TPortAudioBinding* f_PortAudio = nullptr;
  std::unique_ptr<TJIXAudioRT> f_AudioRT;
  std::unique_ptr<TJIXManager> f_Manager;
  // The engine the event handlers work on, valid as long as it exists.
  TJIXManager* f_Engine = nullptr;
  std::unique_ptr<TJIXServer> f_Server;
  std::unique_ptr<TJIXLoginInfo> f_LoginInfo;
  bool f_BackupFound = false;
  TJIXSetupData& f_Setup;
  UnicodeString f_BackupAddress;
  int32_t f_BackupPort = 0;
  bool f_Debug = false;
  std::atomic<int> f_AbortReason{0};
  std::unique_ptr<TJIXRunCheckInput> f_CheckInput;
  bool f_StopEngineOnResult = false;
  int32_t f_MeterWidth = 66;
  // What the capture status slot feeds: nothing, the input check or the
  // level meter. The slot is assigned once, before the engine thread runs,
  // and runs on the main thread like the commands that set this.
  enum class TCaptureUse { NONE, CHECK_INPUT, METER } f_CaptureUse = TCaptureUse::NONE;
  AnsiString f_LogFileName;
  std::function<void()> f_OnRunning;
  // Set while a manager exists, for the signal handlers.
  std::atomic<TJIXManager*> f_ManagerForSignals{nullptr};
};

// "%7d  |" + n "X" + (width - n) blanks + "|" with n = (level * width +
// 16384) / 32768 kept within 0..width; width clamped to 1..1000.
UnicodeString FormatMeterLine(int32_t level, int32_t width);
