/*
 * Turns each failure into one typed exception with a finished message, so a parser or connection
 * calls a raise routine in place of composing text. Fixed texts come from the Txt functions, and
 * details are either appended or quoted with FormatQuotedValue. The answer routines keep the
 * detail beside the message, in fields of the exception, so a handler can use it separately.
 */
#include "link/nuv_jix_exception.h"

#include "link/nuv_jix_tags.h"
#include "settings/nuv_jix_texts.h"

void RaiseConnectError(const UnicodeString& text) { throw EJIXErrorConnectError(text); }

void RaisePeerDisconnected() { throw EJIXErrorPeerDisconnected(TxtPeerDisconnected()); }

void RaisePeerDisconnectedMsg(const UnicodeString& text) {
  throw EJIXErrorPeerDisconnected(text);
}

void RaiseReadTimedOut() { throw EJIXErrorReadTimedout(TxtReadTimedOut()); }

void RaiseWriteTimedOut() { throw EJIXErrorWriteTimedout(TxtWriteTimedOut()); }

void RaiseReadError(const UnicodeString& text) {
  throw EJIXErrorRead(UnicodeString(u"Read error: ") + text);
}

void RaiseWriteError(const UnicodeString& text) {
  throw EJIXErrorWrite(UnicodeString(u"Write error: ") + text);
}

void RaiseProxyConnectError(uint8_t proxyKind, const UnicodeString& text) {
  throw EJIXErrorProxyConnectError(text, proxyKind);
}

void RaiseInvalidServerVersion(std::string_view version) {
  throw EJIXErrorInvalidServerVersion(FormatQuotedValue(TxtInvalidServerVersion(), version));
}

void RaiseInvalidServerResponse(const UnicodeString& context, std::string_view response) {
  UnicodeString msg = TxtInvalidServerResponse() + u": " + context;
  // An empty response leaves the message at its context, with no pair of empty quotes after it.
  if (!response.empty()) msg = FormatQuotedValue(msg, response);
  throw EJIXErrorInvalidServerResponse(msg);
}

void RaiseAnswerWrong(const UnicodeString& text, const UnicodeString& info,
                      const UnicodeString& message) {
  // The constructor takes only the message, so the details are assigned to a named object before
  // it is thrown. Keep info out of text: ParseLoginAnswer passes the refused password here as
  // info.
  EJIXErrorProtocolAnswerWrong e(text);
  e.AnswerInfo = info;
  e.AnswerMessage = message;
  throw e;
}

void RaiseAnswerBlocked(const UnicodeString& text, const UnicodeString& info) {
  EJIXErrorProtocolAnswerBlocked e(text);
  e.AnswerInfo = info;
  throw e;
}

void RaiseAnswerError(const UnicodeString& text, const UnicodeString& info) {
  EJIXErrorProtocolAnswerError e(text);
  e.AnswerInfo = info;
  throw e;
}

void RaiseAnswerDupl(const UnicodeString& text, const UnicodeString& info) {
  EJIXErrorProtocolAnswerDupl e(text);
  e.AnswerInfo = info;
  throw e;
}

void RaiseInvalidClientMode() { throw EJIXErrorInvalidClientMode(TxtInvalidClientMode()); }

void RaiseInvalidDefaultProxy() { throw EJIXErrorInvalidDefaultProxy(TxtInvalidDefaultProxy()); }

void RaiseInvalidProxyType() { throw EJIXErrorInvalidProxyType(TxtInvalidProxyType()); }
