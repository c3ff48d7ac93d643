#pragma once
// A connection to a site as a chain of layers, as curl's connection filters
// make one: a socket (to the site or to a proxy), a tunnel through the
// proxy (CONNECT or SOCKS5) when the request does not go to the proxy in
// absolute form, and TLS for https. One builder makes every chain from the
// description of it, and that description is the one key both for reusing
// an open connection and for resuming a TLS session: two requests share
// either only when every layer would be the same.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "scrape/http/byte_source.h"
#include "scrape/http/connection.h"
#include "scrape/http/dialer.h"
#include "scrape/http/http_url.h"
#include "scrape/http/proxy_rule.h"
#include "scrape/http/tls.h"

namespace scrape {

enum class ProxyUse {
  kNone,      // connected to the site itself
  kForward,   // an http proxy gets the requests in absolute form
  kTunnel,    // through the proxy's tunnel (CONNECT, SOCKS5) to the site
};

struct ChainDescription {
  std::string host;          // the site, as dialled (an IPv6 literal without brackets)
  std::uint16_t port = 80;
  bool tls = false;
  std::string server_name;   // TLS only: TlsServerName(host), "" for an address
  std::string ca_file;       // TLS only: the CA certificates checked against, "" for the system's
  ProxyUse proxy_use = ProxyUse::kNone;
  std::optional<Proxy> proxy;

  // Equal for two chains exactly when every layer would be the same: the
  // site, TLS and its settings, and the proxy with its login.
  std::string Key() const;
};

// The chain a request for `url` takes through `proxy` (none: directly),
// checked by `tls` when the URL is https. An https target always goes
// through a tunnel, so that TLS runs from us to the site.
ChainDescription DescribeChain(const HttpUrl& url, const std::optional<Proxy>& proxy, const TlsContext* tls);

// Makes the chain: connects, opens the tunnel, does the TLS handshake
// (keeping its session under the description's key). Connecting and a
// tunnel's handshake end by the earlier of `timeout` from now and
// `page_deadline`; TLS's handshake and each read wait as the response does:
// each within the timeout, all within the page's deadline. `tls` must be
// given for an https chain.
std::unique_ptr<Connection> BuildChain(Dialer& dialer, const ChainDescription& chain, TlsContext* tls,
                                       std::optional<std::chrono::milliseconds> timeout, Deadline page_deadline);

}  // namespace scrape
