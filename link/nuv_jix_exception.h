// Failures of the connection layer and of the network protocol, with one raise
// routine per failure that composes the message. Threads catch them by family
// (every EJIXErrorConnection, only EJIXErrorConnectionProxy, ...) to decide
// between reconnecting, reporting a proxy problem and reporting a refused
// login.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/nuv_types.h"

NUV_DECLARE_EXCEPTION(EJIXError, Exception);

NUV_DECLARE_EXCEPTION(EJIXErrorConnection, EJIXError);

// A proxy failed. ProxyKind is the proxy type of the failing proxy
// (2 HTTP CONNECT, 3 SOCKS4, 4 SOCKS5).
class EJIXErrorConnectionProxy : public EJIXErrorConnection {
 public:
  EJIXErrorConnectionProxy(const UnicodeString& message, uint8_t proxyKind)
      : EJIXErrorConnection(message), ProxyKind(proxyKind) {}
  const char* ClassName() const noexcept override { return "EJIXErrorConnectionProxy"; }
  uint8_t ProxyKind;
};

NUV_DECLARE_EXCEPTION(EJIXErrorProxyConnectError, EJIXErrorConnectionProxy);
NUV_DECLARE_EXCEPTION(EJIXErrorConnectError, EJIXErrorConnection);
NUV_DECLARE_EXCEPTION(EJIXErrorReadTimedout, EJIXErrorConnection);
NUV_DECLARE_EXCEPTION(EJIXErrorWriteTimedout, EJIXErrorConnection);
NUV_DECLARE_EXCEPTION(EJIXErrorRead, EJIXErrorConnection);
NUV_DECLARE_EXCEPTION(EJIXErrorWrite, EJIXErrorConnection);
NUV_DECLARE_EXCEPTION(EJIXErrorPeerDisconnected, EJIXErrorConnection);

NUV_DECLARE_EXCEPTION(EJIXErrorJIXProtocol, EJIXError);
NUV_DECLARE_EXCEPTION(EJIXErrorInvalidServerVersion, EJIXErrorJIXProtocol);
NUV_DECLARE_EXCEPTION(EJIXErrorInvalidServerResponse, EJIXErrorJIXProtocol);

// The login answers the server can refuse with. AnswerInfo is the server's
// detail; for a wrong password it is the refused password, which therefore
// never goes into the message.
#define JIX_DECLARE_ANSWER_EXCEPTION(E)                               \
  class E : public EJIXErrorJIXProtocol {                             \
   public:                                                            \
    using EJIXErrorJIXProtocol::EJIXErrorJIXProtocol;                 \
    const char* ClassName() const noexcept override { return #E; }    \
    UnicodeString AnswerInfo;                                         \
  }

class EJIXErrorProtocolAnswerWrong : public EJIXErrorJIXProtocol {
 public:
  using EJIXErrorJIXProtocol::EJIXErrorJIXProtocol;
  const char* ClassName() const noexcept override { return "EJIXErrorProtocolAnswerWrong"; }
  UnicodeString AnswerInfo;
  UnicodeString AnswerMessage;
};
JIX_DECLARE_ANSWER_EXCEPTION(EJIXErrorProtocolAnswerBlocked);
JIX_DECLARE_ANSWER_EXCEPTION(EJIXErrorProtocolAnswerError);
JIX_DECLARE_ANSWER_EXCEPTION(EJIXErrorProtocolAnswerDupl);
#undef JIX_DECLARE_ANSWER_EXCEPTION

NUV_DECLARE_EXCEPTION(EJIXErrorInvalidClientMode, EJIXError);
NUV_DECLARE_EXCEPTION(EJIXErrorInvalidDefaultProxy, EJIXError);
NUV_DECLARE_EXCEPTION(EJIXErrorInvalidProxyType, EJIXError);

// Raise routines; none returns. Byte strings are widened byte by byte.
[[noreturn]] void RaiseConnectError(const UnicodeString& text);
[[noreturn]] void RaisePeerDisconnected();
[[noreturn]] void RaisePeerDisconnectedMsg(const UnicodeString& text);
[[noreturn]] void RaiseReadTimedOut();
[[noreturn]] void RaiseWriteTimedOut();
// "Read error: " + Text / "Write error: " + Text.
[[noreturn]] void RaiseReadError(const UnicodeString& text);
[[noreturn]] void RaiseWriteError(const UnicodeString& text);
[[noreturn]] void RaiseProxyConnectError(uint8_t proxyKind, const UnicodeString& text);
// "Invalid server version: \"<Version>\"".
[[noreturn]] void RaiseInvalidServerVersion(std::string_view version);
// "Invalid server response: <Context>", plus ": \"<Response>\"" when Response
// is not empty.
[[noreturn]] void RaiseInvalidServerResponse(const UnicodeString& context,
                                             std::string_view response);
[[noreturn]] void RaiseAnswerWrong(const UnicodeString& text, const UnicodeString& info,
                                   const UnicodeString& message);
[[noreturn]] void RaiseAnswerBlocked(const UnicodeString& text, const UnicodeString& info);
[[noreturn]] void RaiseAnswerError(const UnicodeString& text, const UnicodeString& info);
[[noreturn]] void RaiseAnswerDupl(const UnicodeString& text, const UnicodeString& info);
[[noreturn]] void RaiseInvalidClientMode();
[[noreturn]] void RaiseInvalidDefaultProxy();
[[noreturn]] void RaiseInvalidProxyType();
