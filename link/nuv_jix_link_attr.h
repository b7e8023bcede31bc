// The link attributes of one connection (server entry, login record, the
// link's charset converter, the extension flags sent as CEF, the client
// version and the configured network), and the pure parsers of the server's
// two-line handshake answer that the protocol thread calls.
//
// The parsers take the line bytes as received and never read past them; every
// malformed answer ends in an exception of the protocol family
// (EJIXErrorInvalidServerResponse, EJIXErrorInvalidServerVersion, or one of
// the login refusals).
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_types.h"
#include "link/nuv_jix_exception.h"
#include "link/nuv_jix_logininfo.h"
#include "link/nuv_jix_server.h"

class TJIXLinkAttr {
 public:
  TJIXLinkAttr() = default;
  TJIXLinkAttr(const TJIXLinkAttr&) = delete;
  TJIXLinkAttr& operator=(const TJIXLinkAttr&) = delete;

  // Copies the record and sets the converter's charset to the account's
  // CharsetName (an unknown charset raises the converter's error; the record
  // is taken anyway).
  void AssignLoginInfo(const TJIXLoginInfo& info);
  // The engine's server entry; not owned, must outlive the attributes' use.
  void AssignServer(TJIXServer* server) noexcept { Server = server; }
  void SetCodePage(int32_t codePage);
  // 0..3 into bits 0-1 (other values are masked to two bits).
  void SetListFormat(uint8_t format) noexcept;
  void SetSoundAck(bool on) noexcept;
  void SetUnicode(bool on) noexcept;
  void SetShortFrames(bool on) noexcept;
  // BuildLoginLine with ClientVersion, LoginInfo, ExtensionFlags, Converter.
  void BuildLogin(AnsiString& line, const UnicodeString& network);
  // BuildMaskedLoginLine with the same: the form for OnConnectionString.
  void BuildMaskedLogin(AnsiString& line, const UnicodeString& network);

  TJIXServer* Server = nullptr;
  TJIXLoginInfo LoginInfo;
  int32_t CodePage = 0;
  TAnsiUnicodeConverter Converter;
  uint8_t ExtensionFlags = 0;
  uint32_t ClientVersion = 2014004;
  UnicodeString Network;  // the configured network
};

// ---------------------------------------------------------------------------
// Handshake answer.

// ServerFeatures bits.
inline constexpr uint32_t JIX_SEF_LIST_FORMAT_MASK = 0x03;
inline constexpr uint32_t JIX_SEF_MARKER_89 = 0x04;
inline constexpr uint32_t JIX_SEF_UNICODE = 0x08;
inline constexpr uint32_t JIX_SEF_SHORT_FRAMES = 0x10;

// Line 1 as the latest client version the server announces; a line that is
// not a decimal number gives 9999999.
inline constexpr int32_t JIX_UNKNOWN_ANNOUNCED_VERSION = 9999999;
int32_t ParseHandshakeLine1(std::string_view line1) noexcept;

// The SV tag of line 2. Without it: EJIXErrorInvalidServerResponse "No server
// version tag" (with line 2); a value that is no decimal number:
// EJIXErrorInvalidServerVersion with the value.
int32_t ParseServerVersion(std::string_view line2);

// What ParseLoginAnswer found. The Has... flags say whether the tag was there.
struct TJIXLoginAnswer {
  uint32_t ServerFeatures = 0;  // SEF, 0 when absent or no number
  bool HasAccessInformation = false;  // MT (or MTU under SEF bit 3) present
  UnicodeString AccessInformation;    // the server's message text
  uint8_t AccessLevel = 0;  // 1 OK, 2 ADMIN, 3 NETOWNER, 4 OWNER
  UnicodeString Network;    // NT decoded; empty when absent
  bool ShortFrames() const noexcept { return (ServerFeatures & JIX_SEF_SHORT_FRAMES) != 0; }
};

// SEF, the message text (MTU decoded as UTF-8 when SEF bit 3 is set and MTU
// is there, else MT through the converter), AL and NT (UTF-8 under SEF bit
// 3, else through the converter), in that order. Answer is filled as far as
// parsing got, so a refusal still leaves the message text in it. AL:
//   WRONG  -> EJIXErrorProtocolAnswerWrong "INVALID PASSWORD", AnswerInfo =
//             RefusedPassword, AnswerMessage = the message text
//   BLOCK  -> EJIXErrorProtocolAnswerBlocked "ACCOUNT IS BLOCKED"
//   DUPL   -> EJIXErrorProtocolAnswerDupl "ACCOUNT IS ALREADY CONNECTED"
//   ERROR  -> EJIXErrorProtocolAnswerError "UNKNOWN SERVER ERROR"
//   other  -> EJIXErrorInvalidServerResponse (Unknown access level: "X")
//   absent -> EJIXErrorInvalidServerResponse (No access level tag)
// The refusals carry the message text as AnswerInfo (BLOCK, DUPL, ERROR).
void ParseLoginAnswer(std::string_view line2, TAnsiUnicodeConverter& converter,
                      const UnicodeString& refusedPassword, TJIXLoginAnswer& answer);

// BN and BP: true with the host (IDNA decoded) and port when BN is a host
// name or an address (no blanks, control bytes or anything else a host
// cannot hold) and BP a decimal number in 1..65535. False otherwise.
bool ParseBackupServer(std::string_view line2, UnicodeString& host, int32_t& port);

// The check both variants make in login phase 1: a valid BN/BP pair becomes
// the server entry's backup server (when Server is not null); then, without
// an MT tag, EJIXErrorInvalidServerResponse "No access info tag".
void ParseCommonAnswer(std::string_view line2, TJIXServer* server);

// KP of the older variant: "No control value tag" when absent; a value that
// is not exactly six characters reading as a number 0..4294967295 raises
// EJIXErrorInvalidServerResponse (Invalid control value: "X").
uint32_t ParseControlValue(std::string_view line2);

// The login variant the server version asks for: true for the older
// (2010002) variant, false for the newer (2012000) one.
bool UseOlderLoginVariant(int32_t serverVersion, uint32_t clientVersion) noexcept;

// A host name (letters, digits, "-", "_" in dot-separated labels of at most
// 63 bytes, 253 bytes in all, one trailing dot allowed), a dotted IPv4
// address or an IPv6 address (optionally in square brackets).
bool IsValidHostText(std::string_view host) noexcept;
