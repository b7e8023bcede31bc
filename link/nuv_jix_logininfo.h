// The login record of one account and the login line the client introduces
// itself with: "CT:" and tagged fields in the link's charset, the extension
// flags as CEF and, with UTF-8 texts, the U8TF block of TLV elements.
//
// Tagged values are never escaped, so a configured value holding CR, LF or a
// closing-tag start "</" would end or forge a field of the line. Such a value
// is refused before anything is built; the error names the field, never the
// value. A plain "<" is allowed.
#pragma once

#include <cstdint>

#include "foundation/nuv_types.h"
#include "link/nuv_jix_exception.h"
#include "settings/nuv_jix_setup.h"

class TAnsiUnicodeConverter;

// A configured login value that would break the login line. The message names
// the field (its configuration key), never the value.
NUV_DECLARE_EXCEPTION(EJIXErrorInvalidLoginField, EJIXError);

// What the masked login line shows in place of a non-empty password.
inline constexpr char JIX_PASSWORD_MASK[] = "***";

// Byte limits of the login line's fields (in the link's charset) and
// character limits of the U8TF block's elements.
inline constexpr int JIX_LOGIN_BC_MAX_BYTES = 22;
inline constexpr int JIX_LOGIN_DS_MAX_BYTES = 50;
inline constexpr int JIX_LOGIN_CT_MAX_BYTES = 43;
inline constexpr int JIX_LOGIN_NT_MAX_BYTES = 20;
inline constexpr int JIX_LOGIN_U8_BC_MAX_CHARS = 40;
inline constexpr int JIX_LOGIN_U8_DS_MAX_CHARS = 80;
inline constexpr int JIX_LOGIN_U8_CT_MAX_CHARS = 64;
inline constexpr int JIX_LOGIN_U8_NT_MAX_CHARS = 32;

// ExtensionFlags bits (sent as CEF).
inline constexpr uint8_t JIX_EXT_LIST_FORMAT_MASK = 0x03;  // TJIXProtoListFormat
inline constexpr uint8_t JIX_EXT_SOUND_ACK = 0x04;
inline constexpr uint8_t JIX_EXT_UNICODE = 0x08;
inline constexpr uint8_t JIX_EXT_SHORT_FRAMES = 0x10;

class TJIXLoginInfo {
 public:
  TJIXLoginInfo() = default;
  // Copies the account and builds OperatorText and CityText.
  explicit TJIXLoginInfo(const TJIXAccount& account);

  // Fills the account with its own field captions (no credential at all),
  // rebuilds the texts and sets LoginPassword to the password caption. The
  // main-server probe logs in with this only to see whether a server answers.
  void LoadPlaceholders();
  // OperatorText and CityText from the account again.
  void RebuildTexts();

  // "Crosslink", the trimmed BandChannel, or "PC Only".
  void GetBandAndChannel(UnicodeString& text) const;
  // DynamicPassword1 (2), or the account's DynamicPassword when it is empty.
  void GetDynamicPassword1(UnicodeString& text) const;
  void GetDynamicPassword2(UnicodeString& text) const;

  TJIXAccount Account;
  UnicodeString DynamicPassword2;
  UnicodeString DynamicPassword1;
  UnicodeString OperatorText;  // "Callsign, OperatorName" (trimmed parts)
  UnicodeString CityText;      // "City - CityPart" (trimmed parts)
  UnicodeString LoginPassword;  // what the next login line carries
  UnicodeString PasswordServer;  // the server the dynamic passwords hold for
};

// The account captions LoadPlaceholders fills in; the password caption is
// "Password".
void FillPlaceholderAccount(TJIXAccount& account);

// Raises EJIXErrorInvalidLoginField when any value the login line would carry
// (the account's texts, the login password, the network) holds CR, LF or
// "</". Called by BuildLoginLine first; usable to check a configuration early.
void CheckLoginFields(const TJIXLoginInfo& info, const UnicodeString& network);

// The login line, ending in CR LF:
//   "CT:" VX EA PW ON CL BC DS NN CT NT [CEF] [U8TF] CR LF
// BC, DS, CT and NT are trimmed and cut to their byte limits at character
// boundaries of the converter's charset. CEF only when ExtensionFlags is not
// 0, U8TF only with JIX_EXT_UNICODE. Raises EJIXErrorInvalidLoginField (see
// CheckLoginFields) before building anything.
void BuildLoginLine(AnsiString& line, uint32_t clientVersion, const TJIXLoginInfo& info,
                    const UnicodeString& network, uint8_t extensionFlags,
                    TAnsiUnicodeConverter& converter);

// The same line with the password masked: PW holds JIX_PASSWORD_MASK, and in
// the U8TF block the password element holds it too (an empty password stays
// empty). This is the only form of the line meant for events and logs.
void BuildMaskedLoginLine(AnsiString& line, uint32_t clientVersion, const TJIXLoginInfo& info,
                          const UnicodeString& network, uint8_t extensionFlags,
                          TAnsiUnicodeConverter& converter);

// The U8TF block alone: the client type digit, then the UTF-8 TLV elements
// "0" e-mail, "1" password, "2" operator, "3" band and channel (40 chars),
// "4" description (80), "5" country, "6" city (64), "7" network (32); empty
// values are left out.
AnsiString BuildU8TFBlock(const TJIXLoginInfo& info, const UnicodeString& loginPassword,
                          const UnicodeString& network);
