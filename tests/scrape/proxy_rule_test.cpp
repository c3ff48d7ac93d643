// The proxy rule: proxy URLs, the environment's variables, and which hosts
// a no-proxy list exempts. The list's matching is also checked against
// curl itself (tests/cli/no_proxy_curl_test.cpp).

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "scrape/errors.h"
#include "scrape/http/proxy_rule.h"

namespace {

using scrape::ProxyKind;

TEST(ProxyUrl, ParsesSchemeCredentialsHostAndPort) {
  struct Row {
    const char* url;
    ProxyKind kind;
    const char* host;
    std::uint16_t port;
    const char* user;
    const char* password;
    const char* display;
  } rows[] = {
      {"127.0.0.1", ProxyKind::kHttp, "127.0.0.1", 1080, "", "", "http://127.0.0.1:1080"},
      {"http://proxy.test:3128/", ProxyKind::kHttp, "proxy.test", 3128, "", "", "http://proxy.test:3128"},
      {"SOCKS5://[::1]:9050", ProxyKind::kSocks5, "[::1]", 9050, "", "", "socks5://[::1]:9050"},
      {"socks5h://h", ProxyKind::kSocks5h, "h", 1080, "", "", "socks5h://h:1080"},
      {"http://me:s%40cr%3At@h:1", ProxyKind::kHttp, "h", 1, "me", "s@cr:t", "http://me:***@h:1"},
      {"http://a%20b@h:1", ProxyKind::kHttp, "h", 1, "a b", "", "http://a%20b:***@h:1"},
      {"socks5h://u:p:q@x@h:2", ProxyKind::kSocks5h, "h", 2, "u", "p:q@x", "socks5h://u:***@h:2"},
  };
  for (const Row& row : rows) {
    const scrape::Proxy p = scrape::ParseProxyUrl(row.url, "--proxy");
    EXPECT_EQ(p.kind, row.kind) << row.url;
    EXPECT_EQ(p.host, row.host) << row.url;
    EXPECT_EQ(p.port, row.port) << row.url;
    EXPECT_EQ(p.user, row.user) << row.url;
    EXPECT_EQ(p.password, row.password) << row.url;
    EXPECT_EQ(p.Display(), row.display) << row.url;
    EXPECT_EQ(p.Display().find(row.password[0] != '\0' ? row.password : "\x01"), std::string::npos) << row.url;
  }
}

TEST(ProxyUrl, RefusalsNameTheSourceAndMaskThePassword) {
  struct Row {
    const char* url;
    const char* message;
  } rows[] = {
      {"https://u:secret@h:1",
       "bad proxy in --proxy 'https://u:***@h:1': the scheme is http://, socks5:// or socks5h://, not https://"},
      {"socks4://h", "bad proxy in --proxy 'socks4://h': the scheme is http://, socks5:// or socks5h://, not socks4://"},
      {"http://u:secret@", "bad proxy in --proxy 'http://u:***@': no host"},
      {"http://h:0", "bad proxy in --proxy 'http://h:0': the port is a number from 1 to 65535"},
      {"http://h:65536", "bad proxy in --proxy 'http://h:65536': the port is a number from 1 to 65535"},
      {"http://h:", "bad proxy in --proxy 'http://h:': the port is missing after ':'"},
      {"http://[::1", "bad proxy in --proxy 'http://[::1': the IPv6 address has no closing ']'"},
      {"http://a b", "bad proxy in --proxy 'http://a b': no host"},
  };
  for (const Row& row : rows) {
    try {
      scrape::ParseProxyUrl(row.url, "--proxy");
      ADD_FAILURE() << row.url << " was taken";
    } catch (const scrape::EProxySetting& e) {
      EXPECT_EQ(e.Message(), row.message);
    }
  }
  const std::string long_name(256, 'u');
  EXPECT_THROW(scrape::ParseProxyUrl("socks5://" + long_name + ":p@h", "--proxy"), scrape::EProxySetting);
  EXPECT_NO_THROW(scrape::ParseProxyUrl("http://" + long_name + ":p@h", "--proxy"));
}

using Variables = std::map<std::string, std::string>;

scrape::ProxyRule Rule(const Variables& variables, std::optional<std::string> proxy = {},
                       std::optional<std::string> no_proxy = {}) {
  return scrape::ProxyRule::Make(proxy, no_proxy, [&variables](const char* name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  });
}

// The proxy's Address() for a target, "" for none.
std::string Via(const scrape::ProxyRule& rule, const char* scheme, const char* host) {
  const std::optional<scrape::Proxy> proxy = rule.For(scheme, host);
  return proxy ? proxy->Address() : "";
}

TEST(ProxyRule, TheEnvironmentAsCurlReadsIt) {
  struct Row {
    Variables variables;
    const char* http;   // the proxy for http://a.test
    const char* https;  // the proxy for https://a.test
  } rows[] = {
      {{}, "", ""},
      {{{"http_proxy", "h:1"}}, "http://h:1", ""},
      {{{"HTTP_PROXY", "h:1"}}, "", ""},
      {{{"https_proxy", "h:2"}}, "", "http://h:2"},
      {{{"HTTPS_PROXY", "h:2"}}, "", "http://h:2"},
      {{{"https_proxy", "h:2"}, {"HTTPS_PROXY", "h:3"}}, "", "http://h:2"},
      {{{"all_proxy", "socks5h://h:4"}}, "socks5h://h:4", "socks5h://h:4"},
      {{{"ALL_PROXY", "h:5"}, {"http_proxy", "h:1"}}, "http://h:1", "http://h:5"},
      {{{"all_proxy", "h:4"}, {"ALL_PROXY", "h:5"}}, "http://h:4", "http://h:4"},
      {{{"http_proxy", ""}, {"all_proxy", "h:4"}}, "http://h:4", "http://h:4"},
      {{{"http_proxy", "h:1"}, {"no_proxy", "a.test"}}, "", ""},
      {{{"http_proxy", "h:1"}, {"NO_PROXY", "a.test"}}, "", ""},
      {{{"http_proxy", "h:1"}, {"no_proxy", ""}, {"NO_PROXY", "a.test"}}, "", ""},
      {{{"http_proxy", "h:1"}, {"no_proxy", "b.test"}, {"NO_PROXY", "a.test"}}, "http://h:1", ""},
  };
  for (const Row& row : rows) {
    const scrape::ProxyRule rule = Rule(row.variables);
    std::string names;
    for (const auto& [name, value] : row.variables) names += name + "=" + value + " ";
    EXPECT_EQ(Via(rule, "http", "a.test"), row.http) << names;
    EXPECT_EQ(Via(rule, "https", "a.test"), row.https) << names;
  }
}

TEST(ProxyRule, AnExplicitProxyIsBypassedOnlyByTheExplicitList) {
  const Variables everything{{"http_proxy", "env:1"}, {"no_proxy", "*"}, {"NO_PROXY", "*"}};
  EXPECT_EQ(Via(Rule(everything, "socks5://p:9"), "http", "a.test"), "socks5://p:9");
  EXPECT_EQ(Via(Rule(everything, "socks5://p:9"), "https", "a.test"), "socks5://p:9");
  EXPECT_EQ(Via(Rule(everything, "socks5://p:9", "a.test"), "http", "www.a.test"), "");
  EXPECT_EQ(Via(Rule(everything, "socks5://p:9", "a.test"), "http", "b.test"), "socks5://p:9");
  // An explicit "" is no proxy at all, whatever the environment says.
  EXPECT_EQ(Via(Rule(everything, ""), "http", "a.test"), "");
  // Without --proxy, --no-proxy '' turns the environment's list off.
  EXPECT_EQ(Via(Rule(everything), "http", "a.test"), "");
  EXPECT_EQ(Via(Rule(everything, std::nullopt, ""), "http", "a.test"), "http://env:1");
  EXPECT_EQ(Via(Rule(everything, std::nullopt, "b.test"), "http", "a.test"), "http://env:1");
}

TEST(ProxyRule, ABadVariableIsRefusedByNameWhenATargetWouldTakeIt) {
  const scrape::ProxyRule rule = Rule({{"https_proxy", "ftp://u:pw@h"}});
  try {
    rule.For("https", "a.test");
    ADD_FAILURE() << "taken";
  } catch (const scrape::EProxySetting& e) {
    EXPECT_EQ(e.Message(),
              "bad proxy in https_proxy 'ftp://u:***@h': the scheme is http://, socks5:// or socks5h://, not ftp://");
  }
}

// The environment may name proxies for other programs: one we cannot use is
// refused only for a target that would take it, and never when exempt.
TEST(ProxyRule, AProxyOfAKindWeDoNotSpeakIsRefusedOnlyWhereItWouldBeUsed) {
  const std::string not_https = "the scheme is http://, socks5:// or socks5h://, not https://";
  struct Row {
    Variables variables;
    const char* scheme;
    const char* way;  // Address(), "" for none, or the refusal
  } rows[] = {
      {{{"https_proxy", "https://proxy:3128"}}, "https", "bad proxy in https_proxy 'https://proxy:3128': "},
      {{{"https_proxy", "https://proxy:3128"}}, "http", ""},
      {{{"HTTPS_PROXY", "https://proxy:3128"}, {"http_proxy", "h:1"}}, "http", "http://h:1"},
      {{{"all_proxy", "socks4://proxy:1080"}}, "http",
       "bad proxy in all_proxy 'socks4://proxy:1080': the scheme is http://, socks5:// or socks5h://, not socks4://"},
      {{{"https_proxy", "https://proxy:3128"}, {"NO_PROXY", "*"}}, "https", ""},
      {{{"all_proxy", "socks4://proxy:1080"}, {"no_proxy", "*"}}, "http", ""},
      {{{"all_proxy", "socks4://proxy:1080"}, {"no_proxy", "a.test"}}, "https", ""},
      {{{"https_proxy", "https://proxy:3128"}, {"all_proxy", "h:4"}}, "https",
       "bad proxy in https_proxy 'https://proxy:3128': "},
      {{{"http_proxy", "h:99999"}}, "http", "bad proxy in http_proxy 'h:99999': the port is a number from 1 to 65535"},
  };
  for (const Row& row : rows) {
    std::string names;
    for (const auto& [name, value] : row.variables) names += name + "=" + value + " ";
    std::string expected = row.way;
    if (expected.ends_with(": ")) expected += not_https;
    const scrape::ProxyRule rule = Rule(row.variables);
    const scrape::ProxyChoice choice = rule.Choose(row.scheme, "a.test");
    EXPECT_EQ(choice.proxy ? choice.proxy->Address() : choice.refusal, expected) << names << row.scheme;
    std::string raised;
    try {
      raised = Via(rule, row.scheme, "a.test");
    } catch (const scrape::EProxySetting& e) {
      raised = e.Message();
    }
    EXPECT_EQ(raised, expected) << names << row.scheme;
  }
}

// The rows curl itself answers the same way (see no_proxy_curl_test.cpp);
// more rows there.
TEST(NoProxyList, NamesAddressesAndRanges) {
  struct Row {
    const char* list;
    const char* host;
    bool exempt;
  } rows[] = {
      {"*", "anything.test", true},
      {" * ", "anything.test", true},
      {"a.test,*", "other.test", false},
      {"example.test", "example.test", true},
      {"example.test", "EXAMPLE.Test", true},
      {"example.test", "www.example.test", true},
      {"example.test", "myexample.test", false},
      {".example.test", "example.test", true},
      {".example.test", "a.b.example.test", true},
      {"example.test.", "example.test", true},
      {"example.test", "example.test.", true},
      {"www.example.test", "example.test", false},
      {"example.test:8080", "example.test", false},
      {" a.test , example.test ", "example.test", true},
      {"a.test example.test", "example.test", true},
      {",,", "example.test", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.9.9.9", true},
      {"127.0.0.0/8", "128.0.0.1", false},
      {"10.1.0.0/15", "10.0.255.1", true},
      {"10.1.0.0/15", "10.2.0.1", false},
      {"127.0.0.1/33", "127.0.0.1", false},
      {"0.0.0.0/0", "1.2.3.4", false},
      {"1.2.3.4/0", "1.2.3.4", true},
      {"127.0.0.1", "localhost", false},
      {"localhost", "127.0.0.1", false},
      {"::1", "[::1]", true},
      {"::1", "::1", true},
      {"fd00::/8", "[fdab::1]", true},
      {"fd00::/8", "[fe80::1]", false},
      {"::1", "127.0.0.1", false},
      {"127.0.0.0/8", "[::ffff:127.0.0.1]", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(scrape::NoProxyList(row.list).Exempts(row.host), row.exempt)
        << "'" << row.list << "' for " << row.host;
  }
}

}  // namespace
