// Proxy reply parsing on arbitrary bytes: the SOCKS method, authentication
// and connect replies, and the HTTP CONNECT answer with its bound. The first
// byte picks the parser.
#include <cstddef>
#include <cstdint>

#include "link/nuv_snps_blcksock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] % 5;
  nuv_proxy::TProxyReplyBuffer source(data + 1, size - 1);
  switch (kind) {
    case 0: {
      uint8_t method = 0;
      if (nuv_proxy::SocksReadMethod(source, method) && method == 2) (void)nuv_proxy::SocksReadAuthReply(source);
      break;
    }
    case 1:
    case 2: {
      nuv_proxy::TSocksReply reply;
      const bool ok = nuv_proxy::SocksReadReply(source, kind == 1 ? ST_Socks5 : ST_Socks4, reply);
      if (ok && reply.Code != 0 && reply.Code != 90) __builtin_trap();
      break;
    }
    default: {
      size_t budget = NUV_HTTP_TUNNEL_MAX_ANSWER;
      AnsiString line;
      if (!source.ReadLine(budget, line)) break;
      if (line.size() > budget) __builtin_trap();
      budget -= line.size() + 1 > budget ? budget : line.size() + 1;
      AnsiString reason;
      const int32_t code = nuv_proxy::HttpTunnelParseStatus(nuv_proxy::HttpTunnelTrim(line), reason);
      if (code >= 200 && code <= 299) (void)nuv_proxy::HttpTunnelSkipHeaders(source, budget);
      if (source.Position() > size - 1) __builtin_trap();
      break;
    }
  }
  return 0;
}
