// The engine's DTMF commands: the digits the audio thread decodes are
// collected (TJIXDtmfCollector: the suffix match, the time-out) and a
// matched command is carried out; a NETWORK or CONNECT command leaves a
// server switch pending until the control sound after the carrier drop has
// ended, or the drop played none. The tones and the commands can be logged.
//
// Manager thread only, but for the command table (any thread).
#pragma once

#include "engine/nuv_jix_dtmf_commands.h"
#include "engine/nuv_jix_mngr_ports.h"
#include "engine/nuv_jix_mngr_settings.h"
#include "engine/nuv_jix_mngr_state.h"

class TJIXMngrDtmf final : public TJIXDtmfCalls {
 public:
  struct TPorts {
    TJIXAudioPort& Audio;
    TJIXLinkPort& Link;
    TJIXScriptPort& Script;
    TJIXEventPort& Events;
  };

  // ConfigName: the configuration file's name, handed to EXECUTE programs.
  TJIXMngrDtmf(TJIXMngrState& state, const TJIXEngineValues& settings, TPorts ports,
               UnicodeString configName);
  void Connect(TJIXLinkCalls* link) noexcept { f_Link = link; }
  void ApplySettings() { f_Collector.SetTimeout(f_Settings.Dtmf.Timeout); }

  // Any thread.
  void SetCommands(TJIXCLIDtmfCommands table) { f_Collector.SetCommands(std::move(table)); }
  TJIXCLIDtmfCommands Commands() const { return f_Collector.Commands(); }

  // ---- rows ----
  void On(const TEvDtmf& e);
  // Drops a sequence older than the time-out.
  void Supervise() { f_Collector.CheckTimeout(f_State.Now()); }

  // ---- TJIXDtmfCalls ----
  void StopCollection() override { f_Collector.Stop(); }
  void RunPendingServerSwitch() override;

  const TJIXDtmfCollector& Collector() const noexcept { return f_Collector; }

 private:
  TJIXMngrState& f_State;
  const TJIXEngineValues& f_Settings;
  TPorts f_Ports;
  TJIXLinkCalls* f_Link = nullptr;
  UnicodeString f_ConfigName;
  TJIXDtmfCollector f_Collector;
};
