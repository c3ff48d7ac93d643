#include "site.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "picture.h"
#include "scrape/text/ascii.h"
#include "seed.h"

namespace demo {
namespace {

constexpr std::string_view kPicturePrefix = "/pics/";
constexpr std::string_view kPictureSuffix = ".png";

// The value of `key` in a query string, as it stands (still encoded).
std::string_view QueryValue(std::string_view query, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    const std::size_t end = std::min(query.find('&', pos), query.size());
    const std::string_view pair = query.substr(pos, end - pos);
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
      return pair.substr(key.size() + 1);
    }
    pos = end + 1;
  }
  return {};
}

// The value of header `name` in a request head, blanks trimmed, or "".
std::string_view HeaderValue(std::string_view head, std::string_view name) {
  std::size_t line = head.find("\r\n");
  while (line != std::string_view::npos && line + 2 < head.size()) {
    const std::size_t start = line + 2;
    const std::size_t end = std::min(head.find("\r\n", start), head.size());
    const std::string_view field = head.substr(start, end - start);
    if (field.size() > name.size() && field[name.size()] == ':' &&
        scrape::EqualsIgnoreCase(field.substr(0, name.size()), name)) {
      return scrape::TrimBlanks(field.substr(name.size() + 1));
    }
    line = end;
  }
  return {};
}

// True for a Host value that can stand in a link as it is: a name or IPv4
// address of letters, digits, dots and hyphens, or a bracketed IPv6 literal,
// then an optional port. Anything else could break the page's markup or the
// link's "&p=" end.
bool IsPlainHost(std::string_view host) {
  std::string_view name = host;
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos && !host.ends_with(']')) {
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), scrape::IsAsciiDigit)) return false;
    name = host.substr(0, colon);
  }
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    const std::string_view inner = name.substr(1, name.size() - 2);
    return std::all_of(inner.begin(), inner.end(),
                       [](char c) { return scrape::HexDigitValue(c) >= 0 || c == ':' || c == '.'; });
  }
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return scrape::IsAsciiAlpha(c) || scrape::IsAsciiDigit(c) || c == '.' || c == '-';
  });
}

Answer Make(std::string_view status, std::string_view content_type, std::string body, bool keep_alive,
            std::string_view extra_headers = {}) {
  Answer a;
  a.bytes = "HTTP/1.1 ";
  a.bytes += status;
  a.bytes += "\r\n";
  a.bytes += extra_headers;
  a.bytes += "Content-Type: ";
  a.bytes += content_type;
  a.bytes += "\r\nContent-Length: ";
  a.bytes += std::to_string(body.size());
  a.bytes += keep_alive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
  a.head_size = a.bytes.size();
  a.bytes += body;
  a.keep_alive = keep_alive;
  return a;
}

constexpr std::string_view kHtml = "text/html; charset=windows-1251";

Answer Html(std::string_view status, std::string body, bool keep_alive = false, std::string_view extra = {}) {
  return Make(status, kHtml, std::move(body), keep_alive, extra);
}

Answer TooManyRequests(bool keep_alive) {
  return Html("429 Too Many Requests", "<html><body>Too Many Requests</body></html>\n", keep_alive,
              "Retry-After: 1\r\n");
}

bool Picks(std::uint64_t n, long every) { return every > 0 && n % static_cast<std::uint64_t>(every) == 0; }

}  // namespace

Site::Site(SiteShape shape, PictureShape pictures, Faults faults, std::string own_host)
    : shape_(shape), pictures_(pictures), faults_(faults), own_host_(std::move(own_host)), burst_(faults.burst_limit) {}

Answer Site::HeadTooLarge() {
  return Html("431 Request Header Fields Too Large", "<html><body>Request Header Fields Too Large</body></html>\n");
}

Answer Site::Busy() {
  return Html("503 Service Unavailable", "<html><body>Too many connections; try again</body></html>\n");
}

Answer Site::Respond(std::string_view head, BurstLimit::Client* client) {
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : head.find(' ', sp1 + 1);
  const bool well_formed = head.starts_with("GET ") && sp2 != std::string_view::npos;
  const std::string_view target = well_formed ? head.substr(sp1 + 1, sp2 - sp1 - 1) : std::string_view();
  const std::string_view path = target.substr(0, target.find('?'));
  if (path.starts_with(kPicturePrefix)) {
    const std::string_view version = head.substr(sp2 + 1, head.find("\r\n") - sp2 - 1);
    const std::string_view connection = HeaderValue(head, "Connection");
    const bool keep_alive = version == "HTTP/1.1" ? !scrape::EqualsIgnoreCase(connection, "close")
                                                  : scrape::EqualsIgnoreCase(connection, "keep-alive");
    return PictureAnswer(path, keep_alive, client);
  }
  ++requests_;
  if (Picks(requests_, faults_.rate_limit)) return TooManyRequests(false);
  if (Picks(requests_, faults_.fail_every)) {
    return Html("503 Service Unavailable", "<html><body>Service Unavailable</body></html>\n");
  }
  if (!well_formed) return Html("400 Bad Request", "");
  const std::string_view host = HeaderValue(head, "Host");
  return PageAnswer(target, IsPlainHost(host) ? host : std::string_view(own_host_));
}

Answer Site::PictureAnswer(std::string_view path, bool keep_alive, BurstLimit::Client* client) {
  ++picture_requests_;
  BurstLimit::Client anyone;
  const std::uint64_t bans = burst_.Bans();
  switch (burst_.Judge(client != nullptr ? *client : anyone, Clock::now())) {
    case BurstLimit::Verdict::kServe:
      break;
    case BurstLimit::Verdict::kSlowDown:
      return TooManyRequests(keep_alive);
    case BurstLimit::Verdict::kBanned:
      if (burst_.Bans() != bans) {
        std::fprintf(stderr, "demo-site: a client asked again within a second of a 429, %d times: every picture is "
                             "refused (403) for %lld s\n",
                     BurstLimit::kIgnoredBeforeBan, static_cast<long long>(BurstLimit::kBan.count()));
      }
      return Html("403 Forbidden", "<html><body>Banned</body></html>\n", keep_alive);
  }
  if (Picks(picture_requests_, faults_.picture_rate_limit)) return TooManyRequests(keep_alive);
  if (Picks(picture_requests_, faults_.hotlink)) {
    return Html("200 OK",
                "<html><head><title>Hotlinking not allowed</title></head><body>"
                "<p>Pictures of this site are shown on its own pages only.</p></body></html>\n",
                keep_alive);
  }
  if (path.size() <= kPicturePrefix.size() + kPictureSuffix.size() || !path.ends_with(kPictureSuffix)) {
    return Html("404 Not Found", "<html><body>Not Found</body></html>\n", keep_alive);
  }
  Answer a = Make("200 OK", "image/png", Picture(Mix(Hash(path)), pictures_.bytes), keep_alive);
  a.trickle_ms = pictures_.slow_ms;
  return a;
}

Answer Site::PageAnswer(std::string_view target, std::string_view host) {
  const std::size_t q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (path == "/search/") {
    const std::string p(QueryValue(query, "p"));
    char* end = nullptr;
    const long long page = std::strtoll(p.c_str(), &end, 10);
    const bool valid = !p.empty() && end && *end == '\0';
    if (const auto odd = OddPageAnswer(odd_, QueryValue(query, "query"), valid ? page : 0, host, shape_)) {
      return Html(odd->status, odd->body, false, odd->extra_headers);
    }
    return Html("200 OK", ResultPage(QueryValue(query, "query"), valid ? page : 0, host, shape_));
  }
  if (path == "/login") return Html("200 OK", LoginPage());
  if (path == "/") {
    return Html("200 OK",
                "<html><body><a href=\"/search/?query=demo&p=1\">/search/?query=demo&amp;p=1"
                "</a></body></html>\n");
  }
  return Html("404 Not Found", "<html><body>Not Found</body></html>\n");
}

}  // namespace demo
