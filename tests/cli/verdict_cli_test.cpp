// parser-cli scrape against pages that turn it away or no longer fit the
// link pattern: the demo site's challenge, login, new layout and refusal,
// and scripted answers for the order of the exit statuses and resumes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "process.h"

namespace cli_test {
namespace {

// demo-site with `options`, and parser-cli scrape runs against it.
class VerdictCli : public ParserCli {
protected:
  Finished ScrapeSite(const std::vector<std::string>& site_options, std::vector<std::string> args) {
    std::vector<std::string> site = {DEMO_SITE, "--port", "0", "--links", "3", "--page-bytes", "2000"};
    site.insert(site.end(), site_options.begin(), site_options.end());
    Background demo(site);
    const std::string& first = demo.FirstLine();
    const std::size_t colon = first.rfind(':');
    EXPECT_NE(colon, std::string::npos) << first;
    const std::string host = "127.0.0.1:" + first.substr(colon + 1, first.size() - colon - 2);
    args.insert(args.begin(), {PARSER_CLI, "scrape", "--host", host});
    return RunProgram(args);
  }
};

int Lines(const std::string& text) {
  int count = 0;
  for (const char c : text) count += c == '\n';
  return count;
}

struct SiteRow {
  std::vector<std::string> site;
  int exit_code;
  std::string message;  // the verdict's line on standard error
  std::string summary;  // the query's summary line
  int links;
};

// Each kind of odd page the demo site serves, from page 3 of a range of 10
// read until 2 pages in a row are empty: its message, its summary and its
// exit status; the links of pages 1 and 2 are written.
TEST_F(VerdictCli, EachOddPageStopsWithItsMessageAndStatus) {
  const std::vector<SiteRow> rows = {
      {{"--challenge-from", "3"}, 5,
       "parser-cli scrape: page 3 of query 'кот' is a challenge page (g-recaptcha): the site asks for a human; "
       "the query stopped\n",
       "parser-cli scrape: query 'кот': 3 pages, 6 links; links 2, challenge 1\n", 6},
      {{"--login-from", "3"}, 5,
       "parser-cli scrape: page 3 of query 'кот' is a login page (redirect to /login): the site asks to sign in; "
       "the query stopped\n",
       "parser-cli scrape: query 'кот': 3 pages, 6 links; links 2, login 1\n", 6},
      {{"--new-layout-from", "3", "--links", "12"}, 6,
       "parser-cli scrape: page 3 of query 'кот' is a changed page (12 picture addresses): the site changed its "
       "layout, and the link pattern no longer fits; the run stopped\n",
       "parser-cli scrape: query 'кот': 3 pages, 24 links; links 2, changed 1\n", 24},
      {{"--block-from", "3"}, 5,
       "parser-cli scrape: page 3 of query 'кот' is a blocked page (403 Forbidden): the site refuses the client; "
       "the query stopped\n",
       "parser-cli scrape: query 'кот': 3 pages, 6 links; links 2, blocked 1\n", 6},
      {{"--last-page", "2"}, 0, "parser-cli: query 'кот' has no results from page 3 on\n",
       "parser-cli scrape: query 'кот': 4 pages, 6 links; links 2, end 2\n", 6},
  };
  for (const SiteRow& row : rows) {
    SCOPED_TRACE(row.site.front());
    const Finished r =
        ScrapeSite(row.site, {"--query", "кот", "--from", "1", "--to", "10", "--stop-after-empty", "2", "--lf"});
    EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
    EXPECT_EQ(Lines(r.out), row.links);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.summary + "Парсинг окончен\n"), std::string::npos) << r.err;
    // With --quiet the summary only of a query with an odd page.
    const Finished quiet = ScrapeSite(
        row.site, {"--query", "кот", "--from", "1", "--to", "10", "--stop-after-empty", "2", "--quiet"});
    EXPECT_EQ(quiet.exit_code, row.exit_code);
    EXPECT_EQ(quiet.err, row.message + (row.exit_code != 0 ? row.summary : ""));
  }
}

// A query turned away ends; the next goes on after it, until two in a row
// were turned away, or at once with --stop-on-block.
TEST_F(VerdictCli, TurnedAwayQueriesEndTheRunAtTheSecondOrWithStopOnBlock) {
  const std::vector<std::string> queries = {"--query", "a", "--query", "b", "--query", "c", "--from", "1", "--to", "2"};
  const Finished two = ScrapeSite({"--block-from", "2"}, queries);
  EXPECT_EQ(two.exit_code, 5);
  EXPECT_NE(two.err.find("parser-cli scrape: the run stopped: 2 queries in a row were turned away\n"
                         "parser-cli scrape: query 'a': 2 pages, 3 links; links 1, blocked 1\n"
                         "parser-cli scrape: query 'b': 2 pages, 3 links; links 1, blocked 1\n"
                         "parser-cli scrape: query 'c': 0 pages, 0 links\n"),
            std::string::npos)
      << two.err;

  std::vector<std::string> stop = queries;
  stop.push_back("--stop-on-block");
  const Finished first = ScrapeSite({"--challenge-from", "2"}, stop);
  EXPECT_EQ(first.exit_code, 5);
  EXPECT_NE(first.err.find("parser-cli scrape: the run stopped: --stop-on-block is given\n"
                           "parser-cli scrape: query 'a': 2 pages, 3 links; links 1, challenge 1\n"
                           "parser-cli scrape: query 'b': 0 pages, 0 links\n"),
            std::string::npos)
      << first.err;
}

// The body of a challenge, login or changed page is kept under a name any
// file system takes, and the message names it; a refusal has no page.
TEST_F(VerdictCli, KeepOddPagesWritesWhatTheSiteSent) {
  const std::string folder = (dir / "odd").string();
  const Finished r = ScrapeSite({"--challenge-from", "2"},
                                {"--query", "кот", "--query", "a/b:c", "--from", "1", "--to", "2", "--keep-odd-pages",
                                 folder});
  EXPECT_EQ(r.exit_code, 5);
  const std::string page = ReadFile(dir / "odd" / "кот-2.html");
  EXPECT_NE(page.find("g-recaptcha"), std::string::npos) << page;
  EXPECT_EQ(ReadFile(dir / "odd" / "a_b_c-2.html"), page);
  EXPECT_NE(r.err.find("the query stopped; the page is kept in " + folder + "/кот-2.html\n"), std::string::npos)
      << r.err;

  fs::remove_all(folder);
  const Finished blocked =
      ScrapeSite({"--block-from", "1"}, {"--query", "q", "--from", "1", "--to", "1", "--keep-odd-pages", folder});
  EXPECT_EQ(blocked.exit_code, 5);
  EXPECT_FALSE(fs::exists(folder));
}

// jsonl gets a line of its own, without "url", for every page that gave no
// links.
TEST_F(VerdictCli, JsonlHasAVerdictLineForEachPageWithoutLinks) {
  const Finished r = ScrapeSite({"--last-page", "1", "--challenge-from", "3", "--links", "1"},
                                {"--query", "кот", "--from", "1", "--to", "5", "--format", "jsonl"});
  EXPECT_EQ(r.exit_code, 5);
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 3u) << r.out;
  EXPECT_NE(all[0].find("\"url\":"), std::string::npos);
  EXPECT_EQ(all[1], "{\"query\":\"кот\",\"page\":2,\"verdict\":\"end\",\"sign\":\"\"}");
  EXPECT_EQ(all[2], "{\"query\":\"кот\",\"page\":3,\"verdict\":\"challenge\",\"sign\":\"g-recaptcha\"}");
}

const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

std::string Changed() {
  std::string body;
  for (int i = 0; i < 10; ++i) body += "<img data-src=\"/p/" + std::to_string(i) + ".jpg\">";
  return Ok(body);
}

// When several apply: changed 6, turned away 5, a failure 1, short pages 4.
TEST_F(VerdictCli, ExitStatusesTakeTheirOrder) {
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n" + Page({"h/1.jpg"});
  struct Row {
    std::vector<std::string> answers;  // query a's page 1, then query b's
    int exit_code;
  };
  for (const Row& row : std::vector<Row>{{{kForbidden, Changed()}, 6},
                                         {{kForbidden, kNotFound}, 5},
                                         {{cut, kForbidden}, 5},
                                         {{cut, kNotFound}, 1}}) {
    for (const std::string& answer : row.answers) server.Respond(answer);
    const Finished r = Scrape({"--query", "a", "--query", "b", "--from", "1", "--to", "1"});
    EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
    // A failure is told whatever the status.
    if (row.answers[1] == kNotFound) {
      EXPECT_NE(r.err.find("HTTP/1.1 404 Not Found.\n"), std::string::npos) << r.err;
    }
  }
}

// A run stopped by a failure after a challenge, then resumed, tells the
// same verdicts and ends with the same status as one run to its end; the
// query turned away before the stop still counts toward two in a row.
TEST_F(VerdictCli, AResumedRunReportsTheSameVerdictsAndStatus) {
  const std::string challenge = Ok("<title>Just a moment...</title>");
  auto args = [&](const std::string& name) {
    return std::vector<std::string>{"--query", "a", "--query", "b", "--query", "c", "--from", "1", "--to", "2",
                                    "--output", (dir / (name + ".txt")).string(), "--journal",
                                    (dir / (name + ".journal")).string(), "--format", "jsonl"};
  };
  for (const std::string& answer : {Ok(Page({"h/1.jpg"})), challenge, Ok(Page({"h/2.jpg"})), Ok(Page({"h/3.jpg"})),
                                    Ok(Page({"h/4.jpg"})), Ok(Page({"h/5.jpg"}))}) {
    server.Respond(answer);
  }
  const Finished whole = Scrape(args("whole"));
  EXPECT_EQ(whole.exit_code, 5) << whole.err;

  for (const std::string& answer : {Ok(Page({"h/1.jpg"})), challenge, kNotFound}) server.Respond(answer);
  const Finished stopped = Scrape(args("parts"));
  EXPECT_EQ(stopped.exit_code, 5) << stopped.err;
  for (const std::string& answer : {Ok(Page({"h/2.jpg"})), Ok(Page({"h/3.jpg"})), Ok(Page({"h/4.jpg"})),
                                    Ok(Page({"h/5.jpg"}))}) {
    server.Respond(answer);
  }
  const Finished resumed = Scrape(args("parts"));
  EXPECT_EQ(resumed.exit_code, 5) << resumed.err;
  EXPECT_EQ(resumed.err.substr(resumed.err.find("parser-cli scrape: query 'a'")),
            whole.err.substr(whole.err.find("parser-cli scrape: query 'a'")));
  EXPECT_EQ(ReadFile(dir / "parts.txt"), ReadFile(dir / "whole.txt"));
  const Finished complete = Scrape(args("parts"));
  EXPECT_EQ(complete.exit_code, 5) << complete.err;

  // a turned away, then a stop before b: b turned away too ends the run.
  for (const std::string& answer : {kForbidden, kNotFound}) server.Respond(answer);
  EXPECT_EQ(Scrape(args("row")).exit_code, 5);
  server.Respond(challenge);
  const std::size_t before = server.ConnectionCount();
  const Finished row = Scrape(args("row"));
  EXPECT_EQ(row.exit_code, 5) << row.err;
  EXPECT_EQ(server.ConnectionCount(), before + 1);
  EXPECT_NE(row.err.find("parser-cli scrape: the run stopped: 2 queries in a row were turned away\n"), std::string::npos)
      << row.err;
}

}  // namespace
}  // namespace cli_test
