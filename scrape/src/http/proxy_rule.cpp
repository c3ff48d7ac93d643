/*
 * Turns proxy settings into a decision for each request. ParseProxyUrl splits a proxy URL into a
 * Proxy with its scheme, credentials, host and port. NoProxyList holds exemption entries, matched
 * as domains or as address ranges. ProxyRule::Make fills a rule from explicit options or from the
 * environment; Choose then picks the http or https setting by the request's scheme and drops it
 * for an exempt host, and For raises a kept refusal. A bad environment variable does not fail
 * Make: its message is kept and raised only when a request would use that proxy.
 */
#include "scrape/http/proxy_rule.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "scrape/errors.h"
#include "scrape/text/ascii.h"
#include "scrape/text/hide_secrets.h"

namespace scrape {
namespace {

// RFC 1929 gives a SOCKS5 user name and password one length byte each.
constexpr std::size_t kMaxSocksCredential = 255;

// The scheme text that Address and Display write; the trailing return covers only a value outside
// the three enumerators.
const char* SchemeName(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::kHttp: return "http";
    case ProxyKind::kSocks5: return "socks5";
    case ProxyKind::kSocks5h: return "socks5h";
  }
  return "http";
}

// A host of a proxy URL: no byte that would end it or that a name cannot hold.
bool PlainHost(std::string_view host) {
  // "[]" is the bracket form with nothing inside, which leaves no host to dial.
  if (host.empty() || host == "[]") return false;
  for (const char c : host) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes up to space, DEL and the delimiters '@', '?' and '#' would end or split the authority,
    // so any of them refuses the host.
    if (b <= 0x20 || b == 0x7F || c == '@' || c == '?' || c == '#') return false;
  }
  return true;
}

// The address of `text` in family `family`, written into `out`; false when
// it is none.
bool ParseAddress(int family, const std::string& text, std::array<unsigned char, 16>& out) {
  // inet_pton returns 1 only for a well-formed address of `family`; it writes 4 bytes for AF_INET
  // and 16 for AF_INET6, so the array fits both.
  return ::inet_pton(family, text.c_str(), out.data()) == 1;
}

// Whether the first `bits` bits of `a` and `b` are equal.
bool SamePrefix(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b, unsigned bits) {
  std::size_t i = 0;
  // Whole bytes are compared first, then the leftover bits of the next byte under a mask; e.g.
  // bits = 20 compares bytes 0 and 1, then the top 4 bits of byte 2 under mask 0xF0.
  for (; bits >= 8; bits -= 8, ++i) {
    if (a[i] != b[i]) return false;
  }
  // A multiple of 8 leaves nothing to mask, and with bits = 128 reading a[i] here would go past
  // byte 15.
  if (bits == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - bits));
  return (a[i] & mask) == (b[i] & mask);
}

// A CIDR length as curl reads it: the leading digits, 0 when there are none.
unsigned PrefixLength(std::string_view digits) {
  unsigned bits = 0;
  for (const char c : digits) {
    // Reading stops at the first non-digit, so "24abc" gives 24; the cap keeps a long run of
    // digits from overflowing, and InRange refuses anything over the family's width anyway.
    if (!IsAsciiDigit(c) || bits > 1000) break;
    bits = bits * 10 + static_cast<unsigned>(c - '0');
  }
  return bits;
}

// Whether `address` (of `family`, `width` bits long) lies in the entry's
// address or range; no length, or 0, means the whole address.
bool InRange(int family, unsigned width, const std::array<unsigned char, 16>& address, std::string_view entry) {
  const std::size_t slash = entry.find('/');
  unsigned bits = slash == std::string_view::npos ? 0 : PrefixLength(entry.substr(slash + 1));
  if (bits == 0) bits = width;
  // A length past the family's width, such as /33 for IPv4, never matches.
  if (bits > width) return false;
  std::array<unsigned char, 16> network{};
  // With no slash, substr(0, npos) is the whole entry; an entry of the other family fails to parse
  // and does not match.
  if (!ParseAddress(family, std::string(entry.substr(0, slash)), network)) return false;
  return SamePrefix(address, network, bits);
}

// Whether `name` is `entry` or lies under it as a subdomain.
bool InDomain(std::string_view name, std::string_view entry) {
  // One trailing and one leading dot are dropped, so ".example.com" and "example.com." both cover
  // example.com and its subdomains.
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (entry.size() == name.size()) return EqualsIgnoreCase(entry, name);
  // The byte before the suffix must be a dot, so "example.com" covers "a.example.com" but not
  // "myexample.com".
  return entry.size() < name.size() && name[name.size() - entry.size() - 1] == '.' &&
         EqualsIgnoreCase(entry, name.substr(name.size() - entry.size()));
}

// A variable set to the empty string counts as unset, so the next name in a list is tried.
std::optional<std::string> Set(const Environment& environment, const char* name) {
  std::optional<std::string> value = environment(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The proxy of the first variable set among `names`, or why it cannot be
// used.
ProxyChoice FromEnvironment(const Environment& environment, std::initializer_list<const char*> names) {
  // Only the first set variable counts: if it fails to parse, its message is returned and later
  // names are not tried. With none set, a default ProxyChoice is returned.
  for (const char* name : names) {
    if (const std::optional<std::string> value = Set(environment, name)) {
      try {
        // The variable's name is the source quoted in the error message.
        return {ParseProxyUrl(*value, name), {}};
      } catch (const EProxySetting& e) {
        return {std::nullopt, e.Message()};
      }
    }
  }
  return {};
}

}  // namespace

std::string Proxy::Address() const {
  return std::string(SchemeName(kind)) + "://" + host + ":" + std::to_string(port);
}

std::string Proxy::Display() const {
  if (!has_credentials) return Address();
  // Only the user as written, still percent-encoded, is shown; the password is always written as
  // ***.
  return std::string(SchemeName(kind)) + "://" + user_as_written + ":***@" + host + ":" + std::to_string(port);
}

std::string Proxy::DialHost() const {
  // Drops the brackets of an IPv6 host, which the URL needs but the connect call does not.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string MaskProxyUrl(std::string_view url) {
  // A proxy URL may leave out its scheme, which the mask looks for.
  if (url.find("://") != std::string_view::npos) return HideSecrets(url);
  // The added "://" gives HideSecrets a scheme separator to find, and substr(3) cuts those three
  // bytes off again.
  return HideSecrets("://" + std::string(url)).substr(3);
}

Proxy ParseProxyUrl(std::string_view url, std::string_view source) {
  // Messages built here quote the URL only through MaskProxyUrl.
  const auto refuse = [&](const std::string& why) -> EProxySetting {
    return EProxySetting("bad proxy in " + std::string(source) + " '" + MaskProxyUrl(url) + "': " + why);
  };
  // A URL that could forge a header line or a message line is not quoted.
  for (const char c : url) {
    // This message leaves the URL out altogether, unlike those built by refuse.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw EProxySetting("bad proxy in " + std::string(source) + ": it holds a control character");
    }
  }
  Proxy proxy;
  std::string_view rest = url;
  // Without "://" there is no scheme, and proxy.kind keeps the value Proxy starts with.
  if (const std::size_t scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    const std::string scheme = AsciiLowerCopy(rest.substr(0, scheme_end));
    if (scheme == "http") {
      proxy.kind = ProxyKind::kHttp;
    } else if (scheme == "socks5") {
      proxy.kind = ProxyKind::kSocks5;
    } else if (scheme == "socks5h") {
      proxy.kind = ProxyKind::kSocks5h;
    } else {
      throw refuse("the scheme is http://, socks5:// or socks5h://, not " + scheme + "://");
    }
    rest.remove_prefix(scheme_end + 3);
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  // rfind takes the last '@', so an '@' in the user or password stays in the userinfo; the first
  // ':' splits user from password, so a password may hold ':'.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    proxy.has_credentials = true;
    // user_as_written keeps the raw text for Display, while user and password hold the decoded
    // bytes used for login.
    proxy.user_as_written = std::string(userinfo.substr(0, colon));
    proxy.user = *PercentDecode(proxy.user_as_written, LonePercent::kKeep);
    if (colon != std::string_view::npos) proxy.password = *PercentDecode(userinfo.substr(colon + 1), LonePercent::kKeep);
    authority.remove_prefix(at + 1);
    // Checked after decoding, since the SOCKS login gives each value one length byte; an HTTP
    // proxy has no such limit.
    if (proxy.kind != ProxyKind::kHttp &&
        (proxy.user.size() > kMaxSocksCredential || proxy.password.size() > kMaxSocksCredential)) {
      throw refuse("a SOCKS5 user name or password is at most 255 bytes");
    }
  }
  std::string_view port;
  // A bracketed host keeps its brackets in proxy.host; its colons belong to the address, so a port
  // is looked for only after ']'.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw refuse("the IPv6 address has no closing ']'");
    proxy.host = std::string(authority.substr(0, close + 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw refuse("a host is followed by ':' and a port only");
      port = after.substr(1);
      if (port.empty()) throw refuse("the port is missing after ':'");
    }
  } else {
    // Any other host ends at its first ':'.
    const std::size_t colon = authority.find(':');
    proxy.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) throw refuse("the port is missing after ':'");
    }
  }
  if (!PlainHost(proxy.host)) throw refuse("no host");
  // With no port given, proxy.port keeps the value Proxy starts with.
  if (!port.empty()) {
    unsigned value = 0;
    for (const char c : port) {
      // Checked after each digit, so the value stays small and cannot overflow; "65536" fails at
      // its last digit, and "08080" gives 8080.
      if (!IsAsciiDigit(c) || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535) {
        throw refuse("the port is a number from 1 to 65535");
      }
    }
    if (value == 0) throw refuse("the port is a number from 1 to 65535");
    proxy.port = static_cast<std::uint16_t>(value);
  }
  return proxy;
}

// "*" alone, with blanks around it allowed, exempts every host. Otherwise entries are split on
// commas, spaces and tabs, and the empty pieces left by doubled separators are skipped.
NoProxyList::NoProxyList(std::string_view list) {
  if (TrimBlanks(list) == "*") {
    all_ = true;
    return;
  }
  std::size_t i = 0;
  while (i < list.size()) {
    const std::size_t end = std::min(list.find_first_of(", \t", i), list.size());
    if (end > i) entries_.emplace_back(list.substr(i, end - i));
    // When no separator is left, end is list.size(), so i passes the end and the loop stops.
    i = end + 1;
  }
}

bool NoProxyList::Exempts(std::string_view host) const {
  if (all_) return true;
  if (host.empty() || entries_.empty()) return false;
  std::array<unsigned char, 16> address{};
  int family = 0;
  // The host is tried as an address literal (bracketed IPv6, then plain IPv4, then plain IPv6),
  // which is matched against entries as ranges; otherwise it is a name, matched by domain.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    // A bracketed host that is not IPv6 stays family 0 and is matched as a name, without its
    // brackets.
    if (ParseAddress(AF_INET6, std::string(host), address)) family = AF_INET6;
  } else if (ParseAddress(AF_INET, std::string(host), address)) {
    family = AF_INET;
  } else if (ParseAddress(AF_INET6, std::string(host), address)) {
    family = AF_INET6;
  } else if (host.back() == '.') {
    host.remove_suffix(1);
  }
  for (const std::string& entry : entries_) {
    const bool match = family == 0 ? InDomain(host, entry) : InRange(family, family == AF_INET ? 32 : 128, address, entry);
    if (match) return true;
  }
  return false;
}

// An unset variable gives nullopt; one set to empty gives "", which Set then treats as unset.
std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An explicit proxy option overrides the environment entirely; then only an explicit no_proxy
// option applies, not the variables.
ProxyRule ProxyRule::Make(const std::optional<std::string>& proxy, const std::optional<std::string>& no_proxy,
                          const Environment& environment) {
  ProxyRule rule;
  if (proxy) {
    // An explicit "" asks for no proxy at all, as curl's --proxy "" does.
    if (!proxy->empty()) rule.http_.proxy = rule.https_.proxy = ParseProxyUrl(*proxy, "--proxy");
    if (no_proxy) rule.exempt_ = NoProxyList(*no_proxy);
    return rule;
  }
  // Plain http reads only lower-case http_proxy, while https also accepts HTTPS_PROXY; both fall
  // back to all_proxy, then ALL_PROXY.
  rule.http_ = FromEnvironment(environment, {"http_proxy", "all_proxy", "ALL_PROXY"});
  rule.https_ = FromEnvironment(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  // The exemption list comes from the option, else no_proxy, else NO_PROXY; the first one that is
  // set and non-empty wins.
  if (no_proxy) {
    rule.exempt_ = NoProxyList(*no_proxy);
  } else if (std::optional<std::string> list = Set(environment, "no_proxy")) {
    rule.exempt_ = NoProxyList(*list);
  } else if ((list = Set(environment, "NO_PROXY"))) {
    rule.exempt_ = NoProxyList(*list);
  }
  return rule;
}

ProxyChoice ProxyRule::Choose(std::string_view scheme, std::string_view host) const {
  // Any scheme other than "https", in any letter case, uses the http setting.
  const ProxyChoice& choice = EqualsIgnoreCase(scheme, "https") ? https_ : http_;
  // An exempt host gets no proxy even when its setting was refused, so a bad variable fails only
  // the requests it would apply to.
  if ((!choice.proxy && choice.refusal.empty()) || exempt_.Exempts(host)) return {};
  return choice;
}

std::optional<Proxy> ProxyRule::For(std::string_view scheme, std::string_view host) const {
  ProxyChoice choice = Choose(scheme, host);
  if (!choice.refusal.empty()) throw EProxySetting(choice.refusal);
  return std::move(choice.proxy);
}

}  // namespace scrape
