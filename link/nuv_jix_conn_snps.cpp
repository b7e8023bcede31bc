/*
 * Runs a TCP connection whose socket hands its waits back through hooks to one waiter, where a
 * signal from another thread can end them. Connect prepares the socket, marks the connect as
 * running and lets the socket do the proxy handshake; the created descriptor is registered with
 * the waiter on the way. Afterwards Recv and Send do not wait for room or data themselves but
 * report what moved, and the DoWait methods do the sleeping. The descriptor must leave the waiter
 * before it is closed, and only the owner thread does either. The end of the file reads the
 * environment's proxy and copies parameters into a socket.
 */
#include "link/nuv_jix_conn_snps.h"

#include <algorithm>
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "link/nuv_jix_exception.h"
#include "link/nuv_sock.h"

namespace {

constexpr int32_t kErrBadDescriptor = 9;
constexpr int32_t kErrInvalid = 22;

// "Socket error <n>: " with the system's text for the error number.
UnicodeString SystemSocketErrorText(int32_t error) { return SocketErrorText(error, SysErrorTextU(error)); }

uint32_t NonNegative(int32_t v) { return v > 0 ? static_cast<uint32_t>(v) : 0u; }

// A connect time-out of the socket: 0 would mean a plain connect, which on
// the non-blocking socket reports success before the connect completes.
uint32_t ConnectTimeoutOf(int32_t v) { return v > 0 ? static_cast<uint32_t>(v) : 1u; }

}  // namespace

UnicodeString SysErrorTextU(int32_t error) {
  char buf[256];
  buf[0] = 0;
  // This form of strerror_r returns the text and may leave buf untouched, so the result is read
  // through s.
  const char* s = strerror_r(error, buf, sizeof buf);
  return AnsiToUnicodeRaw(s != nullptr ? AnsiString(s) : AnsiString());
}

UnicodeString HttpProxyErrorText(int32_t code, const UnicodeString& text) {
  return u"HTTP Proxy error " + IntToStrU(code) + u": " + text;
}

// ---------------------------------------------------------------------------

TJIXConnSNPS::TJIXConnSNPS(bool raiseOnPeerClose) : TJIXConnection(raiseOnPeerClose) {
  // The hooks capture this and must be in place before Connect, since the descriptor is registered
  // through one of them.
  f_Socket.OnStatus = [this](TBlockSocket&, THookSocketReason r, const UnicodeString&) {
    SocketStatus(r);
  };
  f_Socket.OnHTTPTunnelStatus = [this](TBlockSocket&, THookSocketReason r, const UnicodeString&) {
    HttpTunnelStatus(r);
  };
  f_Socket.OnHTTPTunnelConnectAnswer = [this](TBlockSocket&, int32_t code, const AnsiString& t) {
    HttpTunnelAnswer(code, t);
  };
  f_Socket.OnExtCanWrite = [this](TBlockSocket&, uint32_t t, int32_t& e) {
    return WaitCanWrite(t, e);
  };
  f_Socket.OnExtCanRead = [this](TBlockSocket&, uint32_t t, int32_t& e) {
    return WaitFor(WAITER2_MASK_READ, t, e);
  };
  f_Socket.OnExtCanConnect = [this](TBlockSocket&, uint32_t t, int32_t& e) {
    return WaitFor(WAITER2_MASK_CONNECT, t, e);
  };
  f_Socket.OnExtSocketCreated = [this](TBlockSocket&, int32_t fd) { SocketCreated(fd); };
}

// Done here while both members still exist: the waiter is declared after the socket and so would
// be destroyed first.
TJIXConnSNPS::~TJIXConnSNPS() { UnwatchSocket(); }

bool TJIXConnSNPS::IsHandleValid() { return IsConnected(); }

bool TJIXConnSNPS::IsConnected() {
  ReleaseIfAborted();
  return f_Socket.Socket() != -1;
}

TJIXConnStatus TJIXConnSNPS::Recv(void* dest, int32_t maxCount, int32_t& count) {
  count = 0;
  // With 10 bytes buffered and maxCount 4, this call returns 4 and leaves 6 for the next one.
  if (f_Socket.BufferedBytes() > 0 && maxCount > 0) {
    // Bytes of the target that arrived together with the proxy's answer
    // wait in the socket's own buffer; they come first.
    const int32_t want =
        static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(maxCount), f_Socket.BufferedBytes()));
    count = f_Socket.RecvBufferEx(dest, want, 0);
    f_LastRecvError = 0;
    return CS_Ok;
  }
  const int32_t n = f_Socket.RecvBuffer(dest, maxCount);
  const int32_t err = f_Socket.LastError();
  f_LastRecvError = err;
  if (err == 0) {
    count = n > 0 ? n : 0;
    return CS_Ok;
  }
  // Nothing has arrived yet, which is no failure: the caller gets CS_Ok with count 0.
  if (err == NUV_WSAEWOULDBLOCK) {
    f_LastRecvError = 0;
    return CS_Ok;
  }
  if (err == NUV_WSAECONNRESET) return CS_PeerClosed;
  return CS_Error;
}

TJIXConnStatus TJIXConnSNPS::Send(const void* src, int32_t count, int32_t& sent) {
  sent = 0;
  if (count < 1) return CS_Ok;
  // Cleared first, so that only a refusal during this very send can excuse its error.
  f_SendWouldBlock = false;
  const int32_t n = f_Socket.SendBuffer(src, count);
  sent = n > 0 ? n : 0;
  int32_t err = f_Socket.LastError();
  // If 600 of 1000 bytes went out before the write hook refused to wait, the result is CS_Ok with
  // sent 600. The same error without the flag stays an error.
  if (f_SendWouldBlock && (err == NUV_WSAETIMEDOUT || err == NUV_WSAEWOULDBLOCK)) {
    // The socket buffer is full: what went out counts, and the connection
    // waits for room under its own time-out.
    err = 0;
  }
  f_SendWouldBlock = false;
  f_LastSendError = err;
  if (err == 0) return CS_Ok;
  if (err == NUV_WSAECONNRESET) return CS_PeerClosed;
  return CS_Error;
}

void TJIXConnSNPS::DoClose() {
  UnwatchSocket();
  DoReset();
}

void TJIXConnSNPS::DoAbort() {
  // Runs on the aborting thread: the descriptor is only shut down, never
  // closed or unregistered here; the owner does that when it sees Aborted.
  StopConnect();
  f_Socket.ShutdownFromOtherThread();
  (void)f_Waiter.TrySignal();
}

void TJIXConnSNPS::DoReleaseAborted() { UnwatchSocket(); }

void TJIXConnSNPS::DoGetPeerAddress(UnicodeString& text) {
  // Through a proxy the remote end of the socket is the proxy, not the target, so the text stays
  // empty.
  if (f_Socket.SocksIP.empty() && f_Socket.HTTPTunnelIP.empty()) {
    text = f_Socket.GetRemoteSinIP();
  } else {
    text.clear();
  }
}

void TJIXConnSNPS::GetRecvErrorText(UnicodeString& text) {
  text = SystemSocketErrorText(f_LastRecvError);
}

void TJIXConnSNPS::GetSendErrorText(UnicodeString& text) {
  text = SystemSocketErrorText(f_LastSendError);
}

int32_t TJIXConnSNPS::DoWait(uint32_t timeoutMs) { return f_Waiter.WaitForSignal(timeoutMs); }

int32_t TJIXConnSNPS::DoWaitReadable(uint32_t timeoutMs) {
  // Without a registered socket there is nothing to wait for; the caller's
  // receive then reports the closed descriptor.
  if (f_SocketResource == nullptr) return WAITER2_ERROR;
  // These bytes have already left the descriptor; a wait on it could sleep although Recv has data
  // to give.
  if (f_Socket.BufferedBytes() > 0) return WAITER2_DESCRIPTOR;
  // The mask is set before each wait because reading, writing and connecting share this one
  // resource.
  f_Waiter.SetMask(f_SocketResource, WAITER2_MASK_READ);
  return f_Waiter.Wait(timeoutMs, nullptr);
}

int32_t TJIXConnSNPS::DoWaitWritable(uint32_t timeoutMs) {
  if (f_SocketResource == nullptr) return WAITER2_ERROR;
  f_Waiter.SetMask(f_SocketResource, WAITER2_MASK_WRITE);
  return f_Waiter.Wait(timeoutMs, nullptr);
}

// Ends a running connect or wait but, unlike DoAbort, leaves the socket usable.
void TJIXConnSNPS::DoWake() {
  StopConnect();
  (void)f_Waiter.TrySignal();
}

void TJIXConnSNPS::StopConnect() {
  std::lock_guard<std::mutex> lock(f_StopLock);
  // The test and the request share the lock with SetConnecting; otherwise the connect could end
  // between them and the stop would hit a later operation.
  if (f_Connecting.load(std::memory_order_acquire)) f_Socket.RequestStop();
}

void TJIXConnSNPS::DoClearWake() { f_Waiter.ResetSignal(); }

void TJIXConnSNPS::SetParams(const TJIXConnectionParams& params) {
  TJIXConnection::SetParams(params);
  // Reads the inherited Params, so the base call has to come first.
  ApplyProxySettings(f_Socket, Params);
}

void TJIXConnSNPS::UnregisterSocket() {
  if (f_SocketResource == nullptr) return;
  if (f_Waiter.Count() > 1) f_Waiter.RemoveResource(f_SocketResource);
  f_SocketResource = nullptr;
}

// Unregisters first, because the system may give a closed descriptor's number to a new one while
// the waiter still watches it. Each step has its own try, so a failed unregister does not keep the
// socket open.
void TJIXConnSNPS::UnwatchSocket() noexcept {
  try {
    UnregisterSocket();
  } catch (...) {
    f_SocketResource = nullptr;
  }
  try {
    f_Socket.CloseSocket();
  } catch (...) {
    f_Socket.AbortSocket();
  }
}

void TJIXConnSNPS::PrepareSocket() {
  UnwatchSocket();
  DoReset();
  UnwatchSocket();
  // Comes last, after the resets, and also clears a stop flag left from earlier, which would end
  // the new connect at once.
  ApplyProxySettings(f_Socket, Params);
}

void TJIXConnSNPS::SetConnecting(bool on) {
  std::lock_guard<std::mutex> lock(f_StopLock);
  f_Connecting.store(on, std::memory_order_release);
  // A stop raised for the connect ends with it.
  if (!on) f_Socket.ClearStopFlag();
}

void TJIXConnSNPS::Connect() {
  PrepareSocket();
  f_Socket.SetNonBlockMode(true);
  // Must be on before the connect: it lets WaitCanWrite really wait during a proxy handshake and
  // lets StopConnect act.
  SetConnecting(true);
  try {
    f_Socket.Connect(Host, IntToStrU(Port));
  } catch (...) {
    // RaiseExcept is off, but the tunnel hooks and the event handlers they call can still throw
    // through the socket's Connect.
    SetConnecting(false);
    UnwatchSocket();
    throw;
  }
  SetConnecting(false);
  // A failure that did not throw is only visible in the socket's last error.
  CheckSocketError();
  f_Socket.SetTcpNoDelay(true);
  CheckSocketOption(u"SynaSock.TcpNoDelay:");
  if (OnConnected) OnConnected();
}

void TJIXConnSNPS::CheckSocketError() {
  const int32_t err = f_Socket.LastError();
  if (err == 0) return;
  UnicodeString msg;
  if (err == -7) {
    // The text for this code comes from the socket, as a negative number is no system error; it is
    // fetched before UnwatchSocket closes the socket.
    msg = f_Socket.LastErrorDesc();
    if (msg.empty()) msg = TBlockSocket::GetErrorDesc(err);
  } else {
    msg = SystemSocketErrorText(err);
  }
  UnwatchSocket();
  RaiseConnectError(msg);
}

void TJIXConnSNPS::CheckSocketOption(const UnicodeString& context) {
  const int32_t err = f_Socket.LastError();
  if (err == 0) return;
  const UnicodeString msg = context + u" " + SystemSocketErrorText(err);
  UnwatchSocket();
  RaiseConnectError(msg);
}

void TJIXConnSNPS::SocketCreated(int32_t fd) {
  // Drops the previous registration, so that the waiter follows only the newest descriptor if the
  // socket creates another.
  UnregisterSocket();
  f_SocketResource = f_Waiter.AddResource(this, fd);
}

// Returns true with error 0 only when the descriptor is ready; otherwise false with an error the
// socket takes as its own.
bool TJIXConnSNPS::WaitFor(uint8_t mask, uint32_t timeoutMs, int32_t& error) {
  if (Aborted()) {
    error = NUV_WSAETIMEDOUT;
    return false;
  }
  if (f_SocketResource == nullptr) {
    error = kErrBadDescriptor;
    return false;
  }
  // A finite time-out at or above the limit becomes the limit less one; WAITER2_INFINITE passes
  // unchanged.
  if (timeoutMs >= WAITER2_MAX_TIMEOUT && timeoutMs != WAITER2_INFINITE) timeoutMs = WAITER2_MAX_TIMEOUT - 1;
  f_Waiter.SetMask(f_SocketResource, mask);
  switch (f_Waiter.Wait(timeoutMs, nullptr)) {
    case WAITER2_DESCRIPTOR:
      error = 0;
      return true;
    case WAITER2_TIMEOUT:
    // A wake-up looks like a time-out to the socket, so it gives up the operation instead of
    // waiting again.
    case WAITER2_INTERRUPT:
      error = NUV_WSAETIMEDOUT;
      return false;
    case WAITER2_ERROR:
      error = f_Waiter.LastError();
      return false;
    default:
      error = kErrInvalid;
      return false;
  }
}

bool TJIXConnSNPS::WaitCanWrite(uint32_t timeoutMs, int32_t& error) {
  if (!f_Connecting.load(std::memory_order_acquire)) {
    // A send outside a connect does not sleep inside the socket: the
    // connection's write loop waits with its own time-out, and a wake-up
    // there does not fail the send.
    f_SendWouldBlock = true;
    error = NUV_WSAEWOULDBLOCK;
    return false;
  }
  return WaitFor(WAITER2_MASK_WRITE, timeoutMs, error);
}

void TJIXConnSNPS::SocketStatus(THookSocketReason reason) {
  if (reason == HR_ResolvingBegin && OnResolving) OnResolving(Host, Port);
}

void TJIXConnSNPS::HttpTunnelStatus(THookSocketReason reason) {
  switch (reason) {
    case HR_ResolvingBegin:
      if (OnProxyResolving) {
        int32_t port = 0;
        // The socket holds the port as text; if it does not parse, the handler gets 0.
        if (!TryStrToIntU(f_Socket.HTTPTunnelPort, port)) port = 0;
        OnProxyResolving(static_cast<uint8_t>(TJIXProxyType::HTTP), f_Socket.HTTPTunnelIP, port);
      }
      break;
    case HR_Connect:
      if (OnProxyConnected) OnProxyConnected();
      break;
    case HR_Error:
      // The exception passes through the socket's Connect to the catch in Connect, which closes
      // and unregisters the socket.
      RaiseProxyConnectError(static_cast<uint8_t>(TJIXProxyType::HTTP),
                             SocketErrorText(f_Socket.LastError(), f_Socket.LastErrorDesc()));
    default:
      break;
  }
}

void TJIXConnSNPS::HttpTunnelAnswer(int32_t code, const AnsiString& text) {
  // Any 2xx opens the tunnel. A 407 is reported as a proxy error, a 503 as a connect error.
  if (code >= 200 && code <= 299) return;
  const UnicodeString msg = HttpProxyErrorText(code, Converter().AnsiToUnicode(text));
  // 503 and 504: the proxy works, the target does not.
  if (code == 503 || code == 504) RaiseConnectError(msg);
  RaiseProxyConnectError(static_cast<uint8_t>(TJIXProxyType::HTTP), msg);
}

// ---------------------------------------------------------------------------

UnicodeString GetEnvProxy() {
  AnsiString v = GetEnvVar("HTTP_PROXY");
  if (v.empty()) {
    // Names are compared without regard to case, so a plain second lookup
    // would find the same empty entry again: take the first one that holds
    // a value.
    static const char kName[] = "http_proxy";
    const size_t n = sizeof kName - 1;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const char* entry = *e;
      // Checks for the equals sign before looking one further, so it does not read past a short
      // entry. An entry with nothing after the sign is skipped; http_proxy=px:8080 yields px:8080.
      if (strncasecmp(entry, kName, n) == 0 && entry[n] == '=' && entry[n + 1] != 0) {
        v = entry + n + 1;
        break;
      }
    }
  }
  return AnsiToUnicodeRaw(v);
}

bool ParseEnvProxy(UnicodeString& host, int32_t& port) {
  host.clear();
  port = 0;
  UnicodeString s = GetEnvProxy();
  if (s.empty()) return false;
  // The prefix, in any case, has to go first, or the search below would stop at the scheme's own
  // colon.
  if (UpperCaseU(s.substr(0, 7)) == u"HTTP://") s.erase(0, 7);
  const size_t colon = s.find(u':');
  if (colon == UnicodeString::npos) return false;
  int32_t p = 0;
  if (!TryStrToIntU(s.substr(colon + 1), p)) return false;
  port = p;
  host = s.substr(0, colon);
  return true;
}

// Each proxy kind clears the other's address, since a non-empty SocksIP or HTTPTunnelIP marks that
// route as in use; a socket that changes from SOCKS5 to HTTP would otherwise keep both.
void ApplyProxySettings(TTCPBlockSocket& socket, const TJIXConnectionParams& params) {
  socket.PreferIP4 = params.PreferIPv4;
  socket.ConnectionTimeout = ConnectTimeoutOf(params.ConnectTimeout);
  // Errors stay in LastError, where Recv, Send and the check methods read them.
  socket.RaiseExcept = false;
  socket.ClearStopFlag();
  // Without a user name the password is not passed on either.
  const bool withUser = !params.ProxyUser.empty();
  switch (params.ProxyType) {
    case TJIXProxyType::NONE:
      socket.HTTPTunnelIP.clear();
      socket.SocksIP.clear();
      break;
    case TJIXProxyType::HTTP:
      socket.SocksIP.clear();
      socket.HTTPTunnelIP = params.ProxyHost;
      socket.HTTPTunnelPort = IntToStrU(params.ProxyPort);
      socket.HTTPTunnelUser = withUser ? params.ProxyUser : UnicodeString();
      socket.HTTPTunnelPass = withUser ? params.ProxyPassword : UnicodeString();
      // The socket itself connects to the proxy, so the two limits change places: with
      // ConnectTimeout 20000 and ProxyConnectTimeout 5000, reaching the proxy may take 5000 ms and
      // the tunnel 20000.
      socket.ConnectionTimeout = ConnectTimeoutOf(params.ProxyConnectTimeout);
      socket.HTTPTunnelTimeout = NonNegative(params.ConnectTimeout);
      break;
    case TJIXProxyType::SOCKS4:
    case TJIXProxyType::SOCKS5:
      socket.HTTPTunnelIP.clear();
      socket.SocksIP = params.ProxyHost;
      socket.SocksResolver = true;
      socket.SocksPort = IntToStrU(params.ProxyPort);
      socket.SocksUsername = withUser ? params.ProxyUser : UnicodeString();
      socket.SocksPassword = withUser ? params.ProxyPassword : UnicodeString();
      // Here ConnectionTimeout keeps the value from ConnectTimeout, and the proxy's limit goes to
      // the SOCKS exchange; a negative one becomes 0.
      socket.SocksTimeout = NonNegative(params.ProxyConnectTimeout);
      socket.SocksType = params.ProxyType == TJIXProxyType::SOCKS4 ? ST_Socks4 : ST_Socks5;
      break;
    default:
      break;
  }
}
