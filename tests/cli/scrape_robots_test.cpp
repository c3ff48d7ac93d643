// scrape --robots: the search host's robots.txt is asked once, first; a
// page it disallows is not asked and ends its query. Without --robots the
// request sequence is the window's, with no robots.txt.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "support/row_name.h"

namespace cli_test {
namespace {

// Robots builds a whole HTTP answer with a text/plain body, and Content-Length is the body's byte
// count. For example, Robots("", "404 Not Found") sends a header-only 404 with Content-Length 0.
std::string Robots(const std::string& text, const std::string& status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\n\r\n" + text;
}

// Target cuts the request line between its first and second spaces, so "GET /robots.txt HTTP/1.1"
// gives "/robots.txt".
std::string Target(const std::string& request) {
  const std::size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

// One row of the table. The answers are queued to the server in order, and asked lists the request
// targets the server must then have seen.
struct RobotsCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> answers;  // in the order the requests come
  std::vector<std::string> asked;
  int exit_code;
  std::string out;
  std::string message;  // "" for none
};

const std::string kPage1 = Ok(Page({"h/1.jpg"}));
const std::string kPage2 = Ok(Page({"h/2.jpg"}));

// In the later-page row the rule matches only the p=2 address. Page 1 is therefore asked and
// written, page 2 is never asked, and the run exits 1.
const RobotsCase kCases[] = {
    {"without --robots none is asked", {}, {kPage1, kPage2}, {"/search/?query=q&p=1", "/search/?query=q&p=2"}, 0,
     "http://h/1.jpg\nhttp://h/2.jpg\n", ""},
    {"everything allowed", {"--robots"}, {Robots("User-agent: *\nDisallow: /private/\n"), kPage1, kPage2},
     {"/robots.txt", "/search/?query=q&p=1", "/search/?query=q&p=2"}, 0, "http://h/1.jpg\nhttp://h/2.jpg\n", ""},
    {"a 404 allows everything", {"--robots"}, {Robots("", "404 Not Found"), kPage1, kPage2},
     {"/robots.txt", "/search/?query=q&p=1", "/search/?query=q&p=2"}, 0, "http://h/1.jpg\nhttp://h/2.jpg\n", ""},
    {"the search disallowed", {"--robots"}, {Robots("User-agent: *\nDisallow: /search/\n")}, {"/robots.txt"}, 1, "",
     "parser-cli: page 1 of query 'q' is not allowed by robots.txt; the query stopped"},
    {"a later page disallowed", {"--robots"}, {Robots("User-agent: parser\nDisallow: /search/*&p=2$\n"), kPage1},
     {"/robots.txt", "/search/?query=q&p=1"}, 1, "http://h/1.jpg\n",
     "parser-cli: page 2 of query 'q' is not allowed by robots.txt; the query stopped"},
    {"a 503 allows nothing", {"--robots"}, {Robots("", "503 Service Unavailable")}, {"/robots.txt"}, 1, "",
     "parser-cli: robots.txt could not be read (HTTP/1.1 503 Service Unavailable), and then nothing is allowed"},
};

// gtest prints a failing row by its name rather than by its bytes.
void PrintTo(const RobotsCase& c, std::ostream* os) { *os << c.name; }

class ScrapeRobots : public ParserCli, public ::testing::WithParamInterface<RobotsCase> {};

TEST_P(ScrapeRobots, AsksOnlyWhatItAllows) {
  const RobotsCase& c = GetParam();
  // Every answer is queued before the run. With --robots the first request must be robots.txt,
  // because it takes the first answer.
  for (const std::string& answer : c.answers) server.Respond(answer);
  // --from 1 --to 2 means at most two search requests for query q, plus robots.txt when --robots
  // is given.
  std::vector<std::string> args = {"--query", "q", "--from", "1", "--to", "2", "--lf", "--quiet"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const Finished run = Scrape(args);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_EQ(run.out, c.out);
  std::vector<std::string> asked;
  // Only the target path of each recorded request is kept, so the check is on which paths were
  // asked and in what order.
  for (const std::string& r : server.Requests()) asked.push_back(Target(r));
  EXPECT_EQ(asked, c.asked);
  // With no message expected, standard error must be empty. Otherwise the message must appear
  // somewhere in it followed by a newline.
  if (c.message.empty()) {
    EXPECT_EQ(run.err, "") << run.err;
  } else {
    EXPECT_NE(run.err.find(c.message + "\n"), std::string::npos) << run.err;
  }
}

// RowName is passed as gtest's name generator for the instantiated rows.
INSTANTIATE_TEST_SUITE_P(Answers, ScrapeRobots, ::testing::ValuesIn(kCases), testing_support::RowName());

}  // namespace
}  // namespace cli_test
