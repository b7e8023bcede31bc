// TJIXManager: DTMF command sequences keyed on the radio, the server switch
// they leave pending, and the connect sound after a login with its script.
#include "engine/nuv_jix_mngr.h"
#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_fileutils.h"

// ---------------------------------------------------------------------------
// The command table (built at the start, or by the main thread; the loop
// reads it under Lock)

void TJIXManager::BuildDtmfTable(const UnicodeString& text) {
  TJIXCLIDtmfCommands table;
  std::vector<UnicodeString> dropped;
  BuildDtmfCommands(text, table, [&](const UnicodeString& w) { dropped.push_back(w); });
  {
    std::lock_guard<std::mutex> lock(f_Lock);
    f_DtmfCommands.swap(table);
  }
  for (const UnicodeString& w : dropped) f_WarningLines->PushString(u"DTMF: " + w);
  if (!dropped.empty()) Post<MF_WARNING_LINES>();
}

void TJIXManager::SetDtmfCommands(const UnicodeString& text) {
  ChangeValues([&](TJIXEngineValues& v) { v.Dtmf.Commands = text; });
  BuildDtmfTable(text);
}

TJIXCLIDtmfCommands TJIXManager::DtmfCommands() const {
  std::lock_guard<std::mutex> lock(f_Lock);
  return f_DtmfCommands;
}

// ---------------------------------------------------------------------------
// Collection (manager thread)

void TJIXManager::StopDtmfCollection() noexcept {
  f_DtmfCollecting = false;
  f_DtmfSequence.clear();
}

void TJIXManager::CheckDtmfTimeout() noexcept {
  if (f_DtmfCollecting && f_Now - f_DtmfStart >= static_cast<TTickMs>(std::max(f_Settings.Dtmf.Timeout, 0))) {
    StopDtmfCollection();
  }
}

void TJIXManager::On(const TEvDtmf&) { CollectDtmf(); }

void TJIXManager::CollectDtmf() {
  if (!f_Audio) return;
  char ch;
  while (f_Audio->PopDtmfChar(ch)) {
    CheckDtmfTimeout();
    if (f_Settings.Dtmf.LogTones) LogLine(u"DTMF tone: " + UnicodeString(1, static_cast<char16_t>(ch)));
    if (!f_DtmfCollecting) {
      f_DtmfStart = f_Now;
      f_DtmfCollecting = true;
      f_DtmfSequence.clear();
    }
    // A sequence longer than any code can only match with its tail.
    if (f_DtmfSequence.size() >= 64) f_DtmfSequence.erase(0, 1);
    f_DtmfSequence += ch;
    bool found = false;
    TJIXCLIDtmfCommand cmd;
    {
      std::lock_guard<std::mutex> lock(f_Lock);
      for (const TJIXCLIDtmfCommand& c : f_DtmfCommands) {
        const size_t n = c.Code.size();
        if (n == 0 || n > f_DtmfSequence.size()) continue;
        if (f_DtmfSequence.compare(f_DtmfSequence.size() - n, n, c.Code) == 0) {
          cmd = c;
          found = true;
          break;
        }
      }
    }
    if (!found) continue;
    if (f_Settings.Dtmf.LogCommands) LogLine(u"DTMF command: " + DtmfCommandToText(cmd));
    StopDtmfCollection();
    ExecuteDtmfCommand(cmd);
  }
}

void TJIXManager::ExecuteDtmfCommand(const TJIXCLIDtmfCommand& cmd) {
  switch (cmd.Kind) {
    case DTMF_CMD_RESET:
      return;
    case DTMF_CMD_NETWORK:
      f_Protocol->DisableSound();
      f_SwitchPending = true;
      f_SwitchHost = f_ServerEntry.MainAddress;
      f_SwitchPort = f_ServerEntry.MainPort;
      f_SwitchNetwork = cmd.Network;
      return;
    case DTMF_CMD_EXECUTE:
      // An argument vector: the keyed code and the configuration name
      // arrive verbatim, whatever they hold. Its result is not looked at.
      (void)RunProgramDetached(UnicodeToSysProc(cmd.Command), 2,
                               cmd.Code, UnicodeToSysProc(f_ConfigName));
      return;
    case DTMF_CMD_CONNECT:
      f_Protocol->DisableSound();
      f_SwitchPending = true;
      f_SwitchHost = cmd.Host;
      f_SwitchPort = cmd.Port;
      f_SwitchNetwork = cmd.Network;
      return;
    default:
      RaiseInvalidDtmfCommandCode();
  }
}

void TJIXManager::RunPendingServerSwitch() {
  if (!f_SwitchPending) return;
  f_SwitchPending = false;
  ApplyServerSwitch(f_SwitchHost, f_SwitchPort, f_SwitchNetwork);
}

// ---------------------------------------------------------------------------
// Connect sound after a login

void TJIXManager::ConnectSound() {
  const TJIXSoundParameters& snd = f_Settings.Sounds;
  if (!SoundEnabled(TJIXSoundKind::Connect)) {
    f_Protocol->EnableSound();
    if (f_CarrierOn) RequestTxIfAllowed();
    return;
  }
  if (!snd.ConnectSoundSupremacy) f_Protocol->EnableSound();
  UnicodeString file;
  if (snd.ConnectSoundCfgEnabled) {
    UnicodeString found;
    UnicodeString network = GetNetworkName();
    if (f_ConnectSounds->FindSound(f_Protocol->ServerHost, f_Protocol->ServerPort, network, found)) file = found;
  }
  f_SoundReader->SetExternalConnectSound(file);
  if (snd.ConnectSoundExtEnabled && !snd.ConnectSoundExtScript.empty()) {
    f_ExecutorOutputReady = false;
    StartScript(snd.ConnectSoundExtScript, UnicodeString(), UnicodeString(), u"CONNECT EXECUTE SCRIPT: ");
  }
  bool played = false;
  try {
    played = PlaySound(TJIXSoundMode::CONNECT, TJIXSoundKind::Connect);
  } catch (...) {
    f_Protocol->EnableSound();
    throw;
  }
  // Nothing will end a sound that does not play: voice is not held back.
  if (!played && snd.ConnectSoundSupremacy) f_Protocol->EnableSound();
}
