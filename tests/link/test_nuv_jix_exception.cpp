// Connection and protocol errors: messages and the families handlers catch.
#include <gtest/gtest.h>

#include <functional>

#include "link/nuv_jix_exception.h"

namespace {

// Only E and types derived from it are caught; anything else escapes and fails the test. If
// nothing is thrown, the failure is recorded and an empty text returned, so a table loop can go on
// to its next row.
template <typename E>
UnicodeString MessageOf(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const E& e) {
    return e.Message();
  }
  ADD_FAILURE() << "expected exception not raised";
  return u"";
}

TEST(JixException, MessagesTable) {
  // An empty detail is treated in two ways: a read error keeps its bare prefix "Read error: ",
  // while an invalid response drops the quoted part altogether. The version row shows byte E9
  // turning into U+00E9 in the message.
  const struct {
    std::function<void()> raise;
    const char16_t* message;
  } cases[] = {
      {[] { RaiseConnectError(u"Socket error 111: Connection refused"); }, u"Socket error 111: Connection refused"},
      {[] { RaisePeerDisconnected(); }, u"Peer disconnected"},
      {[] { RaisePeerDisconnectedMsg(u"x"); }, u"x"},
      {[] { RaiseReadTimedOut(); }, u"Read timed out"},
      {[] { RaiseWriteTimedOut(); }, u"Write timed out"},
      {[] { RaiseReadError(u""); }, u"Read error: "},
      {[] { RaiseWriteError(u"Socket error 32: Broken pipe"); }, u"Write error: Socket error 32: Broken pipe"},
      {[] { RaiseInvalidServerVersion("2.0\xe9"); }, u"Invalid server version: \"2.0\u00e9\""},
      {[] { RaiseInvalidServerResponse(u"Could be not JIX server", ""); },
       u"Invalid server response: Could be not JIX server"},
      {[] { RaiseInvalidServerResponse(u"Could be not JIX server", "AB"); },
       u"Invalid server response: Could be not JIX server: \"AB\""},
      {[] { RaiseInvalidClientMode(); }, u"Invalid client mode"},
      {[] { RaiseInvalidDefaultProxy(); }, u"Invalid default proxy"},
      {[] { RaiseInvalidProxyType(); }, u"Invalid proxy type"},
  };
  // Catching by the base type also proves that each function in the table throws something derived
  // from EJIXError.
  for (const auto& c : cases) EXPECT_EQ(MessageOf<EJIXError>(c.raise), c.message);
}

TEST(JixException, FamiliesCatchWhatTheyShould) {
  // The connection handler has to stand before the EJIXError one, since handlers are tried in
  // order and the base would take both kinds.
  auto isConnection = [](const std::function<void()>& raise) {
    try {
      raise();
    } catch (const EJIXErrorConnection&) {
      return true;
    } catch (const EJIXError&) {
      return false;
    }
    return false;
  };
  EXPECT_TRUE(isConnection([] { RaiseProxyConnectError(2, u"p"); }));
  EXPECT_TRUE(isConnection([] { RaisePeerDisconnected(); }));
  EXPECT_TRUE(isConnection([] { RaiseReadTimedOut(); }));
  EXPECT_TRUE(isConnection([] { RaiseConnectError(u"c"); }));
  // Bad answers, refused accounts and wrong proxy settings stay outside the connection family, so
  // a handler for connection failures does not swallow them.
  EXPECT_FALSE(isConnection([] { RaiseInvalidServerResponse(u"c", ""); }));
  EXPECT_FALSE(isConnection([] { RaiseAnswerBlocked(u"ACCOUNT IS BLOCKED", u"m"); }));
  EXPECT_FALSE(isConnection([] { RaiseInvalidProxyType(); }));
  EXPECT_FALSE(isConnection([] { RaiseInvalidDefaultProxy(); }));

  try {
    RaiseProxyConnectError(2, u"HTTP Proxy error 407: Proxy Authentication Required");
  } catch (const EJIXErrorConnectionProxy& e) {
    EXPECT_EQ(e.ProxyKind, 2);
    // Caught through its proxy base class, the error still reports the name of its concrete class.
    EXPECT_STREQ(e.ClassName(), "EJIXErrorProxyConnectError");
  }
}

TEST(JixException, AnswersCarryTheirInfoOutsideTheMessage) {
  try {
    RaiseAnswerWrong(u"INVALID PASSWORD", u"s3cret", u"bad login");
    FAIL();
  } catch (const EJIXErrorProtocolAnswerWrong& e) {
    EXPECT_EQ(e.Message(), u"INVALID PASSWORD");
    EXPECT_EQ(e.AnswerInfo, u"s3cret");
    EXPECT_EQ(e.AnswerMessage, u"bad login");
    // Code that prints what() must not reveal the password, which is why it travels in AnswerInfo
    // alone.
    EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
  }
  try {
    RaiseAnswerDupl(u"ACCOUNT IS ALREADY CONNECTED", u"info");
    FAIL();
  } catch (const EJIXErrorJIXProtocol& e) {
    EXPECT_STREQ(e.ClassName(), "EJIXErrorProtocolAnswerDupl");
    // A dynamic_cast to a reference throws on a mismatch, so this line checks the real type as
    // well as the field.
    EXPECT_EQ(dynamic_cast<const EJIXErrorProtocolAnswerDupl&>(e).AnswerInfo, u"info");
  }
  try {
    RaiseAnswerError(u"UNKNOWN SERVER ERROR", u"i");
    FAIL();
  } catch (const EJIXErrorProtocolAnswerError& e) {
    EXPECT_EQ(e.AnswerInfo, u"i");
  }
}

}  // namespace
