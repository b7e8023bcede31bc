// Punycode (RFC 3492) over UTF-16 code units, and host names label by label.
#include "link/nuv_idna.h"

#include <limits>

namespace {

// The RFC 3492 parameters; encoder and decoder must share them, or digits read back as different
// text.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;
constexpr char kDelimiter = '-';
// The delta arithmetic runs in 32 bits; the decoded values themselves must
// fit a UTF-16 code unit.
constexpr uint32_t kMaxInt = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kMaxCodeUnit = 0xFFFF;

char EncodeDigit(uint32_t d) noexcept {
  // 0..25 -> 'a'..'z', 26..35 -> '0'..'9'
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// kBase when the byte is not a digit.
uint32_t DecodeDigit(uint8_t c) noexcept {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return kBase;
}

// Sets the bias for the next delta, so that deltas of similar size take few digits. The first
// delta is divided by 700 instead of halved, as it tends to be far larger than those after it. The
// loop limit works out at 455.
uint32_t Adapt(uint32_t delta, uint32_t numpoints, bool firsttime) noexcept {
  delta = firsttime ? delta / kDamp : delta >> 1;
  delta += delta / numpoints;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Clamps k - bias to 1..26; testing k <= bias first keeps the unsigned subtraction from wrapping.
// With bias 72, k = 72 gives 1 and k = 108 gives 26.
uint32_t Threshold(uint32_t k, uint32_t bias) noexcept {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

// Splits at '.', dropping one empty final part (a trailing dot), and calls
// Fn(label, isLast) for each part.
template <typename S, typename Fn>
void ForEachLabel(const S& name, Fn fn) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find(static_cast<typename S::value_type>('.'), start);
    if (dot == S::npos) {
      // An empty name still gets one call. For "a." the only call has isLast false, so the dot the
      // callers add keeps the trailing one.
      if (start < name.size() || start == 0) fn(name.substr(start), true);
      break;
    }
    fn(name.substr(start, dot - start), false);
    start = dot + 1;
  }
}

}  // namespace

int PunycodeEncode(const UnicodeString& Input, AnsiString& Output, size_t MaxOutput) noexcept {
  try {
    Output.clear();
    const size_t inputLength = Input.size();
    if (inputLength >= kMaxInt) return PUNYCODE_OVERFLOW;
    for (char16_t c : Input) {
      if (c < 0x80) {
        if (Output.size() >= MaxOutput) return PUNYCODE_BIG_OUTPUT;
        Output.push_back(static_cast<char>(c));
      }
    }
    const uint32_t b = static_cast<uint32_t>(Output.size());
    uint32_t h = b;
    // Text of basic characters alone keeps this delimiter at its end: "abc" becomes "abc-", one
    // longer, the length HostNameToAscii tests for.
    if (b > 0) {
      if (Output.size() >= MaxOutput) return PUNYCODE_BIG_OUTPUT;
      Output.push_back(kDelimiter);
    }
    uint32_t n = kInitialN;
    uint32_t delta = 0;
    uint32_t bias = kInitialBias;
    while (h < inputLength) {
      uint32_t m = kMaxInt;
      for (char16_t c : Input) {
        if (c >= n && c < m) m = c;
      }
      // Tested by division, since the product itself could wrap.
      if ((m - n) > (kMaxInt - delta) / (h + 1)) return PUNYCODE_OVERFLOW;
      // Skips the code values that do not occur, at h + 1 insertion places each. In "bücher" the
      // jump from 128 to 252 with h = 5 adds 124 * 6 = 744.
      delta += (m - n) * (h + 1);
      n = m;
      for (char16_t c : Input) {
        if (c < n) {
          if (++delta == 0) return PUNYCODE_OVERFLOW;
        }
        if (c == n) {
          // Writes delta as digits of varying base, least significant first. For "bücher" delta is
          // 745, the b in front adding one, and the digits 10, 21, 0 give "bcher-kva".
          uint32_t q = delta;
          for (uint32_t k = kBase;; k += kBase) {
            if (Output.size() >= MaxOutput) return PUNYCODE_BIG_OUTPUT;
            uint32_t t = Threshold(k, bias);
            if (q < t) break;
            Output.push_back(EncodeDigit(t + (q - t) % (kBase - t)));
            q = (q - t) / (kBase - t);
          }
          Output.push_back(EncodeDigit(q));
          bias = Adapt(delta, h + 1, h == b);
          delta = 0;
          ++h;
        }
      }
      ++delta;
      ++n;
    }
    return PUNYCODE_SUCCESS;
  } catch (...) {
    Output.clear();
    // The function is noexcept, so a failed allocation is reported as too much output.
    return PUNYCODE_BIG_OUTPUT;
  }
}

int PunycodeDecode(const AnsiString& Input, UnicodeString& Output, size_t MaxOutput) noexcept {
  try {
    Output.clear();
    const size_t inputLength = Input.size();
    // The last delimiter counts, as the basic part may hold hyphens itself. One at index 0 leaves
    // b at 0 and then fails as a digit.
    size_t b = Input.rfind(kDelimiter);
    if (b == AnsiString::npos) b = 0;
    if (b > MaxOutput) return PUNYCODE_BIG_OUTPUT;
    for (size_t j = 0; j < b; ++j) {
      uint8_t c = static_cast<uint8_t>(Input[j]);
      if (c >= 0x80) return PUNYCODE_BAD_INPUT;
      Output.push_back(static_cast<char16_t>(c));
    }
    uint32_t n = kInitialN;
    uint32_t i = 0;
    uint32_t bias = kInitialBias;
    for (size_t in = b > 0 ? b + 1 : 0; in < inputLength;) {
      const uint32_t oldi = i;
      uint32_t w = 1;
      for (uint32_t k = kBase;; k += kBase) {
        if (in >= inputLength) return PUNYCODE_BAD_INPUT;
        uint32_t digit = DecodeDigit(static_cast<uint8_t>(Input[in++]));
        if (digit >= kBase) return PUNYCODE_BAD_INPUT;
        if (digit > (kMaxInt - i) / w) return PUNYCODE_OVERFLOW;
        i += digit * w;
        uint32_t t = Threshold(k, bias);
        if (digit < t) break;
        if (w > kMaxInt / (kBase - t)) return PUNYCODE_OVERFLOW;
        w *= kBase - t;
      }
      // Length after the insertion. i / out is how far n moves and i % out is the position: for
      // "bcher-kva", i = 745 and out = 6 give 128 + 124 = 252 at index 1.
      const uint32_t out = static_cast<uint32_t>(Output.size()) + 1;
      bias = Adapt(i - oldi, out, oldi == 0);
      if (i / out > kMaxCodeUnit - n) return PUNYCODE_OVERFLOW;
      n += i / out;
      i %= out;
      if (Output.size() >= MaxOutput) return PUNYCODE_BIG_OUTPUT;
      Output.insert(Output.begin() + i, static_cast<char16_t>(n));
      // The next delta counts from just behind the inserted unit.
      ++i;
    }
    return PUNYCODE_SUCCESS;
  } catch (...) {
    Output.clear();
    return PUNYCODE_BIG_OUTPUT;
  }
}

AnsiString HostNameToAscii(const UnicodeString& Name) {
  AnsiString result;
  ForEachLabel(Name, [&](const UnicodeString& label, bool last) {
    AnsiString encoded;
    if (PunycodeEncode(label, encoded) == PUNYCODE_SUCCESS && encoded.size() != label.size() + 1) {
      // Every label made only of basic characters encodes to itself plus a
      // delimiter (or to nothing when empty); anything else needs the prefix.
      if (!label.empty()) {
        result += "xn--";
        result += encoded;
      }
    } else {
      for (char16_t c : label) result.push_back(static_cast<char>(c & 0xFF));
    }
    if (!last) result.push_back('.');
  });
  return result;
}

UnicodeString HostNameToUnicode(const AnsiString& Name) {
  UnicodeString result;
  ForEachLabel(Name, [&](const AnsiString& label, bool last) {
    UnicodeString decoded;
    // A label that does not decode is copied as it stands, prefix included, so a bad label does
    // not fail the whole name.
    if (label.size() > 4 && label.compare(0, 4, "xn--") == 0 &&
        PunycodeDecode(label.substr(4), decoded) == PUNYCODE_SUCCESS) {
      result += decoded;
    } else {
      for (char c : label) result.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
    }
    if (!last) result.push_back(u'.');
  });
  return result;
}
