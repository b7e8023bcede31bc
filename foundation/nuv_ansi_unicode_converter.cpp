#include "foundation/nuv_ansi_unicode_converter.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

extern char** environ;

namespace {

// UTF-16 in host order on the text side. Plain "UTF-16" would add or eat a
// byte order mark, and the UCS-2 names refuse characters outside the BMP.
constexpr const char* kTextCharset =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr const char* kUtf8 = "UTF-8";

const iconv_t kNoCd = reinterpret_cast<iconv_t>(-1);

bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// iconv_open and iconv_close load and unload the C library's conversion
// modules under a lock of its own that the thread sanitizer cannot see; one
// lock of ours around them makes the ordering visible. They are rare: the
// descriptors are kept open.
std::mutex g_IconvOpenMutex;

// The descriptor from text into the charset (toCharset) or back; kNoCd with
// err set when iconv cannot convert between them.
iconv_t OpenTextCd(const AnsiString& charset, bool toCharset, int& err) noexcept {
  std::lock_guard<std::mutex> lock(g_IconvOpenMutex);
  errno = 0;
  iconv_t cd = toCharset ? iconv_open(charset.c_str(), kTextCharset)
                         : iconv_open(kTextCharset, charset.c_str());
  err = cd == kNoCd ? (errno != 0 ? errno : EINVAL) : 0;
  return cd;
}

void CloseCd(iconv_t cd) noexcept {
  if (cd == kNoCd) return;
  std::lock_guard<std::mutex> lock(g_IconvOpenMutex);
  iconv_close(cd);
}

// Puts the descriptor back into its initial state, so that a stateful charset
// does not carry a shift state from one text into the next.
void ResetCd(iconv_t cd) noexcept {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
}

// Text to bytes through an open descriptor. A character the target lacks
// becomes "?". Returns 0, or -1 when iconv fails in another way.
int ConvertFromText(iconv_t cd, const char16_t* units, size_t count, AnsiString& out) {
  ResetCd(cd);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(units));
  size_t inLeft = count * 2;
  out.assign(inLeft * 6 + 6, '\0');
  size_t outPos = 0;
  auto grow = [&](size_t extra) { out.resize(out.size() + extra); };
  // Writes the shift sequence back to the initial state into the output.
  auto flush = [&]() -> bool {
    for (int tries = 0; tries < 8; ++tries) {
      char* op = out.data() + outPos;
      size_t outLeft = out.size() - outPos;
      size_t r = iconv(cd, nullptr, nullptr, &op, &outLeft);
      outPos = static_cast<size_t>(op - out.data());
      if (r != static_cast<size_t>(-1)) return true;
      if (errno != E2BIG) return false;
      grow(16);
    }
    return false;
  };
  while (inLeft > 0) {
    char* op = out.data() + outPos;
    size_t outLeft = out.size() - outPos;
    size_t r = iconv(cd, &in, &inLeft, &op, &outLeft);
    outPos = static_cast<size_t>(op - out.data());
    if (r != static_cast<size_t>(-1)) break;
    int err = errno;
    if (err == EILSEQ || err == EINVAL) {
      // Unconvertible character, lone surrogate or a high surrogate cut off
      // at the end: one "?" for the character.
      if (!flush()) {
        ResetCd(cd);
        return -1;
      }
      if (outPos >= out.size()) grow(inLeft * 6 + 6);
      out[outPos++] = '?';
      size_t skip = 2;
      if (inLeft >= 4) {
        char16_t u0, u1;
        std::memcpy(&u0, in, 2);
        std::memcpy(&u1, in + 2, 2);
        if (IsHighSurrogate(u0) && IsLowSurrogate(u1)) skip = 4;
      }
      if (skip > inLeft) skip = inLeft;
      in += skip;
      inLeft -= skip;
    } else if (err == E2BIG) {
      grow(inLeft * 6 + 6);
    } else {
      ResetCd(cd);
      return -1;
    }
  }
  if (!flush()) {
    ResetCd(cd);
    return -1;
  }
  out.resize(outPos);
  return 0;
}

// Bytes to text through an open descriptor. Strict: an invalid or incomplete
// sequence ends the conversion with its error number. Lenient: such a byte is
// widened to one unit and the conversion goes on after it.
int ConvertToText(iconv_t cd, const char* bytes, size_t count, bool lenient, UnicodeString& out) {
  ResetCd(cd);
  char* in = const_cast<char*>(bytes);
  size_t inLeft = count;
  out.assign(count * 3 + 5, u'\0');
  size_t outBytes = 0;  // bytes written into out
  auto outBase = [&]() { return reinterpret_cast<char*>(out.data()); };
  auto grow = [&](size_t extraUnits) { out.resize(out.size() + extraUnits); };
  while (inLeft > 0) {
    char* op = outBase() + outBytes;
    size_t outLeft = out.size() * 2 - outBytes;
    size_t r = iconv(cd, &in, &inLeft, &op, &outLeft);
    outBytes = static_cast<size_t>(op - outBase());
    if (r != static_cast<size_t>(-1)) break;
    int err = errno;
    if (err == E2BIG) {
      grow(inLeft * 3 + 5);
    } else if ((err == EILSEQ || err == EINVAL) && lenient) {
      ResetCd(cd);
      if (outBytes / 2 >= out.size()) grow(inLeft * 3 + 5);
      out[outBytes / 2] = static_cast<char16_t>(static_cast<unsigned char>(*in));
      outBytes += 2;
      ++in;
      --inLeft;
    } else {
      ResetCd(cd);
      return err == 0 ? -1 : err;
    }
  }
  for (int tries = 0; tries < 8; ++tries) {
    char* op = outBase() + outBytes;
    size_t outLeft = out.size() * 2 - outBytes;
    size_t r = iconv(cd, nullptr, nullptr, &op, &outLeft);
    outBytes = static_cast<size_t>(op - outBase());
    if (r != static_cast<size_t>(-1)) break;
    if (errno != E2BIG) break;
    grow(8);
  }
  out.resize(outBytes / 2);
  return 0;
}

// Descriptors are kept open per thread between calls: opening one is costly
// on a small board, and a descriptor per thread keeps the functions
// reentrant.
struct TCdSlot {
  AnsiString name;
  bool used = false;
  iconv_t cd = kNoCd;
  int openError = 0;
};

enum TSlotKind { kToSys, kFromSys, kToUtf8, kFromUtf8, kToNamed, kFromNamed, kSlotCount };

// Set for good when the thread's cache has gone away: at the thread's end, and
// for the main thread at the program's end, before the atexit handlers and the
// destructors of static objects run, which may still convert texts. A plain
// flag has no destructor and stays readable.
thread_local bool t_CacheGone = false;

struct TCdCache {
  TCdSlot slots[kSlotCount];
  ~TCdCache() {
    t_CacheGone = true;
    for (TCdSlot& s : slots) {
      CloseCd(s.cd);
      s.cd = kNoCd;
      s.used = false;
    }
  }
};

thread_local TCdCache t_Cache;

// The descriptor for (from, to) in the given slot, or kNoCd with err set.
iconv_t CachedCd(TSlotKind kind, const AnsiString& charset, bool toCharset, int& err) {
  TCdSlot& slot = t_Cache.slots[kind];
  if (!slot.used || slot.name != charset) {
    CloseCd(slot.cd);
    slot.cd = OpenTextCd(charset, toCharset, slot.openError);
    slot.name = charset;
    slot.used = true;
  }
  err = slot.openError;
  return slot.cd;
}

// The descriptor of one conversion: the thread's cached one or, once the
// cache has gone away, one of its own that is closed with the lease.
class TCdLease {
 public:
  TCdLease(TSlotKind kind, const AnsiString& charset, bool toCharset) {
    if (!t_CacheGone) {
      f_Cd = CachedCd(kind, charset, toCharset, f_Err);
    } else {
      f_Cd = OpenTextCd(charset, toCharset, f_Err);
      f_Owned = true;
    }
  }
  ~TCdLease() {
    if (f_Owned) CloseCd(f_Cd);
  }
  TCdLease(const TCdLease&) = delete;
  TCdLease& operator=(const TCdLease&) = delete;

  iconv_t Cd() const noexcept { return f_Cd; }
  int Err() const noexcept { return f_Err; }

 private:
  iconv_t f_Cd = kNoCd;
  int f_Err = 0;
  bool f_Owned = false;
};

int ToCharsetVia(TSlotKind kind, const UnicodeString& s, const AnsiString& charset,
                 AnsiString& result) {
  result.clear();
  if (s.empty()) return 0;
  TCdLease lease(kind, charset, true);
  int err = lease.Err();
  if (lease.Cd() != kNoCd) {
    err = ConvertFromText(lease.Cd(), s.data(), s.size(), result);
    if (err == 0) return 0;
  }
  result = NarrowToAnsi(s);
  return err;
}

int FromCharsetVia(TSlotKind kind, const void* buffer, size_t length, const AnsiString& charset,
                   UnicodeString& result) {
  result.clear();
  if (length == 0) return 0;
  TCdLease lease(kind, charset, false);
  int err = lease.Err();
  if (lease.Cd() != kNoCd) {
    err = ConvertToText(lease.Cd(), static_cast<const char*>(buffer), length, false, result);
    if (err == 0) return 0;
  }
  result = WidenBufToUnicode(buffer, static_cast<ptrdiff_t>(length));
  return err;
}

// SysCharset: interned names behind an atomic pointer, so that a reader on
// another thread always sees a whole name. Names are set a few times at most.
std::mutex g_SysCharsetMutex;
// Made on first use and never destroyed: initialisers and destructors of
// static objects elsewhere may convert texts too.
std::deque<AnsiString>& SysCharsetNames() {
  static auto* names = new std::deque<AnsiString>;
  return *names;
}
std::atomic<const AnsiString*> g_SysCharset{nullptr};
std::once_flag g_SysCharsetDetected;

void StoreSysCharset(const AnsiString& name) {
  std::lock_guard<std::mutex> lock(g_SysCharsetMutex);
  std::deque<AnsiString>& names = SysCharsetNames();
  for (const AnsiString& n : names) {
    if (n == name) {
      g_SysCharset.store(&n, std::memory_order_release);
      return;
    }
  }
  names.push_back(name);
  g_SysCharset.store(&names.back(), std::memory_order_release);
}

AnsiString DetectedCharsetName() {
  AnsiString value = GetEnvVar("LANG");
  if (value.empty()) value = GetEnvVar("MM_CHARSET");
  size_t dot = value.find('.');
  if (dot != AnsiString::npos) value = value.substr(dot + 1);
  // iconv knows "ISO-8859-15", not "ISO-8859-15@euro".
  size_t at = value.find('@');
  if (at != AnsiString::npos) value.resize(at);
  if (value.empty()) value = kUtf8;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------

AnsiString NarrowToAnsi(const UnicodeString& s) {
  AnsiString out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t u = s[i];
    if (u < 256) {
      out += static_cast<char>(u);
    } else {
      out += '?';
      if (IsHighSurrogate(u) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) ++i;
    }
  }
  return out;
}

UnicodeString WidenToUnicode(const AnsiString& s) {
  return AnsiToUnicodeRaw(s);
}

UnicodeString WidenBufToUnicode(const void* buffer, ptrdiff_t length) {
  if (length <= 0) return UnicodeString();
  return BufToUnicodeRaw(buffer, static_cast<size_t>(length));
}

const AnsiString& GetSysCharset() noexcept {
  const AnsiString* p = g_SysCharset.load(std::memory_order_acquire);
  if (p == nullptr) {
    std::call_once(g_SysCharsetDetected, [] {
      if (g_SysCharset.load(std::memory_order_acquire) == nullptr)
        StoreSysCharset(DetectedCharsetName());
    });
    p = g_SysCharset.load(std::memory_order_acquire);
  }
  return *p;
}

void DetectSysCharset() {
  StoreSysCharset(DetectedCharsetName());
}

void SetSysCharset(const UnicodeString& name) {
  AnsiString n = UpperCaseA(NarrowToAnsi(name));
  if (n == GetSysCharset()) return;
  int err = 0;
  iconv_t cd = OpenTextCd(n, true, err);
  if (cd == kNoCd) return;
  CloseCd(cd);
  StoreSysCharset(n);
}

AnsiString GetEnvVar(const AnsiString& name) {
  if (environ == nullptr) return AnsiString();
  for (char** e = environ; *e != nullptr; ++e) {
    const char* entry = *e;
    const char* eq = std::strchr(entry, '=');
    if (eq == nullptr) continue;
    const size_t len = static_cast<size_t>(eq - entry);
    if (len == name.size() && SameTextA(AnsiString(entry, len), name)) return AnsiString(eq + 1);
  }
  return AnsiString();
}

AnsiString UnicodeToSysCharset(const UnicodeString& s) {
  AnsiString r;
  (void)ToCharsetVia(kToSys, s, GetSysCharset(), r);
  return r;
}

UnicodeString SysCharsetToUnicode(const AnsiString& s) {
  UnicodeString r;
  (void)FromCharsetVia(kFromSys, s.data(), s.size(), GetSysCharset(), r);
  return r;
}

AnsiString UnicodeToUtf8(const UnicodeString& s) {
  AnsiString r;
  (void)ToCharsetVia(kToUtf8, s, kUtf8, r);
  return r;
}

UnicodeString Utf8ToUnicode(const AnsiString& s) {
  UnicodeString r;
  (void)FromCharsetVia(kFromUtf8, s.data(), s.size(), kUtf8, r);
  return r;
}

UnicodeString Utf8BufToUnicode(const void* buffer, ptrdiff_t length) {
  UnicodeString r;
  if (length <= 0) return r;
  (void)FromCharsetVia(kFromUtf8, buffer, static_cast<size_t>(length), kUtf8, r);
  return r;
}

int UnicodeToCharset(const UnicodeString& s, const AnsiString& charset,
                     AnsiString& result) noexcept {
  return ToCharsetVia(kToNamed, s, charset, result);
}

int CharsetToUnicode(const AnsiString& s, const AnsiString& charset,
                     UnicodeString& result) noexcept {
  return FromCharsetVia(kFromNamed, s.data(), s.size(), charset, result);
}

int CharsetBufToUnicode(const void* buffer, ptrdiff_t length, const AnsiString& charset,
                        UnicodeString& result) noexcept {
  if (length <= 0) {
    result.clear();
    return 0;
  }
  return FromCharsetVia(kFromNamed, buffer, static_cast<size_t>(length), charset, result);
}

AnsiString AnsiCopyUnchanged(const AnsiString& s) {
  return s;
}

TUnicodeToAnsiProc UnicodeToSysProc = &UnicodeToSysCharset;
TAnsiToUnicodeProc SysToUnicodeProc = &SysCharsetToUnicode;
TAnsiToAnsiProc AnsiToSysProc = &AnsiCopyUnchanged;
TAnsiToAnsiProc SysToAnsiProc = &AnsiCopyUnchanged;

// ---------------------------------------------------------------------------

TAnsiUnicodeConverter::~TAnsiUnicodeConverter() {
  CloseDescriptors();
}

void TAnsiUnicodeConverter::CloseDescriptors() noexcept {
  CloseCd(f_ToCharset);
  CloseCd(f_FromCharset);
  f_ToCharset = kNoCd;
  f_FromCharset = kNoCd;
  f_Opened = false;
}

void TAnsiUnicodeConverter::SetCharset(const UnicodeString& name) {
  AnsiString n = UpperCaseA(NarrowToAnsi(TrimU(name)));
  if (n == f_CharsetName) return;
  f_CharsetName = n;
  CloseDescriptors();
  if (n == "BIN") {
    f_IsBin = true;
    return;
  }
  f_IsBin = false;
  int err = 0;
  f_ToCharset = OpenTextCd(n, true, err);
  if (f_ToCharset == kNoCd)
    throw EAnsiUnicodeConverterInvalidCharsetName(u"Invalid or unknown charset name: " + name);
  f_FromCharset = OpenTextCd(n, false, err);
  if (f_FromCharset == kNoCd) {
    CloseDescriptors();
    throw EAnsiUnicodeConverterInvalidCharsetName(u"Invalid or unknown charset name: " + name);
  }
  f_Opened = true;
}

UnicodeString TAnsiUnicodeConverter::AnsiToUnicode(const AnsiString& s) {
  return BufToUnicode(s.data(), static_cast<ptrdiff_t>(s.size()));
}

UnicodeString TAnsiUnicodeConverter::BufToUnicode(const void* buffer, ptrdiff_t length) {
  if (length < 1) return UnicodeString();
  if (f_IsBin || !f_Opened) return WidenBufToUnicode(buffer, length);
  UnicodeString out;
  if (ConvertToText(f_FromCharset, static_cast<const char*>(buffer), static_cast<size_t>(length),
                    true, out) != 0)
    return WidenBufToUnicode(buffer, length);
  return out;
}

AnsiString TAnsiUnicodeConverter::UnicodeToAnsi(const UnicodeString& s) {
  if (s.empty()) return AnsiString();
  if (!f_Opened) return NarrowToAnsi(s);
  AnsiString out;
  if (ConvertFromText(f_ToCharset, s.data(), s.size(), out) != 0) return NarrowToAnsi(s);
  return out;
}
