#include "scrape/http/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "scrape/errors.h"
#include "scrape/http/byte_source.h"
#include "scrape/http/connection_chain.h"
#include "scrape/http/http_cookies.h"
#include "scrape/http/http_limits.h"
#include "scrape/http/http_reader.h"
#include "scrape/http/http_request.h"
#include "scrape/http/http_url.h"
#include "scrape/http/proxy_tunnel.h"
#include "scrape/http/socket_error.h"
#include "scrape/text/ascii.h"

namespace scrape {

namespace {

Deadline DeadlineAfter(std::optional<std::chrono::milliseconds> limit) {
  if (!limit) return std::nullopt;
  return std::chrono::steady_clock::now() + *limit;
}

Deadline Earlier(Deadline a, Deadline b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The proxy a request for `url` goes to when it forwards requests in
// absolute form (an http proxy for an http target); null otherwise.
const Proxy* Forwarding(const std::optional<Proxy>& proxy, const HttpUrl& url) {
  return proxy && proxy->kind == ProxyKind::kHttp && !url.tls ? &*proxy : nullptr;
}

// One open connection with its read buffer, and the key of its chain.
struct OpenConnection {
  OpenConnection(Dialer& dialer, const ChainDescription& chain, const FetchOptions& options, Deadline page_deadline)
      : key(chain.Key()),
        link(BuildChain(dialer, chain, options.tls.get(), options.timeout, page_deadline)) {}
  // Our close_notify goes before the connection is dropped, so that the
  // server can tell our close from a cut.
  ~OpenConnection() { link->Shutdown(); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

  // Whether the server has neither sent anything nor closed since the last
  // response: only then can the next request go out on this connection.
  bool Idle() const { return !reader.HasBufferedBytes() && !link->Source().Ready(); }

  std::string key;
  std::unique_ptr<Connection> link;
  HttpReader reader{link->Source()};
  // Set once a response has been read to the end of its framing and the
  // server has not asked to close.
  bool reusable = false;
};

// Whether the server lets the connection carry another request: HTTP/1.1
// unless "Connection: close"; HTTP/1.0 only with "Connection: keep-alive".
bool KeepsAlive(const ResponseHead& head) {
  bool close = false;
  bool keep_alive = false;
  for (std::string_view value : head.headers.FindAll("Connection")) {
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      const std::string_view token = TrimBlanks(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      close = close || EqualsIgnoreCase(token, "close");
      keep_alive = keep_alive || EqualsIgnoreCase(token, "keep-alive");
    }
  }
  if (close) return false;
  const bool http10 = EqualsIgnoreCase(std::string_view(head.status_line).substr(0, 8), "HTTP/1.0");
  return !http10 || keep_alive;
}

bool IsRedirect(const ResponseHead& head, const std::string* location) {
  return (head.code / 100 == 3 && head.code != 304) || (location != nullptr && !location->empty());
}

// A time limit for part of a response, within the page's deadline.
class DeadlineScope {
public:
  DeadlineScope(ByteSource& source, std::chrono::milliseconds limit)
      : source_(source), outer_(source.GetDeadline()) {
    source_.SetDeadline(Earlier(outer_, DeadlineAfter(limit)));
  }
  ~DeadlineScope() { source_.SetDeadline(outer_); }
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

private:
  ByteSource& source_;
  Deadline outer_;
};

}  // namespace

struct HttpClient::State {
  State(Dialer& d, FetchOptions o) : dialer(d), options(o) {}

  // Sends `request` for `url` and reads the final response's head, on the
  // open connection when it may be reused, else on a new one.
  ResponseHead Exchange(const HttpUrl& url, const std::optional<Proxy>& proxy, const std::string& request) {
    // A redirect body given up at the deadline leaves no error behind, so
    // the deadline is checked before each request as well.
    if (page_deadline && std::chrono::steady_clock::now() >= *page_deadline) throw EIdReadTimeout();
    if (url.tls && !options.tls) options.tls = std::make_shared<TlsContext>();
    const ChainDescription chain = DescribeChain(url, proxy, url.tls ? options.tls.get() : nullptr);
    bool reused = connection && connection->reusable && connection->key == chain.Key() && connection->Idle();
    if (!reused) Reconnect(chain);
    for (;;) {
      OpenConnection& c = *connection;
      c.reusable = false;
      c.link->Source().SetDeadline(page_deadline);
      const std::uint64_t received_before = c.reader.BytesReceived();
      try {
        c.link->Sink().Write(request);
        return ReadResponseHead(c.reader);
      } catch (const EIdConnClosedGracefully&) {
        if (!reused || c.reader.BytesReceived() != received_before) throw;
      } catch (const EIdSocketError& e) {
        if (!reused || c.reader.BytesReceived() != received_before || e.Code() != kSocketErrorReset) throw;
      }
      // The server closed the kept connection while the request was on its
      // way, and answered nothing: the request goes once more, on a new
      // connection.
      reused = false;
      Reconnect(chain);
    }
  }

  void Reconnect(const ChainDescription& chain) {
    connection.reset();  // closed before the next is opened
    connection = std::make_unique<OpenConnection>(dialer, chain, options, page_deadline);
  }

  Dialer& dialer;
  FetchOptions options;
  Deadline page_deadline;  // of the fetch under way
  CookieStore cookies;
  std::unique_ptr<OpenConnection> connection;
};

HttpClient::HttpClient(Dialer& dialer, FetchOptions options)
    : state_(std::make_unique<State>(dialer, options)) {}

HttpClient::~HttpClient() = default;

std::string HttpClient::Get(const std::string& url) { return Fetch(url).body; }

FetchedPage HttpClient::Fetch(const std::string& url) {
  FetchedPage page;
  Fetch(url, page);
  return page;
}

void HttpClient::Fetch(const std::string& url, FetchedPage& page) {
  page.body.clear();
  page.cut_short = false;
  page.without_tls_close = false;
  page.redirect_cap = false;
  page.redirected = false;
  page.mitigated.clear();
  state_->page_deadline = DeadlineAfter(state_->options.page_deadline);
  HttpUrl target = ParseHttpUrl(url);
  for (int requests = 1;; ++requests) {
    const std::optional<Proxy> proxy = state_->options.proxy.For(target.tls ? "https" : "http", target.host);
    const Proxy* forwarding = Forwarding(proxy, target);
    const std::string request =
        BuildRequest(target, state_->cookies.CookieHeader(target.host, target.path, target.tls), forwarding);
    const ResponseHead head = state_->Exchange(target, proxy, request);
    if (forwarding != nullptr && head.code == 407) throw ProxyAuthenticationError(*forwarding, head.status_line);
    OpenConnection& c = *state_->connection;
    ByteSource& source = c.link->Source();

    for (const HeaderField& field : head.headers.Fields()) {
      const bool set_cookie2 = EqualsIgnoreCase(field.name, "Set-Cookie2");
      if (set_cookie2 || EqualsIgnoreCase(field.name, "Set-Cookie")) {
        state_->cookies.Store(field.value, set_cookie2, target.host, target.path);
      }
    }

    const BodyFraming framing = FramingOf(head);
    const std::string* location = head.headers.Find("Location");

    if (IsRedirect(head, location)) {
      BodyEnd end = BodyEnd::kCutShort;
      try {
        DeadlineScope limit(source, kRedirectBodyTimeLimit);
        end = ReadBody(c.reader, framing, nullptr);
      } catch (const EIdException&) {
        // A redirect body that fails or is too slow is given up; only the
        // connection is lost with it.
      }
      c.reusable = end == BodyEnd::kFramed && KeepsAlive(head);
      if (requests >= kMaxRequests) {
        page.redirect_cap = true;
        return;
      }
      target = ResolveLocation(target, location != nullptr ? *location : std::string());
      continue;
    }

    if (head.code / 100 == 2) {
      page.host = target.host;
      page.path = target.path;
      page.redirected = requests > 1;
      if (const std::string* mitigated = head.headers.Find("cf-mitigated")) page.mitigated = *mitigated;
      const BodyEnd end = ReadBody(c.reader, framing, &page.body);
      c.reusable = end == BodyEnd::kFramed && KeepsAlive(head);
      // Without TLS's close_notify, the end of a body that runs until the
      // close may be an attacker's or a network's cut.
      page.without_tls_close =
          end != BodyEnd::kCutShort && framing.kind == BodyKind::kUntilClose && source.EndedUnannounced();
      page.cut_short = end == BodyEnd::kCutShort || page.without_tls_close;
      return;
    }

    {
      DeadlineScope limit(source, kErrorBodyTimeLimit);
      ReadBody(c.reader, framing, nullptr);
    }
    const std::string* retry_after = head.headers.Find("Retry-After");
    throw EIdHTTPProtocolException(head.status_line, head.code, retry_after != nullptr ? *retry_after : "");
  }
}

}  // namespace scrape
