// https pages through proxies: TLS runs inside the tunnel from the client
// to the site, its certificate is checked against the site's name (not the
// proxy's), the proxy's credentials stay on the tunnel's setup, and sessions
// are resumed from one tunnel to the next. tinyproxy's CONNECT is checked
// from the command line (tests/cli/proxy_cli_test.cpp).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http_test_util.h"
#include "scrape/http/http_client.h"
#include "scrape/http/tls.h"
#include "scrape/run/retry_policy.h"
#include "support/loopback_server.h"
#include "support/socks5_server.h"
#include "support/tls_servers.h"

namespace {

namespace fs = std::filesystem;
using http_test::ExpectedRequest;
using http_test::Outcome;
using testing_support::LoopbackServer;
using testing_support::Socks5Server;
using testing_support::TestPki;
using testing_support::TlsLoopbackServer;

const std::string kPath = "/search/?query=cat&p=1";

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class HttpsThroughProxy : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string made = (fs::temp_directory_path() / "https_proxy_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    folder = new fs::path(made);
    pki = new TestPki(*folder / "ca");
  }
  static void TearDownTestSuite() {
    delete pki;
    fs::remove_all(*folder);
    delete folder;
  }

  static scrape::FetchOptions Through(const std::string& proxy, std::shared_ptr<scrape::TlsContext> tls) {
    scrape::FetchOptions options;
    options.tls = std::move(tls);
    options.proxy = scrape::ProxyRule::Make(proxy, std::nullopt, [](const char*) { return std::nullopt; });
    return options;
  }
  static std::shared_ptr<scrape::TlsContext> Trusting() {
    return std::make_shared<scrape::TlsContext>(pki->CaFile().string());
  }

  static fs::path* folder;
  static TestPki* pki;
};

fs::path* HttpsThroughProxy::folder = nullptr;
TestPki* HttpsThroughProxy::pki = nullptr;

TEST_F(HttpsThroughProxy, Socks5TunnelsCarryTlsCheckedAgainstTheSitesName) {
  struct Row {
    const char* scheme;
    const char* host;         // of the page's URL
    const char* names;        // the certificate's subjectAltName
    int address_type;         // what the proxy was asked for; 0: an address of either family
    const char* outcome;      // of both fetches
  } rows[] = {
      {"socks5h", "site.test", "DNS:site.test", 3, "returned"},
      {"socks5", "localhost", "DNS:localhost", 0, "returned"},
      // The proxy, and the server behind the relay, are 127.0.0.1: a
      // certificate naming only that is not the site's.
      {"socks5h", "site.test", "IP:127.0.0.1", 3, "EIdTlsError: certificate verify failed: hostname mismatch"},
  };
  int n = 0;
  for (const Row& row : rows) {
    TlsLoopbackServer site(pki->Issue("site" + std::to_string(++n), row.names));
    site.Respond(Ok("first"));
    site.Respond(Ok("second"));
    Socks5Server proxy(site.Port(), Socks5Server::Login{"me", "p@ss"});
    scrape::HttpClient client(
        scrape::SystemDialer(),
        Through(std::string(row.scheme) + "://me:p%40ss@127.0.0.1:" + std::to_string(proxy.Port()), Trusting()));
    const std::string url = std::string("https://") + row.host + kPath;
    std::string bodies;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(Outcome([&] { bodies += client.Get(url); }), row.outcome) << row.host;
    }

    const auto asked = proxy.Requests();
    ASSERT_EQ(asked.size(), 2u) << row.host;
    EXPECT_EQ(asked[0].user, "me");
    EXPECT_EQ(asked[0].password, "p@ss");
    EXPECT_EQ(asked[0].port, 443);
    if (row.address_type != 0) {
      EXPECT_EQ(asked[0].address_type, row.address_type) << row.host;
      EXPECT_EQ(asked[0].host, row.host);
    } else {
      EXPECT_NE(asked[0].address_type, 3) << row.host;
    }
    if (std::string(row.outcome) != "returned") {
      EXPECT_FALSE(scrape::IsRetriable(scrape::EIdTlsError(row.outcome)));
      EXPECT_TRUE(site.Requests().empty());
      continue;
    }
    EXPECT_EQ(bodies, "firstsecond");
    // Inside the tunnel, the very request of a direct connection: no
    // trace of the proxy or its login.
    const std::vector<std::string> expected(2, ExpectedRequest(kPath, row.host));
    EXPECT_EQ(site.Requests(), expected);
    EXPECT_EQ(site.FullHandshakes(), 1u) << row.host;
    EXPECT_EQ(site.ResumedHandshakes(), 1u) << row.host;
  }
}

TEST_F(HttpsThroughProxy, AnHttpProxyGetsAConnectNeverTheAbsoluteForm) {
  struct Row {
    std::string answer;
    bool tunnel;  // the proxy then takes the client's hello and closes
    std::string outcome;
  } rows[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", true, "EIdConnClosedGracefully: Connection Closed Gracefully."},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", false,
       "EIdProxyError: Proxy http://me:***@127.0.0.1:PORT refused the credentials: HTTP/1.1 407 Proxy "
       "Authentication Required"},
  };
  for (Row& row : rows) {
    LoopbackServer proxy;
    proxy.Script([&row](LoopbackServer::Connection& c) {
      c.ReadRequest();
      c.Send(row.answer);
      if (row.tunnel) c.DiscardFirstBytes();
      c.Close();
    });
    const std::string port = std::to_string(proxy.Port());
    scrape::HttpClient client(scrape::SystemDialer(), Through("http://me:secret@127.0.0.1:" + port, Trusting()));
    if (const std::size_t at = row.outcome.find("PORT"); at != std::string::npos) row.outcome.replace(at, 4, port);
    EXPECT_EQ(Outcome([&] { client.Get("https://site.test:8443" + kPath); }), row.outcome);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0], std::string("CONNECT site.test:8443 HTTP/1.1\r\nHost: site.test:8443\r\n"
                                               "Proxy-Authorization: Basic bWU6c2VjcmV0\r\nUser-Agent: ") +
                                       scrape::kUserAgent + "\r\n\r\n");
  }
}

}  // namespace
