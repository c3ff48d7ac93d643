// The client through proxies on loopback: absolute-form requests to an
// http proxy, CONNECT tunnels, and SOCKS5 (names, addresses, logins), with
// the proxy's credentials never reaching the site.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "http_test_util.h"
#include "scrape/http/http_client.h"
#include "scrape/http/proxy_tunnel.h"
#include "scrape/run/retry_policy.h"
#include "support/loopback_server.h"
#include "support/socks5_server.h"

namespace {

using http_test::ExpectedRequest;
using http_test::Outcome;
using testing_support::LoopbackServer;
using testing_support::Socks5Server;

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

scrape::FetchOptions Through(const std::string& proxy, std::optional<std::chrono::milliseconds> timeout = {}) {
  scrape::FetchOptions options;
  options.proxy = scrape::ProxyRule::Make(proxy, std::nullopt, [](const char*) { return std::nullopt; });
  options.timeout = timeout;
  return options;
}

std::string Port(const LoopbackServer& server) { return std::to_string(server.Port()); }

TEST(HttpProxy, GetsTheAbsoluteFormWithItsCredentialsLast) {
  LoopbackServer proxy;
  proxy.Respond(Ok("page"));
  scrape::HttpClient client(scrape::SystemDialer(), Through("http://me:s%40cret@127.0.0.1:" + Port(proxy)));
  EXPECT_EQ(client.Get("http://site.test:8080/search/?q=1"), "page");
  std::string expected = ExpectedRequest("http://site.test:8080/search/?q=1", "site.test:8080");
  expected.insert(expected.size() - 2, "Proxy-Authorization: Basic bWU6c0BjcmV0\r\n");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0], expected);

  // Without credentials, the request is the direct one but for its target.
  LoopbackServer plain;
  plain.Respond(Ok("page"));
  scrape::HttpClient anonymous(scrape::SystemDialer(), Through("127.0.0.1:" + Port(plain)));
  EXPECT_EQ(anonymous.Get("http://site.test/p"), "page");
  EXPECT_EQ(plain.Requests().at(0), ExpectedRequest("http://site.test/p", "site.test"));
}

TEST(HttpProxy, A407NamesTheMaskedProxyAndIsNotRetried) {
  LoopbackServer proxy;
  const std::string answer = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";
  proxy.Respond(answer);
  proxy.Respond(answer);
  const std::string address = "127.0.0.1:" + Port(proxy);
  scrape::HttpClient with_login(scrape::SystemDialer(), Through("http://me:secret@" + address));
  scrape::HttpClient without(scrape::SystemDialer(), Through("http://" + address));
  EXPECT_EQ(Outcome([&] { with_login.Get("http://site.test/"); }),
            "EIdProxyError: Proxy http://me:***@" + address +
                " refused the credentials: HTTP/1.1 407 Proxy Authentication Required");
  EXPECT_EQ(Outcome([&] { without.Get("http://site.test/"); }),
            "EIdProxyError: Proxy http://" + address + " asks for credentials: HTTP/1.1 407 Proxy Authentication Required");
  EXPECT_FALSE(scrape::IsRetriable(scrape::ProxyAuthenticationError(scrape::ParseProxyUrl(address, "--proxy"), "")));
}

TEST(HttpProxy, ConnectOpensATunnelWithTheCredentialsOnTheConnectOnly) {
  LoopbackServer proxy;
  proxy.Script([](LoopbackServer::Connection& c) {
    c.ReadRequest();
    // The tunnel's first bytes come with the answer's last: none may be
    // taken for the proxy's.
    c.Send("HTTP/1.1 200 Connection established\r\nVia: 1.1 test\r\n\r\n");
    c.ReadRequest();
    c.Send(Ok("through"));
  });
  const scrape::Proxy p = scrape::ParseProxyUrl("http://me:pw@127.0.0.1:" + Port(proxy), "--proxy");
  const auto link = scrape::OpenTunnel(scrape::SystemDialer(), p, "site.test", 443, std::nullopt);
  link->Sink().Write("GET / HTTP/1.1\r\nHost: site.test\r\n\r\n");
  EXPECT_EQ(http_test::ReadResponse(link->Source()).body, "through");
  const std::vector<std::string> seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::string("CONNECT site.test:443 HTTP/1.1\r\nHost: site.test:443\r\n"
                                 "Proxy-Authorization: Basic bWU6cHc=\r\nUser-Agent: ") +
                         scrape::kUserAgent + "\r\n\r\n");
  EXPECT_EQ(seen[1], "GET / HTTP/1.1\r\nHost: site.test\r\n\r\n");
}

TEST(HttpProxy, ConnectAnswers) {
  struct Row {
    std::string answer;
    std::string outcome;  // "%" stands for the proxy's display form
  } rows[] = {
      {"HTTP/1.1 407 Login\r\n\r\n", "EIdProxyError: Proxy % asks for credentials: HTTP/1.1 407 Login"},
      {"HTTP/1.0 401 Unauthorized\r\n\r\n", "EIdProxyError: Proxy % asks for credentials: HTTP/1.0 401 Unauthorized"},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", "EIdHTTPProtocolException: HTTP/1.1 502 Bad Gateway"},
      {"SSH-2.0-OpenSSH\r\n\r\n", "EIdProxyError: Proxy % does not speak HTTP: 'SSH-2.0-OpenSSH'"},
      {"", "EIdConnClosedGracefully: Connection Closed Gracefully."},
      {"HTTP/1.1 2000\r\n\r\n", "EIdProxyError: Proxy % does not speak HTTP: 'HTTP/1.1 2000'"},
      {"HTTP/1.1 200x\r\n\r\n", "EIdProxyError: Proxy % does not speak HTTP: 'HTTP/1.1 200x'"},
      {"HTTP/1.1 200\r\n\r\n", "returned"},
      {"HTTP/1.0 200 OK\r\n\r\n", "returned"},
  };
  for (const Row& row : rows) {
    LoopbackServer proxy;
    proxy.Respond(row.answer);
    const scrape::Proxy p = scrape::ParseProxyUrl("127.0.0.1:" + Port(proxy), "--proxy");
    std::string expected = row.outcome;
    if (const std::size_t at = expected.find('%'); at != std::string::npos) expected.replace(at, 1, p.Display());
    EXPECT_EQ(Outcome([&] { scrape::OpenTunnel(scrape::SystemDialer(), p, "site.test", 443, std::nullopt); }),
              expected);
  }
}

TEST(Socks5Proxy, Socks5hSendsTheNameAndSocks5AnAddress) {
  struct Row {
    const char* scheme;
    const char* host;
    int address_type;
    std::vector<std::string> sent;  // any of these
  } rows[] = {
      {"socks5h", "site.test", 3, {"site.test"}},
      {"socks5", "localhost", 0, {"127.0.0.1", "::1"}},
      {"socks5h", "127.0.0.1", 1, {"127.0.0.1"}},
      {"socks5h", "[::1]", 4, {"::1"}},
  };
  for (const Row& row : rows) {
    LoopbackServer site;
    site.Respond(Ok("page"));
    Socks5Server proxy(site.Port());
    scrape::HttpClient client(scrape::SystemDialer(),
                              Through(std::string(row.scheme) + "://127.0.0.1:" + std::to_string(proxy.Port())));
    EXPECT_EQ(client.Get(std::string("http://") + row.host + ":8080/p"), "page") << row.host;
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u) << row.host;
    EXPECT_EQ(requests[0].methods, std::string(1, '\0'));
    if (row.address_type != 0) {
      EXPECT_EQ(requests[0].address_type, row.address_type) << row.host;
    } else {
      EXPECT_NE(requests[0].address_type, 3) << row.host;
    }
    EXPECT_NE(std::find(row.sent.begin(), row.sent.end(), requests[0].host), row.sent.end()) << requests[0].host;
    EXPECT_EQ(requests[0].port, 8080);
    // The site gets the same request as without a proxy.
    const std::string host_header = std::string(row.host) + ":8080";
    EXPECT_EQ(site.Requests().at(0), ExpectedRequest("/p", host_header)) << row.host;
  }
}

TEST(Socks5Proxy, LoginGoesToTheProxyOnlyAndARefusalIsClear) {
  LoopbackServer site;
  site.Respond(Ok("page"));
  Socks5Server proxy(site.Port(), Socks5Server::Login{"me", "p@ss"});
  const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());

  scrape::HttpClient good(scrape::SystemDialer(), Through("socks5h://me:p%40ss@" + address));
  EXPECT_EQ(good.Get("http://site.test/"), "page");
  EXPECT_EQ(site.Requests().at(0), ExpectedRequest("/", "site.test"));

  scrape::HttpClient wrong(scrape::SystemDialer(), Through("socks5h://me:guess@" + address));
  EXPECT_EQ(Outcome([&] { wrong.Get("http://site.test/"); }),
            "EIdProxyError: Proxy socks5h://me:***@" + address + " refused the user name and password");
  scrape::HttpClient none(scrape::SystemDialer(), Through("socks5h://" + address));
  EXPECT_EQ(Outcome([&] { none.Get("http://site.test/"); }),
            "EIdProxyError: Proxy socks5h://" + address + " asks for a user name and password");

  // The server records a refused connection after sending the refusal.
  const auto requests = proxy.WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].methods, std::string("\x00\x02", 2));
  EXPECT_EQ(requests[0].user, "me");
  EXPECT_EQ(requests[0].password, "p@ss");
  EXPECT_EQ(requests[1].password, "guess");
  EXPECT_EQ(requests[1].address_type, 0);  // no request after the refusal
  EXPECT_EQ(requests[2].methods, std::string(1, '\0'));
  EXPECT_EQ(site.Requests().size(), 1u);
}

// The reply's bound address runs to a length byte's end and a port: the
// site's answer starts after all of it.
TEST(Socks5Proxy, ABoundAddressGivenByNameIsReadWithItsPort) {
  LoopbackServer site;
  site.Respond(Ok("page"));
  Socks5Server proxy(site.Port());
  proxy.ReplyWithBoundName("relay.test", 8080);
  scrape::HttpClient client(scrape::SystemDialer(), Through("socks5h://127.0.0.1:" + std::to_string(proxy.Port())));
  EXPECT_EQ(client.Get("http://site.test/p"), "page");
}

TEST(Socks5Proxy, TheTimeoutBoundsASilentProxy) {
  LoopbackServer silent;
  silent.Script([](LoopbackServer::Connection& c) { c.Hold(testing_support::kStepLimit); });
  scrape::HttpClient client(scrape::SystemDialer(),
                            Through("socks5h://127.0.0.1:" + Port(silent), std::chrono::milliseconds(200)));
  EXPECT_EQ(Outcome([&] { client.Get("http://site.test/"); }), "EIdReadTimeout: Read Timeout");
}

TEST(Socks5Proxy, AnUnreachableProxyIsASocketError) {
  scrape::HttpClient client(scrape::SystemDialer(),
                            Through("socks5://127.0.0.1:" + std::to_string(testing_support::UnusedLoopbackPort())));
  EXPECT_EQ(Outcome([&] { client.Get("http://site.test/"); }),
            "EIdSocketError: Socket Error # 10061\r\nConnection refused.");
}

}  // namespace
