/*
 * Opens a tunnel through a proxy to a target host and port. OpenTunnel dials the proxy and bounds
 * every read of the setup by the deadline and read timeout. It then runs either an HTTP CONNECT
 * exchange or a SOCKS5 exchange: greeting, optional user and password login, then a CONNECT
 * request. Each answer is read to its exact length, so what follows on the connection belongs to
 * the target and the caller can use the Connection as if it went straight there. Failures are
 * exceptions: refusals name the proxy through its masked Display form.
 */
#include "scrape/http/proxy_tunnel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>

#include "scrape/constants.h"
#include "scrape/errors.h"
#include "scrape/http/http_limits.h"
#include "scrape/http/name_lookup.h"
#include "scrape/http/socket_error.h"
#include "scrape/text/ascii.h"

namespace scrape {
namespace {

// RFC 1928 and RFC 1929 bytes.
constexpr char kSocksVersion = 0x05;
constexpr char kMethodNone = 0x00;
constexpr char kMethodLogin = 0x02;
// The method byte a SOCKS5 proxy sends back when it takes none of the methods offered.
constexpr unsigned char kNoAcceptableMethod = 0xFF;
constexpr char kLoginVersion = 0x01;
constexpr char kCommandConnect = 0x01;
constexpr char kAddressIpv4 = 0x01;
constexpr char kAddressName = 0x03;
constexpr char kAddressIpv6 = 0x04;
constexpr unsigned char kReplyRefused = 0x05;
constexpr unsigned char kReplyTtlExpired = 0x06;

// Base64 with '=' padding, as Basic authorization needs: each 3 bytes become 4 digits, and a tail
// of 1 or 2 bytes becomes 2 or 3 digits plus padding. E.g. "ab" (0x61 0x62) gives v = 0x616200 and
// "YWI=".
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

// Display hides the password, so the proxy can be named in the message.
EIdProxyError Refusal(const Proxy& proxy, const std::string& what) {
  return EIdProxyError("Proxy " + proxy.Display() + " " + what);
}

// Exactly `size` bytes of the proxy's answer; never more, since the
// target's bytes follow on the same connection.
std::string ReadExactly(ByteSource& source, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t got = 0; got < size;) {
    const std::size_t n = source.Read(bytes.data() + got, size - got);
    // A read of 0 means the proxy closed before sending the full answer.
    if (n == 0) throw EIdConnClosedGracefully();
    got += n;
  }
  return bytes;
}

// char may be signed, so bytes such as 0xFF are compared through unsigned char.
unsigned char Byte(const std::string& bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// The head of the proxy's answer to CONNECT, read a byte at a time up to
// its blank line.
std::string ReadAnswerHead(ByteSource& source) {
  std::string head;
  char c = 0;
  // One byte at a time, so nothing past the blank line is taken from the source; both CRLF and
  // bare LF endings are accepted.
  while (!head.ends_with("\r\n\r\n") && !head.ends_with("\n\n")) {
    // Bounds a proxy that never sends the blank line.
    if (head.size() >= kMaxHeaderBytes) throw EIdHeaderTooLarge();
    if (source.Read(&c, 1) == 0) {
      // A close before any byte is a graceful close; a close in the middle of the head is reported
      // as a different error.
      if (head.empty()) throw EIdConnClosedGracefully();
      throw EIdUndefinedSituation();
    }
    head += c;
  }
  return head;
}

// The status code of an answer's status line "HTTP/x.y NNN[ reason]": three
// digits that end the line or a blank ends; 0 for any other line, which a
// proxy does not answer ("HTTP/1.1 2000" is not a 200).
int ConnectStatusCode(std::string_view status_line) {
  // E.g. "HTTP/1.1 200 Connection established" and "HTTP/1.1 200" give 200, while "HTTP/1.1 20x"
  // gives 0.
  const std::size_t space = status_line.find(' ');
  if (!StartsWithIgnoreCase(status_line, "HTTP/") || space == std::string_view::npos) return 0;
  const std::string_view rest = status_line.substr(space + 1);
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return 0;
  int code = 0;
  for (const char c : rest.substr(0, 3)) {
    if (!IsAsciiDigit(c)) return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

void HttpConnect(Connection& link, const Proxy& proxy, const std::string& host, std::uint16_t port) {
  // A target holding ':' is IPv6 and is bracketed so the port stays separate, e.g. "[::1]:443";
  // the same authority is sent as request target and as Host.
  const std::string authority =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  link.Sink().Write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" +
                    ProxyAuthorizationLine(proxy) + "User-Agent: " + kUserAgent + "\r\n\r\n");
  const std::string head = ReadAnswerHead(link.Source());
  // The status line ends at the first CR or LF.
  const std::string status_line = head.substr(0, head.find_first_of("\r\n"));
  const int code = ConnectStatusCode(status_line);
  // Codes under 100, including the 0 of an unreadable line, mean the answer is not HTTP.
  if (code < 100) throw Refusal(proxy, "does not speak HTTP: '" + status_line + "'");
  // Only the proxy answers a CONNECT, so a 401 is its refusal too
  // (tinyproxy answers a CONNECT with a wrong login so).
  if (code == 407 || code == 401) throw ProxyAuthenticationError(proxy, status_line);
  // Any other non-2xx status is a protocol error that carries the code; after a 2xx, the head has
  // been read and the link carries the target's bytes.
  if (code / 100 != 2) throw EIdHTTPProtocolException(status_line, code);
}

// The target's address as socks5 sends it: the first the look-up gives,
// which ends by `deadline` like every other step of the tunnel.
std::string LookedUpAddress(const std::string& host, std::uint16_t port, Deadline deadline) {
  // Only AF_INET is tested; any other family is taken as IPv6. The address bytes are copied in
  // network order, as the request needs them.
  const LookedUp found = LookUp(host, port, deadline);
  const addrinfo* first = found.list.get();
  if (first->ai_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(first->ai_addr);
    return std::string(1, kAddressIpv4) + std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(first->ai_addr);
  return std::string(1, kAddressIpv6) + std::string(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
}

// The DST.ADDR of a SOCKS5 request, with its address type first.
std::string SocksAddress(const Proxy& proxy, const std::string& host, std::uint16_t port, Deadline deadline) {
  // Address literals are sent as binary address types for both kinds, with no look-up; IPv4 is
  // tried before IPv6.
  unsigned char bytes[16];
  if (::inet_pton(AF_INET, host.c_str(), bytes) == 1) {
    return std::string(1, kAddressIpv4) + std::string(reinterpret_cast<const char*>(bytes), 4);
  }
  if (::inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    return std::string(1, kAddressIpv6) + std::string(reinterpret_cast<const char*>(bytes), 16);
  }
  // socks5 resolves the name here; socks5h sends the name for the proxy to resolve.
  if (proxy.kind == ProxyKind::kSocks5) return LookedUpAddress(host, port, deadline);
  // The name's length must fit in one byte, so a longer name fails as a host that was not found.
  if (host.size() > 255) throw LookupError(EAI_NONAME);
  // E.g. "example.com" becomes 0x03, then 11, then its 11 bytes.
  return std::string(1, kAddressName) + static_cast<char>(host.size()) + host;
}

void SocksLogin(Connection& link, const Proxy& proxy) {
  // The login request: version, user length and user, password length and password. ParseProxyUrl
  // caps both at 255 bytes, so each length fits its byte.
  link.Sink().Write(std::string(1, kLoginVersion) + static_cast<char>(proxy.user.size()) + proxy.user +
                    static_cast<char>(proxy.password.size()) + proxy.password);
  const std::string answer = ReadExactly(link.Source(), 2);
  // Only the status byte is checked; any non-zero value is a refusal.
  if (answer[1] != 0) throw Refusal(proxy, "refused the user name and password");
}

void SocksConnect(Connection& link, const Proxy& proxy, const std::string& host, std::uint16_t port,
                  Deadline deadline) {
  // The address first: a name that cannot be looked up fails before the
  // proxy is spoken to.
  const std::string address = SocksAddress(proxy, host, port, deadline);
  // Offers no authentication, plus user and password login when the URL had credentials (05 02 00
  // 02).
  std::string greeting{kSocksVersion, 1, kMethodNone};
  if (proxy.has_credentials) greeting = {kSocksVersion, 2, kMethodNone, kMethodLogin};
  link.Sink().Write(greeting);
  const std::string choice = ReadExactly(link.Source(), 2);
  if (choice[0] != kSocksVersion) throw Refusal(proxy, "does not speak SOCKS5");
  if (Byte(choice, 1) == kNoAcceptableMethod) {
    throw Refusal(proxy, proxy.has_credentials ? "accepts none of our ways to log in"
                                               : "asks for a user name and password");
  }
  // Login is done only when it was offered; any method other than these two was never offered.
  if (choice[1] == kMethodLogin && proxy.has_credentials) {
    SocksLogin(link, proxy);
  } else if (choice[1] != kMethodNone) {
    throw Refusal(proxy, "chose a way to log in that we did not offer");
  }

  // The port goes big-endian: 8080 (0x1F90) is sent as 0x1F, 0x90.
  const char port_bytes[2] = {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
  // The CONNECT request: version, command, a reserved zero, the typed address, then the port.
  link.Sink().Write(std::string{kSocksVersion, kCommandConnect, 0} + address + std::string(port_bytes, 2));
  // The reply's first four bytes are version, status, a reserved byte and the type of the bound
  // address.
  const std::string reply = ReadExactly(link.Source(), 4);
  if (reply[0] != kSocksVersion) throw Refusal(proxy, "does not speak SOCKS5");
  switch (Byte(reply, 1)) {
    case 0: break;
    // Refused and TTL-expired replies become the same socket errors a direct connection would
    // raise.
    case kReplyRefused: throw SocketError(ECONNREFUSED);
    case kReplyTtlExpired: throw SocketError(ETIMEDOUT);
    default: {
      // Indexed by the reply code; codes past the table are reported by number.
      static constexpr const char* kReasons[] = {"",
                                                 "general SOCKS server failure",
                                                 "connection not allowed by ruleset",
                                                 "network unreachable",
                                                 "host unreachable",
                                                 "connection refused",
                                                 "TTL expired",
                                                 "command not supported",
                                                 "address type not supported"};
      const unsigned code = Byte(reply, 1);
      throw Refusal(proxy, "could not reach " + host + ":" + std::to_string(port) + ": " +
                               (code < std::size(kReasons) ? kReasons[code] : "reply " + std::to_string(code)));
    }
  }
  // The bound address the proxy reports is of no use to us, but it is part
  // of the reply and must be read before the target's bytes.
  std::size_t rest = 0;
  switch (reply[3]) {
    case kAddressIpv4: rest = 4 + 2; break;
    case kAddressIpv6: rest = 16 + 2; break;
    // A name has its own length byte, which is read first; e.g. a length of 9 leaves 9 + 2 bytes
    // for the name and the port.
    case kAddressName: rest = Byte(ReadExactly(link.Source(), 1), 0) + 2u; break;
    default: throw Refusal(proxy, "does not speak SOCKS5");
  }
  ReadExactly(link.Source(), rest);
}

}  // namespace

std::string ProxyAuthorizationLine(const Proxy& proxy) {
  // Only an HTTP proxy gets the header; SOCKS credentials go in the SOCKS login.
  if (proxy.kind != ProxyKind::kHttp || !proxy.has_credentials) return {};
  return "Proxy-Authorization: Basic " + Base64(proxy.user + ":" + proxy.password) + "\r\n";
}

EIdProxyError ProxyAuthenticationError(const Proxy& proxy, const std::string& status_line) {
  // Tells a login the proxy rejected apart from a proxy that wants a login when none was given.
  return Refusal(proxy, (proxy.has_credentials ? "refused the credentials: " : "asks for credentials: ") +
                            status_line);
}

std::unique_ptr<Connection> OpenTunnel(Dialer& dialer, const Proxy& proxy, const std::string& host,
                                       std::uint16_t port, Deadline deadline,
                                       std::optional<std::chrono::milliseconds> read_timeout) {
  // DialHost strips the brackets of an IPv6 proxy host for the connect.
  std::unique_ptr<Connection> link = dialer.Connect(proxy.DialHost(), proxy.port, deadline);
  ByteSource& source = link->Source();
  // Both bounds cover the whole setup, so a proxy that stalls mid-answer fails instead of
  // blocking.
  source.SetDeadline(deadline);
  source.SetReadTimeout(read_timeout);
  if (proxy.kind == ProxyKind::kHttp) {
    HttpConnect(*link, proxy, host, port);
  } else {
    SocksConnect(*link, proxy, host, port, deadline);
  }
  // Reset to nullopt, so the caller's reads on the tunnel start without the setup's bounds.
  source.SetDeadline(std::nullopt);
  source.SetReadTimeout(std::nullopt);
  return link;
}

}  // namespace scrape
