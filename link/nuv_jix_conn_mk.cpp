/*
 * Keeps one locked copy of the connection and proxy settings and stamps it onto connections.
 * Setters change the copy, ApplyTo turns it into a parameter record in one locked step, and
 * ApplyConnectionParams hands that record to a connection; CreateConnection does the same for a
 * new one. A change therefore reaches an existing connection only when ApplyConnectionParams runs
 * for it again. Time-outs come in as seconds and are kept as milliseconds.
 */
#include "link/nuv_jix_conn_mk.h"

#include <utility>

#include "link/nuv_jix_conn_snps.h"
#include "link/nuv_jix_exception.h"

// The time-outs are clamped while still in seconds and then scaled, so 10, if the clamp leaves it
// alone, is stored as 10000.
TJIXConnectionMaker::TJIXConnectionMaker(const TJIXInternetParameters& internet,
                                         int32_t codePage, TJIXLinkEnvironment env)
    : f_Env(std::move(env)),
      f_CodePage(codePage),
      f_ProxyType(internet.ProxyType),
      f_ProxyAddress(internet.ProxyAddress),
      f_ProxyPort(internet.ProxyPort),
      f_ProxyCharsetName(internet.ProxyCharsetName),
      f_ProxyUser(internet.ProxyUser),
      f_ProxyPassword(internet.ProxyPassword),
      f_ConnectTimeout(ClampConnectTimeout(internet.ConnectTimeout) * 1000),
      f_PreferIPv4(internet.PreferIPV4),
      f_ProxyConnectTimeout(ClampProxyConnectTimeout(internet.ProxyConnectTimeout) * 1000) {}

void TJIXConnectionMaker::ApplyTo(TJIXConnectionParams& params, TJIXTriState proxyMode) const {
  std::lock_guard<std::mutex> lock(f_Lock);
  // Starts from a fresh record, so the early return for NONE leaves no proxy host or password from
  // an earlier use.
  params = TJIXConnectionParams();
  params.ConnectTimeout = f_ConnectTimeout;
  params.ProxyConnectTimeout = f_ProxyConnectTimeout;
  params.PreferIPv4 = f_PreferIPv4;
  params.CodePage = f_CodePage;
  params.ReadTimeout = JIX_CONN_DEFAULT_TIMEOUT;
  params.WriteTimeout = JIX_CONN_DEFAULT_TIMEOUT;
  params.CharsetName = f_ProxyCharsetName;

  TJIXProxyType type = proxyMode == TJIXTriState::NO ? TJIXProxyType::NONE : f_ProxyType;
  UnicodeString host = f_ProxyAddress;
  int32_t port = f_ProxyPort;
  if (type == TJIXProxyType::SYSTEM) {
    // With px:3128 in the environment this gives HTTP, host px and port 3128; :3128 parses too,
    // but its empty host raises.
    if (ParseEnvProxy(host, port)) {
      type = TJIXProxyType::HTTP;
      if (host.empty() || port == 0) RaiseInvalidDefaultProxy();
    } else {
      type = TJIXProxyType::NONE;
    }
  }
  params.ProxyType = type;
  switch (type) {
    case TJIXProxyType::NONE:
      return;
    case TJIXProxyType::HTTP:
    case TJIXProxyType::SOCKS4:
    case TJIXProxyType::SOCKS5:
      params.ProxyHost = host;
      params.ProxyPort = port;
      params.ProxyUser = f_ProxyUser;
      params.ProxyPassword = f_ProxyPassword;
      return;
    default:
      // Set back before the raise, so that a caller that catches the exception does not hold the
      // unknown type.
      params.ProxyType = TJIXProxyType::NONE;
      RaiseInvalidProxyType();
  }
}

std::unique_ptr<TJIXConnection> TJIXConnectionMaker::CreateConnection(bool raiseOnPeerClose) const {
  auto conn = std::make_unique<TJIXConnSNPS>(raiseOnPeerClose);
  if (f_Env.Tick) conn->SetTickSource(f_Env.Tick);
  conn->Socket().Resolver = f_Env.Resolver;
  ApplyConnectionParams(*conn, *this, TJIXTriState::NOT_SET);
  return conn;
}

void ApplyConnectionParams(TJIXConnection& conn, const TJIXConnectionMaker& maker,
                           TJIXTriState proxyMode) {
  TJIXConnectionParams params;
  // The maker's lock is released when ApplyTo returns, so SetParams runs without it; if ApplyTo
  // raises, the connection keeps its parameters.
  maker.ApplyTo(params, proxyMode);
  conn.SetParams(params);
}

#define JIX_MAKER_SETTER(Name, Type, Field)                 \
  void TJIXConnectionMaker::Name(Type v) {                  \
    std::lock_guard<std::mutex> lock(f_Lock);               \
    Field = v;                                              \
  }
JIX_MAKER_SETTER(SetCodePage, int32_t, f_CodePage)
JIX_MAKER_SETTER(SetProxyType, TJIXProxyType, f_ProxyType)
JIX_MAKER_SETTER(SetProxyAddress, const UnicodeString&, f_ProxyAddress)
JIX_MAKER_SETTER(SetProxyPort, int32_t, f_ProxyPort)
JIX_MAKER_SETTER(SetProxyCharsetName, const UnicodeString&, f_ProxyCharsetName)
JIX_MAKER_SETTER(SetProxyUser, const UnicodeString&, f_ProxyUser)
JIX_MAKER_SETTER(SetProxyPassword, const UnicodeString&, f_ProxyPassword)
JIX_MAKER_SETTER(SetPreferIPv4, bool, f_PreferIPv4)
#undef JIX_MAKER_SETTER

void TJIXConnectionMaker::SetConnectTimeout(int32_t seconds) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_ConnectTimeout = ClampConnectTimeout(seconds) * 1000;
}

void TJIXConnectionMaker::SetProxyConnectTimeout(int32_t seconds) {
  std::lock_guard<std::mutex> lock(f_Lock);
  f_ProxyConnectTimeout = ClampProxyConnectTimeout(seconds) * 1000;
}

// Returns a copy made under the lock, so a setter cannot change a string while the caller reads
// it. Two getter calls may see different states; ApplyTo gives a matching set.
#define JIX_MAKER_GETTER(Name, Type, Field)                 \
  Type TJIXConnectionMaker::Name() const {                  \
    std::lock_guard<std::mutex> lock(f_Lock);               \
    return Field;                                           \
  }
JIX_MAKER_GETTER(CodePage, int32_t, f_CodePage)
JIX_MAKER_GETTER(ProxyType, TJIXProxyType, f_ProxyType)
JIX_MAKER_GETTER(ProxyAddress, UnicodeString, f_ProxyAddress)
JIX_MAKER_GETTER(ProxyPort, int32_t, f_ProxyPort)
JIX_MAKER_GETTER(ProxyCharsetName, UnicodeString, f_ProxyCharsetName)
JIX_MAKER_GETTER(ConnectTimeout, int32_t, f_ConnectTimeout)
JIX_MAKER_GETTER(ProxyConnectTimeout, int32_t, f_ProxyConnectTimeout)
JIX_MAKER_GETTER(PreferIPv4, bool, f_PreferIPv4)
#undef JIX_MAKER_GETTER
