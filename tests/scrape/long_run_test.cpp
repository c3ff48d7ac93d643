// The long run against the scripted loopback server: queries in order,
// retries and their waits, the end of the results, links written once.

#include "scrape/run/long_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "http_test_util.h"
#include "scrape/testing/memory_peer.h"
#include "support/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackServer;
using Conn = LoopbackServer::Connection;

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Page(const std::vector<std::string>& values) {
  std::string html;
  for (const std::string& v : values) html += "<a href=\"/v/?query=q&l=" + v + "&p=1\">x</a>\n";
  return html;
}

// Everything the run reported, one line per event; waits are recorded, not
// slept.
class Recorder : public scrape::LongRunListener {
public:
  void Requesting(const scrape::PagePlace& p, int attempt) override {
    log += "request ";
    log += Place(p);
    log += attempt ? " again\n" : "\n";
  }
  void PageDone(const scrape::PagePlace& p, const std::vector<std::string_view>& links,
                const std::vector<scrape::Hash128>& hashes, int streak, bool short_page) override {
    EXPECT_EQ(hashes.size(), unique ? links.size() : 0u);
    log += "done " + Place(p) + " streak " + std::to_string(streak) + (short_page ? " short" : "") + ":";
    for (const auto l : links) {
      log += ' ';
      log += l;
    }
    log += "\n";
  }
  void ShortPage(const scrape::PagePlace& p, std::string_view why) override {
    log += "short " + Place(p) + ": " + std::string(why) + "\n";
  }
  void Retrying(const scrape::PagePlace& p, int retry, std::chrono::milliseconds wait, const std::string& why) override {
    log += "retry " + std::to_string(retry) + " of " + Place(p) + " in " + std::to_string(wait.count()) + " ms: " + why + "\n";
  }
  void EndOfResults(const scrape::PagePlace& p) override { log += "end of results " + Place(p) + "\n"; }
  void Wait(std::chrono::milliseconds d) override { log += "wait " + std::to_string(d.count()) + "\n"; }

  static std::string Place(const scrape::PagePlace& p) { return std::to_string(p.query) + "/" + std::to_string(p.page); }
  std::string log;
  bool unique = false;
};

class LongRunTest : public ::testing::Test {
protected:
  LongRunTest() {
    plan.search_host = "127.0.0.1:" + std::to_string(server.Port());
    plan.queries = {"a", "b"};
  }
  std::string Run() {
    recorder.unique = plan.unique;
    if (const auto start = scrape::StartOf(plan)) scrape::LongRun(plan, *start, written, recorder);
    return recorder.log;
  }

  LoopbackServer server;
  scrape::LongRunPlan plan;
  scrape::LinkSet written;
  Recorder recorder;
};

TEST_F(LongRunTest, QueriesRunInOrderWithAPauseBetweenRequestsOnly) {
  plan.first = 3;
  plan.last = 4;
  plan.delay = 250ms;
  for (const char* v : {"x", "y", "z", "w"}) server.Respond(Ok(Page({v})));
  EXPECT_EQ(Run(),
            "request 0/3\ndone 0/3 streak 0: x\nwait 250\n"
            "request 0/4\ndone 0/4 streak 0: y\nwait 250\n"
            "request 1/3\ndone 1/3 streak 0: z\nwait 250\n"
            "request 1/4\ndone 1/4 streak 0: w\n");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].substr(0, requests[1].find(" HTTP/")), "GET /search/?query=a&p=4");
  EXPECT_EQ(requests[2].substr(0, requests[2].find(" HTTP/")), "GET /search/?query=b&p=3");
}

TEST_F(LongRunTest, AQueryEndsAfterKEmptyPagesInARow) {
  plan.first = 1;
  plan.last = 9;
  plan.stop_after_empty = 2;
  // a: links, empty, links, empty, empty -> ends at page 5; b: empty, empty.
  for (const auto& body : {Page({"1"}), Page({}), Page({"3"}), Page({}), Page({}), Page({}), Page({})}) {
    server.Respond(Ok(body));
  }
  const std::string log = Run();
  EXPECT_NE(log.find("done 0/5 streak 2:\nend of results 0/4\nwait 0\nrequest 1/1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("done 1/2 streak 2:\nend of results 1/1\n"), std::string::npos) << log;
  EXPECT_EQ(server.ConnectionCount(), 7u);
}

TEST_F(LongRunTest, UniqueWritesALinkOnceAcrossQueries) {
  plan.first = plan.last = 1;
  plan.unique = true;
  written.Insert(scrape::HashOf("seen"));  // written by the part of the run before a resume
  server.Respond(Ok(Page({"seen", "x", "y", "x"})));
  server.Respond(Ok(Page({"y", "z"})));
  const std::string log = Run();
  EXPECT_NE(log.find("done 0/1 streak 0: x y\n"), std::string::npos) << log;
  EXPECT_NE(log.find("done 1/1 streak 0: z\n"), std::string::npos) << log;
}

// A page whose links were all written before still has results: it does
// not count towards the empty pages that end a query.
TEST_F(LongRunTest, APageOfRepeatedLinksIsNotEmpty) {
  plan.first = 1;
  plan.last = 2;
  plan.unique = true;
  plan.stop_after_empty = 1;
  for (const char* link : {"x", "y", "x", "z"}) server.Respond(Ok(Page({link})));
  const std::string log = Run();
  EXPECT_NE(log.find("done 1/1 streak 0:\n"), std::string::npos) << log;
  EXPECT_NE(log.find("done 1/2 streak 0: z\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("end of results"), std::string::npos) << log;
}

TEST_F(LongRunTest, RetriesWaitForTheLongestOfPauseRetryAfterAndBackoff) {
  plan.queries = {"a"};
  plan.first = plan.last = 1;
  plan.retries = 3;
  plan.delay = 1500ms;
  server.Respond("HTTP/1.1 503 Busy\r\nRetry-After: 5\r\nContent-Length: 0\r\n\r\n");
  server.Respond("HTTP/1.1 429 Slow down\r\nContent-Length: 0\r\n\r\n");
  server.Script([](Conn& c) { c.ReadRequest(); c.Reset(); });
  server.Respond(Ok(Page({"got"})));
  EXPECT_EQ(Run(),
            "request 0/1\nretry 1 of 0/1 in 5000 ms: HTTP/1.1 503 Busy\nwait 5000\n"
            "request 0/1 again\nretry 2 of 0/1 in 2000 ms: HTTP/1.1 429 Slow down\nwait 2000\n"
            "request 0/1 again\nretry 3 of 0/1 in 4000 ms: Socket Error # 10054\r\nConnection reset by peer.\nwait 4000\n"
            "request 0/1 again\ndone 0/1 streak 0: got\n");
}

TEST_F(LongRunTest, AFailureThatWillNotPassIsNotRetried) {
  plan.queries = {"a"};
  plan.first = plan.last = 1;
  plan.retries = 5;
  server.Respond("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(http_test::Outcome([&] { Run(); }), "EIdHTTPProtocolException: HTTP/1.1 404 Not Found");
  EXPECT_EQ(recorder.log, "request 0/1\n");
}

TEST_F(LongRunTest, UsedUpRetriesFailWithTheLastError) {
  plan.queries = {"a"};
  plan.first = plan.last = 1;
  plan.retries = 1;
  server.Respond("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  server.Respond("HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(http_test::Outcome([&] { Run(); }), "EIdHTTPProtocolException: HTTP/1.1 504 Gateway Timeout");
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

// A body cut short of its length counts as fetched, as in the window; it is
// retried while retries are left, then flagged and kept.
TEST_F(LongRunTest, AShortPageIsFlaggedRetriedAndThenKept) {
  plan.queries = {"a"};
  plan.first = plan.last = 1;
  plan.retries = 1;
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + Page({"part"});
  server.Respond(cut);
  server.Respond(cut);
  EXPECT_EQ(Run(),
            "request 0/1\n"
            "retry 1 of 0/1 in 1000 ms: the page ended before its declared length\nwait 1000\n"
            "request 0/1 again\nshort 0/1: the page ended before its declared length\n"
            "done 0/1 streak 0 short: part\n");
}

// A close without TLS's close_notify (the memory peer's unannounced close)
// is harmless after a body whose end the framing knows; a body running
// until the close is short then, and said to be so for what it is.
TEST_F(LongRunTest, AnUnannouncedCloseShortensOnlyABodyRunningUntilTheClose) {
  struct Row {
    std::string answer;
    std::string log;
  } rows[] = {
      {"HTTP/1.1 200 OK\r\n\r\n" + Page({"part"}),
       "request 0/1\nshort 0/1: the page ended without the TLS close\ndone 0/1 streak 0 short: part\n"},
      {Ok(Page({"whole"})), "request 0/1\ndone 0/1 streak 0: whole\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + Page({"part"}),
       "request 0/1\nshort 0/1: the page ended before its declared length\ndone 0/1 streak 0 short: part\n"},
  };
  for (const Row& row : rows) {
    scrape::MemoryPeer peer;
    peer.Add({{row.answer}, scrape::MemoryByteSource::End::kCloseUnannounced, false});
    plan.dialer = &peer;
    plan.queries = {"a"};
    plan.first = plan.last = 1;
    recorder.log.clear();
    EXPECT_EQ(Run(), row.log);
  }
}

// A chain of redirects that reaches the request cap gives an empty page,
// as in the window; the run flags it as short.
TEST_F(LongRunTest, ARedirectChainAtTheCapIsAShortPage) {
  plan.queries = {"a"};
  plan.first = plan.last = 1;
  server.Script([](Conn& c) {
    for (int i = 0; i < 15; ++i) {
      c.ReadRequest();
      c.Send("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
    }
  });
  EXPECT_EQ(Run(),
            "request 0/1\nshort 0/1: the redirects stopped at the request limit with no page\n"
            "done 0/1 streak 1 short:\n");
}

// ---- The page deadline ----

// Servers that each wait lets through: a byte, a line or an answer comes
// well within the timeout, for as long as the client listens. Only the
// page deadline ends them, and the run retries that like a timeout.
struct DeadlineCase {
  const char* name;
  std::function<void(Conn&)> serve;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

// Sends `head`, then `piece` after every pause of `gap` until the client
// has gone.
std::function<void(Conn&)> Endless(std::string head, std::string piece, std::chrono::milliseconds gap) {
  return [=](Conn& c) {
    c.ReadRequest();
    c.Send(head);
    for (int i = 0; i < 1000 && !c.WaitForClientClose(gap); ++i) c.Send(piece);
  };
}

const DeadlineCase kDeadlineCases[] = {
    {"TrickleBody", Endless("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "x", 20ms)},
    // Slower than the deadline allows for the answers over the cap.
    {"EndlessContinues", Endless("", "HTTP/1.1 100 Continue\r\n\r\n", 100ms)},
    {"EndlessHeaderBlock", Endless("HTTP/1.1 200 OK\r\n", "X-Pad: 1\r\n", 20ms)},
    // The redirect's own body limit is longer than the deadline: the
    // redirect is never followed.
    {"TrickleRedirectBody",
     Endless("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 100000\r\n\r\n", "x", 20ms)},
};

// Connects without the page's deadline: the cases are about what the server
// sends, and a starved test process must not meet the deadline while
// connecting (a connect timeout, with no request sent).
class ConnectsWithoutDeadline : public scrape::Dialer {
public:
  std::unique_ptr<scrape::Connection> Connect(const std::string& host, std::uint16_t port,
                                              scrape::Deadline) override {
    return scrape::SystemDialer().Connect(host, port, std::nullopt);
  }
};

class PageDeadlineTest : public LongRunTest, public ::testing::WithParamInterface<DeadlineCase> {
protected:
  ConnectsWithoutDeadline dialer;
};

TEST_P(PageDeadlineTest, EndsThePageAndIsRetriedLikeATimeout) {
  plan.queries = {"a"};
  plan.first = plan.last = 1;
  plan.retries = 1;
  plan.fetch.timeout = 10s;
  plan.fetch.page_deadline = 200ms;
  plan.dialer = &dialer;
  server.Script(GetParam().serve);
  server.Script(GetParam().serve);
  EXPECT_EQ(http_test::Outcome([&] { Run(); }), "EIdReadTimeout: Read Timeout");
  EXPECT_EQ(recorder.log, "request 0/1\nretry 1 of 0/1 in 1000 ms: Read Timeout\nwait 1000\nrequest 0/1 again\n");
  // The client gives up without an answer: the server may read the second
  // request after that.
  EXPECT_TRUE(server.WaitForRequests(2));
  EXPECT_EQ(server.Requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, PageDeadlineTest, ::testing::ValuesIn(kDeadlineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LongRunTest, JitterAddsARandomPartToEachPause) {
  plan.queries = {"a"};
  plan.first = 1;
  plan.last = 21;
  plan.delay = 100ms;
  plan.jitter = 50ms;
  for (int k = 0; k < 21; ++k) server.Respond(Ok(Page({})));
  std::istringstream log(Run());
  std::set<long> pauses;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("wait ", 0) != 0) continue;
    const long ms = std::stol(line.substr(5));
    EXPECT_GE(ms, 100);
    EXPECT_LE(ms, 150);
    pauses.insert(ms);
  }
  EXPECT_GT(pauses.size(), 1u) << "20 pauses all alike";
}

TEST(LongRunPlace, AfterFollowsRangeQueriesAndEmptyStreaks) {
  scrape::LongRunPlan plan;
  plan.queries = {"a", "b"};
  plan.first = 2;
  plan.last = 4;
  plan.stop_after_empty = 3;
  using P = scrape::PagePlace;
  EXPECT_EQ(scrape::After(plan, P{0, 2}, 2)->next, (P{0, 3}));
  EXPECT_EQ(scrape::After(plan, P{0, 2}, 2)->empty_streak, 2);
  EXPECT_EQ(scrape::After(plan, P{0, 3}, 3)->next, (P{1, 2}));
  EXPECT_EQ(scrape::After(plan, P{0, 4}, 0)->next, (P{1, 2}));
  EXPECT_EQ(scrape::After(plan, P{1, 4}, 0), std::nullopt);
  plan.last = 1;
  EXPECT_EQ(scrape::StartOf(plan), std::nullopt);
}

}  // namespace
