// demo-site: the result count of its largest shape, the requests it answers
// with an error on purpose (--rate-limit, --fail-every) and its usage text.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/process.h"
#include "result_page.h"
#include "site_process.h"

namespace {

using demo_test::Get;
using demo_test::SiteProcess;

// 10^6 pages times 10^5 links gives 10^11 results, which is past the 32-bit integer range.
TEST(DemoResultPage, TheLargestShapeCountsItsLinksIn64Bits) {
  demo::SiteShape shape;
  shape.last_page = 1000000;
  shape.links_per_page = 100000;
  // page_bytes 0 is set so the check does not depend on any page size.
  shape.page_bytes = 0;
  const std::string page = demo::ResultPage("q", 1, "127.0.0.1:1", shape);
  // "Найдено: " in Windows-1251 and 10^6 * 10^5.
  EXPECT_NE(page.find("<p>\xCD\xE0\xE9\xE4\xE5\xED\xEE: 100000000000</p>"), std::string::npos);
}

constexpr char k200[] = "HTTP/1.1 200 OK";
constexpr char k429[] = "HTTP/1.1 429 Too Many Requests";
constexpr char k503[] = "HTTP/1.1 503 Service Unavailable";

struct FaultCase {
  const char* name;
  std::vector<std::string> options;
  // Each entry is the full expected status line, compared whole against Reply::status.
  std::vector<std::string> statuses;  // of requests 1, 2, ...
};

// gtest prints a failing case by its name.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class DemoSiteFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DemoSiteFaults, EveryNthRequestGetsItsError) {
  const FaultCase& c = GetParam();
  SiteProcess site(c.options);
  ASSERT_NE(site.Port(), 0);
  // Every request counts, whatever it asks for.
  const char* targets[] = {"/search/?query=q&p=1", "/", "/search/?query=q&p=99"};
  // n % 3 cycles through search, root and a far page, so the counters are tested across different
  // targets.
  for (std::size_t n = 0; n < c.statuses.size(); ++n) {
    const demo_test::Reply r = Get(site.Port(), targets[n % 3]);
    EXPECT_EQ(r.status, c.statuses[n]) << "request " << n + 1;
    // Retry-After must be exactly "1" on every 429 and absent or different on every other answer.
    EXPECT_EQ(r.Field("Retry-After") == "1", c.statuses[n] == k429) << "request " << n + 1;
  }
}

// Worked numbers: --rate-limit 3 answers requests 3 and 6 with 429, and --fail-every 2 answers
// requests 2, 4, 6 and 8 with 503. In the combined row request 6 falls under both rules and gets
// the 429.
INSTANTIATE_TEST_SUITE_P(
    Table, DemoSiteFaults,
    ::testing::Values(
        FaultCase{"Off", {}, {k200, k200, k200, k200}},
        FaultCase{"ZeroTurnsBothOff", {"--rate-limit", "0", "--fail-every", "0"}, {k200, k200, k200, k200}},
        FaultCase{"RateLimit", {"--rate-limit", "3"}, {k200, k200, k429, k200, k200, k429, k200}},
        FaultCase{"FailEvery", {"--fail-every", "2"}, {k200, k503, k200, k503, k200}},
        FaultCase{"EveryRequest", {"--fail-every", "1"}, {k503, k503}},
        FaultCase{"BothOnOneRequestIsTheRateLimit",
                  {"--rate-limit", "3", "--fail-every", "2"},
                  {k200, k503, k429, k503, k200, k429, k200, k503}}),
    [](const auto& info) { return std::string(info.param.name); });

// Forty requests at once with --fail-every 4 must give exactly 10 503s and 30 200s, so no request
// may be counted twice or missed when connections overlap.
TEST(DemoSite, RequestsOnManyConnectionsAtOnceAreEachCountedOnce) {
  SiteProcess site({"--fail-every", "4"});
  ASSERT_NE(site.Port(), 0);
  std::vector<std::string> statuses(40);
  std::vector<std::thread> clients;
  for (std::string& status : statuses) {
    // Each thread writes only its own element, and every thread is joined before the counts are
    // read.
    clients.emplace_back([&site, &status] { status = Get(site.Port(), "/").status; });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), k503), 10);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), k200), 30);
}

// Each bad value is given on its own and must exit 2, with the usage text at the start of standard
// error.
TEST(DemoSite, RefusesAnOptionValueThatIsNotANumberInRange) {
  const std::vector<std::pair<const char*, std::vector<const char*>>> cases = {
      {"--rate-limit", {"-1", "x", ""}},        {"--fail-every", {"-1", "x", ""}},
      {"--hotlink", {"-1", "x"}},               {"--picture-rate-limit", {"-1", "x"}},
      {"--picture-bytes", {"0", "x"}},          {"--slow-pictures", {"-1", "600001"}},
      {"--max-connections", {"0", "x"}},        {"--head-timeout", {"0", "x"}},
      {"--challenge-from", {"-1", "x"}},        {"--login-from", {"-1", "x"}},
      {"--new-layout-from", {"-1", "x"}},       {"--block-from", {"-1", "x"}},
      // Only loopback addresses, as inet_ntop writes them.
      {"--address", {"10.0.0.1", "0.0.0.0", "localhost", "127.1", "127.0.0.01", "::1", ""}},
  };
  for (const auto& [option, values] : cases) {
    for (const char* value : values) {
      // The program gets no other options, so the refusal can come only from this one value.
      const cli_test::Finished r = cli_test::RunProgram({DEMO_SITE, option, value});
      EXPECT_EQ(r.exit_code, 2) << option << " " << value;
      EXPECT_TRUE(r.err.starts_with("Usage: demo-site [OPTION]")) << r.err;
    }
  }
}

// The usage names the program as it was started: "parser-demo-site" once
// installed under that name.
TEST(DemoSite, HelpNamesTheProgramAsStarted) {
  // The directory name carries the process id, and any leftover copy is removed before it is
  // created again.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("demo_site_name." + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The symlink starts the same binary under another argv[0], so only the name in the usage line
  // should change.
  std::filesystem::create_symlink(DEMO_SITE, dir / "parser-demo-site");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {DEMO_SITE, "Usage: demo-site [OPTION]...\n"},
      {(dir / "parser-demo-site").string(), "Usage: parser-demo-site [OPTION]...\n"},
  };
  for (const auto& [program, usage] : cases) {
    const cli_test::Finished help = cli_test::RunProgram({program, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
    // The option list must also appear under both names, not just the first line.
    EXPECT_NE(help.out.find("  --fail-every N"), std::string::npos) << help.out;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
