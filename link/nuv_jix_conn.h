// The buffered connection every conversation with a network service runs
// through: blocking line reads, exact-length reads and full writes, each
// bounded by a time-out, each interruptible from another thread, each
// reporting failure with the connection exceptions.
//
// The transport is left to the virtual operations; TJIXConnSNPS implements
// them over a TCP socket with optional proxy.
//
// Threads. One owner thread connects, reads, writes and closes. Any other
// thread may only call WakeUp and Abort: they set atomic flags, shut the
// transport down and signal the owner's waiter; the owner itself releases the
// transport the next time it touches the connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/nuv_ansi_unicode_converter.h"
#include "foundation/nuv_buffer_types.h"
#include "foundation/nuv_types.h"
#include "foundation/nuv_waiter2_base.h"
#include "settings/nuv_jix_cfg_tables.h"

// The parameters every connection gets (built by the connection maker).
struct TJIXConnectionParams {
  // TCP connect (direct or to a SOCKS proxy); with an HTTP proxy also each
  // answer line of the proxy. Milliseconds.
  int32_t ConnectTimeout = 0;
  // TCP connect to an HTTP proxy, and each reply of a SOCKS proxy.
  int32_t ProxyConnectTimeout = 0;
  int32_t ReadTimeout = 0;
  int32_t WriteTimeout = 0;
  // NONE, HTTP, SOCKS4 or SOCKS5 (SYSTEM is resolved before it gets here).
  TJIXProxyType ProxyType = TJIXProxyType::NONE;
  UnicodeString ProxyHost;
  int32_t ProxyPort = 0;
  // Empty user: no proxy authentication.
  UnicodeString ProxyUser;
  UnicodeString ProxyPassword;
  // Charset of the texts a proxy sends back.
  UnicodeString CharsetName;
  int32_t CodePage = 0;
  bool PreferIPv4 = false;
};

// Result of one receive or send.
enum TJIXConnStatus : uint8_t { CS_Ok = 0, CS_PeerClosed = 1, CS_Error = 2 };

constexpr int32_t JIX_CONN_BUFFER_SIZE = 16384;
constexpr int32_t JIX_CONN_DEFAULT_TIMEOUT = 8000;

class TJIXConnection {
 public:
  using TOnResolving = std::function<void(const UnicodeString& host, int32_t port)>;
  using TOnConnected = std::function<void()>;
  using TOnProxyResolving =
      std::function<void(uint8_t kind, const UnicodeString& host, int32_t port)>;
  using TOnProxyConnected = std::function<void()>;
  using TOnReadTimeout = std::function<void()>;

  explicit TJIXConnection(bool raiseOnPeerClose);
  virtual ~TJIXConnection();
  TJIXConnection(const TJIXConnection&) = delete;
  TJIXConnection& operator=(const TJIXConnection&) = delete;

  // ---- transport (overridden by the concrete connection) ----
  virtual bool IsHandleValid() = 0;
  virtual void SetOnResolving(TOnResolving event) { OnResolving = std::move(event); }
  virtual void SetOnConnected(TOnConnected event) { OnConnected = std::move(event); }
  virtual void SetOnProxyResolving(TOnProxyResolving event) { OnProxyResolving = std::move(event); }
  virtual void SetOnProxyConnected(TOnProxyConnected event) { OnProxyConnected = std::move(event); }
  virtual void SetOnReadTimeout(TOnReadTimeout event) { OnReadTimeout = std::move(event); }
  virtual void SetHost(const UnicodeString& host) { Host = host; }
  virtual void SetPort(int32_t port) { Port = port; }
  // Clears Aborted, the wake signal and the buffer; status Ok.
  virtual void DoReset();
  virtual void GetSendErrorText(UnicodeString& text) { text.clear(); }
  virtual void GetRecvErrorText(UnicodeString& text) { text.clear(); }
  // Must not block: Ok with Count 0 when nothing is waiting.
  virtual TJIXConnStatus Recv(void* dest, int32_t maxCount, int32_t& count) = 0;
  virtual TJIXConnStatus Send(const void* src, int32_t count, int32_t& sent) = 0;
  virtual void DoClose() = 0;
  // Runs on the aborting thread: only flags, shutdown and wake-up.
  virtual void DoAbort() {}
  // Runs on the owner once it sees Aborted: releases the transport that an
  // Abort shut down, without clearing Aborted.
  virtual void DoReleaseAborted() {}
  virtual void DoFlush() {}
  virtual void DoGetPeerAddress(UnicodeString& text) { text = u"not detected"; }
  // Results are the waiter's: WAITER2_TIMEOUT, _DESCRIPTOR, _INTERRUPT, _ERROR.
  virtual int32_t DoWait(uint32_t timeoutMs) = 0;
  virtual int32_t DoWaitReadable(uint32_t timeoutMs) = 0;
  virtual int32_t DoWaitWritable(uint32_t timeoutMs) = 0;
  virtual void DoWake() = 0;
  virtual void DoClearWake() = 0;
  virtual void Connect() { DoReset(); }
  virtual bool IsConnected() = 0;
  // Copies Params and hands code page and charset to the converter (an
  // unknown charset raises the converter's error).
  virtual void SetParams(const TJIXConnectionParams& params);

  // ---- operations of the owner ----
  // One line without its LF (and without one CR before it), at most MaxLen
  // bytes; a longer line is consumed up to its LF and returned cut. Returns
  // what it has when the peer closed (or raises, with RaiseOnPeerClose).
  void ReadLine(AnsiString& line, int32_t maxLen);
  // The same into a growable buffer (length 0 first, kept NUL-terminated);
  // never raises for a peer close itself.
  void ReadLineToBuffer(TByteBuffer& buf, int32_t maxLen);
  // Exactly Count bytes. At the end of the stream it closes and raises
  // EJIXErrorPeerDisconnected instead of waiting for its time-out.
  void ReadBuffer(void* dest, int32_t count);
  // All Count bytes.
  void WriteBuffer(const void* src, int32_t count);
  void Flush() { DoFlush(); }
  // One receive without waiting, then the number of unread bytes.
  int32_t BytesAvailable();
  // Looks at the transport only, not at bytes already buffered.
  int32_t WaitReadable(uint32_t timeoutMs) { return DoWaitReadable(timeoutMs); }
  // The owner's interruptible idle sleep.
  int32_t Wait(uint32_t timeoutMs) { return DoWait(timeoutMs); }
  void ClearWake() { DoClearWake(); }
  // Raises EJIXErrorReadTimedout when the last read timed out.
  void CheckReadTimedOut();
  void Reset() { DoReset(); }
  void Close();
  void GetPeerAddress(UnicodeString& text) { DoGetPeerAddress(text); }

  // ---- from any thread ----
  void WakeUp() { DoWake(); }
  // Ends the owner's current and every later read or write (until the next
  // Reset or Connect) without an exception.
  void Abort();

  bool Aborted() const noexcept { return f_Aborted.load(std::memory_order_acquire) != 0; }
  uint8_t LastRecvStatus() const noexcept { return f_LastRecvStatus; }
  bool ReadTimedOut() const noexcept { return f_ReadTimedOut; }
  bool WriteTimedOut() const noexcept { return f_WriteTimedOut; }
  int32_t BufferCount() const noexcept { return f_BufferCount; }
  int32_t BufferPos() const noexcept { return f_BufferPos; }
  int32_t Unread() const noexcept { return f_BufferCount - f_BufferPos; }
  const UnicodeString& GetHost() const noexcept { return Host; }
  int32_t GetPort() const noexcept { return Port; }
  TAnsiUnicodeConverter& Converter() noexcept { return f_Converter; }

  // Clock of the time-outs; the monotonic clock unless a test sets another.
  void SetTickSource(TTickSource clock) { f_Clock = std::move(clock); }

  bool RaiseOnPeerClose;
  // Params.ReadTimeout is the time-out of every read; the owner may change it
  // between operations.
  TJIXConnectionParams Params;

 protected:
  TTickMs Now() const;
  // Receives into the free room of the buffer (see LastRecvStatus).
  void FillBuffer();
  // Called by the owner's entry points: releases a transport that an Abort
  // shut down.
  void ReleaseIfAborted();

  UnicodeString Host;
  int32_t Port = 0;
  TOnResolving OnResolving;
  TOnConnected OnConnected;
  TOnProxyResolving OnProxyResolving;
  TOnProxyConnected OnProxyConnected;
  TOnReadTimeout OnReadTimeout;

 private:
  // A deadline of one operation: each wait gets what is left; after the
  // deadline one more poll (time-out 0), then the operation times out.
  struct TDeadline {
    TTickMs Start = 0;
    int64_t Limit = 0;
    bool Polled = false;
  };
  TDeadline StartDeadline(int32_t timeoutMs) const;
  // Waits through Fn for what is left; false when the operation has timed
  // out (without waiting again).
  bool WaitStep(TDeadline& d, bool readable, int32_t& result);
  // One wait of a read: raises the read time-out, false when a wake-up
  // ended the wait (nothing to receive yet), true when bytes may be waiting.
  bool AwaitReadable(TDeadline& d);
  [[noreturn]] void FailReadTimeout();
  // Shared body of ReadLine and ReadLineToBuffer. Append receives the bytes
  // of the line; a line that an abort ended keeps a final CR.
  template <typename TSink>
  void ReadLineInto(TSink& sink, int32_t maxLen, bool raiseAtPeerClose);

  std::atomic<uint8_t> f_Aborted{0};
  uint8_t f_LastRecvStatus = CS_Ok;
  bool f_ReadTimedOut = false;
  bool f_WriteTimedOut = false;
  TAnsiUnicodeConverter f_Converter;
  uint8_t f_Buffer[JIX_CONN_BUFFER_SIZE];
  int32_t f_BufferCount = 0;
  int32_t f_BufferPos = 0;
  TTickSource f_Clock;

};
