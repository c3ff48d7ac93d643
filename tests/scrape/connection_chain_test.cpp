// The description of a connection's chain: what goes into SNI, which
// layers a request takes, and which requests may share a connection or a
// TLS session (the same key) and which may not.

#include "scrape/http/connection_chain.h"

#include <gtest/gtest.h>

#include <string>

#include "scrape/http/http_url.h"

namespace {

// Builds the chain for `url`, with `proxy` parsed as if from a --proxy option only when it is not
// empty, and a TLS context for `ca_file`. An empty proxy leaves the optional unset, so the request
// goes direct.
scrape::ChainDescription Describe(const std::string& url, const std::string& proxy = "",
                                  const std::string& ca_file = "") {
  const scrape::TlsContext tls(ca_file);
  std::optional<scrape::Proxy> p;
  if (!proxy.empty()) p = scrape::ParseProxyUrl(proxy, "--proxy");
  return scrape::DescribeChain(scrape::ParseHttpUrl(url), p, &tls);
}

// Each row gives the proxy use and the SNI name for one URL. The host goes into SNI in lower case
// without its trailing dot. IP literals and plain http get no name. An https URL tunnelled through
// an HTTP proxy still names the target host. A socks5h proxy tunnels even plain http.
TEST(ChainDescription, LayersAndServerName) {
  struct Row {
    const char* url;
    const char* proxy;
    scrape::ProxyUse use;
    const char* server_name;
  } rows[] = {
      {"https://LocalHost./p", "", scrape::ProxyUse::kNone, "localhost"},
      {"https://127.0.0.1/p", "", scrape::ProxyUse::kNone, ""},
      {"https://[::1]:8443/p", "", scrape::ProxyUse::kNone, ""},
      {"http://Site.Test/p", "", scrape::ProxyUse::kNone, ""},
      {"http://site.test/p", "http://p:3128", scrape::ProxyUse::kForward, ""},
      {"https://site.test/p", "http://p:3128", scrape::ProxyUse::kTunnel, "site.test"},
      {"http://site.test/p", "socks5h://p", scrape::ProxyUse::kTunnel, ""},
  };
  for (const Row& row : rows) {
    const scrape::ChainDescription chain = Describe(row.url, row.proxy);
    EXPECT_EQ(chain.proxy_use, row.use) << row.url << " " << row.proxy;
    EXPECT_EQ(chain.server_name, row.server_name) << row.url;
  }
}

TEST(ChainDescription, TheKeyTellsApartEveryLayer) {
  const std::string base = Describe("https://site.test/p", "http://u:pw@p:3128", "ca.pem").Key();
  // The same chain, whatever the path or the host's spelling.
  EXPECT_EQ(Describe("https://SITE.test/q", "http://u:pw@p:3128", "ca.pem").Key(), base);
  for (const std::string& other : {
           Describe("https://site.test:8443/p", "http://u:pw@p:3128", "ca.pem").Key(),
           Describe("http://site.test:443/p", "http://u:pw@p:3128", "ca.pem").Key(),
           Describe("https://www.site.test/p", "http://u:pw@p:3128", "ca.pem").Key(),
           Describe("https://site.test/p", "http://u:other@p:3128", "ca.pem").Key(),
           Describe("https://site.test/p", "http://p:3128", "ca.pem").Key(),
           Describe("https://site.test/p", "socks5://u:pw@p:3128", "ca.pem").Key(),
           Describe("https://site.test/p", "", "ca.pem").Key(),
           Describe("https://site.test/p", "http://u:pw@p:3128", "other.pem").Key(),
       }) {
    EXPECT_NE(other, base) << other;
  }
}

}  // namespace
