#pragma once
// The headless run over many queries and pages: the window's request and
// link extraction, with retries, a stop at the end of the results, links
// written once, and a start position so an interrupted run can go on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scrape/constants.h"
#include "scrape/http/dialer.h"
#include "scrape/http/http_client.h"
#include "scrape/run/link_set.h"
#include "scrape/run/page_verdict.h"
#include "scrape/text/robots_txt.h"

namespace scrape {

struct LongRunPlan {
  std::vector<std::string> queries;  // Windows-1251, run in this order
  std::int32_t first = 1;            // each query runs over first..last
  std::int32_t last = 0;
  std::chrono::milliseconds delay{0};   // pause between two requests
  std::chrono::milliseconds jitter{0};  // plus a uniform random 0..jitter
  int stop_after_empty = 0;  // a query ends after this many empty pages in a row; 0: never
  int retries = 0;           // further requests of a page that failed in a way that may pass
  // The first query the site turns away (challenge, login, blocked) ends
  // the run; without it, the second in a row does.
  bool stop_on_block = false;
  bool unique = false;       // a link is written only the first time it is found
  // A query ends after this many links in a row that `known` holds; 0: never.
  // The run of known links starts afresh with each query and with each run.
  int stop_at_known = 0;
  // Whether a link (its value, without "http://") was fetched before.
  std::function<bool(std::string_view)> known;
  // Called once a page's links have been looked up with `known`, before the
  // pause: what the lookups hold open (a read of another process's file)
  // is let go here.
  std::function<void()> known_done;
  // With --robots, the search host's rules: a page they disallow is not
  // asked, and ends its query.
  std::optional<RobotsTxt> robots;
  std::string search_host = kSearchHost;  // "[http://|https://]HOST[:PORT]"
  // Its TLS context is shared by every page, so that https sessions are
  // resumed.
  FetchOptions fetch{std::nullopt, std::nullopt, std::make_shared<TlsContext>()};
  Dialer* dialer = &SystemDialer();
};

struct PagePlace {
  std::size_t query = 0;  // index into the plan's queries
  std::int64_t page = 0;
  bool operator==(const PagePlace&) const = default;
};

// The next page to request, how many pages without links came right
// before it in its query, and how many queries in a row right before its
// query the site turned away.
struct RunPosition {
  PagePlace next;
  int empty_streak = 0;
  int turned_away = 0;
};

// Queries turned away in a row that end the run: the site has blocked the
// client, not the query.
inline constexpr int kTurnedAwayQueries = 2;

// Where a plan starts; nothing when it requests no page at all.
std::optional<RunPosition> StartOf(const LongRunPlan& plan);

// Where the run goes on after `done`, which left `empty_streak` empty pages
// in a row; nothing when the run is over.
std::optional<RunPosition> After(const LongRunPlan& plan, const PagePlace& done, int empty_streak);

// Where the run goes on after the page at `at` got `verdict`, leaving
// `empty_streak` empty pages in a row: as After for links and end; the next
// query for a page that turned the client away, unless that ends the run;
// nothing after a changed layout.
std::optional<RunPosition> Next(const LongRunPlan& plan, const RunPosition& at, Verdict verdict, int empty_streak);

// Where the run goes on when `done` ended its query early (stop_at_known):
// the next query's first page; nothing after the last query.
std::optional<RunPosition> NextQuery(const LongRunPlan& plan, const PagePlace& done);

// The search URL of a page.
std::string PageUrl(const LongRunPlan& plan, const PagePlace& place);

// How the run reports and waits. Called on the run's thread.
class LongRunListener {
public:
  virtual ~LongRunListener() = default;
  // Before each request of a page; `attempt` is 0 for the first.
  virtual void Requesting(const PagePlace& place, int attempt) = 0;
  // A finished page's links to write, in page order (with `unique`, those
  // not written before, and `hashes` holds their hashes). `short_page`: it
  // was still cut short when the retries ran out. The links must be written
  // when this returns.
  virtual void PageDone(const PagePlace& place, const std::vector<std::string_view>& links,
                        const std::vector<Hash128>& hashes, int empty_streak, bool short_page) = 0;
  // A page that turned the client away or no longer fits the pattern, with
  // the body it came with ("" for a refusal). PageDone follows, without
  // links.
  virtual void OddPage([[maybe_unused]] const PagePlace& place, [[maybe_unused]] const PageVerdict& verdict,
                       [[maybe_unused]] std::string_view body) {}
  // A page kept although it may be incomplete, its retries used up; `why`
  // is ASCII. PageDone follows.
  virtual void ShortPage(const PagePlace& place, std::string_view why) = 0;
  // A page will be requested again after `wait`; `why` is the error's
  // message (Windows-1251) or the short page's reason.
  virtual void Retrying(const PagePlace& place, int retry, std::chrono::milliseconds wait,
                        const std::string& why) = 0;
  // A query ended early: `first_empty` began the run of empty pages.
  virtual void EndOfResults(const PagePlace& first_empty) = 0;
  // A query ended after `last`, whose links completed a run of the plan's
  // stop_at_known known links.
  virtual void KnownLinks([[maybe_unused]] const PagePlace& last) {}
  // A page the plan's robots.txt disallows, not asked; its query ends.
  virtual void NotAllowed([[maybe_unused]] const PagePlace& place) {}
  // Blocks for `duration` (the pause between pages or a retry's wait).
  virtual void Wait(std::chrono::milliseconds duration) = 0;
};

// Runs the plan from `start`. `written` holds the hashes of the links
// written so far (for `unique`) and grows with the run. A page whose
// retries are used up ends the run with its error, unless the error is a
// refusal (PageJudge::Refused), which is the page's verdict; earlier pages
// stay written. A page without links is judged (PageJudge), and one
// that is odd ends its query or the run as Next says. A page that stays short is kept: every link the matcher finds in
// it is whole, since a link is only taken up to its closing delimiter.
void LongRun(const LongRunPlan& plan, RunPosition start, LinkSet& written, LongRunListener& listener);

}  // namespace scrape
