/*
 * Runs the plan over each query and its page numbers, moving the position through StartOf, Next,
 * After and NextQuery. Each page is fetched with retries, and its links are collected, optionally
 * deduplicated through the shared LinkSet. A page without links is judged. Every step is reported
 * to the listener, and the run waits the plan's delay plus random jitter between pages. One
 * FetchedPage and one PageJudge last the whole loop, so later link-less pages are compared with
 * the first linked page the judge kept for their host.
 */
#include "scrape/run/long_run.h"

#include <cstddef>
#include <random>

#include "scrape/errors.h"
#include "scrape/run/retry_policy.h"
#include "scrape/text/link_matcher.h"
#include "scrape/text/search_url.h"

namespace scrape {
namespace {

// The page as fetched into `page`, or the error that may pass when asked
// again.
void FetchOnce(const LongRunPlan& plan, const std::string& url, FetchedPage& page) {
  HttpClient client(*plan.dialer, plan.fetch);
  client.Fetch(url, page);
}

std::string_view ShortPageReason(const FetchedPage& page) {
  if (page.without_tls_close) return "the page ended without the TLS close";
  if (page.cut_short) return "the page ended before its declared length";
  if (page.redirect_cap) return "the redirects stopped at the request limit with no page";
  // An empty view means the page came whole; each reason above is non-empty, since the caller
  // tests for emptiness.
  return {};
}

// Fetches a page, asking again while the failure may pass and retries are
// left. A short page is retried the same way, and kept once they run out.
// The text is left in page.body; true when it stayed short.
bool FetchWithRetries(const LongRunPlan& plan, const PagePlace& place, LongRunListener& listener,
                      FetchedPage& page) {
  const std::string url = PageUrl(plan, place);
  for (int attempt = 0;; ++attempt) {
    listener.Requesting(place, attempt);
    std::optional<std::chrono::seconds> retry_after;
    std::string why;
    try {
      FetchOnce(plan, url, page);
      const std::string_view reason = ShortPageReason(page);
      if (reason.empty()) return false;
      // Attempts count from 0: with retries = 2, attempts 0 and 1 fetch again, and attempt 2 keeps
      // the short page.
      if (attempt >= plan.retries) {
        listener.ShortPage(place, reason);
        return true;
      }
      why = reason;
    } catch (const EIdException& e) {
      // Rethrown when retries are used up or the error cannot pass, so the caller sees it.
      if (attempt >= plan.retries || !IsRetriable(e)) throw;
      if (const auto* http = dynamic_cast<const EIdHTTPProtocolException*>(&e)) {
        // Only HTTP protocol errors carry Retry-After; it is read against the current time, so a
        // date also becomes a wait.
        retry_after = ParseRetryAfter(http->RetryAfter(), std::chrono::system_clock::now());
      }
      why = e.Message();
    }
    const std::chrono::milliseconds wait = RetryWait(attempt + 1, plan.delay, retry_after);
    listener.Retrying(place, attempt + 1, wait, why);
    listener.Wait(wait);
  }
}

}  // namespace

std::optional<RunPosition> StartOf(const LongRunPlan& plan) {
  // Without queries, or with last before first, there is nothing to run.
  if (plan.queries.empty() || plan.last < plan.first) return std::nullopt;
  return RunPosition{{0, plan.first}, 0};
}

std::optional<RunPosition> After(const LongRunPlan& plan, const PagePlace& done, int empty_streak) {
  // A query ends at its last page or after stop_after_empty link-less pages in a row; a limit of 0
  // turns the second test off.
  const bool query_over =
      done.page >= plan.last || (plan.stop_after_empty > 0 && empty_streak >= plan.stop_after_empty);
  if (!query_over) return RunPosition{{done.query, done.page + 1}, empty_streak};
  if (done.query + 1 >= plan.queries.size()) return std::nullopt;
  return RunPosition{{done.query + 1, plan.first}, 0};
}

std::optional<RunPosition> Next(const LongRunPlan& plan, const RunPosition& at, Verdict verdict, int empty_streak) {
  if (verdict == Verdict::kChanged) return std::nullopt;
  if (TurnedAway(verdict)) {
    const int turned_away = at.turned_away + 1;
    // turned_away counts queries in a row ended by a turned-away verdict. With stop_on_block set,
    // the first such verdict ends the run.
    if (plan.stop_on_block || turned_away >= kTurnedAwayQueries) return std::nullopt;
    std::optional<RunPosition> next = NextQuery(plan, at.next);
    if (next) next->turned_away = turned_away;
    return next;
  }
  std::optional<RunPosition> next = After(plan, at.next, empty_streak);
  // The count carries on within the same query; a position that After opens on a new query does
  // not copy it.
  if (next && next->next.query == at.next.query) next->turned_away = at.turned_away;
  return next;
}

std::optional<RunPosition> NextQuery(const LongRunPlan& plan, const PagePlace& done) {
  if (done.query + 1 >= plan.queries.size()) return std::nullopt;
  return RunPosition{{done.query + 1, plan.first}, 0};
}

std::string PageUrl(const LongRunPlan& plan, const PagePlace& place) {
  return PageUrl(plan.search_host, plan.queries[place.query], place.page);
}

void LongRun(const LongRunPlan& plan, RunPosition start, LinkSet& written, LongRunListener& listener) {
  std::mt19937_64 random(std::random_device{}());
  // The drawn count is added as milliseconds, between zero and the plan's jitter inclusive.
  std::uniform_int_distribution<std::int64_t> jitter(0, plan.jitter.count());
  const bool stop_at_known = plan.stop_at_known > 0 && plan.known;
  int known_streak = 0;
  std::size_t streak_query = start.next.query;
  std::optional<RunPosition> position = start;
  // One buffer for every page: big pages would otherwise each take fresh
  // memory from the system and give it back.
  FetchedPage page;
  PageJudge judge;
  while (position) {
    const PagePlace place = position->next;
    // The known-link streak is counted per query, so it restarts when the position enters another
    // one.
    if (place.query != streak_query) {
      streak_query = place.query;
      known_streak = 0;
    }
    // A disallowed page skips the rest of its query, not just that page.
    if (plan.robots && !plan.robots->Allowed(UrlTarget(PageUrl(plan, place)))) {
      listener.NotAllowed(place);
      position = NextQuery(plan, place);
      continue;
    }
    bool short_page = false;
    std::optional<PageVerdict> refused;
    try {
      short_page = FetchWithRetries(plan, place, listener, page);
    } catch (const EIdHTTPProtocolException& e) {
      // A 401, 403, 429 or 451 is judged blocked with an empty body; any other protocol error
      // leaves the run.
      refused = PageJudge::Refused(e);
      if (!refused) throw;
      page.body.clear();
    }

    std::vector<std::string_view> links;
    std::vector<Hash128> hashes;
    bool any = false;
    ForEachLink(page.body, [&](std::string_view value) {
      // A page of links all written before still has results: it is not
      // empty, so repeats never end a query early.
      any = true;
      // The streak grows only below the limit, so once reached it holds. With a limit of 3, the
      // run known, known, unknown, known counts 1, 2, 0, 1.
      if (stop_at_known && known_streak < plan.stop_at_known) known_streak = plan.known(value) ? known_streak + 1 : 0;
      if (!plan.unique) {
        links.push_back(value);
      } else if (const Hash128 hash = HashOf(value); written.Insert(hash)) {
        links.push_back(value);
        hashes.push_back(hash);
      }
    });
    if (stop_at_known && plan.known_done) plan.known_done();
    // A page with any link resets the empty streak; otherwise it extends the count carried in the
    // position.
    const int streak = any ? 0 : position->empty_streak + 1;
    const PageVerdict verdict = refused ? *refused : any ? PageVerdict{} : judge.Linkless(page);
    if (IsOdd(verdict.verdict)) listener.OddPage(place, verdict, page.body);
    listener.PageDone(place, links, hashes, streak, short_page);
    // Recorded after judging; PageJudge keeps only the first linked body per host as the
    // reference.
    if (any) judge.WithLinks(page.host, page.body);

    // The page is written whole even when the run of known links ends in it.
    const bool known_end = stop_at_known && known_streak >= plan.stop_at_known;
    // The end of a known run moves to the next query, whatever the verdict.
    position = known_end ? NextQuery(plan, place) : Next(plan, *position, verdict.verdict, streak);
    if (known_end) listener.KnownLinks(place);
    if (!IsOdd(verdict.verdict) && plan.stop_after_empty > 0 && streak >= plan.stop_after_empty) {
      // With stop_after_empty = 2 and pages 7 and 8 empty, this reports page 8 - 2 + 1 = 7 as
      // where the results ended.
      listener.EndOfResults({place.query, place.page - streak + 1});
    }
    // No wait follows the last page.
    if (position) listener.Wait(plan.delay + std::chrono::milliseconds(jitter(random)));
  }
}

}  // namespace scrape
