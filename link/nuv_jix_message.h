// One text message, outgoing (to a receiver, or public) or incoming (from a
// sender of the client list), and the client line that sends it: "TM:" with
// the tagged ID and MS fields, or "TME:" with three length-prefixed strings
// when the server takes UTF-8 texts.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/nuv_types.h"

class TAnsiUnicodeConverter;

NUV_DECLARE_EXCEPTION(ERangeError, Exception);

class TJIXMessage {
 public:
  TJIXMessage() = default;

  // Lines, ReceiverId and SenderId emptied.
  void Clear();
  void AddLine(const UnicodeString& text) { Lines.push_back(text); }
  int32_t LineCount() const noexcept { return static_cast<int32_t>(Lines.size()); }
  // Index outside 0 .. LineCount - 1 raises ERangeError "Invalid line index".
  void GetLine(UnicodeString& text, int32_t index) const;

  std::vector<UnicodeString> Lines;
  AnsiString ReceiverId;    // outgoing: the receiver's ID; empty when public
  AnsiString SenderId;      // incoming: the sender's ID
  UnicodeString SenderName;  // incoming: Name of the sender's client record
  UnicodeString SenderCity;  // incoming: City of that record
  bool IsPrivate = false;
};

// The client line for Msg, ending in CR LF. The text is the lines joined with
// CR LF with trailing bytes up to the space removed: in the link's charset,
// and with ServerFeatures bit 3 also in UTF-8, as
//   "TME:" HexLenEncode(ReceiverId) HexLenEncode(text) HexLenEncode(UTF-8)
// otherwise as
//   "TM:" <ID>ReceiverId</ID> <MS>text</MS>
// The receiver ID goes in untrimmed. False with the reason in Error (a text
// for OnError) when the message cannot be sent:
//   "Private message without recevier id", "Public message with receiver id",
//   or, for "TM:", a text holding "</MS>" or a receiver ID holding "<", ">",
//   CR or LF, which would end or forge a field of the line.
bool BuildTextMessageLine(const TJIXMessage& msg, uint32_t serverFeatures,
                          TAnsiUnicodeConverter& converter, AnsiString& line,
                          UnicodeString& error);
