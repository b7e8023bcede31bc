// International host names: Punycode (RFC 3492) over UTF-16 code units and
// the label-by-label "xn--" conversion of host names in both directions.
//
// Names are converted exactly as typed: no mapping, case folding or
// normalisation happens first, and a character outside the basic plane is
// encoded as its two surrogate halves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/nuv_types.h"

// Status results of the Punycode routines.
enum TPunycodeStatus : int {
  PUNYCODE_SUCCESS = 0,
  PUNYCODE_BAD_INPUT = 1,
  PUNYCODE_BIG_OUTPUT = 2,
  PUNYCODE_OVERFLOW = 3,
};

// Encodes Input (code units, so values up to 65535) without case flags:
// basic code points are copied as they are, digits are written in lower case.
// More than MaxOutput bytes gives PUNYCODE_BIG_OUTPUT; Output then holds
// nothing useful.
[[nodiscard]] int PunycodeEncode(const UnicodeString& Input, AnsiString& Output,
                                 size_t MaxOutput = 4096) noexcept;

// Decodes Input (the part after "xn--"). Digits are accepted in either case;
// a basic part holding a byte of 128 or more is bad input. More than
// MaxOutput code units gives PUNYCODE_BIG_OUTPUT.
[[nodiscard]] int PunycodeDecode(const AnsiString& Input, UnicodeString& Output,
                                 size_t MaxOutput = 4096) noexcept;

// "bücher.example" -> "xn--bcher-kva.example". A label that cannot be encoded
// is narrowed unit by unit (low byte kept). A trailing "." survives.
AnsiString HostNameToAscii(const UnicodeString& Name);

// "xn--bcher-kva.example" -> "bücher.example". Only the lower-case prefix
// "xn--" is decoded; a label that does not decode is widened byte by byte.
UnicodeString HostNameToUnicode(const AnsiString& Name);
