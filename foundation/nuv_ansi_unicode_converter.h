// Charset conversion between text (UTF-16) and 8-bit text, through iconv.
//
// Two layers: free functions for the system charset, UTF-8 and any named
// charset, and TAnsiUnicodeConverter, which holds the descriptor pair of one
// charset for the life of a connection.
#pragma once

#include <iconv.h>

#include <cstddef>

#include "foundation/nuv_types.h"

// ---------------------------------------------------------------------------
// Plain conversions without a charset, used as fallbacks and for byte mode.

// Each unit below 256 becomes that byte; any other character becomes "?" (a
// surrogate pair is one character and becomes one "?").
AnsiString NarrowToAnsi(const UnicodeString& s);
// Each byte becomes the UTF-16 unit of the same value.
UnicodeString WidenToUnicode(const AnsiString& s);
UnicodeString WidenBufToUnicode(const void* buffer, ptrdiff_t length);

// ---------------------------------------------------------------------------
// The system charset: file names and the console are 8-bit text in it.

// The current system charset name. Detected from the environment on first
// use unless DetectSysCharset or SetSysCharset ran before.
const AnsiString& GetSysCharset() noexcept;
// SysCharset = LANG, or MM_CHARSET when LANG is empty; only what follows the
// first "." is kept, without an "@modifier"; "UTF-8" when that leaves nothing.
void DetectSysCharset();
// Narrows and upper-cases Name; takes it when it differs from the current one
// and iconv can convert text into it. Otherwise nothing changes.
void SetSysCharset(const UnicodeString& name);
// The value of the first environment entry whose name equals Name without
// regard to ASCII case; empty when there is none.
AnsiString GetEnvVar(const AnsiString& name);

// ---------------------------------------------------------------------------
// Free conversions. They never raise. An empty input gives an empty output.
// When iconv cannot open the charset, or the input cannot be converted, the
// result is the plain conversion of the whole input.

AnsiString UnicodeToSysCharset(const UnicodeString& s);
UnicodeString SysCharsetToUnicode(const AnsiString& s);
AnsiString UnicodeToUtf8(const UnicodeString& s);
UnicodeString Utf8ToUnicode(const AnsiString& s);
UnicodeString Utf8BufToUnicode(const void* buffer, ptrdiff_t length);

// The same for a named charset (empty name: the C library's locale charset),
// returning 0 or the error number of the failure that made them fall back.
int UnicodeToCharset(const UnicodeString& s, const AnsiString& charset,
                     AnsiString& result) noexcept;
int CharsetToUnicode(const AnsiString& s, const AnsiString& charset,
                     UnicodeString& result) noexcept;
int CharsetBufToUnicode(const void* buffer, ptrdiff_t length, const AnsiString& charset,
                        UnicodeString& result) noexcept;

// ---------------------------------------------------------------------------
// Process-wide conversion entry points. File names, exception messages and
// console texts pass through these. They are assigned only at start-up.

using TUnicodeToAnsiProc = AnsiString (*)(const UnicodeString&);
using TAnsiToUnicodeProc = UnicodeString (*)(const AnsiString&);
using TAnsiToAnsiProc = AnsiString (*)(const AnsiString&);

// Text to the system charset (default UnicodeToSysCharset).
extern TUnicodeToAnsiProc UnicodeToSysProc;
// System charset to text (default SysCharsetToUnicode).
extern TAnsiToUnicodeProc SysToUnicodeProc;
// 8-bit to 8-bit for console output and texts of the C libraries (default: a
// plain copy).
extern TAnsiToAnsiProc AnsiToSysProc;
extern TAnsiToAnsiProc SysToAnsiProc;

// A plain copy, the default of AnsiToSysProc and SysToAnsiProc.
AnsiString AnsiCopyUnchanged(const AnsiString& s);

// ---------------------------------------------------------------------------

NUV_DECLARE_EXCEPTION(EAnsiUnicodeConverterError, Exception);
NUV_DECLARE_EXCEPTION(EAnsiUnicodeConverterInvalidCharsetName, EAnsiUnicodeConverterError);

// The descriptor pair of one charset. Belongs to one object and is used by one
// thread at a time.
class TAnsiUnicodeConverter {
 public:
  TAnsiUnicodeConverter() noexcept = default;
  ~TAnsiUnicodeConverter();
  TAnsiUnicodeConverter(const TAnsiUnicodeConverter&) = delete;
  TAnsiUnicodeConverter& operator=(const TAnsiUnicodeConverter&) = delete;

  // Selects a charset: trimmed, narrowed, ASCII upper case. "BIN" is byte
  // mode. A name iconv does not know raises
  // EAnsiUnicodeConverterInvalidCharsetName; the converter then keeps the name
  // but is not opened and falls back to the plain conversions.
  void SetCharset(const UnicodeString& name);
  // Kept for callers that set a code page; does nothing.
  void SetCodePage(int codePage) noexcept { (void)codePage; }

  // Bytes to text. A sequence that is invalid in the charset is widened byte by
  // byte and the conversion goes on after it.
  UnicodeString AnsiToUnicode(const AnsiString& s);
  UnicodeString BufToUnicode(const void* buffer, ptrdiff_t length);
  // Text to bytes; a character the charset lacks becomes "?".
  AnsiString UnicodeToAnsi(const UnicodeString& s);

  bool Opened() const noexcept { return f_Opened; }
  bool IsBin() const noexcept { return f_IsBin; }
  const AnsiString& CharsetName() const noexcept { return f_CharsetName; }

 private:
  void CloseDescriptors() noexcept;

  iconv_t f_ToCharset = reinterpret_cast<iconv_t>(-1);
  iconv_t f_FromCharset = reinterpret_cast<iconv_t>(-1);
  bool f_Opened = false;
  bool f_IsBin = false;
  AnsiString f_CharsetName;
};
