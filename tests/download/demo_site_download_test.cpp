// The whole job offline: the demo site's result pages scraped, their
// pictures fetched while the scrape still runs.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "support/row_name.h"

namespace download_test {
namespace {

constexpr int kPages = 3;
constexpr int kLinksPerPage = 30;

std::string SitePort(const cli_test::Background& site) {
  const std::string& line = site.FirstLine();
  const std::size_t colon = line.rfind(':');
  return line.substr(colon + 1, line.find('/', colon) - colon - 1);
}

struct DemoCase {
  const char* name;
  std::vector<std::string> site_args;
  int exit_code;
  int saved;
  std::string summary;
};

const DemoCase kDemoCases[] = {
    {"every picture", {}, 0, kPages * kLinksPerPage,
     "90 saved, 0 skipped (archive or already there), 0 not pictures, 0 failed"},
    // Every third answer is a page; never five in a row, so the host is kept.
    {"hotlink protection", {"--hotlink", "3"}, 1, kPages * kLinksPerPage * 2 / 3,
     "60 saved, 0 skipped (archive or already there), 30 not pictures, 0 failed"},
    {"429 answers retried", {"--picture-rate-limit", "30"}, 0, kPages * kLinksPerPage,
     "90 saved, 0 skipped (archive or already there), 0 not pictures, 0 failed"},
};

class DemoSite : public DownloadCli, public ::testing::WithParamInterface<DemoCase> {};

void PrintTo(const DemoCase& c, std::ostream* os) { *os << c.name; }

TEST_P(DemoSite, ScrapeIntoDownload) {
  const DemoCase& c = GetParam();
  std::vector<std::string> site_args = {DEMO_SITE, "--port", "0", "--links", std::to_string(kLinksPerPage)};
  site_args.insert(site_args.end(), c.site_args.begin(), c.site_args.end());
  const cli_test::Background site(site_args);
  const std::string cli = PARSER_CLI;
  const Finished run = Shell(cli + " scrape --host 127.0.0.1:" + SitePort(site) + " --query cat --from 1 --to " +
                             std::to_string(kPages) + " --format jsonl --quiet | " + cli + " download --dir " +
                             pics.string() + " --archive " + (dir / "archive.db").string() + " --retries 3");
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_NE(run.err.find(c.summary), std::string::npos) << run.err;
  const std::vector<std::string> files = Files();
  EXPECT_EQ(files.size(), static_cast<std::size_t>(c.saved));
  for (const std::string& name : files) {
    ASSERT_EQ(name.substr(name.size() - 4), ".png");
    ASSERT_EQ(ReadFile(pics / name).substr(0, 8), "\x89PNG\r\n\x1A\n") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Knobs, DemoSite, ::testing::ValuesIn(kDemoCases), testing_support::RowName());

// Each picture waiting for its sync holds a descriptor: with few allowed
// (ulimit -n 48), the batches shrink to fit rather than the run failing on
// a temporary it cannot open.
TEST_F(DownloadCli, FewDescriptorsAllowedStillSaveEveryPicture) {
  const cli_test::Background site({DEMO_SITE, "--port", "0", "--links", std::to_string(kLinksPerPage)});
  const std::string cli = PARSER_CLI;
  const Finished run = Shell("ulimit -n 48 && " + cli + " scrape --host 127.0.0.1:" + SitePort(site) +
                             " --query cat --from 1 --to " + std::to_string(kPages) + " --quiet | " + cli +
                             " download --jobs 4 --dir " + pics.string());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Files().size(), static_cast<std::size_t>(kPages * kLinksPerPage)) << run.err;
}

// The pace rule that keeps a run welcome: a host that answers 429 past 40
// pictures a second, and bans (403 for 30 s) a client that asks again
// without waiting, gets every picture of 16 transfers at once and never
// bans: each 429 pauses its host. A ban would fail the links it refuses.
TEST_F(DownloadCli, ABurstLimitedHostIsNeverBanned) {
  constexpr int kBurstPages = 20;
  const cli_test::Background site(
      {DEMO_SITE, "--port", "0", "--links", std::to_string(kLinksPerPage), "--burst-limit", "40"});
  const std::string cli = PARSER_CLI;
  const Finished run = Shell(cli + " scrape --host 127.0.0.1:" + SitePort(site) + " --query cat --from 1 --to " +
                             std::to_string(kBurstPages) + " --quiet | " + cli + " download --jobs 16 --per-host 16" +
                             " --retries 100 --dir " + pics.string());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find(std::to_string(kBurstPages * kLinksPerPage) +
                         " saved, 0 skipped (archive or already there), 0 not pictures, 0 failed"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Files().size(), static_cast<std::size_t>(kBurstPages * kLinksPerPage));
}

}  // namespace
}  // namespace download_test
