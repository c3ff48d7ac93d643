// demo-site: the result count of its largest shape, and the requests it
// answers with an error on purpose (--rate-limit, --fail-every).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cli/process.h"
#include "result_page.h"

namespace {

TEST(DemoResultPage, TheLargestShapeCountsItsLinksIn64Bits) {
  demo::SiteShape shape;
  shape.last_page = 1000000;
  shape.links_per_page = 100000;
  shape.page_bytes = 0;
  const std::string page = demo::ResultPage("q", 1, shape);
  // "Найдено: " in Windows-1251 and 10^6 * 10^5.
  EXPECT_NE(page.find("<p>\xCD\xE0\xE9\xE4\xE5\xED\xEE: 100000000000</p>"), std::string::npos);
}

// The site as a program, on a free port.
class DemoSite {
public:
  explicit DemoSite(std::vector<std::string> options) : process_(Argv(std::move(options))) {
    const std::string& line = process_.FirstLine();
    const std::string prefix = "demo-site listening on http://127.0.0.1:";
    if (line.rfind(prefix, 0) == 0) port_ = std::stoi(line.substr(prefix.size()));
  }
  int Port() const { return port_; }

  // The status line of the answer to one GET on a fresh connection, and
  // whether the answer carried "Retry-After: 1".
  std::string Get(const std::string& target, bool* retry_after = nullptr) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buf[65536];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (retry_after) {
      *retry_after = answer.find("\r\nRetry-After: 1\r\n") < answer.find("\r\n\r\n");
    }
    return answer.substr(0, answer.find("\r\n"));
  }

private:
  static std::vector<std::string> Argv(std::vector<std::string> options) {
    options.insert(options.begin(), {DEMO_SITE, "--port", "0"});
    return options;
  }
  cli_test::Background process_;
  int port_ = 0;
};

constexpr char k200[] = "HTTP/1.1 200 OK";
constexpr char k429[] = "HTTP/1.1 429 Too Many Requests";
constexpr char k503[] = "HTTP/1.1 503 Service Unavailable";

struct FaultCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> statuses;  // of requests 1, 2, ...
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class DemoSiteFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DemoSiteFaults, EveryNthRequestGetsItsError) {
  const FaultCase& c = GetParam();
  DemoSite site(c.options);
  ASSERT_NE(site.Port(), 0);
  // Every request counts, whatever it asks for.
  const char* targets[] = {"/search/?query=q&p=1", "/", "/search/?query=q&p=99"};
  for (std::size_t n = 0; n < c.statuses.size(); ++n) {
    bool retry_after = false;
    EXPECT_EQ(site.Get(targets[n % 3], &retry_after), c.statuses[n]) << "request " << n + 1;
    EXPECT_EQ(retry_after, c.statuses[n] == k429) << "request " << n + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DemoSiteFaults,
    ::testing::Values(
        FaultCase{"Off", {}, {k200, k200, k200, k200}},
        FaultCase{"RateLimit", {"--rate-limit", "3"}, {k200, k200, k429, k200, k200, k429, k200}},
        FaultCase{"FailEvery", {"--fail-every", "2"}, {k200, k503, k200, k503, k200}},
        FaultCase{"EveryRequest", {"--fail-every", "1"}, {k503, k503}},
        FaultCase{"BothOnOneRequestIsTheRateLimit",
                  {"--rate-limit", "3", "--fail-every", "2"},
                  {k200, k503, k429, k503, k200, k429, k200, k503}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoSite, RequestsOnManyConnectionsAtOnceAreEachCountedOnce) {
  DemoSite site({"--fail-every", "4"});
  ASSERT_NE(site.Port(), 0);
  std::vector<std::string> statuses(40);
  std::vector<std::thread> clients;
  for (std::string& status : statuses) clients.emplace_back([&site, &status] { status = site.Get("/"); });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), k503), 10);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), k200), 30);
}

TEST(DemoSite, RefusesAFaultRateThatIsNotANumber) {
  for (const char* option : {"--rate-limit", "--fail-every"}) {
    for (const char* value : {"-1", "x", ""}) {
      const cli_test::Finished r = cli_test::RunProgram({DEMO_SITE, option, value});
      EXPECT_EQ(r.exit_code, 2) << option << " " << value;
      EXPECT_EQ(r.err.rfind("Usage: demo-site", 0), 0u) << r.err;
    }
  }
  const cli_test::Finished help = cli_test::RunProgram({DEMO_SITE, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--fail-every N"), std::string::npos) << help.out;
}

}  // namespace
