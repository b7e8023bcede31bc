// The connection maker: holds the [Internet] settings in the form the
// connections need, turns them into TJIXConnectionParams (resolving the
// system proxy from the environment) and creates connections.
//
// The manager keeps it current through the setters while the protocol,
// dynamic-password and probe threads build their parameters from it, so
// every access takes the maker's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/nuv_clock.h"
#include "foundation/nuv_types.h"
#include "link/nuv_jix_conn.h"
#include "link/nuv_sock.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_setup.h"

// The seams of the connection side: the clock of the connections' time-outs
// and the host-name lookup of their sockets. The default holds the real
// ones; tests give a virtual clock or a resolver that knows their names.
struct TJIXLinkEnvironment {
  TTickSource Tick = GetTickMs;
  TNuvHostResolver Resolver = SystemHostResolver();
};

class TJIXConnectionMaker {
 public:
  // env: what every connection the maker creates is given.
  TJIXConnectionMaker(const TJIXInternetParameters& internet, int32_t codePage,
                      TJIXLinkEnvironment env = {});

  // Fills Params: time-outs (read and write 8000 ms), charset, code page and
  // the proxy. ProxyMode NO connects directly; NOT_SET and YES use the
  // configured proxy. SYSTEM becomes HTTP with the environment's proxy, or
  // no proxy when none is set; a set one without host or with port 0 raises
  // EJIXErrorInvalidDefaultProxy. An unknown type raises
  // EJIXErrorInvalidProxyType.
  void ApplyTo(TJIXConnectionParams& params, TJIXTriState proxyMode) const;

  // A new socket connection with the maker's parameters (ProxyMode NOT_SET),
  // its clock and its socket's resolver from the environment.
  std::unique_ptr<TJIXConnection> CreateConnection(bool raiseOnPeerClose) const;

  // Set once at construction; read from any thread.
  const TJIXLinkEnvironment& Environment() const noexcept { return f_Env; }

  // Setters; the time-outs take seconds and clamp as the settings do.
  void SetCodePage(int32_t v);
  void SetProxyType(TJIXProxyType v);
  void SetProxyAddress(const UnicodeString& v);
  void SetProxyPort(int32_t v);
  void SetProxyCharsetName(const UnicodeString& v);
  void SetProxyUser(const UnicodeString& v);
  void SetProxyPassword(const UnicodeString& v);
  void SetConnectTimeout(int32_t seconds);
  void SetProxyConnectTimeout(int32_t seconds);
  void SetPreferIPv4(bool v);

  int32_t CodePage() const;
  TJIXProxyType ProxyType() const;
  UnicodeString ProxyAddress() const;
  int32_t ProxyPort() const;
  UnicodeString ProxyCharsetName() const;
  // Milliseconds.
  int32_t ConnectTimeout() const;
  int32_t ProxyConnectTimeout() const;
  bool PreferIPv4() const;

 private:
  const TJIXLinkEnvironment f_Env;
  mutable std::mutex f_Lock;
  int32_t f_CodePage = 0;
  TJIXProxyType f_ProxyType = TJIXProxyType::NONE;
  UnicodeString f_ProxyAddress;
  int32_t f_ProxyPort = 0;
  UnicodeString f_ProxyCharsetName;
  UnicodeString f_ProxyUser;
  UnicodeString f_ProxyPassword;
  int32_t f_ConnectTimeout = 0;
  bool f_PreferIPv4 = false;
  int32_t f_ProxyConnectTimeout = 0;
};

// A fresh parameter record from the maker, then the connection's SetParams.
void ApplyConnectionParams(TJIXConnection& conn, const TJIXConnectionMaker& maker,
                           TJIXTriState proxyMode);
