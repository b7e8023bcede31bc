// Shared basic types of the whole code base: the two string kinds, the tick
// type and clock seam, and the root exception class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

// "Text" inside the program is UTF-16; "8-bit text" is bytes in some charset.
using UnicodeString = std::u16string;
using AnsiString = std::string;

// Milliseconds of the monotonic clock, kept to 32 bits; intervals are computed
// as (now - start) in unsigned arithmetic so that they survive the wrap.
using TTickMs = uint32_t;
// Anything that times itself takes one of these so that tests can drive time.
using TTickSource = std::function<TTickMs()>;

// The root of every exception of ours. The message is text; what() gives it as
// UTF-8. ClassName() names the most derived class, because log lines print
// "ClassName: message".
class Exception : public std::exception {
 public:
  explicit Exception(UnicodeString message);
  // An 8-bit message is taken as UTF-8.
  explicit Exception(const AnsiString& message);
  explicit Exception(const char* message);
  ~Exception() override = default;

  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  const UnicodeString& Message() const noexcept { return f_Message; }
  const char* what() const noexcept override { return f_MessageUtf8.c_str(); }
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  UnicodeString f_Message;
  AnsiString f_MessageUtf8;
};

// Declares an exception class E derived from Base with Base's constructors and
// its own ClassName().
#define NUV_DECLARE_EXCEPTION(E, Base)                                 \
  class E : public Base {                                              \
   public:                                                             \
    using Base::Base;                                                  \
    const char* ClassName() const noexcept override { return #E; }     \
  }

// Declares an exception class E derived from Base whose default constructor
// carries the fixed message Text.
#define NUV_DECLARE_EXCEPTION_TEXT(E, Base, Text)                      \
  class E : public Base {                                              \
   public:                                                             \
    using Base::Base;                                                  \
    E() : Base(u##Text) {}                                             \
    const char* ClassName() const noexcept override { return #E; }     \
  }

// Inside a catch block: the message of the exception being handled (ours,
// a standard one, or "unknown error").
UnicodeString CurrentExceptionText();

namespace nuv_detail {
// Lossless UTF-16 <-> UTF-8 used only for exception messages, which must not
// depend on iconv being usable. Everything else goes through the charset unit.
AnsiString Utf16ToUtf8ForMessage(const UnicodeString& s);
UnicodeString Utf8ToUtf16ForMessage(const AnsiString& s);
}  // namespace nuv_detail

// ---------------------------------------------------------------------------
// Text cutting, trimming and case. "A" forms work on 8-bit text, "U" forms on
// text. Positions are 1-based like the rest of the program's text positions.

// Field number `index` (from 1) of `s` split at `delimiter`, empty fields
// counted. False with an empty field when `s` is empty or has fewer fields.
bool GetFieldA(const AnsiString& s, int index, char delimiter, AnsiString& field);
bool GetFieldU(const UnicodeString& s, int index, char16_t delimiter, UnicodeString& field);
// Number of delimiters + 1; 0 for an empty text.
int FieldCountA(const AnsiString& s, char delimiter);
int FieldCountU(const UnicodeString& s, char16_t delimiter);

AnsiString RightStrA(const AnsiString& s, int n);
UnicodeString RightStrU(const UnicodeString& s, int n);
// The rest of `s` from `position` (1-based); all of it for position <= 0.
AnsiString CopyFromA(const AnsiString& s, int position);
UnicodeString CopyFromU(const UnicodeString& s, int position);
// 1-based position of the first occurrence, 0 when absent.
int PosCharU(char16_t ch, const UnicodeString& s);
int PosU(const UnicodeString& sub, const UnicodeString& s);

// 9..13, 32, U+0085, U+00A0, U+3000.
bool IsWhiteSpaceU(char16_t c) noexcept;
UnicodeString TrimU(const UnicodeString& s);
// Removes units up to 32 at the start only.
UnicodeString TrimLeftU(const UnicodeString& s);
// The 8-bit trims remove bytes up to 32.
AnsiString TrimA(const AnsiString& s);
AnsiString TrimLeftA(const AnsiString& s);
AnsiString TrimRightA(const AnsiString& s);
// a-z to A-Z, everything else unchanged.
AnsiString UpperCaseA(const AnsiString& s);
UnicodeString UpperCaseU(const UnicodeString& s);
// Equality with the case of the ASCII letters ignored.
bool SameTextA(const AnsiString& a, const AnsiString& b) noexcept;
bool SameTextU(const UnicodeString& a, const UnicodeString& b) noexcept;

// Charset-free conversions: narrowing keeps the low byte of every unit,
// widening makes every byte one unit of the same value.
AnsiString UnicodeToAnsiRaw(const UnicodeString& s);
UnicodeString AnsiToUnicodeRaw(const AnsiString& s);
UnicodeString BufToUnicodeRaw(const void* buffer, size_t length);
char* NarrowCopy(char* destination, const char16_t* source, size_t n) noexcept;
char16_t* WidenCopy(char16_t* destination, const char* source, size_t n) noexcept;

// ---------------------------------------------------------------------------
// Numbers. The strict decimal parsers skip leading codes 1..32 (the buffer form
// also skips 0), take an optional sign, then need digits up to the very end,
// within the signed range.
bool TryStrToIntU(const UnicodeString& s, int32_t& value) noexcept;
bool TryPCharToInt(const char* s, int32_t& value) noexcept;
bool TryBufToInt(const void* buffer, size_t length, int32_t& value) noexcept;
bool TryStrToInt64U(const UnicodeString& s, int64_t& value) noexcept;
bool TryPCharToInt64(const char* s, int64_t& value) noexcept;
// An integer (non-zero is true), else TRUE/YES/ON/T/Y or FALSE/NO/OFF in any
// ASCII case, without trimming.
bool TryStrToBoolU(const UnicodeString& s, bool& value) noexcept;

// The absolute value as exactly `width` digits with leading zeros (higher
// digits dropped); returns the end of the output.
char* WriteZeroPaddedA(char* destination, int64_t value, int width) noexcept;
char16_t* WriteZeroPaddedU(char16_t* destination, int64_t value, int width) noexcept;
UnicodeString ZeroPaddedStrU(int64_t value, int width);
AnsiString ZeroPaddedStrA(int64_t value, int width);
UnicodeString IntToStrU(int64_t value);
AnsiString IntToStrA(int64_t value);
// Writes the decimal text of `value` so that it ends right before a NUL in the
// last byte of the buffer; `size` holds the buffer size on entry and the text
// length on return. Raises Exception "Buffer too small".
char* IntToDecBuf(char* buffer, int32_t value, size_t& size);
// Exactly `length` digits as a number (no sign, blanks or overflow check);
// raises Exception "Not digit character".
int64_t DecDigitsToInt(const char* buffer, size_t length);

// The program's own lenient UTF-8 decoder: one unit per sequence (cut to 16
// bits), stopping at the first malformed byte.
UnicodeString DecodeUtf8ToUnicode(const void* buffer, size_t length);

// ---------------------------------------------------------------------------
// Memory.
bool MemHasNonZero(const void* buffer, size_t length) noexcept;
void* MemCopy(void* destination, const void* source, ptrdiff_t n) noexcept;
bool MemEqual(const void* a, const void* b, ptrdiff_t n) noexcept;
int MemCompare(const void* a, const void* b, size_t n) noexcept;
const void* MemScanByte(uint8_t value, const void* buffer, size_t n) noexcept;
// `n` counts 16-bit units.
const void* MemScanWord(uint16_t value, const void* buffer, size_t n) noexcept;
const void* MemSearch(const void* buffer, size_t n, const void* pattern,
                      ptrdiff_t patternLength) noexcept;
size_t MemCountByte(uint8_t value, const void* buffer, size_t n) noexcept;
size_t MemCountWord(uint16_t value, const void* buffer, size_t n) noexcept;
// Largest absolute sample value (32768 for -32768; 0 for no samples).
uint32_t PeakLevel(const int16_t* samples, size_t count) noexcept;

// Points standard error at /dev/null; returns the saved descriptor or -1.
int RedirectStdErrToNull() noexcept;
// Puts a saved standard error back (nothing for saved < 0) and closes it.
void RestoreStdErr(int saved) noexcept;
