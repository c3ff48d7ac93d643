#pragma once
// Through a proxy to the target: the tunnels (HTTP CONNECT, SOCKS5) that
// give a connection carrying the target's own bytes, on which TLS or plain
// HTTP goes as on a direct one, and the header a forwarding HTTP proxy gets.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "scrape/errors.h"
#include "scrape/http/byte_source.h"
#include "scrape/http/connection.h"
#include "scrape/http/dialer.h"
#include "scrape/http/proxy_rule.h"

namespace scrape {

// Connects to `proxy` with `dialer` and asks it for a tunnel to (host,
// port), `host` being a name or an address without brackets: "CONNECT
// host:port" for an http proxy (with Basic Proxy-Authorization when the
// proxy URL has credentials), RFC 1928 for SOCKS5 (an RFC 1929 login when
// it has credentials; socks5 sends the address we look up, socks5h the
// name, an address literal goes as an address either way). Connecting,
// socks5's look-up of the name and the handshake end by `deadline`, and each wait for the proxy's bytes
// after `read_timeout`. The returned connection has no deadline or read
// timeout set, and nothing of the target's bytes has been read from it.
//
// Raises:
// - EIdSocketError as the dialer does for the proxy itself; for socks5, as
//   the system dialer does when the target's name cannot be looked up, or
//   10060 when the look-up outlasts the deadline; and
//   10061 "Connection refused." or 10060 "Connection timed out." when a
//   SOCKS5 proxy reports that of the target;
// - EIdProxyError for a 407 (or 401) to CONNECT and a refused SOCKS5 login, a proxy that
//   accepts none of our ways to log in, that does not speak its protocol,
//   or whose SOCKS5 reply refuses the target otherwise;
// - EIdHTTPProtocolException with the proxy's status line for another
//   answer to CONNECT that is not 2xx (a 502 when the target cannot be
//   reached), retried like the site's own;
// - EIdConnClosedGracefully when the proxy closes before its answer;
// - EIdReadTimeout when the deadline or a read timeout passes while waiting
//   for the proxy; EIdHeaderTooLarge for an answer head over kMaxHeaderBytes.
std::unique_ptr<Connection> OpenTunnel(Dialer& dialer, const Proxy& proxy, const std::string& host,
                                       std::uint16_t port, Deadline deadline,
                                       std::optional<std::chrono::milliseconds> read_timeout = {});

// "Proxy-Authorization: Basic <base64 of user:password>\r\n" for an http
// proxy with credentials; "" otherwise.
std::string ProxyAuthorizationLine(const Proxy& proxy);

// The EIdProxyError for `proxy` answering 407 with `status_line`.
EIdProxyError ProxyAuthenticationError(const Proxy& proxy, const std::string& status_line);

}  // namespace scrape
