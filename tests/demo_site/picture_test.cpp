// demo-site's pictures: valid PNG files by zlib's and libpng's judgement,
// the same bytes for the same URL, linked from the result pages at the
// site's own address, and the knobs that make them hard to download.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "picture.h"
#include "png_check.h"
#include "site_process.h"

namespace {

using demo_test::CheckPng;
using demo_test::Get;
using demo_test::Reply;
using demo_test::SiteProcess;

TEST(DemoPicture, ChecksumsAgreeWithZlib) {
  const std::vector<std::string> inputs = {
      "", "123456789", std::string(100000, '\xFF'),  // runs past 5552 bytes, where Adler-32 sums must be reduced
      demo::Picture(7, 0)};
  for (const std::string& in : inputs) {
    const auto* p = reinterpret_cast<const Bytef*>(in.data());
    EXPECT_EQ(demo::Crc32(in), crc32(0, p, static_cast<uInt>(in.size()))) << in.size();
    EXPECT_EQ(demo::Adler32(in), adler32(1, p, static_cast<uInt>(in.size()))) << in.size();
  }
}

TEST(DemoPicture, EverySeedGivesAValidPictureOfTwoToTwentyKilobytes) {
  std::set<std::string> distinct;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const std::uint64_t mixed = seed * 0x9E3779B97F4A7C15ull;
    const std::string png = demo::Picture(mixed, 0);
    ASSERT_EQ(CheckPng(png).problem, "") << seed;
    EXPECT_GE(png.size(), 2000u) << seed;
    EXPECT_LE(png.size(), 22000u) << seed;
    EXPECT_EQ(demo::Picture(mixed, 0), png) << seed;
    distinct.insert(png);
  }
  EXPECT_EQ(distinct.size(), 200u);
}

TEST(DemoPicture, TargetSizeIsMetWithinOneRow) {
  // One row of the widest picture (96 RGB pixels and the filter byte), and
  // the header of the stored block that row may start.
  constexpr std::size_t kRow = 1 + 3 * 96 + 5;
  for (const std::size_t target : {std::size_t{2000}, std::size_t{65600}, std::size_t{300000}, std::size_t{3000000}}) {
    for (std::uint64_t seed : {1ull, 99ull, 12345ull}) {
      const std::string png = demo::Picture(seed, target);
      ASSERT_EQ(CheckPng(png).problem, "") << target;
      EXPECT_LE(png.size(), target) << target;
      EXPECT_GT(png.size() + kRow, target) << target;
    }
  }
  // Below what one row needs, the picture is one row.
  EXPECT_EQ(CheckPng(demo::Picture(5, 10)).height, 1u);
}

// The "&l=" values of a result page.
std::vector<std::string> LinkValues(const std::string& page) {
  std::vector<std::string> links;
  for (std::size_t at = page.find("&l="); at != std::string::npos; at = page.find("&l=", at + 1)) {
    links.push_back(page.substr(at + 3, page.find("&p=", at) - at - 3));
  }
  return links;
}

TEST(DemoSite, PageLinksArePicturesOnTheSiteItself) {
  SiteProcess site({"--links", "5"});
  ASSERT_NE(site.Port(), 0);
  const Reply page = Get(site.Port(), "/search/?query=cat&p=2");
  const std::vector<std::string> links = LinkValues(page.body);
  ASSERT_EQ(links.size(), 5u) << page.body;
  std::set<std::string> bodies;
  for (const std::string& link : links) {
    ASSERT_TRUE(link.starts_with(site.HostPort() + "/pics/")) << link;
    const std::string target = link.substr(site.HostPort().size());
    const Reply picture = Get(site.Port(), target);
    EXPECT_EQ(picture.status, "HTTP/1.1 200 OK") << link;
    EXPECT_EQ(picture.Field("Content-Type"), "image/png") << link;
    EXPECT_EQ(picture.Field("Content-Length"), std::to_string(picture.body.size())) << link;
    EXPECT_EQ(CheckPng(picture.body).problem, "") << link;
    EXPECT_EQ(Get(site.Port(), target).body, picture.body) << "the same URL, the same bytes: " << link;
    bodies.insert(picture.body);
  }
  EXPECT_EQ(bodies.size(), links.size()) << "pictures differ";
  EXPECT_EQ(Get(site.Port(), "/pics/").status, "HTTP/1.1 404 Not Found");
}

// Links name the host the request named, when it can stand in a link as it
// is; otherwise the site's own address.
TEST(DemoSite, PageLinksTakeTheirHostFromTheRequest) {
  SiteProcess site({"--links", "1"});
  ASSERT_NE(site.Port(), 0);
  const std::string own = site.HostPort();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Host: example.org:81\r\n", "example.org:81"},
      {"host:  localhost \r\n", "localhost"},
      {"Host: [::1]:8080\r\n", "[::1]:8080"},
      {"", own},
      {"Host: a\"><b>\r\n", own},
      {"Host: a&p=1\r\n", own},
      {"Host: a:99999x\r\n", own},
  };
  for (const auto& [field, host] : cases) {
    const Reply page = demo_test::Exchange(site.Port(), "GET /search/?query=q&p=1 HTTP/1.0\r\n" + field + "\r\n");
    const std::vector<std::string> links = LinkValues(page.body);
    ASSERT_EQ(links.size(), 1u) << field;
    EXPECT_TRUE(links[0].starts_with(host + "/pics/")) << field << " gave " << links[0];
  }
}

enum class Kind { kPicture, kHtml200, k429 };

struct PictureFaultCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<Kind> answers;  // to picture requests 1, 2, ...
};

void PrintTo(const PictureFaultCase& c, std::ostream* os) { *os << c.name; }

class DemoSitePictureFaults : public ::testing::TestWithParam<PictureFaultCase> {};

TEST_P(DemoSitePictureFaults, EveryNthPictureRequestGetsItsAnswer) {
  const PictureFaultCase& c = GetParam();
  SiteProcess site(c.options);
  ASSERT_NE(site.Port(), 0);
  for (std::size_t n = 0; n < c.answers.size(); ++n) {
    const Reply r = Get(site.Port(), "/pics/" + std::to_string(n) + "/img1.png");
    switch (c.answers[n]) {
      case Kind::kPicture:
        EXPECT_EQ(r.status, "HTTP/1.1 200 OK") << "request " << n + 1;
        EXPECT_EQ(CheckPng(r.body).problem, "") << "request " << n + 1;
        break;
      case Kind::kHtml200:
        EXPECT_EQ(r.status, "HTTP/1.1 200 OK") << "request " << n + 1;
        EXPECT_TRUE(r.Field("Content-Type").starts_with("text/html")) << "request " << n + 1;
        EXPECT_TRUE(r.body.starts_with("<html>")) << "request " << n + 1;
        break;
      case Kind::k429:
        EXPECT_EQ(r.status, "HTTP/1.1 429 Too Many Requests") << "request " << n + 1;
        EXPECT_EQ(r.Field("Retry-After"), "1") << "request " << n + 1;
        break;
    }
  }
  // Pages count on their own, untouched by the picture rules.
  EXPECT_EQ(Get(site.Port(), "/").status, "HTTP/1.1 200 OK");
}

constexpr Kind P = Kind::kPicture, H = Kind::kHtml200, R = Kind::k429;

INSTANTIATE_TEST_SUITE_P(
    Table, DemoSitePictureFaults,
    ::testing::Values(
        PictureFaultCase{"Off", {}, {P, P, P}},
        PictureFaultCase{"ZeroTurnsBothOff", {"--hotlink", "0", "--picture-rate-limit", "0"}, {P, P, P}},
        PictureFaultCase{"Hotlink", {"--hotlink", "2"}, {P, H, P, H}},
        PictureFaultCase{"PictureRateLimit", {"--picture-rate-limit", "3"}, {P, P, R, P, P, R}},
        PictureFaultCase{"BothOnOneRequestIsTheRateLimit",
                         {"--hotlink", "2", "--picture-rate-limit", "3"},
                         {P, H, R, H, P, R, P}},
        PictureFaultCase{"PageRulesLeavePicturesAlone", {"--rate-limit", "2", "--fail-every", "3"}, {P, P, P}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoSite, PicturesShareAConnectionAndFollowPipelinedRequests) {
  SiteProcess site({});
  ASSERT_NE(site.Port(), 0);
  const int fd = demo_test::Connect(site.Port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /pics/1/a.png HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string two = request + "GET /pics/2/b.png HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, two.data(), two.size(), MSG_NOSIGNAL);
  const Reply first = demo_test::ReadOne(fd);
  const Reply second = demo_test::ReadOne(fd);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const Reply third = demo_test::ReadOne(fd);
  ::close(fd);
  for (const Reply* r : {&first, &second, &third}) {
    EXPECT_EQ(r->status, "HTTP/1.1 200 OK");
    EXPECT_EQ(r->Field("Connection"), "keep-alive");
    EXPECT_EQ(CheckPng(r->body).problem, "");
  }
  EXPECT_NE(first.body, second.body);
  EXPECT_EQ(first.body, third.body);
}

TEST(DemoSite, PictureBytesSetsTheSize) {
  SiteProcess site({"--picture-bytes", "50000"});
  ASSERT_NE(site.Port(), 0);
  for (const char* target : {"/pics/1/a.png", "/pics/2/b.png"}) {
    const Reply r = Get(site.Port(), target);
    EXPECT_EQ(CheckPng(r.body).problem, "") << target;
    EXPECT_LE(r.body.size(), 50000u) << target;
    EXPECT_GT(r.body.size(), 50000u - 300) << target;
  }
}

// Only a lower bound on the time: a slow machine makes it longer, never
// shorter.
TEST(DemoSite, SlowPicturesArriveWholeAfterTheirTime) {
  constexpr int kSlowMs = 300;
  SiteProcess site({"--slow-pictures", std::to_string(kSlowMs)});
  ASSERT_NE(site.Port(), 0);
  const auto start = std::chrono::steady_clock::now();
  const Reply r = Get(site.Port(), "/pics/1/a.png");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(CheckPng(r.body).problem, "");
  EXPECT_EQ(r.Field("Content-Length"), std::to_string(r.body.size()));
  EXPECT_GE(took, std::chrono::milliseconds(kSlowMs));
}

}  // namespace
