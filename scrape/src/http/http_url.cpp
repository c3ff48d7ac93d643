#include "scrape/http/http_url.h"

#include <cstddef>

#include "scrape/errors.h"
#include "scrape/text/ascii.h"

namespace scrape {

namespace {

// Length of a leading "scheme://" scheme, or 0 when there is none.
std::size_t SchemeLength(std::string_view s) {
  if (s.empty() || !IsAsciiAlpha(s.front())) return 0;
  std::size_t i = 1;
  while (i < s.size() && (IsAsciiAlpha(s[i]) || IsAsciiDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  return s.substr(i, 3) == "://" ? i : 0;
}

std::string_view DropFragment(std::string_view s) { return s.substr(0, s.find('#')); }

[[noreturn]] void HostNotFound() { throw EIdSocketError(11001, "Host not found."); }

// Splits "path?query" into the URL's path and query.
void SetPathAndQuery(std::string_view s, HttpUrl* url) {
  const std::size_t q = s.find('?');
  url->path = std::string(s.substr(0, q));
  url->has_query = q != std::string_view::npos;
  url->query = url->has_query ? std::string(s.substr(q + 1)) : std::string();
}

// Parses what follows "scheme://" (or "//").
HttpUrl ParseAuthorityAndRest(std::string_view rest, bool tls) {
  const std::size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  HttpUrl url;
  url.tls = tls;
  url.port = url.DefaultPort();
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) HostNotFound();
    url.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') HostNotFound();
      port = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty() || url.host == "[]") HostNotFound();
  if (!port.empty()) {
    unsigned value = 0;
    for (const char c : port) {
      if (!IsAsciiDigit(c)) HostNotFound();
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 65535) HostNotFound();
    }
    if (value == 0) HostNotFound();
    url.port = static_cast<std::uint16_t>(value);
  }
  SetPathAndQuery(rest, &url);
  if (url.path.empty()) url.path.push_back('/');
  return url;
}

// Parses an already encoded absolute URL without its fragment.
HttpUrl ParseEncoded(std::string_view s, bool tls_without_scheme) {
  if (s.substr(0, 2) == "//") return ParseAuthorityAndRest(s.substr(2), tls_without_scheme);
  const std::size_t scheme = SchemeLength(s);
  if (scheme == 0) HostNotFound();
  const std::string_view name = s.substr(0, scheme);
  const bool tls = EqualsIgnoreCase(name, "https");
  if (!tls && !EqualsIgnoreCase(name, "http")) throw EIdIOHandlerPropInvalid();
  return ParseAuthorityAndRest(s.substr(scheme + 3), tls);
}

}  // namespace

std::string HttpUrl::Target() const { return has_query ? path + "?" + query : path; }

std::string HttpUrl::HostHeader() const {
  return port == DefaultPort() ? host : host + ":" + std::to_string(port);
}

std::string HttpUrl::DialHost() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string EncodeUnsafeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b == 0x7F) {
      out += HexEscape(b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const std::size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const std::size_t next = in.find('/', 1);
      const std::size_t take = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, take));
      in.remove_prefix(take);
    }
  }
  return out;
}

HttpUrl ParseHttpUrl(std::string_view url) {
  const std::string encoded = EncodeUnsafeBytes(url);
  return ParseEncoded(DropFragment(encoded), false);
}

HttpUrl ResolveLocation(const HttpUrl& base, std::string_view location) {
  const std::string encoded = EncodeUnsafeBytes(location);
  const std::string_view value = DropFragment(encoded);
  if (value.substr(0, 2) == "//" || SchemeLength(value) != 0) return ParseEncoded(value, base.tls);
  HttpUrl url = base;
  if (!value.empty() && value.front() == '/') {
    SetPathAndQuery(value, &url);
    return url;
  }
  SetPathAndQuery(value, &url);
  const std::string directory = base.path.substr(0, base.path.rfind('/') + 1);
  url.path = RemoveDotSegments(directory + url.path);
  if (url.path.empty()) url.path.push_back('/');
  return url;
}

}  // namespace scrape
