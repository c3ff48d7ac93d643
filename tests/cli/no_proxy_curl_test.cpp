// The proxy rule against curl itself: on each row, curl runs with the
// row's environment against a loopback target, and a scripted proxy on
// loopback records whether curl came through it; our rule must agree.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "scrape/http/proxy_rule.h"
#include "support/loopback_server.h"

namespace cli_test {
namespace {

// The fixed path that is checked before the test runs; when it cannot be executed, the test is
// skipped.
constexpr char kCurl[] = "/usr/bin/curl";

struct Row {
  std::vector<std::pair<std::string, std::string>> environment;  // "P" stands for the proxy's URL
  // "http" or "https", used both in curl's URL and in ProxyRule::For.
  std::string scheme;
  std::string host;  // as in the URL
};

// Whether curl, run with the row's environment, asked the proxy.
bool CurlUsesTheProxy(const Row& row, testing_support::LoopbackServer& proxy, std::uint16_t target_port) {
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.Port());
  // env -i starts curl with only the row's variables, so proxy settings in the test's own
  // environment cannot change the result.
  std::vector<std::string> argv{"/usr/bin/env", "-i"};
  for (const auto& [name, value] : row.environment) argv.push_back(name + "=" + (value == "P" ? proxy_url : value));
  const std::string port = std::to_string(target_port);
  // -q as the first option stops curl from reading its configuration file. The target port has no
  // listener, so only a connection to the proxy is counted, whatever curl's own result.
  argv.insert(argv.end(), {kCurl, "-q", "-s", "-o", "/dev/null", "--max-time", "20", row.scheme + "://" + row.host + ":" + port + "/"});
  // A name never reaches the system's resolver.
  if (row.host.front() != '[' && !std::isdigit(static_cast<unsigned char>(row.host.front()))) {
    argv.insert(argv.end() - 1, {"--resolve", row.host + ":" + port + ":127.0.0.1"});
  }
  // Any new connection on the recording proxy during the curl run means curl went through it.
  const std::size_t before = proxy.ConnectionCount();
  RunProgram(argv);
  return proxy.ConnectionCount() > before;
}

bool RuleUsesTheProxy(const Row& row) {
  std::map<std::string, std::string> variables;
  // The rule reads the row's variables only from this map. "P" becomes a fixed proxy URL, since
  // only whether a proxy is chosen matters here.
  for (const auto& [name, value] : row.environment) variables[name] = value == "P" ? "http://127.0.0.1:1" : value;
  const scrape::ProxyRule rule =
      scrape::ProxyRule::Make(std::nullopt, std::nullopt, [&variables](const char* name) -> std::optional<std::string> {
        const auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
      });
  // For returning a value means the rule sends this scheme and host through a proxy.
  return rule.For(row.scheme, row.host).has_value();
}

// One documented case is left out: an IPv6 range ("::/64") exempts "[::1]"
// here, as CURLOPT_NOPROXY says, while curl 7.88 compares the bracketed
// host as a name and ignores the range.
TEST(NoProxyAgainstCurl, EveryRowTakesTheSameWay) {
  if (::access(kCurl, X_OK) != 0) GTEST_SKIP() << "curl is not installed";
  testing_support::LoopbackServer proxy;
  const std::uint16_t target_port = testing_support::UnusedLoopbackPort();
  // Builds the common environment: an http_proxy pointing at the proxy, plus the given no_proxy
  // text.
  const auto http = [](std::string no_proxy) {
    return std::vector<std::pair<std::string, std::string>>{{"http_proxy", "P"}, {"no_proxy", std::move(no_proxy)}};
  };
  const Row rows[] = {
      {{{"http_proxy", "P"}}, "http", "localhost"},
      {{{"HTTP_PROXY", "P"}}, "http", "localhost"},
      {{{"https_proxy", "P"}}, "http", "localhost"},
      {{{"https_proxy", "P"}}, "https", "localhost"},
      {{{"HTTPS_PROXY", "P"}}, "https", "localhost"},
      {{{"http_proxy", "P"}}, "https", "localhost"},
      {{{"all_proxy", "P"}}, "http", "localhost"},
      {{{"ALL_PROXY", "P"}}, "https", "localhost"},
      {{{"http_proxy", ""}, {"all_proxy", "P"}}, "http", "localhost"},
      {{{"all_proxy", "P"}, {"no_proxy", "localhost"}}, "https", "localhost"},
      {http("*"), "http", "localhost"},
      {http("a.test,*"), "http", "localhost"},
      {http("example.test"), "http", "example.test"},
      {http("example.test"), "http", "www.example.test"},
      {http("example.test"), "http", "myexample.test"},
      {http("EXAMPLE.test"), "http", "example.TEST"},
      {http(".example.test"), "http", "example.test"},
      {http(".example.test"), "http", "a.b.example.test"},
      {http("example.test."), "http", "example.test"},
      {http("www.example.test"), "http", "example.test"},
      {http("localhost:8080"), "http", "localhost"},
      {http(" other.test , localhost "), "http", "localhost"},
      {http("other.test localhost"), "http", "localhost"},
      {http(""), "http", "localhost"},
      {{{"http_proxy", "P"}, {"NO_PROXY", "localhost"}}, "http", "localhost"},
      {{{"http_proxy", "P"}, {"no_proxy", ""}, {"NO_PROXY", "localhost"}}, "http", "localhost"},
      {{{"http_proxy", "P"}, {"no_proxy", "other.test"}, {"NO_PROXY", "localhost"}}, "http", "localhost"},
      {http("127.0.0.1"), "http", "127.0.0.1"},
      {http("127.0.0.1"), "http", "127.0.0.2"},
      {http("127.0.0.0/8"), "http", "127.0.0.2"},
      {http("127.0.0.0/24"), "http", "127.0.1.1"},
      {http("126.0.0.0/7"), "http", "127.0.0.1"},
      {http("127.0.0.1/33"), "http", "127.0.0.1"},
      {http("0.0.0.0/0"), "http", "127.0.0.1"},
      {http("localhost"), "http", "127.0.0.1"},
      {http("127.0.0.1"), "http", "localhost"},
      {http("::1"), "http", "[::1]"},
      {http("fe80::/10"), "http", "[::1]"},
      {http("127.0.0.1"), "http", "[::1]"},
  };
  for (const Row& row : rows) {
    std::string text;
    for (const auto& [name, value] : row.environment) text += name + "='" + value + "' ";
    text += row.scheme + "://" + row.host;
    // A disagreement in either direction fails, and the row's environment and URL are printed to
    // identify it.
    EXPECT_EQ(RuleUsesTheProxy(row), CurlUsesTheProxy(row, proxy, target_port)) << text;
  }
}

}  // namespace
}  // namespace cli_test
