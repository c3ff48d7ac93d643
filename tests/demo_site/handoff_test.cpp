// The hand-offs the README shows: what `parser-cli scrape` writes is the
// input list of aria2c and wget, which fetch the demo site's pictures.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/process.h"
#include "png_check.h"
#include "site_process.h"

namespace {

namespace fs = std::filesystem;

struct Downloader {
  const char* name;
  const char* program;
  // Arguments after the program; "LIST" and "DIR" are put in.
  std::vector<std::string> args;
};

void PrintTo(const Downloader& d, std::ostream* os) { *os << d.name; }

class DemoSiteHandOff : public ::testing::TestWithParam<Downloader> {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("demo_site_handoff." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "pictures");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

std::string FileBytes(const fs::path& path) {
  std::ostringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

TEST_P(DemoSiteHandOff, FetchesEveryPictureOfScrapesLines) {
  const Downloader& d = GetParam();
  if (::access(d.program, X_OK) != 0) GTEST_SKIP() << d.program << " is not installed";
  demo_test::SiteProcess site({"--links", "4", "--last-page", "2"});
  ASSERT_NE(site.Port(), 0);
  const fs::path list = dir / "links.txt";
  const cli_test::Finished scrape = cli_test::RunProgram(
      {PARSER_CLI, "scrape", "--host", site.HostPort(), "--query", "cat", "--from", "1", "--to", "3",
       "--output", list.string()});
  ASSERT_EQ(scrape.exit_code, 0) << scrape.err;

  std::vector<std::string> argv = {d.program};
  for (const std::string& a : d.args) {
    argv.push_back(a == "LIST" ? list.string() : a == "DIR" ? (dir / "pictures").string() : a);
  }
  const cli_test::Finished fetch = cli_test::RunProgram(argv);
  ASSERT_EQ(fetch.exit_code, 0) << fetch.out << fetch.err;

  std::ifstream lines(list);
  int count = 0;
  for (std::string url; std::getline(lines, url); ++count) {
    if (url.ends_with('\r')) url.pop_back();
    const std::string prefix = "http://" + site.HostPort();
    ASSERT_TRUE(url.starts_with(prefix + "/pics/")) << url;
    const fs::path file = dir / "pictures" / url.substr(url.rfind('/') + 1);
    const std::string bytes = FileBytes(file);
    EXPECT_EQ(demo_test::CheckPng(bytes).problem, "") << file;
    EXPECT_EQ(bytes, demo_test::Get(site.Port(), url.substr(prefix.size())).body) << file;
  }
  EXPECT_EQ(count, 8);  // 4 links on each of pages 1 and 2
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "pictures"), fs::directory_iterator()), count);
}

// Proxies from the environment are bypassed: the site is on loopback.
INSTANTIATE_TEST_SUITE_P(
    Table, DemoSiteHandOff,
    ::testing::Values(Downloader{"Aria2c",
                                 "/usr/bin/aria2c",
                                 {"--input-file", "LIST", "--dir", "DIR", "--max-concurrent-downloads", "4",
                                  "--quiet=true", "--no-conf", "--no-proxy=127.0.0.1"}},
                      Downloader{"Wget", "/usr/bin/wget", {"--input-file", "LIST", "--directory-prefix", "DIR",
                                                           "--quiet", "--no-config", "--no-proxy"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
