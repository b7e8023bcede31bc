// Feeds arbitrary definition lists to the DTMF table builder and checks what
// the table promises: no code contains another, every field a kind needs is
// set, and every command has a text form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "settings/nuv_jix_cli_dtmf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes per unit so that units above 255 are reached too.
  UnicodeString text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  TJIXCLIDtmfCommands commands;
  size_t warnings = 0;
  BuildDtmfCommands(text, commands, [&warnings](const UnicodeString& w) {
    if (w.empty()) abort();
    ++warnings;
  });
  for (size_t i = 0; i < commands.size(); ++i) {
    const TJIXCLIDtmfCommand& c = commands[i];
    if (c.Code.empty() || c.Kind > DTMF_CMD_CONNECT) abort();
    for (size_t j = 0; j < commands.size(); ++j) {
      if (i != j && commands[j].Code.find(c.Code) != AnsiString::npos) abort();
    }
    if (c.Kind == DTMF_CMD_CONNECT && (c.Host.empty() || c.Network.empty() || c.Port < 1 ||
                                       c.Port > 65535)) {
      abort();
    }
    if (c.Kind == DTMF_CMD_NETWORK && c.Network.empty()) abort();
    if (c.Kind == DTMF_CMD_EXECUTE && c.Command.empty()) abort();
    // Fields a kind does not use stay empty.
    if (c.Kind != DTMF_CMD_CONNECT && (!c.Host.empty() || c.Port != 0)) abort();
    if (c.Kind != DTMF_CMD_EXECUTE && !c.Command.empty()) abort();
    if ((c.Kind == DTMF_CMD_RESET || c.Kind == DTMF_CMD_EXECUTE) && !c.Network.empty()) abort();
    for (const char ch : c.Code) {
      if (ch >= 'a' && ch <= 'z') abort();  // codes are upper-cased
    }
    if (DtmfCommandToText(c).empty()) abort();
  }
  // The text form reads back as the same table.
  UnicodeString joined;
  for (const auto& c : commands) joined += DtmfCommandToText(c) + u";";
  TJIXCLIDtmfCommands again;
  BuildDtmfCommands(joined, again);
  if (again.size() != commands.size()) abort();
  for (size_t i = 0; i < again.size(); ++i) {
    if (DtmfCommandToText(again[i]) != DtmfCommandToText(commands[i])) abort();
  }
  return 0;
}
