// The console runner's engine event handlers. The events that only make a
// line are entries of the line table (nuv_jix_run_lines.cpp), which writes
// through this runner's event log (TEventLines, below); the handlers here
// are the ones that also act (stop the engine after a final report, look
// up and store dynamic passwords, store a new backup server, answer private
// messages, reopen the log file) and the ones that drain the engine's
// queues. They all run on the main thread while the runner waits for the
// engine thread. No handler ever writes a password it is given.
#include "console/nuv_jix_run.h"
#include "console/nuv_jix_run_lines.h"
#include "console/nuv_jix_run_output.h"
#include "console/nuv_jix_run_types.h"
#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_logininfo.h"
#include "link/nuv_jix_message.h"
#include "settings/nuv_jix_cli_backup_file.h"
#include "settings/nuv_jix_dyn_pass_file.h"

namespace L = jix_run_lines;

// The line table's log: lines go to the runner's output (in the safe form,
// TJIXRunOutput::LogLine), the state comes from the runner's engine.
class TJIXRun::TEventLines final : public L::TEventLog {
 public:
  explicit TEventLines(TJIXRun& run) : f_Run(run) {}

  const TJIXSystemParameters& System() const override { return f_Run.f_Setup.System; }
  bool Debug() const override { return f_Run.f_Debug; }
  void Line(const UnicodeString& text) override { f_Run.LogLine(text); }
  void Dump(const std::vector<UnicodeString>& lines) override {
    if (!f_Run.f_Output) return;
    const UnicodeString stamp = f_Run.f_Output->Stamp();
    for (const UnicodeString& line : lines) f_Run.LogLineNoFlush(stamp, line);
    f_Run.FlushOutput();
  }

  std::shared_ptr<const TJIXClientsArray> TakeClients() override { return Engine().GetClients(); }
  UnicodeString SoundFileName(uint8_t soundId) const override {
    UnicodeString name;
    if (soundId < JIX_SOUND_KIND_COUNT)
      Engine().GetSoundFileName(name, static_cast<TJIXSoundKind>(soundId));
    return name;
  }

 private:
  // The events come while the engine exists, also from its stop sequence,
  // when f_Manager no longer points to it.
  TJIXManager& Engine() const { return *f_Run.f_Engine; }

  TJIXRun& f_Run;
};

void TJIXRun::AttachEventHandlers(TJIXManager& m) {
  // The handlers also run while the engine is being freed (its stop
  // sequence still reports), when f_Manager no longer points to it.
  f_Engine = &m;
  f_EventLog = std::make_unique<TEventLines>(*this);
  L::AttachLines(m, *f_EventLog);

  const TJIXSystemParameters& sys = f_Setup.System;
  const bool d = f_Debug;
  auto log = [this](UnicodeString line) { LogLine(line); };

  // Final reports: while REGISTER runs, they end the engine.
  m.OnManagerError = [=, this](const UnicodeString& text, const UnicodeString& detail) {
    log(L::ManagerError(text, detail, d));
    StopEngineIfResult();
  };
  m.OnInvalidStaticPassword = [=, this](const UnicodeString&) {
    log(L::InvalidStaticPassword());
    StopEngineIfResult();
  };
  m.OnStaticPasswordSent = [=, this] {
    log(L::StaticPasswordSent(f_Engine ? f_Engine->RegisteredEMail() : UnicodeString()));
    StopEngineIfResult();
  };
  m.OnProxyError = [=, this](uint8_t type, const UnicodeString& text) {
    log(L::ProxyError(static_cast<TJIXProxyType>(type), text));
    StopEngineIfResult();
  };
  // The sound card has failed: the run ends.
  m.OnAudioHardwareError = [=, this] {
    log(L::AudioHardwareError());
    if (f_Engine) f_Engine->TerminateAndWake();
  };

  m.OnFindDynamicPassword = [this](const UnicodeString& email, const UnicodeString& host,
                                   TJIXLoginInfo& info) {
    HandleFindDynamicPassword(email, host, info);
  };
  m.OnSaveDynamicPassword = [this](const UnicodeString& email, const UnicodeString& host,
                                   const UnicodeString& password) {
    HandleSaveDynamicPassword(email, host, password);
  };
  m.OnMessage = [this] { HandleMessage(); };
  m.OnLogReopen = [this] { HandleLogReopen(); };

  // Queue-draining slots: every item is taken, also when its line is off.
  m.OnLog = [=, this] {
    UnicodeString s;
    while (f_Engine->PopLogLine(s)) log(s);
  };
  m.OnWarning = [=, this] {
    UnicodeString s;
    while (f_Engine->PopWarningLine(s)) log(L::Warning(s));
  };
  m.OnError = [=, this] {
    UnicodeString s;
    while (f_Engine->PopErrorLine(s)) log(L::Error(s));
  };
  m.OnRecorderFileWritten = [=, this, &sys] {
    UnicodeString s;
    while (f_Engine->PopRecordedFileName(s))
      if (sys.LogRecorder) log(L::RecorderFileWritten(s));
  };
  m.OnExternalSoundStarted = [=, this, &sys] {
    UnicodeString s;
    while (f_Engine->PopSoundReaderLine(s))
      if (sys.LogExternalSound) log(L::ExternalSoundStarted(s));
  };
  m.OnUnknownMarker = [=, this] {
    uint8_t marker = 0;
    while (f_Engine->PopUnknownMarker(marker)) log(L::UnknownMarker(marker));
  };
}

void TJIXRun::StopEngineIfResult() {
  if (f_StopEngineOnResult && f_Engine) f_Engine->TerminateAndWake();
}

void TJIXRun::HandleLogReopen() {
  if (!f_Output || f_LogFileName.empty()) return;
  // The new file is opened before it replaces the old one, so a failure
  // keeps the old file and is told there.
  try {
    MoveFileOntoStdOutErr(f_LogFileName);
  } catch (const std::exception& e) {
    LogError(ExceptionMessage(e));
  }
}

void TJIXRun::HandleMessage() {
  while (std::unique_ptr<TJIXMessage> msg = f_Engine->PopReceivedMessage()) {
    for (const UnicodeString& line : L::Message(*msg, f_Debug)) LogLine(line);
    const UnicodeString& reply = f_Setup.Message.PrivateAutoResponse;
    if (msg->IsPrivate && !reply.empty()) {
      f_Engine->SendText(msg->SenderId, reply);
      LogLine(L::AutoPrivateReplySent());
    }
  }
}

void TJIXRun::HandleFindDynamicPassword(const UnicodeString& email, const UnicodeString& serverHost,
                                        TJIXLoginInfo& info) {
  UnicodeString newest;
  UnicodeString forHost;
  try {
    FindDynamicPassword(f_Setup.System, email, serverHost, newest, forHost);
  } catch (const std::exception& e) {
    LogError(ExceptionMessage(e));
    newest.clear();
    forHost.clear();
  }
  info.DynamicPassword1 = newest;
  info.DynamicPassword2 = forHost;
  LogLine(L::FindDynamicPassword(email, serverHost, !newest.empty(), f_Debug));
}

void TJIXRun::HandleSaveDynamicPassword(const UnicodeString& email, const UnicodeString& serverHost,
                                        const UnicodeString& password) {
  try {
    SaveDynamicPassword(email, serverHost, password);
    LogLine(L::DynamicPasswordSaved());
  } catch (const std::exception& e) {
    LogText(L::DynamicPasswordSaveError(ExceptionMessage(e)));
  }
}

void TJIXRun::HandleNewBackupServer(const UnicodeString& mainAddress,
                                    const UnicodeString& backupAddress, int32_t mainPort,
                                    int32_t backupPort) {
  f_BackupAddress = backupAddress;
  f_BackupPort = backupPort;
  f_BackupFound = true;
  try {
    SaveBackupServer(f_Setup.System, mainAddress, mainPort, backupAddress, backupPort);
    LogLine(L::NewBackupServer(backupAddress, backupPort));
  } catch (const std::exception& e) {
    LogText(L::BackupServerSaveError(ExceptionMessage(e)));
  }
}
