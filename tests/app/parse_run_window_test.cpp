// The parse run driven from the real window: clicks on "Парсить" against a
// scripted loopback site.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstddef>
#include <string>
#include <vector>

#include <chrono>
#include <mutex>

#include "window_fixture.h"

namespace window_test {
namespace {

// The text of the notice box that ends a run with no error; tests compare it with the last box
// shown.
const std::string kNotice = "Парсинг окончен";

// Reduces the recorded boxes to their kinds, so one comparison checks both which boxes opened and
// how many.
std::vector<std::string> Kinds(const std::vector<Shown>& shown) {
  std::vector<std::string> kinds;
  for (const Shown& s : shown) kinds.push_back(s.kind);
  return kinds;
}

class ParseRunWindow : public WindowTest {
protected:
  // Fills the first-page, last-page and delay boxes in that order; the delay defaults to "0" so
  // runs don't pause.
  void Range(const QString& first, const QString& last, const QString& delay = "0") {
    Type(form->Edit2, first);
    Type(form->Edit3, last);
    Type(form->Edit4, delay);
  }
  // Serves page k with the links "h/<k>a.jpg" and "h/<k>b.jpg".
  void ServePages(int count) {
    // Responses are queued in connection order, so the k-th request gets page k's links whatever
    // page number it asked for.
    for (int k = 1; k <= count; ++k) {
      const std::string p = std::to_string(k);
      server.Respond(Ok(ResultPage({"h/" + p + "a.jpg", "h/" + p + "b.jpg"})));
    }
  }
  static std::string Lines(int from, int to) {
    std::string lines;
    for (int k = from; k <= to; ++k) {
      lines += "http://h/" + std::to_string(k) + "a.jpg\r\nhttp://h/" + std::to_string(k) + "b.jpg\r\n";
    }
    return lines;
  }
};

// With every box empty the first conversion fails: one error box opens, no connection is made and
// no line is added.
TEST_F(ParseRunWindow, AllBoxesEmptyShowsTheConversionErrorAndNothingElse) {
  Click(form->Button1);
  ASSERT_EQ(modals.shown.size(), 1u);
  EXPECT_EQ(modals.shown[0].kind, "ErrorReport");
  EXPECT_EQ(modals.shown[0].title, "Parser");
  EXPECT_EQ(modals.shown[0].text, "'' is not a valid integer value.");
  EXPECT_EQ(server.ConnectionCount(), 0u);
  EXPECT_EQ(ListBytes(), "");
}

TEST_F(ParseRunWindow, BoxesAreConvertedInOrderFirstLastDelay) {
  // The leading space of " 12" passes and the trailing space of "12 " fails. The bad delay "x" is
  // never reported, so conversion stops at the first failure.
  Range(" 12", "12 ", "x");
  Click(form->Button1);
  ASSERT_EQ(modals.shown.size(), 1u);
  EXPECT_EQ(modals.shown[0].text, "'12 ' is not a valid integer value.");
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

struct RangeCase {
  const char* name;
  const char* first;
  const char* last;
  int pages;  // requests made; 0: none
  std::vector<std::string> targets;
};

class RunRanges : public ParseRunWindow, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RunRanges, RequestsEachPageInOrderThenShowsTheNotice) {
  const RangeCase& c = GetParam();
  Type(form->Edit1, QStringLiteral("кот"));
  Range(c.first, c.last);
  ServePages(c.pages);
  Click(form->Button1);
  EXPECT_EQ(RequestTargets(), c.targets);
  EXPECT_EQ(ListBytes(), Lines(1, c.pages));
  // Exactly one notice box appears, even when the range makes no request.
  EXPECT_EQ(Kinds(modals.shown), std::vector<std::string>{"NoticeBox"});
  EXPECT_EQ(modals.shown.back().text, kNotice);
  EXPECT_EQ(modals.shown.back().title, "Parser");
}

// "$1F" is read as hexadecimal 31, so pages 31 to 33 go out. Signs are accepted and no page is
// clamped. A last page below the first makes no request but still ends with the notice.
INSTANTIATE_TEST_SUITE_P(
    Table, RunRanges,
    ::testing::Values(
        RangeCase{"OnePage", "2", "2", 1, {"/search/?query=%EA%EE%F2&p=2"}},
        RangeCase{"ThreePages", "$1F", "33", 3,
                  {"/search/?query=%EA%EE%F2&p=31", "/search/?query=%EA%EE%F2&p=32",
                   "/search/?query=%EA%EE%F2&p=33"}},
        RangeCase{"NegativeAndZero", "-1", "+0", 2,
                  {"/search/?query=%EA%EE%F2&p=-1", "/search/?query=%EA%EE%F2&p=0"}},
        RangeCase{"LastBeforeFirst", "5", "4", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParseRunWindow, AnErrorOnPageThreeOfFiveKeepsTheEarlierLines) {
  Range("1", "5");
  // Pages 1 and 2 are served and the third connection gets a 404, which ends the run.
  ServePages(2);
  server.Respond("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  Click(form->Button1);
  EXPECT_EQ(ListBytes(), Lines(1, 2));
  EXPECT_EQ(server.ConnectionCount(), 3u);  // pages 4 and 5 never requested
  ASSERT_EQ(Kinds(modals.shown), std::vector<std::string>{"ErrorReport"});
  // The box shows the status line with a full stop added.
  EXPECT_EQ(modals.shown[0].text, "HTTP/1.1 404 Not Found.");
}

// A page that asks for a human ends the run as an escaped error does, in
// the words parser-cli uses; the lines before it stay. A captcha that the
// pages with links also carry is no sign: its end page ends as usual.
TEST_F(ParseRunWindow, AChallengePageIsReportedAsAnErrorButASiteWideCaptchaIsNot) {
  // The same invisible captcha markup goes on both pages of the second run, so its presence alone
  // must not end a run as a challenge.
  const std::string footer = "<div class=\"g-recaptcha\" data-size=\"invisible\"></div>";
  Type(form->Edit1, QStringLiteral("кот"));
  Range("1", "5");
  ServePages(2);
  // Page 3 carries a cf-turnstile element, and the message names it.
  server.Respond(Ok("<html><head><title>Just a moment...</title></head><body>"
                    "<div class=\"cf-turnstile\"></div></body></html>"));
  Click(form->Button1);
  EXPECT_EQ(ListBytes(), Lines(1, 2));
  EXPECT_EQ(server.ConnectionCount(), 3u);  // pages 4 and 5 never requested
  ASSERT_EQ(Kinds(modals.shown), std::vector<std::string>{"ErrorReport"});
  EXPECT_EQ(modals.shown[0].text,
            "page 3 of query 'кот' is a challenge page (cf-turnstile): the site asks for a human; the query stopped.");

  // Clears the recorded boxes so the second run's boxes are checked alone. The range 1 to 2 makes
  // two requests, and the second one gets a page with no links.
  modals.shown.clear();
  Range("1", "2");
  server.Respond(Ok(ResultPage({"h/f.jpg"}) + footer));
  server.Respond(Ok("<html><body>Nothing found" + footer + "</body></html>"));
  Click(form->Button1);
  EXPECT_EQ(Kinds(modals.shown), std::vector<std::string>{"NoticeBox"});
}

TEST_F(ParseRunWindow, TheDelayPausesBetweenPages) {
  constexpr auto kDelay = std::chrono::milliseconds(150);
  // arrivals is touched only under mutex, both in the scripts and in the checks below.
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  for (int k = 1; k <= 3; ++k) {
    // Each connection notes its arrival time after reading the request and before replying, so the
    // gaps are measured from request to request.
    server.Script([&, k](testing_support::LoopbackServer::Connection& c) {
      c.ReadRequest();
      {
        const std::lock_guard lock(mutex);
        arrivals.push_back(std::chrono::steady_clock::now());
      }
      c.Send(Ok(ResultPage({"h/" + std::to_string(k) + "a.jpg"})));
    });
  }
  // 150 ms between pages. With three pages, two gaps are checked, and each must be at least that
  // long.
  Range("1", "3", QString::number(kDelay.count()));
  Click(form->Button1);
  const std::lock_guard lock(mutex);
  ASSERT_EQ(arrivals.size(), 3u);
  for (std::size_t k = 1; k < arrivals.size(); ++k) {
    EXPECT_GE(arrivals[k] - arrivals[k - 1], kDelay) << "pages " << k << " and " << k + 1;
  }
}

// The core keeps a NUL byte in a message (here a status line); so must the box.
TEST_F(ParseRunWindow, TheErrorBoxShowsAMessageWithANulByteWhole) {
  Range("1", "1");
  // Built with an explicit length so the NUL is kept: 16 bytes, the NUL, then 5 more, 22 in all.
  const std::string status_line("HTTP/1.1 404 Not\0Found", 22);
  server.Respond(status_line + "\r\nContent-Length: 0\r\n\r\n");
  Click(form->Button1);
  ASSERT_EQ(Kinds(modals.shown), std::vector<std::string>{"ErrorReport"});
  EXPECT_EQ(modals.shown[0].text, status_line + ".");
}

TEST_F(ParseRunWindow, TheQueryGoesOutAsWindows1251Bytes) {
  Type(form->Edit1, QStringLiteral("Ёж € 中"));
  Range("1", "1");
  ServePages(1);
  Click(form->Button1);
  // The query is converted to that code page before percent-encoding, and the space goes out as
  // '+'; the expected target pins the exact bytes.
  EXPECT_EQ(RequestTargets(), std::vector<std::string>{"/search/?query=%A8%E6+%88+%3F&p=1"});
}

TEST_F(ParseRunWindow, AnEmptyPageAddsNoLine) {
  Range("1", "2");
  server.Respond(Ok(ResultPage({"a"})));
  // The second response is a 204 with no body, so only page 1's line appears.
  server.Respond("HTTP/1.1 204 No Content\r\n\r\n");
  Click(form->Button1);
  EXPECT_EQ(ListBytes(), "http://a\r\n");
}

TEST_F(ParseRunWindow, TheQueryIsReadAfreshForEveryPage) {
  Type(form->Edit1, QStringLiteral("cat"));
  Range("1", "2");
  ServePages(2);
  // Runs at the message pump after page 1, so page 2 reads the changed query and encodes its space
  // as "+".
  BetweenPages([this] { form->Edit1->setText(QStringLiteral("dog house")); });
  Click(form->Button1);
  EXPECT_EQ(RequestTargets(),
            (std::vector<std::string>{"/search/?query=cat&p=1", "/search/?query=dog+house&p=2"}));
}

TEST_F(ParseRunWindow, ClearBetweenPagesEmptiesTheListAndLaterPagesAppend) {
  Range("1", "3");
  ServePages(3);
  // Clearing after page 1 drops its two lines. Pages 2 and 3 append to the empty list, and the run
  // still ends with one notice.
  BetweenPages([this] { Click(form->Button3); });
  Click(form->Button1);
  EXPECT_EQ(ListBytes(), Lines(2, 3));
  EXPECT_EQ(modals.shown.size(), 1u);
}

TEST_F(ParseRunWindow, ParseClickedBetweenPagesRunsAWholeNestedRun) {
  Type(form->Edit1, QStringLiteral("outer"));
  Range("1", "2");
  ServePages(3);
  // The nested click runs page 7 of "inner" to its end before the outer run goes on. Resetting
  // Edit1 makes outer page 2 ask for "outer" again. The changed range boxes don't affect the outer
  // run, whose range was already read.
  BetweenPages([this] {
    form->Edit1->setText(QStringLiteral("inner"));
    form->Edit2->setText(QStringLiteral("7"));
    form->Edit3->setText(QStringLiteral("7"));
    Click(form->Button1);
    form->Edit1->setText(QStringLiteral("outer"));
  });
  Click(form->Button1);
  EXPECT_EQ(RequestTargets(),
            (std::vector<std::string>{"/search/?query=outer&p=1", "/search/?query=inner&p=7",
                                      "/search/?query=outer&p=2"}));
  // Responses go out in connection order, so outer page 1, inner page 7 and outer page 2 get pages
  // 1, 2 and 3.
  EXPECT_EQ(ListBytes(), Lines(1, 3));
  EXPECT_EQ(Kinds(modals.shown), (std::vector<std::string>{"NoticeBox", "NoticeBox"}));
}

TEST_F(ParseRunWindow, AnErrorInANestedRunEndsOnlyThatRun) {
  Range("1", "2");
  // Outer page 1 gets o1, the nested run's first request gets the 500, and outer page 2 gets o2.
  server.Respond(Ok(ResultPage({"o1"})));
  server.Respond("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
  server.Respond(Ok(ResultPage({"o2"})));
  BetweenPages([this] { Click(form->Button1); });
  Click(form->Button1);
  EXPECT_EQ(ListBytes(), "http://o1\r\nhttp://o2\r\n");
  // The nested run's error box comes first, then the outer run's notice.
  EXPECT_EQ(Kinds(modals.shown), (std::vector<std::string>{"ErrorReport", "NoticeBox"}));
  EXPECT_EQ(modals.shown[0].text, "HTTP/1.1 500 Internal Server Error.");
}

TEST_F(ParseRunWindow, ClosingDuringARunFinishesThePagesWithoutTheNotice) {
  Range("1", "3");
  ServePages(3);
  BetweenPages([this] {
    // The close is held off while the run goes on, so the window is still visible right after.
    form->close();
    EXPECT_TRUE(form->isVisible());
  });
  Click(form->Button1);
  EXPECT_EQ(ListBytes(), Lines(1, 3));
  // The remaining pages still arrive, but no notice is shown, and the window is hidden once the
  // run ends.
  EXPECT_TRUE(modals.shown.empty());
  EXPECT_FALSE(form->isVisible());
}

TEST_F(ParseRunWindow, ClosingDuringARunStillReportsALaterError) {
  Range("1", "3");
  ServePages(1);
  server.Respond("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  // After page 1 the window is asked to close. Page 2 gets the 403, which is still reported, and
  // page 3 is never requested.
  BetweenPages([this] { form->close(); });
  Click(form->Button1);
  ASSERT_EQ(Kinds(modals.shown), std::vector<std::string>{"ErrorReport"});
  EXPECT_EQ(modals.shown[0].text, "HTTP/1.1 403 Forbidden.");
  EXPECT_EQ(server.ConnectionCount(), 2u);
  EXPECT_FALSE(form->isVisible());
}

}  // namespace
}  // namespace window_test
