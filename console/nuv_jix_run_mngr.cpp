// The console runner's engine side: construction, the configuration check,
// one run of the gateway, the radio interface status, the stop and log-reopen
// requests, and the informational commands that run the engine (CHECKINPUT,
// AUDIOLEVEL, REGISTER).
#include <cstdio>
#include <thread>

#include "audio/nuv_jix_paudio_rt.h"
#include "audio/nuv_portaudio.h"
#include "console/nuv_jix_console_cmd.h"
#include "console/nuv_jix_run.h"
#include "console/nuv_jix_run_lines.h"
#include "console/nuv_jix_run_types.h"
#include "engine/nuv_jix_mngr.h"
#include "engine/nuv_jix_mngr_settings.h"
#include "foundation/nuv_clock.h"
#include "foundation/nuv_inifile_utf8.h"
#include "link/nuv_jix_logininfo.h"
#include "link/nuv_jix_server.h"
#include "radio/nuv_jix_run_checkinp.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_cli_dtmf.h"
#include "settings/nuv_jix_cli_types.h"
#include "settings/nuv_jix_texts.h"

namespace {

// The index is the wire number the engine is called with. The specs array in CheckConfiguration
// and the loops up to 3 rely on this same order, so a wire added or moved here must change there
// too.
const char16_t* const kWireNames[] = {u"PTT", u"COS", u"LIGHT"};

UnicodeString IfcTypeText(uint8_t type) {
  // The number comes from the engine as a plain byte; one that RadioIfcTypeName has no name for
  // still gives a readable status line.
  const UnicodeString name = RadioIfcTypeName(static_cast<TJIXRadioIfcType>(type));
  return name.empty() ? UnicodeString(u"UNKNOWN") : name;
}

UnicodeString WireStatusText(uint8_t type, const UnicodeString& device, const UnicodeString& line,
                             uint8_t mode, bool open) {
  // The parts read type:device:line:mode, then ON or OFF. The last word tells whether the device
  // is open, not whether the wire is active at the moment.
  return IfcTypeText(type) + u":" + device + u":" + line + u":" +
         WireModeName(static_cast<TJIXRadioIfcWireMode>(mode)) + u": " +
         (open ? u"ON" : u"OFF");
}

// "%g" of the AGC maximum gain: 30 prints as 30, 12.5 as 12.5.
UnicodeString GainText(float gain) {
  // "%g" prints at most six significant digits, so even a form with sign and exponent, such as
  // -1.23457e-38, stays far below 32 bytes.
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(gain));
  UnicodeString out;
  for (const char* p = text; *p != '\0'; ++p) out += static_cast<char16_t>(*p);
  return out;
}

}  // namespace

TJIXRun::TJIXRun(uint32_t runFlags, TJIXSetupData& setup, const UnicodeString& configName,
                 TJIXRunOutput* output, bool debug, TPortAudioBinding* audio,
                 const TJIXEnvironment* env)
    : f_Output(output), f_PortAudio(audio), f_Setup(setup), f_Debug(debug) {
  // Built before the engine, which gets it as a plain pointer; with RUN_NO_AUDIO that pointer is
  // null. This object keeps the ownership.
  if (!(runFlags & RUN_NO_AUDIO))
    f_AudioRT = std::make_unique<TJIXAudioRT>(audio != nullptr ? *audio : PortAudioRealBinding());
  // On an exception the members built so far are freed by their owners.
  if (!(runFlags & RUN_NO_MANAGER)) CreateManager(runFlags, configName, env);
}

// Builds neither the sound system nor an engine. WaitEngineEnd copes with the missing engine, but
// Run, CheckConfiguration, PrintRadioStatus, AudioLevel and Register use f_Manager without a test
// and must not be called on such an object.
TJIXRun::TJIXRun(TJIXSetupData& setup, TJIXRunOutput* output) : f_Output(output), f_Setup(setup) {}

TJIXRun::~TJIXRun() {
  // Cleared first, so that a stop or log-reopen request coming from here on finds no engine
  // instead of one that is being freed.
  f_ManagerForSignals.store(nullptr);
  f_CheckInput.reset();
  // The engine goes before f_AudioRT because it was given a plain pointer to it; the other order
  // would leave the engine with a dangling pointer while it shuts down.
  f_Manager.reset();
  f_Engine = nullptr;
  f_AudioRT.reset();
}

void TJIXRun::CreateManager(uint32_t runFlags, const UnicodeString& configName,
                            const TJIXEnvironment* env) {
  // The engine's settings, read from the configuration once and clamped
  // once; the engine reads no section itself.
  const TJIXEngineSettings settings = MakeEngineSettings(f_Setup);
  // The runner's flags are the engine's options; bit 1 (no engine) is ours.
  const uint32_t options = runFlags & ~RUN_NO_MANAGER;
  // The given environment (the real one when none), with the sound system
  // binding of this run where it names none of its own.
  TJIXEnvironment engineEnv = env != nullptr ? *env : RealEnvironment();
  if (engineEnv.PortAudio == nullptr) engineEnv.PortAudio = f_PortAudio;
  // f_Manager is assigned only when the constructor has returned, so the creation callback must
  // work on its argument m and not on f_Manager.
  f_Manager = std::make_unique<TJIXManager>(options, f_AudioRT.get(), settings, configName,
                                            [this, runFlags](TJIXManager& m) {
                                              OnManagerCreated(m);
                                              // Only the watching commands (CHECKINPUT,
                                              // AUDIOLEVEL: the quiet ones) use every
                                              // capture status; a gateway run does not
                                              // pay for a main-thread call per block.
                                              if (runFlags & RUN_QUIET_END)
                                                m.OnCaptureStatus = [this] { OnCaptureStatusSlot(); };
                                            },
                                            std::move(engineEnv));
  // The pointer is published before the abort reason is read, while RequestStop writes the reason
  // before it reads the pointer. Whichever comes first, at least one side sees the other, so a
  // stop during construction is not lost. Swapping the steps on either side would open a gap. Both
  // sides may call TerminateAndWake.
  f_ManagerForSignals.store(f_Manager.get());
  // A stop that came while the engine was being built had nothing to tell.
  if (f_AbortReason.load() != 0) f_Manager->TerminateAndWake();
  f_Manager->WaitThreadsStarted();
}

// Slots are set here, before the engine thread starts: CHECKINPUT and
// AUDIOLEVEL switch what the capture status slot feeds instead of assigning
// it while the thread runs.
void TJIXRun::OnManagerCreated(TJIXManager& manager) { AttachEventHandlers(manager); }

void TJIXRun::OnCaptureStatusSlot() {
  // With f_CaptureUse at NONE a capture status does nothing, so the slot can stay assigned before
  // and after a command uses it.
  if (f_CaptureUse == TCaptureUse::CHECK_INPUT) OnInputState();
  if (f_CaptureUse == TCaptureUse::METER) PrintMeterLine();
}

void TJIXRun::RequestStop(int sig) noexcept {
  int none = 0;
  // The exchange succeeds only while the reason is still 0, so the first signal is kept: after 2
  // and then 15 the reason stays 2, and Run reports that one. A later signal still wakes the
  // engine again.
  f_AbortReason.compare_exchange_strong(none, sig);
  if (TJIXManager* m = f_ManagerForSignals.load()) m->TerminateAndWake();
}

void TJIXRun::RequestLogReopen() noexcept {
  // Unlike a stop, this request leaves no mark behind: when no engine is published it has no
  // effect later.
  if (TJIXManager* m = f_ManagerForSignals.load()) m->RequestLogReopen();
}

void TJIXRun::WaitEngineEnd() {
  // WaitFor on the main thread runs the engine's synchronized events.
  if (f_Manager) f_Manager->WaitFor();
}

bool TJIXRun::CheckManagerSettings() {
  // Both settings are tested before returning, so a user sees every problem in one go. Register
  // and CheckConfiguration share this check.
  bool ok = true;
  if (f_Setup.Manager.ManagerAddress.empty()) {
    LogLine(u"Error: SystemManager address is empty");
    ok = false;
  }
  if (f_Setup.Manager.ManagerPort == 0) {
    LogLine(u"Error: SystemManager port is invalid");
    ok = false;
  }
  return ok;
}

void TJIXRun::PrintAgcSettings(const UnicodeString& prefix, const TAGCParams& agc) {
  const bool enabled = AgcEnabledToBool(agc.Enabled);
  LogLine(prefix + u" audio AGC enabled: " + BoolToYesNo(enabled));
  // Level and maximum gain are printed only for an enabled AGC, and after clamping, so the log can
  // show other numbers than the configuration file holds.
  if (!enabled) return;
  LogLine(prefix + u" audio AGC level (%): " + IntToStrU(ClampAgcLevel(agc.Level)));
  LogLine(prefix + u" audio AGC max gain (dB): " + GainText(ClampAgcMaxGain(agc.MaxGain)));
}

// The check opens the configured wires on the live engine instead of only parsing them, so it
// needs f_Manager and has effects that last: PrintRadioStatus later reports the state the engine
// is left in. The audio settings are printed only when everything before them passed.
bool TJIXRun::CheckConfiguration() {
  bool result = true;
  WriteLine(u"JIXClient-console (Linux-armv6) revision 5000r");
  WriteLine(u"Site: the Jix voice-over-IP radio network gateway");
  WriteLine(u"Origin: jixconsole, built from its own sources");
  WriteLine(u"E-Mail: see the README of this build");
  LogLine(u"Check configuration ...");

  const TJIXCfgSection_Radio& radio = f_Setup.Radio;
  const UnicodeString* specs[] = {&radio.PTT, &radio.COS, &radio.LIGHT};
  for (uint8_t wire = 0; wire < 3; ++wire) {
    if (specs[wire]->empty()) continue;
    const UnicodeString name = kWireNames[wire];
    try {
      UnicodeString error;
      // A wire that reports an error text is only logged and the run goes on; just an exception
      // makes the whole check fail. The loop continues in both cases, so the remaining wires are
      // tested too.
      if (f_Manager->OpenWire(wire, *specs[wire], error))
        LogLine(name + u" wire: config OK");
      else
        LogLine(name + u" wire: ERROR: " + error);
    } catch (const std::exception& e) {
      LogLine(u"Error: Radio: " + name + u": " + ExceptionMessage(e));
      result = false;
    }
  }
  if (!radio.STATIC.empty()) {
    try {
      TJIXIfcErrorList errors;
      f_Manager->OpenStaticWires(radio.STATIC, errors);
      // The list holds an entry for a good wire as well, with an empty ErrorText. Numbers in the
      // log start at 1, so errors[0] is shown as STATIC[1].
      for (size_t i = 0; i < errors.size(); ++i) {
        const UnicodeString head = u"STATIC[" + IntToStrU(static_cast<int64_t>(i + 1)) + u"]: ";
        if (errors[i].ErrorText.empty())
          LogLine(head + u"config OK");
        else
          LogLine(head + u"ERROR: " + errors[i].ErrorText);
      }
    } catch (const std::exception& e) {
      LogLine(u"Error: Radio: STATIC: " + ExceptionMessage(e));
      result = false;
    }
  }
  // The system manager's address and port matter here only when dynamic passwords are in use.
  // After a radio exception they are not looked at, so their errors show up only once the radio
  // settings pass.
  if (result && f_Setup.Manager.DynamicPasswordMode != TJIXDynPassMode::NO)
    result = CheckManagerSettings();
  if (!result) return false;

  if (!f_Setup.Message.PrivateAutoResponse.empty())
    LogLine(u"Private messages auto response: \"" + f_Setup.Message.PrivateAutoResponse + u"\"");
  LogLine(u"Visible status: " + VisibleStatusName(f_Setup.Server.VisibleStatus));
  const TJIXAudioParams& a = f_Setup.Audio;
  LogLine(u"Input audio device name: " + QuoteIfHasSpaces(StripIniSentinel(a.InDevice)));
  const int32_t inRate = CheckSampleRate(a.InSampleRate);
  LogLine(u"Input audio sample rate (Hz): " + IntToStrU(inRate));
  // The conversion line appears only for a device rate other than 8000: an input at 48000 prints
  // "(48000->8000)". The output side below prints the two rates the other way round.
  if (inRate != 8000)
    LogLine(u"Input audio sample rate conversion (" + IntToStrU(inRate) + u"->8000) quality: " +
            QualityName(a.InQuality));
  LogLine(u"Input audio factor: " + IntToStrU(ClampAudioFactor(a.InFactor)));
  LogLine(u"Input audio precaptured time (ms): " +
          IntToStrU(ClampPreCapturedTime(a.InPreCapturedTime)));
  PrintAgcSettings(u"Input", a.InAGC);
  LogLine(u"Input audio HPF enabled: " + BoolToYesNo(a.InHPFEnabled));
  if (a.InHPFEnabled) LogLine(u"Input audio HPF order: " + IntToStrU(ClampHpfOrder(a.InHPFOrder)));
  LogLine(u"Input DTMF decoder enabled: " + BoolToYesNo(a.InDtmfEnabled));
  LogLine(u"Output audio device name: " + QuoteIfHasSpaces(StripIniSentinel(a.OutDevice)));
  const int32_t outRate = CheckSampleRate(a.OutSampleRate);
  LogLine(u"Output audio sample rate (Hz): " + IntToStrU(outRate));
  if (outRate != 8000)
    LogLine(u"Output audio sample rate conversion (8000->" + IntToStrU(outRate) + u") quality: " +
            QualityName(a.OutQuality));
  LogLine(u"Output audio factor: " + IntToStrU(ClampAudioFactor(a.OutFactor)));
  PrintAgcSettings(u"Output", a.OutAGC);
  LogLine(u"Output audio HPF enabled: " + BoolToYesNo(a.OutHPFEnabled));
  if (a.OutHPFEnabled)
    LogLine(u"Output audio HPF order: " + IntToStrU(ClampHpfOrder(a.OutHPFOrder)));
  return true;
}

void TJIXRun::PrintRadioStatus() {
  TJIXManager& m = *f_Manager;
  LogLine(u"Radio interface status:");
  for (uint8_t wire = 0; wire < 3; ++wire) {
    const UnicodeString name = kWireNames[wire];
    if (!m.IsWireAssigned(wire)) {
      LogLine(u"  " + name + u": not used");
      continue;
    }
    LogLine(u"  " + name + u": " +
            WireStatusText(m.GetWireIfcType(wire), m.GetWireDeviceName(wire),
                           m.GetWireLineName(wire), m.GetWireMode(wire),
                           m.IsWireDeviceOpen(wire)));
  }
  const int32_t count = m.GetStaticWireCount();
  // A count of zero or less prints this line and skips the loop below, so exactly one of the two
  // reports the static wires.
  if (count <= 0) LogLine(u"  STATIC: not used");
  for (int32_t i = 0; i < count; ++i)
    LogLine(u"  STATIC[" + IntToStrU(i + 1) + u"]: " +
            WireStatusText(m.GetStaticWireIfcType(i), m.GetStaticWireDeviceName(i),
                           m.GetStaticWireLineName(i), m.GetStaticWireMode(i),
                           m.IsStaticWireDeviceOpen(i)));
}

// Everything else the engine took from its settings record when it was
// built: what is left is the server entry, which carries the stored backup
// server and whose change the runner stores.
void TJIXRun::HandSettingsToEngine() { f_Manager->SetServer(*f_Server); }

void TJIXRun::Run() {
  TJIXManager& m = *f_Manager;
  if (!CheckConfiguration()) {
    // The engine thread has been running since construction, so a failed check must stop it and
    // wait for its end before returning; the caller gets no engine that still works.
    m.TerminateAndWake();
    WaitEngineEnd();
    // The thread has ended: the switch is applied here at once.
    m.ApplyRadioEnabled(false);
    return;
  }
  // Frees the server entry and the login data on every way out of the rest of Run, exceptions
  // included. On the normal path that is after WaitEngineEnd, so both objects, handed to the
  // engine by reference, exist for as long as its thread runs.
  struct TRunObjects {
    TJIXRun& r;
    ~TRunObjects() {
      r.f_Server.reset();
      r.f_LoginInfo.reset();
    }
  } guard{*this};

  m.ApplyRadioEnabled(true);
  PrintRadioStatus();
  f_LoginInfo = std::make_unique<TJIXLoginInfo>(f_Setup.Auth);
  m.SetLoginInfo(*f_LoginInfo);
  f_Server = std::make_unique<TJIXServer>();
  f_Server->MainAddress = f_Setup.Server.ServerAddress;
  f_Server->MainPort = f_Setup.Server.ServerPort;
  f_Server->MainUseProxy = f_Setup.Server.MainServerUseProxy;
  // Without a stored backup server the two backup fields keep what the TJIXServer constructor gave
  // them.
  if (f_BackupFound) {
    f_Server->BackupAddress = f_BackupAddress;
    f_Server->BackupPort = f_BackupPort;
  }
  // Set before HandSettingsToEngine passes the entry on, so that no change of the backup server
  // can come while there is nobody to store it.
  f_Server->OnBackupServerChanged = [this](const UnicodeString& mainAddress,
                                           const UnicodeString& backupAddress, int32_t mainPort,
                                           int32_t backupPort) {
    HandleNewBackupServer(mainAddress, backupAddress, mainPort, backupPort);
  };
  f_Server->CharsetName = f_Setup.Server.CharsetName;
  HandSettingsToEngine();

  const TJIXCLIDtmfCommands commands = m.DtmfCommands();
  if (!commands.empty()) {
    LogLine(u"DTMF commands:");
    for (const TJIXCLIDtmfCommand& c : commands) LogLine(u" " + DtmfCommandToText(c));
  }
  // The abort reason is never cleared here: a stop that came during the
  // start-up is the reason the run ends.
  if (!m.RadioApplied()) {
    // The direct call above did not take effect yet, so the switch is requested and polled every
    // 20 ms. Testing Finished as well matters: a stop during start-up may end the engine before
    // the radio is applied, and the loop would then wait forever.
    m.SetRadioEnabled(true);
    while (!m.RadioApplied() && !m.Finished())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Connecting is allowed only after the radio wait, so the link is not started while the radio
  // switch is still pending.
  m.SetConnectEnabled(true);
  if (f_OnRunning) f_OnRunning();
  WaitEngineEnd();
  m.ApplyRadioEnabled(false);
  // An exception that ended the engine is kept by it and rethrown here just to get its text. It is
  // logged and goes no further, so the caller of Run does not learn of it by an exception.
  if (std::exception_ptr fatal = m.FatalException()) {
    try {
      std::rethrow_exception(fatal);
    } catch (const std::exception& e) {
      LogLine(u"JIX engine terminated with fatal exception: " + ExceptionMessage(e));
    } catch (...) {
      LogLine(u"JIX engine terminated with fatal exception: unknown");
    }
  }
  // Independent of the fatal exception above: when a signal came as well, both lines are logged.
  if (const int sig = f_AbortReason.load(); sig != 0)
    LogLine(u"Aborted [" + SignalName(sig) + u"]");
}

void TJIXRun::CheckInput(const UnicodeString& spec) {
  f_CheckInput = std::make_unique<TJIXRunCheckInput>(spec);
  // Switched on after the object exists, since the capture slot then leads to OnInputState, which
  // reads the wires through it.
  f_CaptureUse = TCaptureUse::CHECK_INPUT;
  try {
    f_CheckInput->OpenDevice();
    WaitEngineEnd();
  } catch (...) {
    // The switch goes off before the device is closed and freed, so that no later capture status
    // reads a closed device. The normal path below keeps the same order; here the exception then
    // goes on to the caller.
    f_CaptureUse = TCaptureUse::NONE;
    f_CheckInput->CloseDevice();
    f_CheckInput.reset();
    throw;
  }
  f_CaptureUse = TCaptureUse::NONE;
  f_CheckInput->CloseDevice();
  f_CheckInput.reset();
}

void TJIXRun::OnInputState() {
  if (!f_CheckInput) return;
  try {
    LogLine(f_CheckInput->ReadActiveWires(static_cast<int32_t>(f_Engine->SignalLevel())));
  } catch (const std::exception& e) {
    // A failed read is logged and the check goes on; the next capture status tries again. The
    // exception must not leave this method, which runs as a slot of the engine.
    LogError(ExceptionMessage(e));
  }
}

void TJIXRun::AudioLevel(int32_t width, int32_t mode) {
  f_MeterWidth = width;
  f_Manager->SetMeterMode(mode);
  // Width and mode are set first, so that the first meter line already uses them.
  f_CaptureUse = TCaptureUse::METER;
  WaitEngineEnd();
  f_CaptureUse = TCaptureUse::NONE;
  f_Manager->ApplyRadioEnabled(false);
}

void TJIXRun::PrintMeterLine() {
  WriteLine(FormatMeterLine(static_cast<int32_t>(f_Engine->SignalLevel()), f_MeterWidth));
}

void TJIXRun::Register(const TJIXSetupData& setup) {
  TJIXManager& m = *f_Manager;
  if (!CheckManagerSettings()) {
    // Without a usable address no request is made, but the running engine still has to be stopped
    // and waited for.
    m.TerminateAndWake();
    WaitEngineEnd();
    return;
  }
  // The account is taken from the parameter, while CheckManagerSettings looked at f_Setup, the
  // setup this object was built with.
  const TJIXAccount& a = setup.Auth;
  WriteLine(u"CallsignOpname: " + GetCallsignOpname(a));
  WriteLine(u"EMail: " + a.EMailAddress);
  WriteLine(u"BandChannel: " + GetBandChannel(a));
  WriteLine(u"Description: " + a.Description);
  WriteLine(u"Country: " + a.Country);
  WriteLine(u"CityCityPart: " + GetCityCityPart(a));
  // Set before the request is made, so that a quick result cannot arrive while the flag is still
  // off; the wait below returns only when the engine has ended.
  f_StopEngineOnResult = true;
  // The service's address and the [Internet] settings came with the
  // engine's settings record.
  m.RegisterAccount(a);
  WaitEngineEnd();
}
