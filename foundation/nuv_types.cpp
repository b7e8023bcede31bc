/*
 * Keeps every exception message in two encodings, so that Message() and what() can hand out stored
 * strings without converting or allocating. The constructors fill both members through the two
 * converters, and CurrentExceptionText uses the same UTF-8 decoder for standard exceptions.
 * Malformed input never makes a conversion fail: it turns into U+FFFD.
 */
#include "foundation/nuv_types.h"

#include <utility>

namespace nuv_detail {

AnsiString Utf16ToUtf8ForMessage(const UnicodeString& s) {
  AnsiString out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A pair is joined only when both halves are present: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, written as F0 9F 98 80.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

UnicodeString Utf8ToUtf16ForMessage(const AnsiString& s) {
  UnicodeString out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t need = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      need = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      need = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      need = 3;
    }
    // The lead byte is consumed whatever it was, so the loop advances even on garbage.
    ++i;
    size_t got = 0;
    // Stops at the first byte that is not a continuation: E2 82 41 yields one U+FFFD and the 41 is
    // then decoded as its own character.
    while (got < need && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
      ++i;
      ++got;
    }
    if (got < need || b >= 0xF8 || (b & 0xC0) == 0x80) cp = 0xFFFD;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
    }
  }
  return out;
}

}  // namespace nuv_detail

// Rethrows the current exception to learn its type, so calling it with no exception being handled
// ends in std::terminate. Exception must be caught before its base std::exception, or its UTF-16
// text would be decoded again from what().
UnicodeString CurrentExceptionText() {
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return nuv_detail::Utf8ToUtf16ForMessage(e.what());
  } catch (...) {
    return u"unknown error";
  }
}

// The UTF-8 copy is built from f_Message, not from the moved-from parameter; this relies on
// f_Message being declared first in the class.
Exception::Exception(UnicodeString message)
    : f_Message(std::move(message)), f_MessageUtf8(nuv_detail::Utf16ToUtf8ForMessage(f_Message)) {}

// what() returns the given bytes unchanged, even where Message() shows U+FFFD for malformed ones.
Exception::Exception(const AnsiString& message)
    : f_Message(nuv_detail::Utf8ToUtf16ForMessage(message)), f_MessageUtf8(message) {}

Exception::Exception(const char* message) : Exception(AnsiString(message ? message : "")) {}
