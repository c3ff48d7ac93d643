// The verdict of a result page, from the answer as the long run gets it
// over loopback: each verdict from pages that must give it, and the near
// misses that must not.

#include "scrape/run/page_verdict.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "scrape/run/long_run.h"
#include "support/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackServer;

std::string Ok(const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Status(const std::string& line) { return "HTTP/1.1 " + line + "\r\nContent-Length: 0\r\n\r\n"; }

std::string Redirect(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

std::string LinkPage(const std::string& extra = "") {
  return "<html><body><a href=\"/v/?query=q&l=h/1.jpg&p=1\">x</a>\n" + extra + "</body></html>\n";
}

std::string EndPage(const std::string& extra = "") {
  return "<html><head><title>Photo</title></head><body><p>Nothing found</p>\n" + extra + "</body></html>\n";
}

// `count` distinct picture addresses, in a layout the link pattern does not
// read, starting at number `from`.
std::string Pictures(int count, const std::string& ending = ".jpg", int from = 0) {
  std::string html;
  for (int i = from; i < from + count; ++i) {
    html += "<div data-src=\"http://h/pics/" + std::to_string(i) + ending + "\"></div>\n";
  }
  return html;
}

const std::string kFooterCaptcha = "<div class=\"g-recaptcha\" data-size=\"invisible\"></div>";
const std::string kSiteIcons = "<img src=\"/logo.png\"><link rel=\"icon\" href=\"/favicon.png\">" + Pictures(7, ".png", 100);

struct Row {
  const char* name;
  std::string before;                 // a page with links served first ("" for none)
  std::vector<std::string> answers;   // what the judged page's requests get, one connection each
  std::string verdict;                // "links", "end", ..., or "error"
  std::string sign;
  std::string split_after{};          // the last answer goes out in two writes, split after this
  int retries = 0;
};

// A sign split between two writes is sent with a pause between them, so
// the client mostly reads it in two pieces; the verdict must not depend on
// how the bytes were read.
void Serve(LoopbackServer& server, const std::string& raw, const std::string& split_after) {
  if (split_after.empty()) {
    server.Respond(raw);
    return;
  }
  const std::size_t cut = raw.find(split_after) + split_after.size();
  server.Script([raw, cut](LoopbackServer::Connection& c) {
    c.ReadRequest();
    c.Send(raw.substr(0, cut));
    c.Hold(50ms);
    c.Send(raw.substr(cut));
  });
}

class Verdicts : public scrape::LongRunListener {
public:
  void Requesting(const scrape::PagePlace&, int) override {}
  void OddPage(const scrape::PagePlace&, const scrape::PageVerdict& verdict, std::string_view) override {
    odd = verdict;
  }
  void PageDone(const scrape::PagePlace&, const std::vector<std::string_view>& links,
                const std::vector<scrape::Hash128>&, int, bool) override {
    if (odd) {
      last = *odd;
    } else {
      last = {links.empty() ? scrape::Verdict::kEnd : scrape::Verdict::kLinks, {}};
    }
    odd.reset();
  }
  void ShortPage(const scrape::PagePlace&, std::string_view) override {}
  void Retrying(const scrape::PagePlace&, int, std::chrono::milliseconds, const std::string&) override {}
  void EndOfResults(const scrape::PagePlace&) override {}
  void Wait(std::chrono::milliseconds) override {}

  std::optional<scrape::PageVerdict> odd;
  scrape::PageVerdict last;
};

class PageVerdictTable : public ::testing::TestWithParam<Row> {};

TEST_P(PageVerdictTable, GivesItsVerdictAndSign) {
  const Row& row = GetParam();
  LoopbackServer server;
  scrape::LongRunPlan plan;
  plan.search_host = "127.0.0.1:" + std::to_string(server.Port());
  plan.queries = {"q"};
  plan.first = row.before.empty() ? 2 : 1;
  plan.last = 2;
  plan.retries = row.retries;
  if (!row.before.empty()) server.Respond(Ok(row.before));
  for (std::size_t i = 0; i < row.answers.size(); ++i) {
    Serve(server, row.answers[i], i + 1 == row.answers.size() ? row.split_after : "");
  }
  Verdicts verdicts;
  scrape::LinkSet written;
  std::string got;
  try {
    scrape::LongRun(plan, *scrape::StartOf(plan), written, verdicts);
    got = std::string(scrape::VerdictName(verdicts.last.verdict));
  } catch (const scrape::Exception& e) {
    got = "error: " + e.Message();
  }
  EXPECT_EQ(got, row.verdict);
  EXPECT_EQ(verdicts.last.sign, row.sign);
}

// Names for the test list: the row's name with its spaces made "_".
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageVerdictTable,
    ::testing::Values(
        // links: a page with links is links whatever else it holds.
        Row{"links with a captcha script in the footer", "", {Ok(LinkPage(kFooterCaptcha))}, "links", ""},
        Row{"links beside a login form and many pictures", "",
            {Ok(LinkPage("<form><input type=\"password\"></form>" + Pictures(20)))}, "links", ""},
        // end
        Row{"end page without signs", "", {Ok(EndPage())}, "end", ""},
        Row{"end page with the site's logo and icons", "", {Ok(EndPage(kSiteIcons))}, "end", ""},
        // challenge
        Row{"challenge widget", "", {Ok(EndPage("<div class=\"g-recaptcha\" data-sitekey=\"k\"></div>"))},
            "challenge", "g-recaptcha"},
        Row{"challenge script in upper case", "", {Ok(EndPage("<script>window._CF_CHL_OPT={};</script>"))},
            "challenge", "_cf_chl_opt"},
        Row{"challenge title", "", {Ok("<html><head><title>JUST A MOMENT...</title></head></html>")}, "challenge",
            "just a moment..."},
        Row{"challenge header", "", {Ok("", "cf-mitigated: challenge\r\n")}, "challenge", "cf-mitigated: challenge"},
        Row{"captcha form", "", {Ok(EndPage("<form action=\"/check\"><input name=\"captcha_code\"></form>"))},
            "challenge", "captcha form"},
        Row{"challenge sign split across two reads", "", {Ok(EndPage("<div class=\"cf-turnstile\"></div>"))},
            "challenge", "cf-turnstile", "cf-tur"},
        Row{"near miss: a challenge title phrase in the text", "", {Ok(EndPage("<p>Access denied? Just a moment...</p>"))},
            "end", ""},
        Row{"near miss: the footer captcha the pages with links also hold", LinkPage(kFooterCaptcha),
            {Ok(EndPage(kFooterCaptcha))}, "end", ""},
        // login
        Row{"redirect to a sign-in path", "", {Redirect("/account/signin?next=%2F"), Ok(EndPage())}, "login",
            "redirect to /account/signin"},
        Row{"redirect to a login path", "", {Redirect("/LOGIN"), Ok(EndPage())}, "login", "redirect to /LOGIN"},
        Row{"the only form has a password field", "",
            {Ok(EndPage("<form method=\"post\"><input name=\"u\"><input TYPE='password'></form>"))}, "login",
            "password form"},
        Row{"near miss: an end page that mentions login", "", {Ok(EndPage("<a href=\"/help\">How to login</a>"))},
            "end", ""},
        Row{"near miss: a password field beside a search form", "",
            {Ok(EndPage("<form><input name=\"q\"></form><form><input type=\"password\"></form>"))}, "end", ""},
        Row{"near miss: a redirect to another result path", "", {Redirect("/search/?query=q&p=3"), Ok(EndPage())},
            "end", ""},
        // changed
        Row{"ten distinct picture addresses", "", {Ok(EndPage(Pictures(10)))}, "changed", "10 picture addresses"},
        Row{"pictures of every ending and case in a script", "",
            {Ok(EndPage("<script>var p=[" + std::string("'a/1.JPEG','a/2.webp','a/3.Avif','a/4.gif','a/5.png',") +
                        "'a/6.jpg','a/7.PNG','a/8.GIF','a/9.WEBP','a/10.avif','a/11.jpeg'];</script>"))},
            "changed", "11 picture addresses"},
        Row{"near miss: nine distinct picture addresses", "", {Ok(EndPage(Pictures(9)))}, "end", ""},
        Row{"near miss: ten addresses of five pictures", "", {Ok(EndPage(Pictures(5) + Pictures(5)))}, "end", ""},
        Row{"near miss: pictures the pages with links also hold", LinkPage(Pictures(12)), {Ok(EndPage(Pictures(12)))},
            "end", ""},
        Row{"near miss: addresses that only begin like pictures", "", {Ok(EndPage(Pictures(12, ".pngx")))}, "end", ""},
        // blocked
        Row{"403", "", {Status("403 Forbidden")}, "blocked", "403 Forbidden"},
        Row{"451", "", {Status("451 Unavailable For Legal Reasons")}, "blocked", "451 Unavailable For Legal Reasons"},
        Row{"401", "", {Status("401 Unauthorized")}, "blocked", "401 Unauthorized"},
        Row{"429 when its retries ran out", "", {Status("429 Slow down"), Status("429 Slow down")}, "blocked",
            "429 Slow down", "", 1},
        Row{"near miss: 404 stays an error", "", {Status("404 Not Found")}, "error: HTTP/1.1 404 Not Found", ""},
        Row{"near miss: 503 stays an error", "", {Status("503 Busy")}, "error: HTTP/1.1 503 Busy", ""}),
    RowName);

// The window's run and the long run tell an odd page in the same words.
TEST(VerdictMessage, NamesThePageTheVerdictAndTheSign) {
  EXPECT_EQ(scrape::VerdictMessage({scrape::Verdict::kChallenge, "g-recaptcha"}, 3, "\xEA\xEE\xF2"),
            "page 3 of query '\xEA\xEE\xF2' is a challenge page (g-recaptcha): the site asks for a human; the query "
            "stopped");
  EXPECT_EQ(scrape::VerdictMessage({scrape::Verdict::kChanged, "10 picture addresses"}, 7, "q"),
            "page 7 of query 'q' is a changed page (10 picture addresses): the site changed its layout, and the link "
            "pattern no longer fits; the run stopped");
}

}  // namespace
