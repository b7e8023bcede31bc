// The TCP connection: TJIXConnection over a non-blocking TTCPBlockSocket
// (directly, through SOCKS4/4a/5 or through an HTTP CONNECT tunnel) whose every
// wait is a wait on the connection's own waiter, so that another thread can
// interrupt it. Also the proxy routines: the system proxy from the
// environment, and copying connection parameters into a socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/nuv_waiter2_socket.h"
#include "link/nuv_jix_conn.h"
#include "link/nuv_snps_blcksock.h"

class TJIXConnSNPS : public TJIXConnection {
 public:
  explicit TJIXConnSNPS(bool raiseOnPeerClose);
  ~TJIXConnSNPS() override;

  bool IsHandleValid() override;
  bool IsConnected() override;
  TJIXConnStatus Recv(void* dest, int32_t maxCount, int32_t& count) override;
  TJIXConnStatus Send(const void* src, int32_t count, int32_t& sent) override;
  void DoClose() override;
  void DoAbort() override;
  void DoReleaseAborted() override;
  void DoGetPeerAddress(UnicodeString& text) override;
  void GetRecvErrorText(UnicodeString& text) override;
  void GetSendErrorText(UnicodeString& text) override;
  int32_t DoWait(uint32_t timeoutMs) override;
  int32_t DoWaitReadable(uint32_t timeoutMs) override;
  int32_t DoWaitWritable(uint32_t timeoutMs) override;
  void DoWake() override;
  void DoClearWake() override;
  // Connects to Host:Port as Params say. Failures raise EJIXErrorConnectError
  // (or, for an HTTP proxy, EJIXErrorProxyConnectError); the socket is then
  // closed and unregistered.
  void Connect() override;
  void SetParams(const TJIXConnectionParams& params) override;

  bool Connecting() const noexcept { return f_Connecting.load(std::memory_order_acquire); }
  int32_t LastRecvError() const noexcept { return f_LastRecvError; }
  int32_t LastSendError() const noexcept { return f_LastSendError; }
  TTCPBlockSocket& Socket() noexcept { return f_Socket; }
  TWaiter2Socket& Waiter() noexcept { return f_Waiter; }

 private:
  void PrepareSocket();
  // Removes the descriptor from the waiter, if it is registered.
  void UnregisterSocket();
  // Unregisters the descriptor from the waiter, then closes the socket.
  // Harmless when nothing is open.
  void UnwatchSocket() noexcept;
  void SetConnecting(bool on);
  // Asks the socket to abandon a connect in progress (any thread).
  void StopConnect();
  void CheckSocketError();
  void CheckSocketOption(const UnicodeString& context);

  // Socket hooks (owner thread).
  void SocketCreated(int32_t fd);
  bool WaitFor(uint8_t mask, uint32_t timeoutMs, int32_t& error);
  bool WaitCanWrite(uint32_t timeoutMs, int32_t& error);
  void SocketStatus(THookSocketReason reason);
  void HttpTunnelStatus(THookSocketReason reason);
  void HttpTunnelAnswer(int32_t code, const AnsiString& text);

  // Guards Connecting against the socket's StopFlag set by DoWake, so that a
  // stop meant for a connect never reaches the next operation.
  std::mutex f_StopLock;
  std::atomic<bool> f_Connecting{false};
  TTCPBlockSocket f_Socket;
  int32_t f_LastRecvError = 0;
  int32_t f_LastSendError = 0;
  TWaiter2Socket f_Waiter{1};
  PWaiter2Resource f_SocketResource = nullptr;
  // Set by the write hook when a send would block outside a connect: the
  // send returns what it sent and the connection waits itself.
  bool f_SendWouldBlock = false;
};

// HTTP_PROXY, or http_proxy when that is empty (names without regard to case).
UnicodeString GetEnvProxy();
// "[http://]host:port" from the environment; false when unset or when the
// part after the first colon is no integer.
bool ParseEnvProxy(UnicodeString& host, int32_t& port);
// Copies the proxy and time-out parameters into the socket.
void ApplyProxySettings(TTCPBlockSocket& socket, const TJIXConnectionParams& params);

// "HTTP Proxy error " + Code + ": " + Text.
UnicodeString HttpProxyErrorText(int32_t code, const UnicodeString& text);
// The system's text for an error number.
UnicodeString SysErrorTextU(int32_t error);
