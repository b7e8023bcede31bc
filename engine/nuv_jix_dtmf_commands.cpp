/*
 * Collects digits, finds the command they end in and carries it out. Key checks the age of the
 * sequence, adds the digit and hands back a copy of the match. Execute takes such a command and
 * either starts a program or stores a server switch, which TakePendingSwitch gives out later. The
 * mutex guards the table alone.
 */
#include "engine/nuv_jix_dtmf_commands.h"

#include <algorithm>

#include "foundation/nuv_ansi_unicode_converter.h"

void TJIXDtmfCollector::SetCommands(TJIXCLIDtmfCommands table) {
  std::lock_guard<std::mutex> lock(f_TableLock);
  // The old table leaves in the parameter, so it is freed after the lock is released.
  f_Commands.swap(table);
}

TJIXCLIDtmfCommands TJIXDtmfCollector::Commands() const {
  std::lock_guard<std::mutex> lock(f_TableLock);
  return f_Commands;
}

void TJIXDtmfCollector::CheckTimeout(TTickMs now) noexcept {
  // The age runs from the first digit, not the latest: with 15000, digits at 0 and 14000 are
  // dropped before one at 15000 is added.
  if (f_Collecting && now - f_Start >= static_cast<TTickMs>(std::max(Timeout(), 0))) Stop();
}

void TJIXDtmfCollector::Stop() noexcept {
  f_Collecting = false;
  f_Sequence.clear();
}

bool TJIXDtmfCollector::Key(char digit, TTickMs now, TJIXCLIDtmfCommand& matched) {
  CheckTimeout(now);
  if (!f_Collecting) {
    f_Start = now;
    f_Collecting = true;
    f_Sequence.clear();
  }
  // A sequence longer than any code can only match with its tail.
  if (f_Sequence.size() >= MAX_SEQUENCE) f_Sequence.erase(0, 1);
  f_Sequence += digit;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(f_TableLock);
    for (const TJIXCLIDtmfCommand& c : f_Commands) {
      const size_t n = c.Code.size();
      // An empty code would match every sequence, so it is skipped.
      if (n == 0 || n > f_Sequence.size()) continue;
      // Table order decides between overlapping codes: after 1 and 2, both 2 and 12 fit, and the
      // one listed first wins.
      if (f_Sequence.compare(f_Sequence.size() - n, n, c.Code) == 0) {
        // Copied under the lock, because SetCommands may replace the table right after.
        matched = c;
        found = true;
        break;
      }
    }
  }
  if (found) Stop();
  return found;
}

void TJIXDtmfCollector::Execute(const TJIXCLIDtmfCommand& command, const UnicodeString& mainHost,
                                int32_t mainPort, const UnicodeString& configName,
                                TJIXLinkPort& link, TJIXScriptPort& scripts) {
  switch (command.Kind) {
    case DTMF_CMD_RESET:
      return;
    case DTMF_CMD_NETWORK:
      link.DisableSound();
      f_SwitchPending = true;
      // There is one slot, so a later switch replaces one not yet taken.
      f_Switch = {mainHost, mainPort, command.Network};
      return;
    case DTMF_CMD_EXECUTE:
      // An argument vector: the keyed code and the configuration name
      // arrive verbatim, whatever they hold. Its result is not looked at.
      (void)scripts.RunDetached(UnicodeToSysProc(command.Command),
                                {command.Code, UnicodeToSysProc(configName)});
      return;
    case DTMF_CMD_CONNECT:
      link.DisableSound();
      f_SwitchPending = true;
      f_Switch = {command.Host, command.Port, command.Network};
      return;
    default:
      RaiseInvalidDtmfCommandCode();
  }
}

bool TJIXDtmfCollector::TakePendingSwitch(TJIXServerSwitch& to) {
  if (!f_SwitchPending) return false;
  f_SwitchPending = false;
  to = f_Switch;
  return true;
}
