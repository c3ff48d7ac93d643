// The long run's stop at known links, against the scripted loopback server:
// where the run of known links starts, goes on and ends a query.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "scrape/run/link_set.h"
#include "scrape/run/long_run.h"
#include "support/loopback_server.h"

namespace {

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Page(const std::vector<std::string>& values) {
  std::string html;
  for (const std::string& v : values) html += "<a href=\"/v/?query=q&l=" + v + "&p=1\">x</a>\n";
  return html;
}

// The pages finished and the queries ended by known links, one line each.
class Pages : public scrape::LongRunListener {
public:
  void Requesting(const scrape::PagePlace&, int) override {}
  void PageDone(const scrape::PagePlace& p, const std::vector<std::string_view>& links,
                const std::vector<scrape::Hash128>&, int, bool) override {
    log += "page " + Place(p) + " (" + std::to_string(links.size()) + ")\n";
  }
  void ShortPage(const scrape::PagePlace&, std::string_view) override {}
  void Retrying(const scrape::PagePlace&, int, std::chrono::milliseconds, const std::string&) override {}
  void EndOfResults(const scrape::PagePlace& p) override { log += "no results " + Place(p) + "\n"; }
  void KnownLinks(const scrape::PagePlace& p) override { log += "known " + Place(p) + "\n"; }
  void Wait(std::chrono::milliseconds) override {}

  static std::string Place(const scrape::PagePlace& p) { return std::to_string(p.query) + "/" + std::to_string(p.page); }
  std::string log;
};

struct Case {
  const char* name;
  std::vector<std::vector<std::string>> pages;  // served in order; k* links are known
  int stop_at_known;
  std::string log;
  int stop_after_empty = 0;
  bool unique = false;
};

class StopAtKnownRun : public ::testing::TestWithParam<Case> {};

TEST_P(StopAtKnownRun, EndsQueriesWhereExpected) {
  const Case& c = GetParam();
  testing_support::LoopbackServer server;
  for (const auto& values : c.pages) server.Respond(Ok(Page(values)));
  scrape::LongRunPlan plan;
  plan.search_host = "127.0.0.1:" + std::to_string(server.Port());
  plan.queries = {"a", "b"};
  plan.first = 1;
  plan.last = 3;
  plan.stop_at_known = c.stop_at_known;
  plan.stop_after_empty = c.stop_after_empty;
  plan.unique = c.unique;
  plan.known = [](std::string_view link) { return link.starts_with("k"); };
  scrape::LinkSet written;
  Pages pages;
  scrape::LongRun(plan, *scrape::StartOf(plan), written, pages);
  EXPECT_EQ(pages.log, c.log);
  EXPECT_EQ(server.ConnectionCount(), c.pages.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopAtKnownRun,
    ::testing::Values(
        Case{"TheRunGoesOnAcrossPagesAndEmptyOnes",
             {{"n1", "k1"}, {}, {"k2", "n2"}, {"k3", "k4"}},
             2,
             "page 0/1 (2)\npage 0/2 (0)\npage 0/3 (2)\nknown 0/3\npage 1/1 (2)\nknown 1/1\n"},
        Case{"TheLastQueryEndingEndsTheRun",
             {{"n1"}, {"n2"}, {"n3"}, {"k1", "k2", "n4"}},
             2,
             "page 0/1 (1)\npage 0/2 (1)\npage 0/3 (1)\npage 1/1 (3)\nknown 1/1\n"},
        Case{"LinksWrittenBeforeStillCount",
             {{"k1", "k1"}, {"n1"}, {"n2"}, {"n3"}},
             2,
             "page 0/1 (1)\nknown 0/1\npage 1/1 (1)\npage 1/2 (1)\npage 1/3 (1)\n",
             0,
             true},
        Case{"AQueryEndedByEmptyPagesLeavesNoCount",
             {{"k1"}, {}, {"k2", "n1"}, {"k3"}, {"n2"}},
             2,
             "page 0/1 (1)\npage 0/2 (0)\nno results 0/2\npage 1/1 (2)\npage 1/2 (1)\npage 1/3 (1)\n",
             1}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
