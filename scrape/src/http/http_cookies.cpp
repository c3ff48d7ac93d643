#include "scrape/http/http_cookies.h"

#include <ctime>
#include <optional>
#include <utility>

#include "scrape/http/http_limits.h"
#include "scrape/text/ascii.h"

namespace scrape {

namespace {

bool IsIpAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos || (!host.empty() && host.front() == '[')) return true;
  if (host.empty()) return false;
  for (const char c : host) {
    if (!(IsAsciiDigit(c) || c == '.')) return false;
  }
  return true;
}

// A byte below space other than tab, or DEL.
bool HasControlByte(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
  }
  return false;
}

// The directory of a request path, as a default cookie path: "/a/b" -> "/a".
std::string DefaultPath(std::string_view path) {
  const std::size_t last = path.rfind('/');
  if (path.empty() || path.front() != '/' || last == 0 || last == std::string_view::npos) return "/";
  return std::string(path.substr(0, last));
}

// Whether an Expires date lies in the past; nullopt when it cannot be read
// (the attribute is then ignored).
std::optional<bool> ExpiresInPast(std::string_view date) {
  static constexpr const char* kFormats[] = {
      "%a, %d %b %Y %H:%M:%S",  // RFC 1123
      "%a, %d-%b-%Y %H:%M:%S",  // Netscape
      "%A, %d-%b-%y %H:%M:%S",  // RFC 850
      "%a %b %d %H:%M:%S %Y",   // asctime
  };
  const std::string text(date);
  for (const char* format : kFormats) {
    std::tm tm{};
    if (::strptime(text.c_str(), format, &tm) != nullptr) return ::timegm(&tm) <= std::time(nullptr);
  }
  return std::nullopt;
}

// Max-Age as "expired now?"; nullopt when it is not an integer.
std::optional<bool> MaxAgeExpired(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  bool positive = false;
  for (const char c : text) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    positive = positive || c != '0';
  }
  return negative || !positive;
}

}  // namespace

bool DomainMatches(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host.size() == domain.size()) return EqualsIgnoreCase(host, domain);
  if (IsIpAddress(host) || host.size() < domain.size() + 1) return false;
  return host[host.size() - domain.size() - 1] == '.' &&
         EqualsIgnoreCase(host.substr(host.size() - domain.size()), domain);
}

bool PathMatches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path.substr(0, cookie_path.size()) != cookie_path) return false;
  return request_path.size() == cookie_path.size() || (!cookie_path.empty() && cookie_path.back() == '/') ||
         request_path[cookie_path.size()] == '/';
}

void CookieStore::Store(std::string_view value, bool set_cookie2, std::string_view host,
                        std::string_view path) {
  if (value.size() > kMaxCookieBytes) return;
  if (!set_cookie2) {
    // Expires dates hold commas, so a Set-Cookie value is one cookie.
    StoreOne(value, host, path);
    return;
  }
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '"') quoted = !quoted;
    if (i == value.size() || (value[i] == ',' && !quoted)) {
      StoreOne(value.substr(start, i - start), host, path);
      start = i + 1;
    }
  }
}

void CookieStore::StoreOne(std::string_view text, std::string_view host, std::string_view path) {
  const std::size_t semicolon = text.find(';');
  const std::string_view pair = text.substr(0, semicolon);
  std::string_view attributes = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = std::string(TrimBlanks(pair.substr(0, eq)));
  cookie.value = std::string(TrimBlanks(pair.substr(eq + 1)));
  if (cookie.name.empty()) return;
  // Name and value go back out on the Cookie line of the next request, where
  // a bare CR or LF could end the line early; such a cookie is ignored, as
  // RFC 6265bis does.
  if (HasControlByte(cookie.name) || HasControlByte(cookie.value)) return;
  cookie.domain = AsciiLowerCopy(host);
  cookie.path = DefaultPath(path);
  std::optional<bool> expired_by_max_age;
  std::optional<bool> expired_by_date;
  while (!attributes.empty()) {
    const std::size_t next = attributes.find(';');
    const std::string_view attribute = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
    const std::size_t aeq = attribute.find('=');
    const std::string_view key = TrimBlanks(attribute.substr(0, aeq));
    const std::string_view val = aeq == std::string_view::npos ? std::string_view() : TrimBlanks(attribute.substr(aeq + 1));
    if (EqualsIgnoreCase(key, "Domain")) {
      std::string_view domain = val;
      if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
      if (domain.empty()) continue;
      // A server may set cookies only for its own domain or a parent of it.
      if (!DomainMatches(host, domain)) return;
      cookie.domain = AsciiLowerCopy(domain);
      cookie.host_only = false;
    } else if (EqualsIgnoreCase(key, "Path")) {
      if (!val.empty() && val.front() == '/') cookie.path = std::string(val);
    } else if (EqualsIgnoreCase(key, "Max-Age")) {
      if (auto e = MaxAgeExpired(val)) expired_by_max_age = e;
    } else if (EqualsIgnoreCase(key, "Expires")) {
      if (auto e = ExpiresInPast(val)) expired_by_date = e;
    } else if (EqualsIgnoreCase(key, "Secure")) {
      cookie.secure = true;
    }
  }
  const bool expired = expired_by_max_age ? *expired_by_max_age : expired_by_date.value_or(false);

  for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
    if (it->name == cookie.name && it->domain == cookie.domain && it->path == cookie.path) {
      if (expired) {
        cookies_.erase(it);
      } else {
        *it = std::move(cookie);
      }
      return;
    }
  }
  if (expired) return;
  if (cookies_.size() >= kMaxCookies) cookies_.erase(cookies_.begin());
  cookies_.push_back(std::move(cookie));
}

std::string CookieStore::CookieHeader(std::string_view host, std::string_view path, bool secure) const {
  std::string header;
  for (const Cookie& c : cookies_) {
    const bool domain_ok = c.host_only ? EqualsIgnoreCase(host, c.domain) : DomainMatches(host, c.domain);
    if (c.value.empty() || (c.secure && !secure) || !domain_ok || !PathMatches(path, c.path)) continue;
    if (!header.empty()) header += "; ";
    header += c.name;
    header += '=';
    header += c.value;
  }
  return header;
}

}  // namespace scrape
