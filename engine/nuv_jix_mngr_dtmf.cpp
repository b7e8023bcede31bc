/*
 * Feeds decoded tones to the collector, executes each command it completes, and separately applies
 * any server switch left pending.
 */
#include "engine/nuv_jix_mngr_dtmf.h"

TJIXMngrDtmf::TJIXMngrDtmf(TJIXMngrState& state, const TJIXEngineValues& settings, TPorts ports,
                           UnicodeString configName)
    : f_State(state), f_Settings(settings), f_Ports(ports), f_ConfigName(std::move(configName)) {
  ApplySettings();
}

void TJIXMngrDtmf::On(const TEvDtmf&) {
  char ch;
  // Several posts of this event before a pass merge into one row, so one call must drain every
  // queued tone.
  while (f_Ports.Audio.PopDtmfChar(ch)) {
    if (f_Settings.Dtmf.LogTones) {
      f_Ports.Events.LogLine(u"DTMF tone: " + UnicodeString(1, static_cast<char16_t>(ch)));
    }
    TJIXCLIDtmfCommand cmd;
    if (!f_Collector.Key(ch, f_State.Now(), cmd)) continue;
    if (f_Settings.Dtmf.LogCommands) f_Ports.Events.LogLine(u"DTMF command: " + DtmfCommandToText(cmd));
    // f_Link is null until Connect() has set it, so that wiring must precede the first completed
    // command.
    f_Collector.Execute(cmd, f_Link->MainHost(), f_Link->MainPort(), f_ConfigName, f_Ports.Link,
                        f_Ports.Script);
  }
}

void TJIXMngrDtmf::RunPendingServerSwitch() {
  TJIXServerSwitch to;
  if (f_Collector.TakePendingSwitch(to)) f_Link->ApplyServerSwitch(to.Host, to.Port, to.Network);
}
