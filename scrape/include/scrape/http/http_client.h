#pragma once
// A blocking HTTP/1.1 client for one page: its own connection and cookie
// store, both gone with the object.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "scrape/http/dialer.h"
#include "scrape/http/proxy_rule.h"
#include "scrape/http/tls.h"

namespace scrape {

struct FetchOptions {
  // Limit for the connect, and for each wait for bytes while reading the
  // response; no value = no limit (the window's behaviour).
  std::optional<std::chrono::milliseconds> timeout;
  // Limit for all requests of one page, redirects included; no value = no
  // limit. Ends a trickle that each single wait would let through.
  std::optional<std::chrono::milliseconds> page_deadline;
  // How https pages are checked, and the sessions they resume; share one
  // among a run's clients so that only the first handshake is a full one.
  // None: the client makes its own, checking against the system's store.
  std::shared_ptr<TlsContext> tls;
  // The proxies the requests take; none by default. The timeout and page
  // deadline bound a proxy's handshake as they bound connecting.
  ProxyRule proxy{};
};

struct FetchedPage {
  std::string body;
  // The body may not be whole: it ended before its Content-Length (or
  // chunked framing) said, or, when `without_tls_close` is set too, it ran
  // until the close and the close came without TLS's close_notify. A body
  // whose end the framing knows is whole without close_notify (OpenSSL's
  // rule for an unexpected EOF, as browsers and curl apply it).
  bool cut_short = false;
  bool without_tls_close = false;
  bool redirect_cap = false;  // a redirect answered the last allowed request: empty text, no error
  // Where the body came from: the final target after redirects, and what of
  // its answer tells a challenge or a login wall from a page of results.
  std::string host;          // as in its URL
  std::string path;          // always starts with "/"
  bool redirected = false;   // a redirect led to it
  std::string mitigated;     // the cf-mitigated header's value, or ""
};

class HttpClient {
public:
  // The dialer must outlive the client.
  explicit HttpClient(Dialer& dialer = SystemDialer(), FetchOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Fetch(url).body.
  std::string Get(const std::string& url);

  // Requests `url` ("http[s]://host[:port]/path?query"), following
  // redirects, and returns the body bytes unchanged. An https page is
  // requested with the same bytes inside TLS (see StartTls); a body running
  // until the close that ends without the server's close_notify is cut
  // short. A redirect is followed while
  // fewer than kMaxRequests requests have been made; a redirect answering
  // the last of them ends the fetch with "" and no error (redirect_cap).
  // Cookies set by any response go to the later requests of this client
  // whose host and path they match. The connection is kept for a redirect
  // that would take the same chain (ChainDescription: host, port, TLS, the
  // proxy) when the server keeps it open, and closed with the client, a
  // TLS one with our close_notify.
  //
  // Raises (all EIdException descendants):
  // - EIdHTTPProtocolException, message the status line as received, for a
  //   final status that is not 2xx or a status line that cannot be read
  //   (an error body is first read within kErrorBodyTimeLimit, else
  //   EIdReadTimeout "Read Timeout"); it carries the Retry-After value;
  // - EIdProxyError when a proxy refuses us (a 407, a refused SOCKS5
  //   login), and the other errors of OpenTunnel for a SOCKS5 proxy;
  // - EIdSocketError "Socket Error # <n>\r\n<text>" from the dialer
  //   (11001 host not found, 10061 refused, 10060 timed out, ...) or when
  //   the connection fails (10054 reset);
  // - EIdConnClosedGracefully when the server closes before a status line;
  // - EIdIOHandlerPropInvalid for a target neither http nor https, which is
  //   never requested;
  // - EIdTlsError when an https server's certificate fails its check or
  //   TLS fails ("certificate verify failed: <reason>");
  // - EIdUndefinedSituation "Undefined situation" for a 2xx header block
  //   cut off by the server closing;
  // - EIdReadLnMaxLineLengthExceeded for a status, header or chunk-size
  //   line over kMaxLineLength;
  // - EIdPageTooLarge for a 2xx body over kMaxPageBytes;
  // - EIdHeaderTooLarge for a header block over kMaxHeaderBytes;
  // - EIdTooManyInterimResponses for more than kMaxInterimResponses
  //   "100 Continue" answers;
  // - EIdReadTimeout when the options' timeout passes while reading, or
  //   when their page deadline passes while reading or before a request;
  //   EIdSocketError 10060 when either passes while connecting.
  // Without a timeout or page deadline in the options, connecting and
  // reading the status line, headers and page body wait without a time
  // limit. Sending a request is not timed: it is small enough for the
  // system's socket buffer.
  FetchedPage Fetch(const std::string& url);
  // The same, into `page`: its body's memory is reused, so a run that
  // fetches page after page into one FetchedPage does not allocate and fault
  // in a fresh buffer for each.
  void Fetch(const std::string& url, FetchedPage& page);

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace scrape
