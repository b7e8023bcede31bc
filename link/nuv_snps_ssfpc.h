// The socket layer under the blocking socket classes: the socket-address
// record and the routines that turn host and port texts into socket addresses
// and back. Platform calls are made directly with their own semantics (the
// last error number is errno); only what the classes need is wrapped here.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "foundation/nuv_types.h"
#include "link/nuv_sock.h"

// Socket families of the socket classes (values of TSocketFamily).
enum : int32_t {
  NUV_SF_ANY = 0,
  NUV_SF_IP4 = 1,
  NUV_SF_IP6 = 2,
};

// Error number of a name that does not resolve ("Host not found").
constexpr int32_t NUV_WSAHOST_NOT_FOUND = -7;
// Error number of an unsupported family (EPROTONOSUPPORT).
constexpr int32_t NUV_WSAEPROTONOSUPPORT = 93;

// The platform's socket address union (28 bytes).
union TVarSin {
  sa_family_t sin_family;
  sockaddr_in va4;
  sockaddr_in6 va6;
};

// Length to hand to a system call: 16 for IPv4, 28 for IPv6, 0 otherwise.
socklen_t SizeOfVarSin(const TVarSin& Sin) noexcept;

// Fills Sin from IP (8-bit, already IDNA-encoded) and Port; Family is one of
// NUV_SF_*. Returns 0, NUV_WSAHOST_NOT_FOUND or NUV_WSAEPROTONOSUPPORT.
// "localhost" never reaches the resolver. Names are looked up through
// Resolver (the installed resolver where its member is empty, and always in
// the form without it).
[[nodiscard]] int32_t SetVarSin(TVarSin& Sin, const AnsiString& IP, const AnsiString& Port,
                                int32_t Family, bool PreferIP4) noexcept;
[[nodiscard]] int32_t SetVarSin(TVarSin& Sin, const AnsiString& IP, const AnsiString& Port,
                                int32_t Family, bool PreferIP4,
                                const TNuvHostResolver& Resolver) noexcept;

// Address text: dotted IPv4, IPv6 text (IPv4-mapped addresses as dotted
// IPv4), empty for other families; passed through HostNameToUnicode.
UnicodeString GetSinIP(const TVarSin& Sin);
// Port in host order.
int32_t GetSinPort(const TVarSin& Sin) noexcept;

// A port or address text as 8 bits; a character above 127 becomes '?', so it
// can never turn into a digit or a separator.
AnsiString NarrowAscii(const UnicodeString& s);

// A non-zero decimal port, else the TCP service of that name, else 0.
int32_t ResolvePort(const AnsiString& Port) noexcept;

// Every address of Name as text (only used with local name resolution).
// Never returns an empty list: "127.0.0.1" stands in for nothing found.
void ResolveName(const AnsiString& Name, int32_t Family, std::vector<UnicodeString>& List);

// Address text tests (no lookups).
bool IsIP(const AnsiString& Value) noexcept;
bool IsIP6(const AnsiString& Value) noexcept;
bool IsIP(const UnicodeString& Value) noexcept;
bool IsIP6(const UnicodeString& Value) noexcept;
// Parsers of address texts; false when Value is not one.
bool StrToIp(const AnsiString& Value, uint8_t (&Address)[4]) noexcept;
bool StrToIp6(const AnsiString& Value, uint8_t (&Address)[16]) noexcept;
