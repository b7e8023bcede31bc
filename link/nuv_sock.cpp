// Host lookup through getaddrinfo behind a replaceable resolver.
#include "link/nuv_sock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "link/nuv_idna.h"
#include "link/nuv_snps_ssfpc.h"

namespace {

// Held only while g_Resolver is copied or replaced, never during a lookup, so a slow name query in
// one thread does not block another.
std::mutex g_ResolverLock;
TNuvHostResolver g_Resolver;  // members empty = the real resolver

// Frees the getaddrinfo list on every way out of the lookup, including an exception from growing
// the result vector.
struct TAddrInfoGuard {
  addrinfo* List = nullptr;
  ~TAddrInfoGuard() {
    if (List != nullptr) freeaddrinfo(List);
  }
};

// gethostbyname_r: the reentrant form, so that several threads may resolve
// at once, and it still gives the aliases of the name.
std::unique_ptr<TNUVHostEntry> SystemByName4(const AnsiString& Name) {
  // c_str() would stop at an embedded zero byte, so "a\0b" would be looked up as "a"; such a name
  // counts as not found.
  if (Name.empty() || Name.find('\0') != AnsiString::npos) return nullptr;
  std::vector<char> work(2048);
  hostent he{};
  hostent* result = nullptr;
  int herr = 0;
  for (;;) {
    int rc = gethostbyname_r(Name.c_str(), &he, work.data(), work.size(), &result, &herr);
    // ERANGE means the work buffer was too small. It doubles from 2048 and reaches 1048576 after
    // nine rounds; ERANGE at that size ends the loop as not found.
    if (rc == ERANGE && work.size() < (1u << 20)) {
      work.resize(work.size() * 2);
      continue;
    }
    // A return code of 0 with a null result is how gethostbyname_r reports an unknown name, so
    // both are tested.
    if (rc != 0 || result == nullptr) return nullptr;
    break;
  }
  if (result->h_addrtype != AF_INET || result->h_length != 4 || result->h_addr_list == nullptr) return nullptr;
  // The names and addresses in result point into work, so everything is copied into the entry
  // before work is destroyed.
  auto entry = std::make_unique<TNUVHostEntry>();
  if (result->h_name != nullptr) entry->Name = HostNameToUnicode(result->h_name);
  for (char** a = result->h_aliases; a != nullptr && *a != nullptr; ++a) {
    entry->Aliases.push_back(HostNameToUnicode(*a));
  }
  for (char** a = result->h_addr_list; *a != nullptr; ++a) {
    uint32_t v = 0;
    std::memcpy(&v, *a, 4);
    entry->Addresses.push_back(v);
  }
  if (entry->Addresses.empty()) return nullptr;
  return entry;
}

std::vector<TNuvIPv6Address> SystemByName6(const AnsiString& Name) {
  std::vector<TNuvIPv6Address> result;
  if (Name.empty()) return result;
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  // Without a socket type getaddrinfo returns the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  TAddrInfoGuard res;
  if (getaddrinfo(Name.c_str(), nullptr, &hints, &res.List) != 0) return result;
  for (addrinfo* ai = res.List; ai != nullptr && result.size() < 254; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET6 || ai->ai_addr == nullptr) continue;
    sockaddr_in6 sin6{};
    std::memcpy(&sin6, ai->ai_addr, sizeof sin6);
    TNuvIPv6Address a{};
    std::memcpy(a.data(), &sin6.sin6_addr, 16);
    bool seen = false;
    // Duplicates are dropped by comparing with those already kept, so the resolver's order
    // survives; the loop stops at 254 distinct addresses.
    for (const auto& b : result) seen = seen || b == a;
    if (!seen) result.push_back(a);
  }
  return result;
}

TNuvHostResolver CurrentResolver() {
  // The caller gets its own copy, so a resolver replaced during a lookup stays alive until that
  // lookup ends.
  std::lock_guard<std::mutex> lock(g_ResolverLock);
  return g_Resolver;
}

}  // namespace

TNuvHostResolver SystemHostResolver() {
  return TNuvHostResolver{SystemByName4, SystemByName6};
}

void SetHostResolver(TNuvHostResolver Resolver) {
  std::lock_guard<std::mutex> lock(g_ResolverLock);
  g_Resolver = std::move(Resolver);
}

void ResetHostResolver() { SetHostResolver(TNuvHostResolver{}); }

std::unique_ptr<TNUVHostEntry> ResolveHostByName(const AnsiString& Name) {
  TNuvHostResolver r = CurrentResolver();
  if (r.ByName4) return r.ByName4(Name);
  return SystemByName4(Name);
}

std::vector<TNuvIPv6Address> ResolveHost6ByName(const AnsiString& Name) {
  TNuvHostResolver r = CurrentResolver();
  if (r.ByName6) return r.ByName6(Name);
  return SystemByName6(Name);
}

std::unique_ptr<TNUVHostEntry> ResolveHostByName(const AnsiString& Name,
                                                 const TNuvHostResolver& Resolver) {
  // A member that is set has the last word: its null result is returned and does not fall through
  // to the installed resolver. Only an empty member does.
  if (Resolver.ByName4) return Resolver.ByName4(Name);
  return ResolveHostByName(Name);
}

std::vector<TNuvIPv6Address> ResolveHost6ByName(const AnsiString& Name,
                                                const TNuvHostResolver& Resolver) {
  if (Resolver.ByName6) return Resolver.ByName6(Name);
  return ResolveHost6ByName(Name);
}

UnicodeString SocketErrorText(int32_t Code, const UnicodeString& Text) {
  return u"Socket error " + IntToStrU(Code) + u": " + Text;
}

UnicodeString HostPortText(const UnicodeString& Host, const UnicodeString& Port) {
  // Without brackets, "::1" and port "80" would give "::1:80", which reads as another address; the
  // result is "[::1]:80".
  if (Host.find(u':') == UnicodeString::npos) return Host + u":" + Port;
  return u"[" + Host + u"]:" + Port;
}

UnicodeString HostPortText(const UnicodeString& Host, int32_t Port) {
  return HostPortText(Host, IntToStrU(Port));
}

bool HostHasControlOrBlank(const UnicodeString& Host) {
  for (const char c : HostNameToAscii(Host)) {
    // char may be signed, and a byte such as 0xE9 would then be negative and pass for a control
    // byte; the cast makes it 233.
    const auto b = static_cast<uint8_t>(c);
    if (b < 33 || b == 127) return true;
  }
  return false;
}

bool IsHostNameOrAddress(const UnicodeString& Host) {
  if (Host.empty()) return false;
  if (IsIP(Host) || IsIP6(Host)) return true;
  // The IDNA form is what goes on the wire; a character that cannot be
  // encoded is narrowed there and fails the byte test below.
  AnsiString name = HostNameToAscii(Host);
  // Only one final dot is taken off: "a.b." passes, "." becomes empty and fails, and "a.." keeps a
  // dot that leaves the last label empty.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > 253) return false;
  size_t labelLength = 0;
  for (const char c : name) {
    if (c == '.') {
      if (labelLength == 0) return false;
      labelLength = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok || ++labelLength > 63) return false;
  }
  return labelLength > 0;
}
