#pragma once
// TLS under the HTTP client (OpenSSL 3). StartTls speaks TLS over any
// Connection already connected to the site, whatever carries it (a socket,
// a proxy's tunnel), and returns a Connection of the plain bytes, so the
// client reads and writes the same bytes as over plain HTTP.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "scrape/http/connection.h"

namespace scrape {

// What a run's TLS connections share: how certificates are checked, and the
// last session agreed with each (host, port), so that a run of one
// connection per page makes one full handshake per site. Certificates are
// always checked, with the host name, against the system's store or the CA
// certificates of `ca_file` when given; TLS 1.2 at least, ALPN "http/1.1".
// The OpenSSL context is made on first use: a run that never speaks TLS
// loads nothing. Thread safe.
class TlsContext {
public:
  explicit TlsContext(std::string ca_file = {});
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  const std::string& CaFile() const { return ca_file_; }

  struct Impl;
  // The OpenSSL side, made on the first call. Raises EIdTlsError when the
  // CA certificates cannot be loaded (each call again, so the error is
  // reported with every page that needs it).
  Impl& Get();

private:
  std::string ca_file_;
  std::unique_ptr<Impl> impl_;
};

// The name a TLS connection to `host` sends as SNI, checks the certificate
// against and keeps its session under: lower case, without a trailing dot
// ("LocalHost." -> "localhost"), as curl sends it; servers match SNI
// exactly, and the dot would make a second name for one host.
std::string TlsServerName(std::string_view host);

// Whether `host` is an IPv4 or IPv6 address (without brackets), which is
// checked against the certificate's IP entries and never sent as SNI.
bool IsAddressLiteral(const std::string& host);

// Makes a TLS client connection to `host` (a name or an IP literal without
// brackets) and `port` over `inner` and does the handshake. SNI carries
// the host when it is a name; the certificate must name it. The handshake
// waits under inner's source deadline and read timeout, as set by the
// caller; later reads under those of the returned connection's source,
// passed down to inner's with each read. A session kept in `context` under
// `session_key` is offered, and the one agreed is kept under it for the
// next; without a key, (TlsServerName(host), port) is the key. A chain's
// key (ChainDescription::Key) keeps apart what else may differ: the proxy
// between, the CA certificates.
//
// Raises EIdTlsError for a failed certificate check ("certificate verify
// failed: <reason>") or handshake ("TLS handshake failed: <reason>"),
// EIdConnClosedGracefully when the server closes during the handshake, and
// what inner raises (EIdReadTimeout, EIdSocketError).
//
// The returned connection's Shutdown() sends our close_notify. Its source
// returns 0 at the peer's close_notify and
// also at a close without one; EndedUnannounced() tells the second apart.
// It raises EIdTlsError when the stream breaks ("TLS read failed: <reason>").
// The connection owns `inner`; `context` must outlive it.
std::unique_ptr<Connection> StartTls(std::unique_ptr<Connection> inner, TlsContext& context,
                                     const std::string& host, std::uint16_t port, std::string session_key = {});

}  // namespace scrape
