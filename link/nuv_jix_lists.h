// The server's list messages and their record lines: clients (tag form, TLV
// form, count only and the change lines), blocked and muted clients,
// administrators and the access list (tag and TLV forms), access modes,
// notices, networks, and incoming text messages.
//
// Two layers. The line parsers take one line's bytes (without its line end)
// and the link's charset converter and fill one record. The message readers
// take a line source, read the count line and that many lines, and build the
// whole list; the protocol thread plugs its connection in, tests and fuzzers
// a byte buffer.
//
// Everything from the server is bounded: a count above JIX_MAX_LIST_ENTRIES
// (JIX_MAX_MESSAGE_LINES for text messages) is refused with the list's
// count-line error, a list whose lines add up to more than JIX_MAX_LIST_BYTES
// with "list too large", and no parser reads outside its line. Errors are
// EJIXErrorListFormat with the texts of each list, or
// EJIXErrorInvalidServerResponse for notices and networks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "foundation/nuv_types.h"
#include "link/nuv_jix_exception.h"
#include "link/nuv_jix_message.h"
#include "settings/nuv_jix_cli_types.h"

class TAnsiUnicodeConverter;

// A list message or record line the server sent is malformed.
NUV_DECLARE_EXCEPTION(EJIXErrorListFormat, EJIXErrorJIXProtocol);

inline constexpr int32_t JIX_MAX_LINE_LENGTH = 16384;
// The change lines address clients with four hex digits.
inline constexpr int32_t JIX_MAX_LIST_ENTRIES = 65536;
inline constexpr size_t JIX_MAX_LIST_BYTES = 16u * 1024u * 1024u;
inline constexpr int32_t JIX_MAX_MESSAGE_LINES = 1024;

// ---------------------------------------------------------------------------
// Line sources.

// Puts the next line, without its LF (and a CR before it), into Line; raises
// when no complete line can be had (time-out, closed peer, abort).
using TJIXLineSource = std::function<void(AnsiString& line)>;

// Lines out of a byte buffer (a copy of Data), as the connection would give
// them: a line longer than MaxLen is consumed up to its LF and given cut. At
// the end of the data, and for a last line without its LF, it raises
// EJIXErrorPeerDisconnected.
class TJIXBufferLineSource {
 public:
  explicit TJIXBufferLineSource(std::string_view data, int32_t maxLen = JIX_MAX_LINE_LENGTH)
      : f_Data(data), f_MaxLen(maxLen) {}
  void NextLine(AnsiString& line);
  // A TJIXLineSource reading from this object (which must outlive it).
  TJIXLineSource Source() {
    return [this](AnsiString& line) { NextLine(line); };
  }
  size_t Position() const noexcept { return f_Pos; }
  bool AtEnd() const noexcept { return f_Pos >= f_Data.size(); }

 private:
  AnsiString f_Data;
  size_t f_Pos = 0;
  int32_t f_MaxLen;
};

// ---------------------------------------------------------------------------
// Record lines. Each fills Rec from scratch.

// Tag form (marker 0x03): "<ID>..</ID><ON>..</ON>..." from start to end.
// Errors: "Unknown client list format: tag: " + the line.
void ParseClientTagLine(std::string_view line, TAnsiUnicodeConverter& converter,
                        TJIXClientRec& rec);
// TLV form (0x83, and the "+" and "=" changes): status byte as two hex
// digits, then TLV elements to the very end. Errors: "Unknown client list
// format: " + word + ": " + the line, words "Invalid 1st nibble of Status",
// "Invalid 2nd nibble of Status", "Invalid visible status", "Invalid client
// type", "Invalid TLV"; elements not ending at the end of the line: "Invalid
// format client line".
void ParseClientTlvLine(std::string_view line, TAnsiUnicodeConverter& converter,
                        TJIXClientRec& rec);

// Blocked or muted client. Errors "Unknown bans/mutes list format: " + text.
void ParseBlockMuteTagLine(std::string_view line, TAnsiUnicodeConverter& converter,
                           TJIXBlockMuteRec& rec);
void ParseBlockMuteTlvLine(std::string_view line, TAnsiUnicodeConverter& converter,
                           TJIXBlockMuteRec& rec);
// Administrator. Every error: "Unknown admins list format".
void ParseAdminTagLine(std::string_view line, TAnsiUnicodeConverter& converter,
                       TJIXAdminRec& rec);
void ParseAdminTlvLine(std::string_view line, TAnsiUnicodeConverter& converter,
                       TJIXAdminRec& rec);
// Access-list entry. Every error: "Unknown access list format".
void ParseRightTagLine(std::string_view line, TAnsiUnicodeConverter& converter,
                       TJIXRightRec& rec);
void ParseRightTlvLine(std::string_view line, TAnsiUnicodeConverter& converter,
                       TJIXRightRec& rec);
// One access mode: a decimal 32-bit number, else "invalid access mode(s)".
int32_t ParseAccessModeLine(std::string_view line);

// One change line of marker 0x84, applied to Clients in place: "iiii*ss"
// status, "iiii+<client TLV>" insert, "iiii-<count>" delete, "iiii=<client
// TLV>" update (fields the line does not carry keep their values). Errors
// "Unknown client list format: " + "Wrong length" / "Wrong index" / "Wrong
// command" / "Wrong delete count" / the TLV words + ": " + the line, and
// "Invalid index" / "Invalid delete count" of the list operations. On an
// error Clients is unchanged.
void ApplyClientChangeLine(std::string_view line, TAnsiUnicodeConverter& converter,
                           TJIXClientsArray& clients);

// A count line: a decimal number 0 .. MaxCount, else EJIXErrorListFormat
// with ErrorText.
int32_t ParseCountLine(std::string_view line, const char16_t* errorText,
                       int32_t maxCount = JIX_MAX_LIST_ENTRIES);

// ---------------------------------------------------------------------------
// Whole list messages, from the count line on (the 16-bit value that markers
// 0x03, 0x83 and 0x84 carry before it is the caller's to read). Out is
// replaced only when the whole message was read and parsed.

// 0x03 (tag form) and 0x83 (TLV form). Count line error "invalid number of
// lines at list of client".
void ReadClientList(const TJIXLineSource& source, TAnsiUnicodeConverter& converter, bool tlv,
                    TJIXClientsArray& out);
// 0x82: the count line only; Out becomes that many empty records.
void ReadClientCount(const TJIXLineSource& source, TJIXClientsArray& out);
// 0x84: the change lines applied in order to a copy of Current, which then
// goes to Out (Out may be Current itself).
void ReadClientChanges(const TJIXLineSource& source, TAnsiUnicodeConverter& converter,
                       const TJIXClientsArray& current, TJIXClientsArray& out);
// 0x08/0x09 (tag form), 0x86/0x87 (TLV form): "invalid number of lines at
// list of bans".
void ReadBlockMuteList(const TJIXLineSource& source, TAnsiUnicodeConverter& converter,
                       bool tlv, TJIXBlockMuteArray& out);
// 0x06 / 0x88: "invalid number of lines at list of admins".
void ReadAdminList(const TJIXLineSource& source, TAnsiUnicodeConverter& converter, bool tlv,
                   TJIXAdminsArray& out);
// 0x07 / 0x8B: "invalid number of lines at access list".
void ReadRightsList(const TJIXLineSource& source, TAnsiUnicodeConverter& converter, bool tlv,
                    TJIXRightsArray& out);
// 0x0A: "invalid number of lines at access mode".
void ReadAccessModes(const TJIXLineSource& source, TJIXModesArray& out);
// 0x0B (link charset) and 0x8A (UTF-8). A count line that is no number:
// EJIXErrorInvalidServerResponse "notices" with the line.
void ReadNotices(const TJIXLineSource& source, TAnsiUnicodeConverter& converter, bool utf8,
                 TJIXNoticesArray& out);
// 0x05 (UTF-8 when the server's features say so). "networks" as for notices;
// a count of 0: "empty network list".
void ReadNetworks(const TJIXLineSource& source, TAnsiUnicodeConverter& converter, bool utf8,
                  TJIXNetworksArray& out);

// 0x04 (link charset) and 0x85 (UTF-8). The count line counts the sender
// line, the text lines and the flag line; a count that is no number or below
// 2 gives null and nothing more is read. The sender's Name and City come from
// Clients when the ID is there. A last line other than "P" (private) or "A"
// (public): EJIXErrorListFormat "Invalid message's private flag".
std::unique_ptr<TJIXMessage> ReadTextMessage(const TJIXLineSource& source,
                                             TAnsiUnicodeConverter& converter, bool utf8,
                                             const TJIXClientsArray& clients);

// The network chosen at the end of the login from a non-empty list: Current
// when the list holds it (ASCII case ignored), else the listed spelling of
// Wanted, else the first entry.
UnicodeString ChooseNetwork(const TJIXNetworksArray& networks, const UnicodeString& current,
                            const UnicodeString& wanted);
