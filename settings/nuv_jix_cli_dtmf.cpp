/*
 * Turns a list of DTMF command definitions into a command table, and a command back into text.
 * BuildDtmfCommands cuts the list at semicolons and passes each piece to ParseDefinition together
 * with the table built so far. A piece that passes is appended, and one that fails is reported
 * with its reason and skipped, so one bad definition does not stop the rest.
 */
#include "settings/nuv_jix_cli_dtmf.h"

#include "settings/nuv_jix_cfg_tables.h"

namespace {

struct TKeywordRow {
  const char16_t* Keyword;
  uint8_t Kind;
};

constexpr TKeywordRow kKeywords[] = {
    {u"RESET", DTMF_CMD_RESET},     {u"RES", DTMF_CMD_RESET},      {u"R", DTMF_CMD_RESET},
    {u"NETWORK", DTMF_CMD_NETWORK}, {u"NET", DTMF_CMD_NETWORK},    {u"N", DTMF_CMD_NETWORK},
    {u"EXECUTE", DTMF_CMD_EXECUTE}, {u"EXEC", DTMF_CMD_EXECUTE},   {u"E", DTMF_CMD_EXECUTE},
    {u"CONNECT", DTMF_CMD_CONNECT}, {u"CONN", DTMF_CMD_CONNECT},   {u"C", DTMF_CMD_CONNECT},
};

// Empty parts are kept, so n delimiters give n + 1 parts and an empty text gives one empty part.
// Field positions thus stay fixed when a middle field is blank, and the first part can be read
// without a size check.
std::vector<UnicodeString> Split(const UnicodeString& s, char16_t delimiter) {
  std::vector<UnicodeString> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(delimiter, start);
    if (at == UnicodeString::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Units above 255 cannot be 8-bit; they become "?" rather than some byte that
// might match another code.
AnsiString NarrowCode(const UnicodeString& s) {
  AnsiString out;
  out.reserve(s.size());
  for (char16_t c : s) out.push_back(c < 256 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

bool DtmfKindFromKeyword(const UnicodeString& keyword, uint8_t& kind) {
  const UnicodeString upper = UpperCaseU(keyword);
  for (const TKeywordRow& row : kKeywords) {
    if (upper == row.Keyword) {
      kind = row.Kind;
      return true;
    }
  }
  return false;
}

void RaiseInvalidDtmfCommandCode() { throw EInvalidDTMFCommandCode(); }

// The fields come out in the order ParseDefinition reads them, with the long keyword whatever
// spelling was configured. The default branch does not return, so no value is needed after the
// switch.
UnicodeString DtmfCommandToText(const TJIXCLIDtmfCommand& command) {
  const UnicodeString code = AnsiToUnicodeRaw(command.Code);
  switch (command.Kind) {
    case DTMF_CMD_RESET:
      return code + u":RESET";
    case DTMF_CMD_NETWORK:
      return code + u":NETWORK:" + command.Network;
    case DTMF_CMD_EXECUTE:
      return code + u":EXECUTE:" + command.Command;
    case DTMF_CMD_CONNECT:
      return code + u":CONNECT:" + command.Host + u":" + IntToStrU(command.Port) + u":" +
             command.Network;
    default:
      RaiseInvalidDtmfCommandCode();
  }
}

namespace {

// Checks one trimmed, non-empty definition; returns the reason it is refused,
// or nullptr with `command` filled.
const char16_t* ParseDefinition(const UnicodeString& piece, const TJIXCLIDtmfCommands& table,
                                TJIXCLIDtmfCommand& command, AnsiString& clash) {
  std::vector<UnicodeString> fields = Split(piece, u':');
  for (UnicodeString& f : fields) f = TrimU(f);
  if (fields[0].empty()) return u"empty code";
  command.Code = NarrowCode(UpperCaseU(fields[0]));
  // Containment is tested both ways, which also catches equal codes. With 123 in the table, both
  // 12 and 1234 are refused, so the earlier definition wins. The code must be non-empty here,
  // since an empty text is found in every other.
  for (const TJIXCLIDtmfCommand& other : table) {
    if (other.Code.find(command.Code) != AnsiString::npos ||
        command.Code.find(other.Code) != AnsiString::npos) {
      clash = other.Code;
      return u"code overlaps the code ";
    }
  }
  if (fields.size() < 2 || !DtmfKindFromKeyword(fields[1], command.Kind)) {
    return u"unknown command keyword";
  }
  // A missing field reads as an empty one, so the checks below cover both cases. The empty text is
  // static because the lambda returns a reference to it.
  auto field = [&fields](size_t index) -> const UnicodeString& {
    static const UnicodeString kEmpty;
    return index < fields.size() ? fields[index] : kEmpty;
  };
  // The keyword lookup yields only these four kinds, so there is no default branch. A refusal can
  // leave the command partly filled; the caller then discards it.
  switch (command.Kind) {
    case DTMF_CMD_RESET:
      break;
    case DTMF_CMD_NETWORK:
      if (field(2).empty()) return u"no network";
      command.Network = field(2);
      break;
    case DTMF_CMD_EXECUTE:
      if (field(2).empty()) return u"no command";
      command.Command = field(2);
      break;
    case DTMF_CMD_CONNECT:
      if (field(2).empty()) return u"no host";
      if (!StrToPort(field(3), command.Port)) return u"invalid port";
      if (field(4).empty()) return u"no network";
      command.Host = field(2);
      command.Network = field(4);
      break;
  }
  return nullptr;
}

}  // namespace

void BuildDtmfCommands(const UnicodeString& definitions, TJIXCLIDtmfCommands& commands,
                       const TDtmfWarningEvent& OnWarning) {
  commands.clear();
  for (const UnicodeString& raw : Split(definitions, u';')) {
    const UnicodeString piece = TrimU(raw);
    // Blank pieces, such as the one after a trailing semicolon, are skipped without a warning.
    if (piece.empty()) continue;
    TJIXCLIDtmfCommand command;
    AnsiString clash;
    const char16_t* reason = ParseDefinition(piece, commands, command, clash);
    if (reason == nullptr) {
      commands.push_back(std::move(command));
      continue;
    }
    if (OnWarning) {
      UnicodeString text = u"DTMF command definition \"" + piece + u"\" is dropped: " + reason;
      // Only the overlap refusal sets clash, and its reason ends in a blank so that the quoted
      // code can follow. For 123:RESET;12:R the warning about 12:R ends with the code 123 in
      // quotes.
      if (!clash.empty()) text += u"\"" + AnsiToUnicodeRaw(clash) + u"\"";
      OnWarning(text);
    }
  }
}
