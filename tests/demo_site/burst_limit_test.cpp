// demo-site --burst-limit: past the rate a second a picture request is
// answered 429; a client that asks again on the connection told so, within
// the second, is banned. The download's side, that a client which pauses
// is never banned, is tried in the download tests.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site_process.h"

namespace {

using demo_test::SiteProcess;

// The status lines of every answer in `bytes`, in order.
std::vector<std::string> Statuses(const std::string& bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1)) {
    lines.push_back(bytes.substr(at, bytes.find("\r\n", at) - at));
  }
  return lines;
}

// Requests sent at once on one connection reach the site in one burst,
// well within a second whatever the machine's load.
TEST(DemoSiteBurstLimit, AClientThatAsksAgainAfterA429IsBanned) {
  SiteProcess site({"--burst-limit", "1"});
  ASSERT_NE(site.Port(), 0);
  const int fd = demo_test::Connect(site.Port());
  ASSERT_GE(fd, 0);
  std::string requests;
  for (int i = 0; i < 5; ++i) {
    requests += "GET /pics/" + std::to_string(i) + ".png HTTP/1.1\r\nHost: " + site.HostPort() + "\r\n" +
                (i == 4 ? "Connection: close\r\n" : "") + "\r\n";
  }
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
  const std::string answers = demo_test::ReadToEnd(fd);
  ::close(fd);
  const std::vector<std::string> expected = {"HTTP/1.1 200 OK", "HTTP/1.1 429 Too Many Requests",
                                             "HTTP/1.1 429 Too Many Requests", "HTTP/1.1 429 Too Many Requests",
                                             "HTTP/1.1 403 Forbidden"};
  EXPECT_EQ(Statuses(answers), expected);
  EXPECT_NE(answers.find("Retry-After: 1\r\n"), std::string::npos);
  // The ban holds for everyone, on any connection.
  EXPECT_EQ(demo_test::Get(site.Port(), "/pics/9.png").status, "HTTP/1.1 403 Forbidden");
  EXPECT_NE(site.StopAndReadErrors().find("every picture is refused (403) for 30 s"), std::string::npos);
}

TEST(DemoSiteBurstLimit, UnderTheRateEveryPictureIsServed) {
  SiteProcess site({"--burst-limit", "1000"});
  ASSERT_NE(site.Port(), 0);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(demo_test::Get(site.Port(), "/pics/" + std::to_string(i) + ".png").status, "HTTP/1.1 200 OK");
  }
}

}  // namespace
