// demo-site at its limits: more idle connections than it keeps, fewer
// descriptors than clients, and clients whose request head never ends. It
// must refuse what it cannot serve, say so once, never abort, never start
// a thread per connection, and serve a normal client afterwards.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "site_process.h"

namespace {

using demo_test::Get;
using demo_test::SiteProcess;

// Occurrences of `part` in `text`.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct LimitCase {
  const char* name;
  std::vector<std::string> options;
  long max_descriptors;  // 0: the test's own
  int held;              // idle connections opened first, more than the site can keep
  const char* told;      // the refusal as standard error states it
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class DemoSiteLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DemoSiteLimits, RefusesOverTheLimitSaysSoOnceAndServesAfterwards) {
  const LimitCase& c = GetParam();
  std::vector<std::string> options = c.options;
  // Idle connections are kept until the test closes them.
  options.insert(options.end(), {"--head-timeout", "3600000"});
  SiteProcess site(options, c.max_descriptors);
  ASSERT_NE(site.Port(), 0);

  std::vector<int> held;
  for (int i = 0; i < c.held; ++i) {
    const int fd = demo_test::Connect(site.Port());
    ASSERT_GE(fd, 0) << "connection " << i;
    held.push_back(fd);
  }
  // Connections are taken in the order they came, so this one finds the
  // site at its limit.
  const demo_test::Reply refused = Get(site.Port(), "/");
  EXPECT_EQ(refused.status, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(site.Threads(), 1);

  for (const int fd : held) ::close(fd);
  // The site sees the closes in its own time; until then it still refuses.
  std::string status;
  for (int attempt = 0; attempt < 3000 && status != "HTTP/1.1 200 OK"; ++attempt) {
    status = Get(site.Port(), "/").status;
    if (status != "HTTP/1.1 200 OK") ::usleep(10000);
  }
  EXPECT_EQ(status, "HTTP/1.1 200 OK");

  const std::string errors = site.StopAndReadErrors();
  EXPECT_EQ(Count(errors, c.told), 1u) << errors;
  EXPECT_EQ(Count(errors, "accepting connections again, after refusing "), 1u) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DemoSiteLimits,
    ::testing::Values(
        LimitCase{"Connections", {"--max-connections", "4"}, 0, 4,
                  "demo-site: 4 connections open, the most allowed (--max-connections); "
                  "new ones are answered 503 until some end\n"},
        // Standard streams, the listener, epoll and a spare leave 18 for
        // clients.
        LimitCase{"Descriptors", {}, 24, 30,
                  "demo-site: cannot accept: Too many open files; new connections are answered 503 "
                  "until some end\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With even the spare descriptor out of reach, a queued connection cannot
// be taken: the site stops watching the listener for a while instead of
// trying again at once, and says so once.
TEST(DemoSite, WithNoDescriptorToSpareItWaitsWithoutSpinning) {
  // Standard streams, the listener and epoll: the spare is the sixth.
  SiteProcess site({}, 5);
  ASSERT_NE(site.Port(), 0);
  const int fd = demo_test::Connect(site.Port());
  ASSERT_GE(fd, 0);
  const std::string told = "demo-site: cannot accept: Too many open files; new connections wait until some end\n";
  for (int i = 0; i < 3000 && site.Errors().find(told) == std::string::npos; ++i) ::usleep(10000);
  ASSERT_EQ(site.Errors(), told);

  // Two pauses and their retries. A site that spins uses a core meanwhile;
  // this one stays near zero, however slow the machine.
  const long before = site.CpuTicks();
  ::usleep(2500000);
  EXPECT_LT(site.CpuTicks() - before, ::sysconf(_SC_CLK_TCK) / 2);
  EXPECT_EQ(site.Threads(), 1);
  ::close(fd);
  EXPECT_EQ(site.StopAndReadErrors(), told);
}

// True once the site has closed `fd`; feeds it one byte of a head that
// never ends every `pause_ms` meanwhile (never when 0). Gives up after about
// 20 s, which only a site that keeps such clients longer than its head
// timeout takes: at worst until a stalled send would end (30 s).
bool ClosedBySite(int fd, int pause_ms) {
  constexpr int kLimitMs = 20000;
  for (int waited = 0; waited < kLimitMs; waited += pause_ms > 0 ? pause_ms : kLimitMs) {
    if (pause_ms > 0 && ::send(fd, "X", 1, MSG_NOSIGNAL) != 1) return true;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, pause_ms > 0 ? pause_ms : kLimitMs) > 0) {
      char c;
      if (::recv(fd, &c, 1, 0) <= 0) return true;
    }
  }
  return false;
}

TEST(DemoSite, AHeadThatDoesNotEndInTimeLosesItsConnection) {
  SiteProcess site({"--head-timeout", "200"});
  ASSERT_NE(site.Port(), 0);
  struct Client {
    const char* name;
    std::string answered;  // a whole request, answered before the client goes on
    std::string start;
    int pause_ms;
  };
  // The trickling client sends more often than the deadline: only a
  // deadline for the whole head ends it. A kept-alive picture answer starts
  // the wait for the next head anew.
  const Client clients[] = {
      {"idle", "", "", 0},
      {"trickling", "", "GET / HTTP/1.1\r\nX-Pad: ", 50},
      {"idle after a kept-alive answer", "GET /pics/1/a.png HTTP/1.1\r\nHost: x\r\n\r\n", "", 0},
  };
  for (const Client& client : clients) {
    const int fd = demo_test::Connect(site.Port());
    ASSERT_GE(fd, 0);
    if (!client.answered.empty()) {
      ::send(fd, client.answered.data(), client.answered.size(), MSG_NOSIGNAL);
      const demo_test::Reply reply = demo_test::ReadOne(fd);
      EXPECT_EQ(reply.status, "HTTP/1.1 200 OK") << client.name;
      EXPECT_EQ(reply.Field("Connection"), "keep-alive") << client.name;
    }
    ::send(fd, client.start.data(), client.start.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedBySite(fd, client.pause_ms)) << client.name;
    ::close(fd);
  }
  EXPECT_EQ(Get(site.Port(), "/").status, "HTTP/1.1 200 OK");
}

}  // namespace
