// Host lookup: the host entry record, the thread-safe name lookup behind an
// injectable resolver, and two small text formatters.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/nuv_types.h"

// Result of an IPv4 name lookup.
class TNUVHostEntry {
 public:
  // Official host name, converted with HostNameToUnicode.
  UnicodeString Name;
  // Alias names, converted the same way.
  std::vector<UnicodeString> Aliases;
  // IPv4 addresses in network byte order (as they sit in a sockaddr_in).
  std::vector<uint32_t> Addresses;
};

using TNuvIPv6Address = std::array<uint8_t, 16>;

// The resolver seam. The real one asks the C library (getaddrinfo, which is
// safe to call from several threads at once); tests give their own so that
// "host not found" can be produced without DNS. A socket carries one (its
// Resolver, filled by the connection maker from its environment); a member
// left empty falls back to the process's installed resolver below.
struct TNuvHostResolver {
  // IPv4 lookup of an 8-bit (already IDNA-encoded) name; null when the name
  // does not resolve.
  std::function<std::unique_ptr<TNUVHostEntry>(const AnsiString& Name)> ByName4;
  // IPv6 lookup; empty when the name has no IPv6 address.
  std::function<std::vector<TNuvIPv6Address>(const AnsiString& Name)> ByName6;
};

// The real resolver.
TNuvHostResolver SystemHostResolver();
// Installs Resolver for the whole process (a member left empty falls back to
// the real one). Thread-safe; the resolver itself is called without a lock.
void SetHostResolver(TNuvHostResolver Resolver);
// Puts the real resolver back.
void ResetHostResolver();

// IPv4 lookup through the installed resolver; null when nothing is found.
std::unique_ptr<TNUVHostEntry> ResolveHostByName(const AnsiString& Name);
// IPv6 lookup through the installed resolver.
std::vector<TNuvIPv6Address> ResolveHost6ByName(const AnsiString& Name);
// The same through Resolver, or the installed resolver where its member is
// empty.
std::unique_ptr<TNUVHostEntry> ResolveHostByName(const AnsiString& Name,
                                                 const TNuvHostResolver& Resolver);
std::vector<TNuvIPv6Address> ResolveHost6ByName(const AnsiString& Name,
                                                const TNuvHostResolver& Resolver);

// "Socket error " + Code + ": " + Text.
UnicodeString SocketErrorText(int32_t Code, const UnicodeString& Text);

// Host + ":" + Port, or "[" + Host + "]:" + Port when Host holds a colon.
UnicodeString HostPortText(const UnicodeString& Host, int32_t Port);
UnicodeString HostPortText(const UnicodeString& Host, const UnicodeString& Port);

// Host texts that come from outside (configuration, a server's answer) and
// end up in a request line or a lookup.
//
// True when Host holds a byte below 33 or the byte 127 in its IDNA form
// (CR, LF, blanks, other control bytes): such a host would end or forge a
// line of a proxy request.
bool HostHasControlOrBlank(const UnicodeString& Host);
// True when Host is an IPv4 or IPv6 address text or a host name: labels of
// letters, digits, "-" and "_" (international labels in their "xn--" form),
// 1 to 63 bytes each, 253 bytes in all, an optional final ".".
bool IsHostNameOrAddress(const UnicodeString& Host);
