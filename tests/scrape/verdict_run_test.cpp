// How a page's verdict moves the long run on: a query the site turns away
// ends there, two in a row (or one with stop_on_block) end the run, and a
// changed layout ends it at once.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "scrape/run/long_run.h"
#include "support/loopback_server.h"

namespace {

using testing_support::LoopbackServer;

// Builds a minimal 200 answer whose Content-Length is the body's byte count, so the client reads
// the body and nothing more.
std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kLinks = Ok("<a href=\"/v/?query=q&l=h/1.jpg&p=1\">x</a>");
// kChallenge, kBlocked and kLogin are the three turned-away answers the rows use: a challenge
// title, an empty 403 and a password form.
const std::string kChallenge = Ok("<title>Attention Required!</title>");
const std::string kBlocked = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
const std::string kLogin = Ok("<form><input type=password></form>");
// Ten images with data-src and no anchor; the row that uses it expects the run to end right after
// this page.
std::string Changed() {
  std::string body;
  for (int i = 0; i < 10; ++i) body += "<img data-src=\"/p/" + std::to_string(i) + ".jpg\">";
  return Ok(body);
}

// Ignores every callback, so only the server's record of request heads shows what the run did.
class Quiet : public scrape::LongRunListener {
public:
  void Requesting(const scrape::PagePlace&, int) override {}
  void PageDone(const scrape::PagePlace&, const std::vector<std::string_view>&, const std::vector<scrape::Hash128>&,
                int, bool) override {}
  void ShortPage(const scrape::PagePlace&, std::string_view) override {}
  void Retrying(const scrape::PagePlace&, int, std::chrono::milliseconds, const std::string&) override {}
  void EndOfResults(const scrape::PagePlace&) override {}
  void Wait(std::chrono::milliseconds) override {}
};

struct Row {
  const char* name;
  bool stop_on_block;
  std::vector<std::string> answers;  // in the order the pages are asked
  std::vector<std::string> asked;    // "QUERY PAGE" of each request
};

class VerdictRun : public ::testing::TestWithParam<Row> {};

TEST_P(VerdictRun, AsksThePagesItShould) {
  const Row& row = GetParam();
  LoopbackServer server;
  scrape::LongRunPlan plan;
  plan.search_host = "127.0.0.1:" + std::to_string(server.Port());
  // Two pages per query means a run that never stops asks eight pages, "a 1" through "d 2", as the
  // first row expects.
  plan.queries = {"a", "b", "c", "d"};
  plan.first = 1;
  plan.last = 2;
  plan.stop_on_block = row.stop_on_block;
  // Each answer serves one connection; a request beyond the list gets the server's 599 answer and
  // still appears in asked.
  for (const std::string& answer : row.answers) server.Respond(answer);
  scrape::LinkSet written;
  Quiet quiet;
  scrape::LongRun(plan, *scrape::StartOf(plan), written, quiet);
  std::vector<std::string> asked;
  for (const std::string& head : server.Requests()) {
    // Takes one character after "query=" and the text from "&p=" to the next space; a head with
    // query=c and &p=2 followed by a space gives "c 2".
    const std::size_t query = head.find("query=") + 6;
    const std::size_t page = head.find("&p=") + 3;
    asked.push_back(head.substr(query, 1) + " " + head.substr(page, head.find(' ', page) - page));
  }
  EXPECT_EQ(asked, row.asked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerdictRun,
    ::testing::Values(
        Row{"a turned away query ends and the next goes on", false,
            {kLinks, kChallenge, kLinks, kLinks, kLinks, kLinks, kLinks, kLinks},
            {"a 1", "a 2", "b 1", "b 2", "c 1", "c 2", "d 1", "d 2"}},
        Row{"two turned away queries in a row end the run", false, {kBlocked, kLogin}, {"a 1", "b 1"}},
        Row{"a query that ends well breaks the row", false,
            {kBlocked, kLinks, kLinks, kChallenge, kLinks, kLinks},
            {"a 1", "b 1", "b 2", "c 1", "d 1", "d 2"}},
        Row{"stop_on_block ends the run at the first", true, {kLinks, kLogin}, {"a 1", "a 2"}},
        Row{"a changed layout ends the run", false, {kLinks, Changed()}, {"a 1", "a 2"}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::to_string(info.index); });

}  // namespace
