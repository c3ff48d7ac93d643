#pragma once
// The cookie store of one HTTP client: filled from the Set-Cookie and
// Set-Cookie2 fields of its responses, read for the Cookie field of its
// later requests, gone with the client.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scrape {

class CookieStore {
public:
  // Stores the cookie(s) of one Set-Cookie value ("n=v; Domain=d; Path=/p;
  // Max-Age=s; Expires=date; Secure"), or of one Set-Cookie2 value, which
  // may hold several cookies separated by commas, received in answer to a
  // request for `host` and `path`. Ignored: a value longer than
  // kMaxCookieBytes, one without "=" or with an empty name, one whose name
  // or value holds a control byte (tab aside), and one whose Domain the
  // host does not domain-match. A cookie with the same name,
  // domain and path replaces the stored one in place; an expired one
  // (Max-Age <= 0, or Expires in the past) removes it. At kMaxCookies the
  // oldest cookie makes room for a new one.
  void Store(std::string_view value, bool set_cookie2, std::string_view host, std::string_view path);

  // The Cookie field value for a request to `host` and `path`: "n=v" pairs
  // joined by "; ", in the order the cookies were first stored, of the
  // cookies with a non-empty value, Secure ones only when `secure` (the
  // request goes over TLS), whose
  // domain the host matches and whose path is a prefix of `path` ending at
  // a "/" boundary. A cookie stored with a Domain attribute matches that
  // domain and its subdomains (domain-match, without regard to case); one
  // stored without is host-only (RFC 6265): it matches only the host that
  // set it. Empty when none qualifies.
  std::string CookieHeader(std::string_view host, std::string_view path, bool secure = false) const;

  std::size_t Size() const { return cookies_.size(); }

private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, no leading "."
    std::string path;
    bool secure = false;
    bool host_only = true;  // no Domain attribute: sent to `domain` itself only
  };
  void StoreOne(std::string_view text, std::string_view host, std::string_view path);

  std::vector<Cookie> cookies_;  // in the order first stored
};

// RFC 6265 domain-match without regard to case: `host` equals `domain` or
// ends with "." + `domain`; an IP address host only equals.
bool DomainMatches(std::string_view host, std::string_view domain);

// RFC 6265 path-match: `cookie_path` equals `request_path`, or is a prefix
// of it that ends with "/" or is followed by "/" in it.
bool PathMatches(std::string_view request_path, std::string_view cookie_path);

}  // namespace scrape
