// The blocking socket: SOCKS4/4a/5 and HTTP CONNECT tunnels.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_clock.h"
#include "link/nuv_idna.h"
#include "link/nuv_snps_blcksock.h"
#include "link/nuv_sock.h"

namespace {

// Reads proxy replies from the socket. Each read is bounded by Timeout, and
// the whole negotiation by Total counted from the moment the source is made
// (0: no bound beyond the reads'), so a proxy that trickles one reply or one
// header line per time-out cannot hold a connect open for long.
class TSocketReplySource : public nuv_proxy::TProxyReplySource {
 public:
  TSocketReplySource(TBlockSocket& Socket, uint32_t Timeout, uint32_t Total, int32_t& MaxLineLength)
      : f_Socket(Socket),
        f_Timeout(Timeout),
        f_Total(Total),
        f_Start(Ticks()),
        f_MaxLineLength(MaxLineLength) {}

  // Appends exactly Count bytes or fails. A zero count succeeds at once, which an empty host name
  // in a SOCKS5 reply relies on.
  bool ReadBytes(size_t Count, AnsiString& Data) override {
    if (Count == 0) return true;
    uint32_t timeout = 0;
    if (!NextTimeout(timeout)) return false;
    AnsiString got = f_Socket.RecvBufferStr(static_cast<int32_t>(Count), timeout);
    if (f_Socket.LastError() != 0 || got.size() != Count) return false;
    Data += got;
    return true;
  }

  bool ReadLine(size_t MaxLength, AnsiString& Line) override {
    uint32_t timeout = 0;
    if (!NextTimeout(timeout)) return false;
    const int32_t saved = f_MaxLineLength;
    // The socket's own line limit is lowered for this one read. Adding 1 matters when MaxLength is
    // 0, since RecvTerminated takes a limit of 0 as unlimited; the clamp keeps the sum within
    // int32_t.
    f_MaxLineLength = MaxLength > 0x7FFFFFF0u ? 0x7FFFFFF0 : static_cast<int32_t>(MaxLength) + 1;
    Line = f_Socket.RecvTerminated(timeout, "\n");
    f_MaxLineLength = saved;
    if (f_Socket.LastError() != 0) return false;
    // RecvTerminated looks for the terminator before it checks the limit, so a long line that
    // arrives together with its line feed gets through and must be measured here.
    if (Line.size() > MaxLength) {
      f_Overlong = true;
      return false;
    }
    return true;
  }

  bool Overlong() const noexcept { return f_Overlong; }

 private:
  // Start and elapsed time must come from the same clock, so both go through here and follow the
  // socket's Clock when one is set.
  TTickMs Ticks() const { return f_Socket.Clock ? f_Socket.Clock() : GetTickMs(); }

  // The time-out of the next read: its own, cut to what is left of the whole
  // negotiation. False with error 110 once the negotiation has used it all.
  bool NextTimeout(uint32_t& Timeout) {
    Timeout = f_Timeout;
    if (f_Total == 0) return true;
    const TTickMs elapsed = Ticks() - f_Start;
    if (elapsed >= f_Total) {
      f_Socket.SetLastErrorFromOutside(NUV_WSAETIMEDOUT);
      return false;
    }
    // With 5000 per read, 20000 in total and 17000 used, the next read gets 3000.
    Timeout = std::min(Timeout, f_Total - elapsed);
    return true;
  }

  TBlockSocket& f_Socket;
  uint32_t f_Timeout;
  uint32_t f_Total;
  TTickMs f_Start;
  // A reference to the socket's setting, not a copy: ReadLine changes the value that
  // RecvTerminated sees.
  int32_t& f_MaxLineLength;
  bool f_Overlong = false;
};

// Restores the status target when the HTTP tunnel's proxy connect ends,
// also when a status hook raises.
class TStatusRedirect {
 public:
  // f_Saved takes the old pointer in the initialiser list, before the body overwrites it. The
  // object holds a reference to the pointer, so it must not outlive the socket.
  TStatusRedirect(THookSocketStatus*& Target, THookSocketStatus* Temporary) : f_Target(Target), f_Saved(Target) {
    f_Target = Temporary;
  }
  ~TStatusRedirect() { f_Target = f_Saved; }
  TStatusRedirect(const TStatusRedirect&) = delete;
  TStatusRedirect& operator=(const TStatusRedirect&) = delete;

 private:
  THookSocketStatus*& f_Target;
  THookSocketStatus* f_Saved;
};

}  // namespace

namespace nuv_proxy {

bool TProxyReplyBuffer::ReadBytes(size_t Count, AnsiString& Data) {
  // Compared by subtraction so that a huge Count cannot overflow a sum; this relies on f_Pos never
  // passing f_Size. A failed read uses up the buffer, so later non-empty reads fail too.
  if (Count > f_Size - f_Pos) {
    f_Pos = f_Size;
    return false;
  }
  Data.append(reinterpret_cast<const char*>(f_Data + f_Pos), Count);
  f_Pos += Count;
  return true;
}

bool TProxyReplyBuffer::ReadLine(size_t MaxLength, AnsiString& Line) {
  Line.clear();
  // The position is tested first, so memchr is not called on an exhausted or empty buffer.
  const void* lf = f_Pos < f_Size ? std::memchr(f_Data + f_Pos, '\n', f_Size - f_Pos) : nullptr;
  if (lf == nullptr) {
    f_Pos = f_Size;
    return false;
  }
  const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(lf) - (f_Data + f_Pos));
  if (len > MaxLength) return false;
  Line.assign(reinterpret_cast<const char*>(f_Data + f_Pos), len);
  // Steps over the line feed, which is not part of Line; a carriage return before it stays in
  // Line.
  f_Pos += len + 1;
  return true;
}

AnsiString SocksBuildGreeting(bool WithUser) {
  // The lengths are given because the texts contain a zero byte, at which a plain C string would
  // end. With a user name both password and no authentication are offered, and the proxy chooses.
  return WithUser ? AnsiString("\x05\x02\x02\x00", 4) : AnsiString("\x05\x01\x00", 3);
}

bool SocksBuildAuth(const AnsiString& User, const AnsiString& Password, AnsiString& Request) {
  Request.clear();
  // Each length travels in one byte. User "bob" with password "xy" gives 8 bytes: 1, 3, "bob", 2,
  // "xy". A refusal leaves Request empty.
  if (User.size() > 255 || Password.size() > 255) return false;
  Request.push_back('\x01');
  Request.push_back(static_cast<char>(User.size()));
  Request += User;
  Request.push_back(static_cast<char>(Password.size()));
  Request += Password;
  return true;
}

// Builds either request form; a type other than ST_Socks5 gets the SOCKS4 layout. The port follows
// the address in SOCKS5 but precedes it in SOCKS4.
bool SocksBuildRequest(TSocksType Type, uint8_t Command, const AnsiString& Host, uint16_t Port,
                       const AnsiString& User, AnsiString& Request) {
  Request.clear();
  // Network byte order, high byte first: 8080 becomes 0x1F, 0x90.
  const char portBytes[2] = {static_cast<char>(Port >> 8), static_cast<char>(Port & 0xFF)};
  uint8_t a4[4];
  if (Type == ST_Socks5) {
    Request.push_back('\x05');
    Request.push_back(static_cast<char>(Command));
    Request.push_back('\x00');
    uint8_t a6[16];
    // Literals are tried first and sent in binary; what is left goes out as a name for the proxy
    // to resolve.
    if (StrToIp(Host, a4)) {
      Request.push_back('\x01');
      Request.append(reinterpret_cast<const char*>(a4), 4);
    } else if (StrToIp6(Host, a6)) {
      Request.push_back('\x04');
      Request.append(reinterpret_cast<const char*>(a6), 16);
    } else {
      // The length byte counts bytes; a longer name cannot be sent.
      if (Host.size() > 255) {
        Request.clear();
        return false;
      }
      Request.push_back('\x03');
      Request.push_back(static_cast<char>(Host.size()));
      Request += Host;
    }
    Request.append(portBytes, 2);
    return true;
  }
  Request.push_back('\x04');
  Request.push_back(static_cast<char>(Command));
  Request.append(portBytes, 2);
  if (StrToIp(Host, a4)) {
    Request.append(reinterpret_cast<const char*>(a4), 4);
    Request += User;
    Request.push_back('\x00');
  } else {
    Request.append("\x00\x00\x00\x01", 4);
    Request += User;
    Request.push_back('\x00');
    Request += Host;
    Request.push_back('\x00');
  }
  return true;
}

// Only delivers the proxy's choice; whether the method is acceptable is decided in SocksOpen.
bool SocksReadMethod(TProxyReplySource& Source, uint8_t& Method) {
  AnsiString r;
  if (!Source.ReadBytes(2, r) || r.size() < 2 || r[0] != '\x05') return false;
  Method = static_cast<uint8_t>(r[1]);
  return true;
}

bool SocksReadAuthReply(TProxyReplySource& Source) {
  AnsiString r;
  // Only the status byte decides; the version byte in front of it is not compared.
  return Source.ReadBytes(2, r) && r.size() >= 2 && r[1] == '\x00';
}

// Reads the whole reply before judging its code, so the stream stands right behind the reply,
// where tunnelled data begins. A refusal returns false but still leaves the code in Reply for the
// caller.
bool SocksReadReply(TProxyReplySource& Source, TSocksType Type, TSocksReply& Reply) {
  Reply = TSocksReply();
  AnsiString r;
  if (Type == ST_Socks5) {
    if (!Source.ReadBytes(4, r) || r[0] != '\x05') return false;
    const uint8_t atyp = static_cast<uint8_t>(r[3]);
    AnsiString addr;
    switch (atyp) {
      case 1:
        if (!Source.ReadBytes(4, addr)) return false;
        break;
      case 3: {
        AnsiString len;
        if (!Source.ReadBytes(1, len)) return false;
        // The cast to uint8_t keeps a length of 200 at 200; a signed char would become negative
        // and then a huge count.
        if (!Source.ReadBytes(static_cast<uint8_t>(len[0]), addr)) return false;
        break;
      }
      case 4:
        if (!Source.ReadBytes(16, addr)) return false;
        break;
      default:
        // Without a known address type the length of the rest is unknown, so reading cannot go on.
        return false;
    }
    AnsiString port;
    if (!Source.ReadBytes(2, port)) return false;
    Reply.Code = static_cast<uint8_t>(r[1]);
    // SOCKS5 reports success as 0 and SOCKS4 as 90; the same test serves both reply forms.
    if (Reply.Code != 0 && Reply.Code != 90) return false;
    char text[INET6_ADDRSTRLEN] = {};
    if (atyp == 1) {
      inet_ntop(AF_INET, addr.data(), text, sizeof text);
      Reply.Address = AnsiToUnicodeRaw(text);
    } else if (atyp == 4) {
      inet_ntop(AF_INET6, addr.data(), text, sizeof text);
      Reply.Address = AnsiToUnicodeRaw(text);
    } else {
      Reply.Address = AnsiToUnicodeRaw(addr);
    }
    // Unsigned bytes again: 0x1F and 0x90 give 31 * 256 + 144 = 8080.
    Reply.Port = IntToStrU(static_cast<uint8_t>(port[0]) * 256 + static_cast<uint8_t>(port[1]));
    return true;
  }
  // The SOCKS4 reply has a fixed size of 8 bytes: a zero, the code, two port bytes and four
  // address bytes.
  if (!Source.ReadBytes(8, r) || r[0] != '\x00') return false;
  Reply.Code = static_cast<uint8_t>(r[1]);
  if (Reply.Code != 0 && Reply.Code != 90) return false;
  Reply.Port = IntToStrU(static_cast<uint8_t>(r[2]) * 256 + static_cast<uint8_t>(r[3]));
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, r.data() + 4, text, sizeof text);
  Reply.Address = AnsiToUnicodeRaw(text);
  return true;
}

AnsiString Base64Encode(const AnsiString& Data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  AnsiString out;
  // Rounds up to whole groups of three: 4 input bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((Data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap for inputs shorter than two bytes.
  for (; i + 2 < Data.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(Data[i])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(Data[i + 1])) << 8 |
                       static_cast<uint8_t>(Data[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = Data.size() - i;
  // One or two bytes remain; missing bits are zero and padding fills the group. "Ma" gives "TWE=",
  // "M" gives "TQ==".
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(Data[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<uint8_t>(Data[i + 1])) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Inserts its arguments as they are, so the caller must have rejected control bytes in the host
// and put brackets around an IPv6 address. An empty user leaves out the authorization line, even
// if a password is given.
AnsiString HttpTunnelBuildRequest(const AnsiString& HostIdna, const AnsiString& PortText, const AnsiString& User,
                                  const AnsiString& Password) {
  AnsiString r = "CONNECT " + HostIdna + ":" + PortText + " HTTP/1.0\r\n";
  if (!User.empty()) r += "Proxy-Authorization: Basic " + Base64Encode(User + ":" + Password) + "\r\n";
  r += "\r\n";
  return r;
}

// Strips blanks and control bytes, which includes the carriage return left by ReadLine. A line of
// nothing else becomes empty, and that is how the end of the headers is found. Bytes from 0x80 up
// stay.
AnsiString HttpTunnelTrim(const AnsiString& Line) {
  size_t b = 0;
  size_t e = Line.size();
  while (b < e && static_cast<uint8_t>(Line[b]) < 33) ++b;
  while (e > b && static_cast<uint8_t>(Line[e - 1]) < 33) --e;
  return Line.substr(b, e - b);
}

// Works by fixed positions: "HTTP/1.0 200 OK" gives 200 and the reason "OK". A result of -1 means
// no usable status; Reason may be filled even then.
int32_t HttpTunnelParseStatus(const AnsiString& Line, AnsiString& Reason) {
  Reason = Line.size() > 12 ? HttpTunnelTrim(Line.substr(12)) : AnsiString();
  // At least 12 bytes, so the three-byte field at offset 9 is complete.
  if (Line.size() <= 11 || Line.compare(0, 5, "HTTP/") != 0) return -1;
  // Bytes 10 to 12 as a strict decimal number: leading blanks, a sign, digits.
  const AnsiString field = Line.substr(9, 3);
  size_t i = 0;
  while (i < field.size() && static_cast<uint8_t>(field[i]) <= 32) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  if (i >= field.size()) return -1;
  int32_t v = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return -1;
    v = v * 10 + (field[i] - '0');
  }
  return negative ? -v : v;
}

// Reads up to the blank line that ends the headers, with Budget shared by all lines. For the
// socket source, bytes behind the blank line stay in the socket's buffer and become the first
// tunnelled data.
bool HttpTunnelSkipHeaders(TProxyReplySource& Source, size_t Budget) {
  for (;;) {
    AnsiString line;
    if (!Source.ReadLine(Budget, line)) return false;
    if (HttpTunnelTrim(line).empty()) return true;
    // The line feed counts too: with 100 left, a line of 59 bytes leaves 40. A line that fits only
    // without its line feed is refused.
    const size_t used = line.size() + 1;
    if (used > Budget) return false;
    Budget -= used;
  }
}

}  // namespace nuv_proxy

// ---- SOCKS ----

TSocksBlockSocket::TSocksBlockSocket() = default;

UnicodeString TSocksBlockSocket::GetRemoteSinIP() {
  // The real peer is the proxy, so the requested target is reported instead.
  if (f_UsingSocks) return f_SocksTargetIP;
  return TBlockSocket::GetRemoteSinIP();
}

// SocksOpen and SocksResponse each make their own reply source; handing each what is left here
// keeps them under one common deadline.
uint32_t TSocksBlockSocket::NegotiationLeft() const {
  if (f_NegotiationTotal == 0) return 0;
  const TTickMs elapsed = Now() - f_NegotiationStart;
  // At least 1: 0 would mean "no bound"; the next read then times out.
  return elapsed >= f_NegotiationTotal ? 1 : f_NegotiationTotal - elapsed;
}

bool TSocksBlockSocket::SocksOpen() {
  f_UsingSocks = false;
  // SOCKS4 has no greeting and no separate authentication; the user name goes into the request
  // itself.
  if (SocksType == ST_Socks4) {
    f_UsingSocks = true;
    return true;
  }
  SendString(nuv_proxy::SocksBuildGreeting(!SocksUsername.empty()));
  if (f_LastError != 0) return false;
  TSocketReplySource source(*this, SocksTimeout, NegotiationLeft(), MaxLineLength);
  // Starts at a value that neither branch below accepts.
  uint8_t method = 0xFF;
  if (!nuv_proxy::SocksReadMethod(source, method)) return false;
  if (method == 0x02) {
    AnsiString auth;
    // The limit applies to the UTF-8 bytes, which can be more than the characters typed.
    if (!nuv_proxy::SocksBuildAuth(UnicodeToUtf8(SocksUsername), UnicodeToUtf8(SocksPassword), auth)) {
      f_LastError = NUV_WSAEMSGSIZE;
      return false;
    }
    SendString(auth);
    if (f_LastError != 0) return false;
    if (!nuv_proxy::SocksReadAuthReply(source)) return false;
  } else if (method != 0x00) {
    return false;
  }
  // Set only once the proxy has let us in; SocksDoConnect takes it back if a later step fails.
  f_UsingSocks = true;
  return true;
}

bool TSocksBlockSocket::SocksRequest(uint8_t Command, const UnicodeString& IP, const UnicodeString& Port) {
  AnsiString request;
  const int32_t port = ResolvePort(NarrowAscii(Port));
  // The name goes to the proxy in its ASCII form, so no local lookup of the target takes place.
  if (!nuv_proxy::SocksBuildRequest(SocksType, Command, HostNameToAscii(IP), static_cast<uint16_t>(port),
                                    UnicodeToUtf8(SocksUsername), request)) {
    f_LastError = NUV_WSAEMSGSIZE;
    return false;
  }
  SendString(request);
  return f_LastError == 0;
}

bool TSocksBlockSocket::SocksResponse() {
  f_SocksLastError = -1;
  f_SocksResponseIP.clear();
  f_SocksResponsePort.clear();
  TSocketReplySource source(*this, SocksTimeout, NegotiationLeft(), MaxLineLength);
  nuv_proxy::TSocksReply reply;
  const bool ok = nuv_proxy::SocksReadReply(source, SocksType, reply);
  // Stored also on failure, so the proxy's refusal code can be examined after the connect has
  // failed.
  f_SocksLastError = reply.Code;
  if (ok) {
    f_SocksResponseIP = reply.Address;
    f_SocksResponsePort = reply.Port;
  }
  return ok;
}

// Connects to the proxy, then runs greeting, request and response in that order; each step runs
// only if the one before succeeded.
void TSocksBlockSocket::SocksDoConnect(const UnicodeString& IP, const UnicodeString& Port) {
  f_UsingSocks = false;
  f_SocksLastError = -1;
  f_SocksTargetIP = IP;
  f_SocksTargetPort = Port;
  // Fields whose length byte could not hold them are refused before anything
  // goes out on the network.
  const AnsiString host = HostNameToAscii(IP);
  // A target with control bytes or blanks is no host; the proxy would get a
  // request it may read differently from what was meant.
  if (HostHasControlOrBlank(IP)) {
    f_LastError = NUV_WSAEINVAL;
    ExceptCheck();
    return;
  }
  // SOCKS4 is left out since its texts end with a zero byte. Address literals skip the host limit
  // because they travel in binary.
  if (SocksType == ST_Socks5 &&
      ((host.size() > 255 && !IsIP(host) && !IsIP6(host)) || UnicodeToUtf8(SocksUsername).size() > 255 ||
       UnicodeToUtf8(SocksPassword).size() > 255)) {
    f_LastError = NUV_WSAEMSGSIZE;
    ExceptCheck();
    return;
  }
  // The base class is named to get a plain connect to the proxy; the overridden Connect would come
  // back here.
  TBlockSocket::Connect(SocksIP, SocksPort);
  if (f_LastError != 0) return;
  // Greeting, authentication and reply together end at the connect time-out.
  f_NegotiationStart = Now();
  // Start and total must both be set before SocksOpen, because NegotiationLeft computes from them.
  // A total of 0 means no common deadline.
  f_NegotiationTotal = ConnectionTimeout;
  bool ok = SocksOpen();
  // Command 1 asks the proxy for an outgoing connection.
  if (ok) ok = SocksRequest(1, IP, Port);
  if (ok) ok = SocksResponse();
  // A refusal by the proxy is no socket error, so f_LastError may still be 0; without this the
  // failed connect would look like a success to Connect.
  if (!ok && f_LastError == 0) f_LastError = NUV_WSASYSNOTREADY;
  if (!ok) f_UsingSocks = false;
  ExceptCheck();
  DoStatus(HR_Connect, IP + u":" + Port);
}

// ---- TCP with HTTP tunnel ----

TTCPBlockSocket::TTCPBlockSocket() = default;

TTCPBlockSocket::~TTCPBlockSocket() {
  f_StatusTarget = nullptr;
  // An exception leaving a destructor would end the program, so a close that raises falls back to
  // aborting the socket.
  try {
    TTCPBlockSocket::CloseSocket();
  } catch (...) {
    AbortSocket();
  }
}

void TTCPBlockSocket::CloseSocket() {
  TBlockSocket::CloseSocket();
  // Cleared after the base close; from here on GetRemoteSinIP asks the socket again and no longer
  // names a tunnel target.
  f_HTTPTunnel = false;
  f_UsingSocks = false;
}

UnicodeString TTCPBlockSocket::GetRemoteSinIP() {
  if (f_HTTPTunnel) return f_HTTPTunnelRemoteIP;
  return TSocksBlockSocket::GetRemoteSinIP();
}

void TTCPBlockSocket::Connect(const UnicodeString& IP, const UnicodeString& Port) {
  // SOCKS wins when both proxies are configured; the two are not chained.
  if (!SocksIP.empty()) {
    SocksDoConnect(IP, Port);
  } else if (!HTTPTunnelIP.empty()) {
    HTTPTunnelDoConnect(IP, Port);
  } else {
    TBlockSocket::Connect(IP, Port);
  }
  // Errors do not have to raise, so a failed connect can arrive here and must not fire
  // OnAfterConnect.
  if (f_LastError == 0) {
    // A stop request aimed at the connect must not end the first read.
    ClearStopFlag();
    if (OnAfterConnect) OnAfterConnect(*this);
  }
}

// Connects to the proxy, sends CONNECT, then reads the status line and headers. f_HTTPTunnel stays
// false unless the proxy answers with a 2xx code.
void TTCPBlockSocket::HTTPTunnelDoConnect(const UnicodeString& IP, const UnicodeString& Port) {
  f_HTTPTunnel = false;
  // A target with CR, LF, blanks or other control bytes would end the
  // CONNECT line early and add header lines of its own: refused before
  // anything is sent.
  if (HostHasControlOrBlank(IP)) {
    f_LastError = NUV_WSAEINVAL;
    ExceptCheck();
    return;
  }
  const int32_t port = ResolvePort(NarrowAscii(Port));
  const UnicodeString portText = IntToStrU(port);
  {
    // The block limits the redirect to the proxy connect: its events go to OnHTTPTunnelStatus,
    // while later events reach the usual target again.
    TStatusRedirect redirect(f_StatusTarget, &OnHTTPTunnelStatus);
    TBlockSocket::Connect(HTTPTunnelIP, HTTPTunnelPort);
  }
  if (f_LastError != 0) return;
  // Brackets keep the colons of an IPv6 address apart from the one before the port, as in
  // [2001:db8::1]:443.
  const UnicodeString host = IsIP6(IP) ? u"[" + IP + u"]" : IP;
  DoStatus(HR_ResolvingBegin, host + u":" + portText);
  AnsiString user;
  AnsiString pass;
  if (!HTTPTunnelUser.empty()) {
    user = UnicodeToUtf8(HTTPTunnelUser);
    pass = UnicodeToUtf8(HTTPTunnelPass);
  }
  SendString(nuv_proxy::HttpTunnelBuildRequest(HostNameToAscii(host), IntToStrA(port), user, pass));
  if (f_LastError != 0) return;

  // The whole answer is bounded, so a proxy cannot make us collect for ever.
  // The whole answer is also bounded in time by the tunnel's time-out (the
  // connect time-out), whatever the proxy's pace.
  f_NegotiationStart = Now();
  f_NegotiationTotal = HTTPTunnelTimeout;
  TSocketReplySource source(*this, HTTPTunnelTimeout, NegotiationLeft(), MaxLineLength);
  size_t budget = NUV_HTTP_TUNNEL_MAX_ANSWER;
  AnsiString line;
  if (!source.ReadLine(budget, line)) {
    // With no socket error set, the line was longer than the budget.
    if (f_LastError == 0) f_LastError = NUV_WSAENOBUFS;
    ExceptCheck();
    return;
  }
  // Stops at zero instead of wrapping: a line of exactly budget bytes plus its line feed would be
  // one too many.
  budget -= line.size() + 1 > budget ? budget : line.size() + 1;
  line = nuv_proxy::HttpTunnelTrim(line);
  AnsiString reason;
  const int32_t code = nuv_proxy::HttpTunnelParseStatus(line, reason);
  // Called before the code is judged, so the hook also sees refusals, and -1 for an answer that is
  // not HTTP.
  if (OnHTTPTunnelConnectAnswer) OnHTTPTunnelConnectAnswer(*this, code, reason);
  if (code < 200 || code > 299) {
    f_LastError = NUV_WSAECONNREFUSED;
    // A 504 is reported through the socket's own status; other refusals go only to the tunnel's
    // hook, if one is set.
    if (code == 504) {
      DoStatus(HR_Error, GetErrorDescEx());
    } else if (OnHTTPTunnelStatus) {
      OnHTTPTunnelStatus(*this, HR_Error, GetErrorDescEx());
    }
  } else {
    f_HTTPTunnel = true;
    // The headers must be consumed here, or the first read of the caller would get them as data
    // from the target.
    if (!nuv_proxy::HttpTunnelSkipHeaders(source, budget) && f_LastError == 0) f_LastError = NUV_WSAENOBUFS;
    if (f_LastError == 0) {
      DoStatus(HR_Connect, host + u":" + portText);
      f_HTTPTunnelRemoteIP = host;
      f_HTTPTunnelRemotePort = portText;
    }
  }
  ExceptCheck();
}
