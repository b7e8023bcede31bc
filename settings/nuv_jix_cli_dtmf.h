// DTMF command definitions: the command record, the table built from the
// [Radio] DtmfCommands setting, the keyword parser and the text form of a
// command.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/nuv_types.h"

// What a DTMF command does.
enum TJIXCLIDtmfKind : uint8_t {
  DTMF_CMD_RESET = 0,
  DTMF_CMD_NETWORK = 1,
  DTMF_CMD_EXECUTE = 2,
  DTMF_CMD_CONNECT = 3,
};

// One command. Fields a kind does not use stay empty (Port 0).
struct TJIXCLIDtmfCommand {
  uint8_t Kind = DTMF_CMD_RESET;
  AnsiString Code;        // the DTMF sequence, upper-cased
  UnicodeString Network;  // NETWORK, CONNECT
  UnicodeString Host;     // CONNECT
  UnicodeString Command;  // EXECUTE: command line of the script
  int32_t Port = 0;       // CONNECT: 1..65535
};

// The table in definition order; no code contains another code of the table.
using TJIXCLIDtmfCommands = std::vector<TJIXCLIDtmfCommand>;

NUV_DECLARE_EXCEPTION_TEXT(EInvalidDTMFCommandCode, Exception, "Invalid DTMF command code");

// True and the kind when `keyword`, upper-cased (not trimmed), is RESET, RES,
// R, NETWORK, NET, N, EXECUTE, EXEC, E, CONNECT, CONN or C.
bool DtmfKindFromKeyword(const UnicodeString& keyword, uint8_t& kind);

// "123:RESET", "456:NETWORK:Local", "7:EXECUTE:cmd", "9:CONNECT:host:port:net".
// Raises EInvalidDTMFCommandCode for a Kind above 3.
UnicodeString DtmfCommandToText(const TJIXCLIDtmfCommand& command);

[[noreturn]] void RaiseInvalidDtmfCommandCode();

// Receives one line of text per definition that was dropped.
using TDtmfWarningEvent = std::function<void(const UnicodeString&)>;

// Empties `commands` and fills it from a definition list
// ("code:KEYWORD[:fields]" separated by ";"). A bad definition is dropped;
// when OnWarning is assigned it is told which one and why.
void BuildDtmfCommands(const UnicodeString& definitions, TJIXCLIDtmfCommands& commands,
                       const TDtmfWarningEvent& OnWarning = {});
