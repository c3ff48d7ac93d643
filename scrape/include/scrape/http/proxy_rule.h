#pragma once
// Which proxy a request takes: the one rule shared by the result pages (our
// client) and the pictures (libcurl, which is then told the proxy itself and
// given an empty no-proxy list, so that both always take the same way).
//
// An explicit proxy (--proxy) is used for every host but those of the
// explicit no-proxy list (--no-proxy); the environment's no_proxy never
// bypasses it. Without one, the environment decides as curl reads it:
// http_proxy (lower case only: a web server's CGI environment can set
// HTTP_PROXY from a request header) for http targets, https_proxy or
// HTTPS_PROXY for https targets, all_proxy or ALL_PROXY for either when the
// former is unset; a variable set to "" counts as unset. Its exemptions are
// no_proxy or NO_PROXY, unless a no-proxy list was given (an empty one
// turns them off).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrape {

enum class ProxyKind {
  kHttp,     // http://: absolute-form requests, CONNECT for tunnels
  kSocks5,   // socks5://: we look the target's name up, the proxy gets an address
  kSocks5h,  // socks5h://: the proxy looks the name up
};

struct Proxy {
  ProxyKind kind = ProxyKind::kHttp;
  std::string host;          // as written; an IPv6 literal keeps its brackets
  std::uint16_t port = 1080;
  bool has_credentials = false;
  std::string user;          // percent-decoded
  std::string password;      // percent-decoded; "" when the URL gave none
  std::string user_as_written;

  // "socks5h://host:port", without credentials: what CURLOPT_PROXY takes
  // (the credentials go to CURLOPT_PROXYUSERNAME and CURLOPT_PROXYPASSWORD).
  std::string Address() const;
  // The only form of the proxy that may be shown: "http://user:***@host:port",
  // or Address() without credentials.
  std::string Display() const;
  // The host to connect to (an IPv6 literal without its brackets).
  std::string DialHost() const;
};

// Parses "[scheme://][user[:password]@]host[:port][/...]": scheme http
// (the default), socks5 or socks5h, without regard to case; port 1080 when
// none is given, as curl does; a path is ignored. Raises EProxySetting
// naming `source` (e.g. "--proxy") and the URL with its password masked.
Proxy ParseProxyUrl(std::string_view url, std::string_view source);

// `url` with the password of its "user:password@" replaced by "***", for
// messages about a proxy URL that may not even parse.
std::string MaskProxyUrl(std::string_view url);

// A no-proxy list in curl's syntax (CURLOPT_NOPROXY): names, addresses and
// CIDR ranges separated by commas (blanks around them ignored; a blank also
// separates), or "*" alone for every host.
class NoProxyList {
public:
  NoProxyList() = default;
  explicit NoProxyList(std::string_view list);
  // Whether `host` (a name, an IPv4 address or an IPv6 address with or
  // without brackets, as in a URL) is exempt. A name matches an entry equal
  // to it or to one of its parent domains ("example.test" exempts
  // "www.example.test", not "myexample.test"), without regard to case, a
  // leading dot of the entry and trailing dots; an address matches an
  // address entry or a CIDR range of its family ("10.0.0.0/8", "fd00::/8";
  // no length means the whole address). Names are not looked up, and the
  // target's port plays no part: an entry holding a port matches nothing.
  bool Exempts(std::string_view host) const;

private:
  bool all_ = false;
  std::vector<std::string> entries_;
};

// What the environment holds: the value of a variable, none when unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment (getenv).
std::optional<std::string> ProcessEnvironment(const char* name);

// The way to one target: a proxy, none (directly), or a refusal.
struct ProxyChoice {
  std::optional<Proxy> proxy;
  // Not empty when the target's proxy is one we cannot use: why, naming the
  // variable it came from ("bad proxy in https_proxy 'https://p:3128': the
  // scheme is http://, socks5:// or socks5h://, not https://").
  std::string refusal;
};

class ProxyRule {
public:
  // No proxy for any target.
  ProxyRule() = default;
  // The rule of the options `proxy` (--proxy URL) and `no_proxy` (--no-proxy
  // LIST), each none when not given, and of `environment`. Raises
  // EProxySetting for a --proxy URL that cannot be used. A variable's proxy
  // that cannot be used (one of a kind we do not speak, say) is refused
  // only for the targets that would take it: the environment may hold
  // settings meant for other programs.
  static ProxyRule Make(const std::optional<std::string>& proxy, const std::optional<std::string>& no_proxy,
                        const Environment& environment = ProcessEnvironment);

  // The way to a target of `scheme` ("http" or "https") on `host` (as in
  // the URL). Raises nothing, for callers that report a refusal their own way.
  ProxyChoice Choose(std::string_view scheme, std::string_view host) const;
  // The proxy of Choose(); none to connect directly. Raises EProxySetting
  // with the refusal.
  std::optional<Proxy> For(std::string_view scheme, std::string_view host) const;

private:
  ProxyChoice http_;   // for http targets
  ProxyChoice https_;  // for https targets
  NoProxyList exempt_;
};

}  // namespace scrape
