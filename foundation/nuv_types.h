// Shared basic types of the whole code base: the two string kinds, the tick
// type and clock seam, and the root exception class.
#pragma once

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

namespace nuv_detail {
// Lossless UTF-16 <-> UTF-8 used only for exception messages, which must not
// depend on iconv being usable. Everything else goes through the charset unit.
AnsiString Utf16ToUtf8ForMessage(const UnicodeString& s);
UnicodeString Utf8ToUtf16ForMessage(const AnsiString& s);
}  // namespace nuv_detail
