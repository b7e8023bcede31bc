// Blocking TCP client sockets: TBlockSocket (descriptor, options, sends and
// receives, waits, error numbers and status reports), TSocksBlockSocket (adds
// a SOCKS4/4a/5 client) and TTCPBlockSocket (adds the HTTP CONNECT tunnel and
// picks direct, SOCKS or HTTP connects).
//
// Failures are error numbers in LastError (the system's errno values, -7 for
// a host that does not resolve, -2 for a failed SOCKS negotiation) with their
// text in LastErrorDesc; an ESynapseError is raised only while RaiseExcept is
// set.
//
// Waits. Each wait of the socket (completion of a non-blocking connect,
// readability, writability) goes through a hook when one is set
// (OnExtCanConnect, OnExtCanRead, OnExtCanWrite) and through poll() otherwise.
// A hook returns true when the condition holds, or false with Error set to a
// socket error number (110 for a time-out or a wake-up). The owner of the
// socket can thus sleep on its own waiter and be woken by another thread.
//
// Threads. One thread owns the socket and makes every call, the hooks
// included. Another thread may only call RequestStop() (atomic flag) and
// ShutdownFromOtherThread(); only the owner closes the descriptor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/nuv_types.h"
#include "link/nuv_snps_ssfpc.h"
#include "link/nuv_sock.h"

enum THookSocketReason : uint8_t {
  HR_ResolvingBegin = 0,
  HR_ResolvingEnd = 1,
  HR_SocketCreate = 2,
  HR_SocketClose = 3,
  HR_Bind = 4,
  HR_Connect = 5,
  HR_CanRead = 6,
  HR_CanWrite = 7,
  HR_Listen = 8,
  HR_Accept = 9,
  HR_ReadCount = 10,
  HR_WriteCount = 11,
  HR_Wait = 12,
  HR_Error = 13,
};

enum TSocketFamily : uint8_t { SF_Any = 0, SF_IP4 = 1, SF_IP6 = 2 };

enum TSocksType : uint8_t { ST_Socks5 = 0, ST_Socks4 = 1 };

// Socket error numbers the classes set themselves.
constexpr int32_t NUV_WSAEWOULDBLOCK = 11;    // EAGAIN: nothing to read / would block
constexpr int32_t NUV_WSAEINVAL = 22;         // a proxy target that is no host
constexpr int32_t NUV_WSAEMSGSIZE = 90;       // a SOCKS field longer than 255 bytes
constexpr int32_t NUV_WSAECONNABORTED = 103;  // abandoned through StopFlag
constexpr int32_t NUV_WSAECONNRESET = 104;    // the peer closed
constexpr int32_t NUV_WSAENOBUFS = 105;       // line longer than MaxLineLength / proxy answer too long
constexpr int32_t NUV_WSAETIMEDOUT = 110;
constexpr int32_t NUV_WSAECONNREFUSED = 111;
constexpr int32_t NUV_WSAEINPROGRESS = 115;
constexpr int32_t NUV_WSASYSNOTREADY = -2;    // SOCKS refusal or malformed reply

// The longest HTTP CONNECT answer (status line and header lines together)
// that is read; a longer one fails with NUV_WSAENOBUFS.
constexpr size_t NUV_HTTP_TUNNEL_MAX_ANSWER = 16384;

class ESynapseError : public Exception {
 public:
  ESynapseError(int32_t Code, const UnicodeString& Message);
  const char* ClassName() const noexcept override { return "ESynapseError"; }
  int32_t ErrorCode = 0;
  UnicodeString ErrorMessage;
};

class TBlockSocket;

using THookSocketStatus =
    std::function<void(TBlockSocket& Sender, THookSocketReason Reason, const UnicodeString& Value)>;
// True when the awaited condition holds; otherwise false with Error set.
using THookExtWaitFor = std::function<bool(TBlockSocket& Sender, uint32_t Timeout, int32_t& Error)>;
using THookExtSocketCreated = std::function<void(TBlockSocket& Sender, int32_t Socket)>;
using THookHTTPTunnelConnectAnswer =
    std::function<void(TBlockSocket& Sender, int32_t AnswerCode, const AnsiString& AnswerText)>;
using THookAfterConnect = std::function<void(TBlockSocket& Sender)>;

// One socket option, applied at once or queued until a descriptor exists.
struct TSynaOption {
  enum TKind : uint8_t {
    SOT_Linger = 0,
    SOT_RecvBuff = 1,
    SOT_SendBuff = 2,
    SOT_NonBlock = 3,
    SOT_RecvTimeout = 4,
    SOT_SendTimeout = 5,
    SOT_TCPNoDelay = 6,
    SOT_Reuse = 7,
    SOT_TTL = 8,
    SOT_Broadcast = 9,
    SOT_MulticastTTL = 10,
    SOT_MulticastLoop = 11,
    SOT_IPv6Only = 12,
  };
  TKind Option = SOT_NonBlock;
  bool Enabled = false;
  int32_t Value = 0;
};

class TBlockSocket {
 public:
  TBlockSocket();
  virtual ~TBlockSocket();
  TBlockSocket(const TBlockSocket&) = delete;
  TBlockSocket& operator=(const TBlockSocket&) = delete;

  // ---- properties (set by the owner before a connect) ----
  THookSocketStatus OnStatus;
  THookExtWaitFor OnExtCanRead;
  THookExtWaitFor OnExtCanWrite;
  THookExtWaitFor OnExtCanAccept;  // accept path not built; kept for completeness
  THookExtWaitFor OnExtCanConnect;
  THookExtSocketCreated OnExtSocketCreated;
  bool RaiseExcept = true;
  // Longest line RecvTerminated collects; 0 = no limit.
  int32_t MaxLineLength = 0;
  bool ConvertLineEnd = false;  // not used
  TSocketFamily Family = SF_Any;
  bool PreferIP4 = true;
  // Kept for callers; reads are always bounded by their whole time-out, so a
  // peer that trickles bytes cannot keep a read alive for ever.
  bool InterPacketTimeout = true;
  int32_t SendMaxChunk = 65536;
  // Request to abandon the current operation (read and cleared by the
  // owner). Any thread may set it.
  std::atomic<bool> StopFlag{false};
  // Wait for writability when a non-blocking send would block.
  uint32_t NonblockSendTimeout = 15000;
  // Above 0: connect in non-blocking mode and wait at most this long.
  uint32_t ConnectionTimeout = 0;
  int32_t HeartbeatRate = 0;  // not used
  // Clock of the time-outs measured by the socket itself (reads of several
  // packets, the send wait). Defaults to the monotonic millisecond clock.
  TTickSource Clock;
  // Host-name lookup of the connect target (and of a SOCKS proxy); a member
  // left empty uses the process's installed resolver.
  TNuvHostResolver Resolver;

  // ---- state ----
  int32_t Socket() const noexcept { return f_Socket; }
  int32_t LastError() const noexcept { return f_LastError; }
  const UnicodeString& LastErrorDesc() const noexcept { return f_LastErrorDesc; }
  bool NonBlockMode() const noexcept { return f_NonBlockMode; }
  uint64_t SendCounter() const noexcept { return f_SendCounter; }
  uint64_t RecvCounter() const noexcept { return f_RecvCounter; }
  // Bytes received but not yet handed out by the packet and line reads.
  size_t BufferedBytes() const noexcept { return f_Buffer.size(); }

  // ---- options ----
  void DelayedOption(const TSynaOption& Option);
  void SetNonBlockMode(bool Enabled);
  void SetTcpNoDelay(bool Enabled);

  // ---- connect, send, receive, close ----
  virtual void Connect(const UnicodeString& IP, const UnicodeString& Port);
  // Returns the bytes sent (fewer than Length when LastError is set).
  int32_t SendBuffer(const void* Buffer, int32_t Length);
  void SendString(const AnsiString& Data);
  // One receive; bytes received, 0 with LastError 104 when the peer closed,
  // -1 with LastError 11 when nothing is waiting on a non-blocking socket.
  int32_t RecvBuffer(void* Buffer, int32_t Length);
  // Everything buffered, or everything waiting after at most Timeout ms.
  AnsiString RecvPacket(uint32_t Timeout);
  // Exactly Length bytes within Timeout; returns the count copied.
  int32_t RecvBufferEx(void* Buffer, int32_t Length, uint32_t Timeout);
  AnsiString RecvBufferStr(int32_t Length, uint32_t Timeout);
  uint8_t RecvByte(uint32_t Timeout);
  // Bytes up to (not including) Terminator within Timeout; the rest stays
  // buffered. Empty on failure, with everything collected kept buffered.
  AnsiString RecvTerminated(uint32_t Timeout, const AnsiString& Terminator);
  virtual void CloseSocket();
  // Closes the descriptor without shutdown or draining.
  void AbortSocket();

  // ---- waits ----
  bool CanRead(uint32_t Timeout);
  bool CanWrite(uint32_t Timeout);
  bool CanConnect(uint32_t Timeout);
  // Bytes waiting on the descriptor (FIONREAD), at most 65536.
  int32_t WaitingData();

  // ---- addresses ----
  virtual UnicodeString GetRemoteSinIP();
  int32_t GetRemoteSinPort();
  UnicodeString GetLocalSinIP();
  int32_t GetLocalSinPort();

  // ---- errors ----
  static UnicodeString GetErrorDesc(int32_t ErrorCode);
  virtual UnicodeString GetErrorDescEx();
  // For the reply readers of a proxy negotiation, which fail reads of their
  // own (the negotiation's time is up).
  void SetLastErrorFromOutside(int32_t Error) noexcept { f_LastError = Error; }

  // ---- from any thread ----
  void RequestStop() noexcept { StopFlag.store(true, std::memory_order_release); }
  void ClearStopFlag() noexcept { StopFlag.store(false, std::memory_order_release); }
  // Shuts the descriptor down in both directions so that a blocked wait of the
  // owner returns; the descriptor stays open until the owner closes it.
  void ShutdownFromOtherThread() noexcept;

 protected:
  void SetSin(TVarSin& Sin, const UnicodeString& IP, const UnicodeString& Port);
  void InternalCreateSocket(const TVarSin& Sin);
  bool InternalCanRead(uint32_t Timeout);
  // The next packet within what is left of Timeout counted from Start; false
  // with LastError set when none came.
  bool RecvPacketWithin(TTickMs Start, uint32_t Timeout, AnsiString& Packet);
  bool TestStopFlag();
  int32_t SockCheck(int32_t SockResult);
  // LastErrorDesc := the text of LastError (kept when it already is).
  void UpdateErrorDesc();
  void ExceptCheck();
  void SetLastError(int32_t Error) noexcept { f_LastError = Error; }
  void DoStatus(THookSocketReason Reason, const UnicodeString& Value);
  void ApplyOption(const TSynaOption& Option);
  void Purge();
  TTickMs Now() const;
  // Where status reports go (the HTTP tunnel redirects them while it
  // connects to the proxy).
  THookSocketStatus* f_StatusTarget = nullptr;

  int32_t f_Socket = -1;
  int32_t f_LastError = 0;
  UnicodeString f_LastErrorDesc;
  AnsiString f_Buffer;
  TVarSin f_LocalSin{};
  TVarSin f_RemoteSin{};
  bool f_NonBlockMode = false;
  std::vector<TSynaOption> f_DelayedOptions;
  uint64_t f_SendCounter = 0;
  uint64_t f_RecvCounter = 0;
  TSocketFamily f_FamilySave = SF_Any;
  // Guards the descriptor number between close (owner) and shutdown (others).
  std::mutex f_FdLock;

 private:
  bool WaitFor(const THookExtWaitFor& Hook, short Events, uint32_t Timeout);
};

class TSocksBlockSocket : public TBlockSocket {
 public:
  TSocksBlockSocket();

  UnicodeString SocksIP;  // empty = no SOCKS
  UnicodeString SocksPort = u"1080";
  uint32_t SocksTimeout = 60000;
  UnicodeString SocksUsername;
  UnicodeString SocksPassword;
  bool SocksResolver = true;  // the proxy resolves the target name
  TSocksType SocksType = ST_Socks5;

  bool UsingSocks() const noexcept { return f_UsingSocks; }
  // Reply code of the last SOCKS reply, -1 before one arrived.
  int32_t SocksLastError() const noexcept { return f_SocksLastError; }
  const UnicodeString& SocksResponseIP() const noexcept { return f_SocksResponseIP; }
  const UnicodeString& SocksResponsePort() const noexcept { return f_SocksResponsePort; }

  UnicodeString GetRemoteSinIP() override;

 protected:
  void SocksDoConnect(const UnicodeString& IP, const UnicodeString& Port);
  bool SocksOpen();
  bool SocksRequest(uint8_t Command, const UnicodeString& IP, const UnicodeString& Port);
  bool SocksResponse();
  // What is left of the negotiation's whole time (0 when it has no bound).
  uint32_t NegotiationLeft() const;

  bool f_UsingSocks = false;
  // Start and length of the running proxy negotiation (0: no bound).
  TTickMs f_NegotiationStart = 0;
  uint32_t f_NegotiationTotal = 0;
  int32_t f_SocksLastError = -1;
  UnicodeString f_SocksResponseIP;
  UnicodeString f_SocksResponsePort;
  UnicodeString f_SocksTargetIP;
  UnicodeString f_SocksTargetPort;
};

class TTCPBlockSocket : public TSocksBlockSocket {
 public:
  TTCPBlockSocket();
  ~TTCPBlockSocket() override;

  UnicodeString HTTPTunnelIP;  // empty = no tunnel
  UnicodeString HTTPTunnelPort;
  UnicodeString HTTPTunnelUser;
  UnicodeString HTTPTunnelPass;
  // Time allowed for each answer line of the proxy.
  uint32_t HTTPTunnelTimeout = 30000;
  THookAfterConnect OnAfterConnect;
  // Status reports while connecting to the HTTP proxy.
  THookSocketStatus OnHTTPTunnelStatus;
  THookHTTPTunnelConnectAnswer OnHTTPTunnelConnectAnswer;

  bool HTTPTunnel() const noexcept { return f_HTTPTunnel; }

  void Connect(const UnicodeString& IP, const UnicodeString& Port) override;
  void CloseSocket() override;
  UnicodeString GetRemoteSinIP() override;

 protected:
  void HTTPTunnelDoConnect(const UnicodeString& IP, const UnicodeString& Port);

  bool f_HTTPTunnel = false;
  UnicodeString f_HTTPTunnelRemoteIP;
  UnicodeString f_HTTPTunnelRemotePort;
};

namespace nuv_proxy {

// ---- proxy request building and reply parsing (also used by tests and
// fuzzing through the byte-source seam) ----

// Where a reply parser reads from: the socket during a negotiation, a buffer
// in tests.
class TProxyReplySource {
 public:
  virtual ~TProxyReplySource() = default;
  // Exactly Count bytes appended to Data; false on error or time-out.
  virtual bool ReadBytes(size_t Count, AnsiString& Data) = 0;
  // One line without its LF; false on error, time-out or when the line would
  // exceed MaxLength bytes.
  virtual bool ReadLine(size_t MaxLength, AnsiString& Line) = 0;
};

// A reply source over a byte buffer.
class TProxyReplyBuffer : public TProxyReplySource {
 public:
  TProxyReplyBuffer(const uint8_t* Data, size_t Size) : f_Data(Data), f_Size(Size) {}
  bool ReadBytes(size_t Count, AnsiString& Data) override;
  bool ReadLine(size_t MaxLength, AnsiString& Line) override;
  size_t Position() const noexcept { return f_Pos; }

 private:
  const uint8_t* f_Data;
  size_t f_Size;
  size_t f_Pos = 0;
};

// SOCKS5 greeting: 05 01 00, or 05 02 02 00 with a user name.
AnsiString SocksBuildGreeting(bool WithUser);
// SOCKS5 user/password sub-negotiation; false when a field exceeds 255 bytes.
bool SocksBuildAuth(const AnsiString& User, const AnsiString& Password, AnsiString& Request);
// The connect request for a target host (8-bit, IDNA form) and port number;
// false when a SOCKS5 host name exceeds 255 bytes.
bool SocksBuildRequest(TSocksType Type, uint8_t Command, const AnsiString& Host, uint16_t Port,
                       const AnsiString& User, AnsiString& Request);

struct TSocksReply {
  int32_t Code = -1;      // the reply code; 0 or 90 is success
  UnicodeString Address;  // the address the proxy reports
  UnicodeString Port;
};
// Reads the SOCKS5 method reply; true with Method set when it is well formed.
bool SocksReadMethod(TProxyReplySource& Source, uint8_t& Method);
// Reads the 2-byte answer of the user/password sub-negotiation; true when
// it accepts.
bool SocksReadAuthReply(TProxyReplySource& Source);
// Reads a connect reply; true when it is well formed and says success.
bool SocksReadReply(TProxyReplySource& Source, TSocksType Type, TSocksReply& Reply);

// "CONNECT host:port HTTP/1.0" CR LF [Proxy-Authorization] CR LF.
AnsiString HttpTunnelBuildRequest(const AnsiString& HostIdna, const AnsiString& PortText,
                                  const AnsiString& User, const AnsiString& Password);
// Trims bytes below 33 from both ends.
AnsiString HttpTunnelTrim(const AnsiString& Line);
// Code of a trimmed status line (-1 when it has none); Reason gets the
// trimmed text from its 13th byte on.
int32_t HttpTunnelParseStatus(const AnsiString& Line, AnsiString& Reason);
// Reads header lines up to the empty line; false when a read fails or the
// whole answer would exceed Budget bytes.
bool HttpTunnelSkipHeaders(TProxyReplySource& Source, size_t Budget);

// Standard Base64 with padding.
AnsiString Base64Encode(const AnsiString& Data);

}  // namespace nuv_proxy
