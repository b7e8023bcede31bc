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

#include "foundation/nuv_types.h"
#include "link/nuv_jix_conn.h"
#include "settings/nuv_jix_cfg_tables.h"
#include "settings/nuv_jix_setup.h"

class TJIXConnectionMaker {
 public:
  TJIXConnectionMaker(const TJIXInternetParameters& internet, int32_t codePage);

  // Fills Params: time-outs (read and write 8000 ms), charset, code page and
  // the proxy. ProxyMode NO connects directly; NOT_SET and YES use the
  // configured proxy. SYSTEM becomes HTTP with the environment's proxy, or
  // no proxy when none is set; a set one without host or with port 0 raises
  // EJIXErrorInvalidDefaultProxy. An unknown type raises
  // EJIXErrorInvalidProxyType.
  void ApplyTo(TJIXConnectionParams& params, TJIXTriState proxyMode) const;

  // A new socket connection with the maker's parameters (ProxyMode NOT_SET).
  std::unique_ptr<TJIXConnection> CreateConnection(bool raiseOnPeerClose) const;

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
