#pragma once
// Request URLs of the HTTP client and how a redirect's "Location" value
// becomes the next one.

#include <cstdint>
#include <string>
#include <string_view>

namespace scrape {

struct HttpUrl {
  bool tls = false;         // https
  std::string host;         // as written; an IPv6 literal keeps its brackets
  std::uint16_t port = 80;
  std::string path = "/";   // always starts with "/"
  std::string query;        // without its "?"
  bool has_query = false;   // "/p?" has an (empty) query, "/p" none

  // The request target: path, then "?" and the query when there is one.
  std::string Target() const;
  // The Host header value: the host, with ":port" only when it is not the
  // scheme's default port (80, https 443).
  std::string HostHeader() const;
  // The scheme's default port: 80, https 443.
  std::uint16_t DefaultPort() const { return tls ? 443 : 80; }
  // The host to connect to (an IPv6 literal without its brackets).
  std::string DialHost() const;
};

// Percent-encodes ("%" and two upper-case hex digits) every byte below 0x21
// and the byte 0x7F, which would otherwise break or split the request line
// or a header; every other byte is kept, so a valid URL stays unchanged.
std::string EncodeUnsafeBytes(std::string_view text);

// Removes "." and ".." segments from an absolute path (RFC 3986 5.2.4):
// "/a/b/../c/./d" -> "/a/c/d"; ".." never climbs above "/".
std::string RemoveDotSegments(std::string_view path);

// Parses "scheme://[user@]host[:port][/path][?query][#fragment]", or
// "//host..." (scheme http). The scheme, http or https, is matched without
// regard to case; a missing port is the scheme's default; the fragment is
// dropped; unsafe bytes are encoded first (EncodeUnsafeBytes). Raises
// EIdIOHandlerPropInvalid for any other scheme, and EIdSocketError 11001
// "Host not found."
// when there is no scheme, no host, or a port that is not 1..65535.
HttpUrl ParseHttpUrl(std::string_view url);

// The URL a "Location" value leads to from the request `base`: a value with
// a scheme and host (or starting with "//") replaces everything; one
// starting with "/" keeps host and port; any other value is joined to the
// directory of base's path ("/search/" + "p?q" gives "/search/p?q") with
// dot segments removed. Unsafe bytes are encoded first. Raises as
// ParseHttpUrl does.
HttpUrl ResolveLocation(const HttpUrl& base, std::string_view location);

}  // namespace scrape
