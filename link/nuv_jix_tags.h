// The two textual encodings of the network protocol and of the system manager
// service: tagged fields inside one line ("<VX>value</VX>") and hex
// length-prefixed strings and TLV elements, plus the small text helpers that
// the login line, the list parsers and the error messages share.
//
// Everything here is stateless; values are 8-bit text (the bytes that go on
// the wire) unless a parameter is UnicodeString.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/nuv_types.h"

class TAnsiUnicodeConverter;

NUV_DECLARE_EXCEPTION_TEXT(EOverflow, Exception, "Integer overflow");

// "<Name>Value</Name>". An empty name gives an empty string.
AnsiString MakeTag(const AnsiString& name, const AnsiString& value);

// The bytes between the first "<Name>" of Line and the first "</Name>" after
// it. False when Line or Name is empty or either tag is missing. A plain,
// case-sensitive byte search without any notion of nesting.
bool ExtractTag(std::string_view name, std::string_view line, AnsiString& value);

// Caption + ": " + '"' + Value widened byte by byte + '"'.
UnicodeString FormatQuotedValue(const UnicodeString& caption, std::string_view value);

// The single digit character '0' + N, N in 0..9.
AnsiString DigitStr(int n);

// '0', '1', '2' give 0, 1, 2; anything else false.
bool TryParseDigit0To2(char ch, int& n) noexcept;

// The wire's client type for a display name: "Crosslink" 0, "PC Only" 2,
// anything else 1 (gateway).
int ClientTypeFromDisplayName(std::string_view text) noexcept;

// Text converted through Converter, shortened by whole UTF-16 units until the
// result fits MaxBytes bytes, so the cut falls between characters of the
// target charset.
AnsiString FitToByteLimit(TAnsiUnicodeConverter& converter, int maxBytes,
                          const UnicodeString& text);

// Trimmed, cut to MaxChars UTF-16 units, trimmed again.
UnicodeString TrimCut(const UnicodeString& text, int maxChars);

// Length prefix in upper-case hex, then the data: lengths below 128 as two
// digits; otherwise "8" n and n length bytes (n = 1..4), most significant
// first. 127 -> "7F", 128 -> "8180", 300 -> "82012C".
AnsiString HexLenEncode(std::string_view data);

// Type byte + HexLenEncode(Data); empty Data gives an empty string.
AnsiString MakeTlv(char type, std::string_view data);
// MakeTlv with the UTF-8 form of Text; empty Text gives an empty string.
AnsiString MakeUtf8Tlv(char type, const UnicodeString& text);

// Reads a length prefix (hex digits in either case) at Cursor, never past End.
// The digits 00..80 are the length itself; 8n (n = 1..4) is followed by 2n
// digits of length. A prefix that would need more than four length bytes, a
// non-hex character, or a prefix cut off by End gives false and leaves Cursor
// where it was. On success Cursor moves past the prefix. The data is not
// looked at: the caller checks that Length fits in what remains.
bool HexLenDecode(const char*& cursor, const char* end, uint32_t& length) noexcept;

// Count hex digits (either case) from the start of Text as one value. False at
// a non-hex character or when Text is shorter than Count. Before each further
// digit, a value already above 2^28 - 1 raises EOverflow ("Integer overflow").
bool HexToIntChecked(std::string_view text, int count, uint32_t& value);
