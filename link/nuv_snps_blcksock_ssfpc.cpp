// Socket addresses from host and port texts, and back.
#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "link/nuv_idna.h"
#include "link/nuv_snps_ssfpc.h"
#include "link/nuv_sock.h"

namespace {

// Gives an empty text for non-ASCII input, which the address parsers then reject. Replacing or
// dropping characters could turn a wrong text into a valid address.
AnsiString Narrow(const UnicodeString& s) {
  AnsiString r;
  r.reserve(s.size());
  for (char16_t c : s) {
    if (c > 0x7F) return AnsiString();  // an address text is plain ASCII
    r.push_back(static_cast<char>(c));
  }
  return r;
}

bool HasNul(const AnsiString& s) { return s.find('\0') != AnsiString::npos; }

// Tries the text as a literal first and as a host name second. Sin is written only on success, so
// after a failure the other family can still be tried on the zeroed structure.
int32_t TryIPv4(TVarSin& Sin, const AnsiString& IP, const TNuvHostResolver& Resolver) {
  // Handled apart because an address of 0 means "nothing found" further down.
  if (IP == "0.0.0.0") {
    Sin.va4.sin_family = AF_INET;
    Sin.va4.sin_addr.s_addr = htonl(INADDR_ANY);
    return 0;
  }
  uint32_t addr = 0;
  int32_t result = 0;
  if (SameTextA(IP, "localhost")) {
    addr = htonl(INADDR_LOOPBACK);
  } else {
    result = NUV_WSAHOST_NOT_FOUND;
    uint8_t bytes[4];
    // The bytes are already in network order and are copied without conversion.
    if (StrToIp(IP, bytes)) std::memcpy(&addr, bytes, 4);
    if (addr == 0) {
      std::unique_ptr<TNUVHostEntry> he = ResolveHostByName(IP, Resolver);
      // Only the first resolved address is used; the others are not tried.
      if (he && !he->Addresses.empty()) addr = he->Addresses[0];
    }
  }
  if (addr != 0) {
    Sin.va4.sin_family = AF_INET;
    Sin.va4.sin_addr.s_addr = addr;
    result = 0;
  }
  return result;
}

// The IPv6 counterpart of TryIPv4, with sixteen zero bytes in the role of "nothing found".
int32_t TryIPv6(TVarSin& Sin, const AnsiString& IP, const TNuvHostResolver& Resolver) {
  static const uint8_t kZero[16] = {};
  if (IP == "::0") {
    Sin.va6.sin6_family = AF_INET6;
    Sin.va6.sin6_addr = in6addr_any;
    return 0;
  }
  uint8_t addr[16] = {};
  int32_t result = 0;
  if (SameTextA(IP, "localhost")) {
    std::memcpy(addr, &in6addr_loopback, 16);
  } else {
    result = NUV_WSAHOST_NOT_FOUND;
    if (!StrToIp6(IP, addr)) std::memset(addr, 0, 16);
    if (std::memcmp(addr, kZero, 16) == 0) {
      std::vector<TNuvIPv6Address> list = ResolveHost6ByName(IP, Resolver);
      if (!list.empty()) std::memcpy(addr, list[0].data(), 16);
    }
  }
  if (std::memcmp(addr, kZero, 16) != 0) {
    Sin.va6.sin6_family = AF_INET6;
    std::memcpy(&Sin.va6.sin6_addr, addr, 16);
    result = 0;
  }
  return result;
}

}  // namespace

// The length must match the family in use, not the size of the whole union; an unknown family
// gives 0.
socklen_t SizeOfVarSin(const TVarSin& Sin) noexcept {
  switch (Sin.sin_family) {
    case AF_INET:
      return sizeof(sockaddr_in);
    case AF_INET6:
      return sizeof(sockaddr_in6);
    default:
      return 0;
  }
}

AnsiString NarrowAscii(const UnicodeString& s) {
  AnsiString r;
  r.reserve(s.size());
  // Works per UTF-16 unit, so a character outside the basic plane becomes two question marks. The
  // length is kept and nothing is silently dropped.
  for (char16_t c : s) r.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return r;
}

// Accepts a full dotted address only; Address receives network byte order and stays untouched on
// failure.
bool StrToIp(const AnsiString& Value, uint8_t (&Address)[4]) noexcept {
  if (Value.empty() || HasNul(Value)) return false;
  in_addr a{};
  if (inet_pton(AF_INET, Value.c_str(), &a) != 1) return false;
  std::memcpy(Address, &a, 4);
  return true;
}

bool StrToIp6(const AnsiString& Value, uint8_t (&Address)[16]) noexcept {
  if (Value.empty() || HasNul(Value)) return false;
  in6_addr a{};
  if (inet_pton(AF_INET6, Value.c_str(), &a) != 1) return false;
  std::memcpy(Address, &a, 16);
  return true;
}

bool IsIP(const AnsiString& Value) noexcept {
  uint8_t a[4];
  return StrToIp(Value, a);
}

bool IsIP6(const AnsiString& Value) noexcept {
  uint8_t a[16];
  return StrToIp6(Value, a);
}

bool IsIP(const UnicodeString& Value) noexcept {
  // Narrow allocates memory; an exception leaving a noexcept function would end the program, so it
  // counts as "not an address".
  try {
    return IsIP(Narrow(Value));
  } catch (...) {
    return false;
  }
}

bool IsIP6(const UnicodeString& Value) noexcept {
  try {
    return IsIP6(Narrow(Value));
  } catch (...) {
    return false;
  }
}

// Takes a number or a TCP service name and returns the port in host byte order, or 0 when neither
// fits.
int32_t ResolvePort(const AnsiString& Port) noexcept {
  // Nine digits at most keep the sum below within int32_t: 999999999 still fits.
  bool digits = !Port.empty() && Port.size() <= 9;
  for (char c : Port) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    int32_t v = 0;
    for (char c : Port) v = v * 10 + (c - '0');
    // "443" returns here; "0" and "70000" are out of range and go on to the service lookup.
    if (v > 0 && v <= 65535) return v;
  }
  if (Port.empty() || HasNul(Port)) return 0;
  servent se{};
  servent* result = nullptr;
  // The reentrant lookup keeps its strings in this buffer, so result may be used only while work
  // exists.
  char work[1024];
  if (getservbyname_r(Port.c_str(), "tcp", &se, work, sizeof work, &result) != 0 || result == nullptr) {
    return 0;
  }
  return ntohs(static_cast<uint16_t>(result->s_port));
}

int32_t SetVarSin(TVarSin& Sin, const AnsiString& IP, const AnsiString& Port, int32_t Family,
                  bool PreferIP4) noexcept {
  return SetVarSin(Sin, IP, Port, Family, PreferIP4, TNuvHostResolver{});
}

// Fills Sin from host and port texts and returns 0 or an error code. Exceptions from resolving
// become a host-not-found result, because the function is noexcept.
int32_t SetVarSin(TVarSin& Sin, const AnsiString& IP, const AnsiString& Port, int32_t Family,
                  bool PreferIP4, const TNuvHostResolver& Resolver) noexcept {
  try {
    // Leaves the family at 0, which stays so if no address is found; SizeOfVarSin then gives 0.
    std::memset(&Sin, 0, sizeof Sin);
    const uint16_t port = htons(static_cast<uint16_t>(ResolvePort(Port)));
    int32_t result;
    switch (Family) {
      case NUV_SF_ANY:
        if (PreferIP4) {
          // PreferIP4 only sets the order: the second family is tried when the first gives no
          // address.
          result = TryIPv4(Sin, IP, Resolver);
          if (result != 0) result = TryIPv6(Sin, IP, Resolver);
        } else {
          result = TryIPv6(Sin, IP, Resolver);
          if (result != 0) result = TryIPv4(Sin, IP, Resolver);
        }
        break;
      case NUV_SF_IP4:
        result = TryIPv4(Sin, IP, Resolver);
        break;
      case NUV_SF_IP6:
        result = TryIPv6(Sin, IP, Resolver);
        break;
      default:
        return NUV_WSAEPROTONOSUPPORT;
    }
    // The port goes in last because the family, known only after resolving, decides which member
    // holds it.
    if (Sin.sin_family == AF_INET) Sin.va4.sin_port = port;
    if (Sin.sin_family == AF_INET6) Sin.va6.sin6_port = port;
    return result;
  } catch (...) {
    return NUV_WSAHOST_NOT_FOUND;
  }
}

UnicodeString GetSinIP(const TVarSin& Sin) {
  char text[INET6_ADDRSTRLEN] = {};
  if (Sin.sin_family == AF_INET) {
    inet_ntop(AF_INET, &Sin.va4.sin_addr, text, sizeof text);
  } else if (Sin.sin_family == AF_INET6) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&Sin.va6.sin6_addr);
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, kMapped, 12) == 0) {
      inet_ntop(AF_INET, b + 12, text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &Sin.va6.sin6_addr, text, sizeof text);
    }
  } else {
    return UnicodeString();
  }
  return HostNameToUnicode(text);
}

int32_t GetSinPort(const TVarSin& Sin) noexcept {
  if (Sin.sin_family == AF_INET) return ntohs(Sin.va4.sin_port);
  if (Sin.sin_family == AF_INET6) return ntohs(Sin.va6.sin6_port);
  return 0;
}

void ResolveName(const AnsiString& Name, int32_t Family, std::vector<UnicodeString>& List) {
  List.clear();
  const bool local = SameTextA(Name, "localhost");
  if (Family == NUV_SF_ANY || Family == NUV_SF_IP4) {
    if (local) {
      List.push_back(u"127.0.0.1");
    } else if (IsIP(Name)) {
      List.push_back(AnsiToUnicodeRaw(Name));
    } else if (std::unique_ptr<TNUVHostEntry> he = ResolveHostByName(Name)) {
      for (uint32_t a : he->Addresses) {
        char text[INET_ADDRSTRLEN] = {};
        // The resolver's value is in network order already, as inet_ntop expects.
        inet_ntop(AF_INET, &a, text, sizeof text);
        List.push_back(AnsiToUnicodeRaw(text));
      }
    }
  }
  if (Family == NUV_SF_ANY || Family == NUV_SF_IP6) {
    if (local) {
      List.push_back(u"::1");
    } else if (IsIP6(Name)) {
      List.push_back(AnsiToUnicodeRaw(Name));
    } else {
      for (const TNuvIPv6Address& a : ResolveHost6ByName(Name)) {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, a.data(), text, sizeof text);
        List.push_back(AnsiToUnicodeRaw(text));
      }
    }
  }
  if (List.empty()) List.push_back(u"127.0.0.1");
}
