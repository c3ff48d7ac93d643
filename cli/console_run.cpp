#include "console_run.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "interrupts.h"
#include "odd_pages.h"
#include "scrape/run/parse_run.h"
#include "scrape/run/pause.h"
#include "scrape/text/utf8.h"

namespace cli {
namespace {

std::string Seconds(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

constexpr char kCommand[] = "parser-cli scrape: ";

}  // namespace

int RunStatus(const QueryTally& tally, int failure, int short_pages) {
  if (tally.AnyChanged()) return kExitChanged;
  if (tally.AnyTurnedAway()) return kExitTurnedAway;
  if (failure != 0) return failure;
  return short_pages > 0 ? kExitShortPages : 0;
}

scrape::PageVerdict RecordedVerdict(const scrape::JournalPage& page) {
  if (scrape::IsOdd(page.verdict.verdict)) return page.verdict;
  return {page.empty_streak > 0 ? scrape::Verdict::kEnd : scrape::Verdict::kLinks, {}};
}

ConsoleRun::ConsoleRun(const scrape::LongRunPlan& plan, PageOutput& output, bool progress, bool quiet,
                       int short_pages)
    : plan_(plan),
      out_(output),
      progress_(progress && !quiet),
      quiet_(quiet),
      short_pages_(short_pages),
      tally_(plan.queries.size()) {}

void ConsoleRun::Resumed(const std::vector<scrape::JournalPage>& pages, int turned_away) {
  for (const scrape::JournalPage& page : pages) {
    tally_.Add(page.query, RecordedVerdict(page).verdict, page.written);
  }
  turned_away_ = turned_away;
}

ConsoleRun::~ConsoleRun() { EndProgress(); }

std::string ConsoleRun::Query(const scrape::PagePlace& place) const {
  std::string quoted = "'";
  quoted += scrape::Cp1251ToUtf8(plan_.queries[place.query]);
  quoted += '\'';
  return quoted;
}

void ConsoleRun::Requesting(const scrape::PagePlace& place, int attempt) {
  if (attempt == 0) SetInterruptMessage(place);
  ShowProgress(place);
}

void ConsoleRun::OddPage(const scrape::PagePlace& place, const scrape::PageVerdict& verdict, std::string_view body) {
  std::string line = kCommand + scrape::ConsoleText(scrape::VerdictMessage(verdict, place.page, plan_.queries[place.query]));
  if (keep_folder_ && verdict.verdict != scrape::Verdict::kBlocked) {
    std::string why;
    const std::optional<std::string> kept =
        KeepOddPage(*keep_folder_, scrape::Cp1251ToUtf8(plan_.queries[place.query]), place.page, body, why);
    line += kept ? "; the page is kept in " + *kept : "; the page could not be kept: " + why;
  }
  Say(line);
  odd_ = verdict;
}

void ConsoleRun::PageDone(const scrape::PagePlace& place, const std::vector<std::string_view>& links,
                          const std::vector<scrape::Hash128>& hashes, int empty_streak, bool short_page) {
  scrape::PageVerdict verdict;
  if (odd_) {
    verdict = std::move(*odd_);
    odd_.reset();
  } else if (empty_streak > 0) {
    verdict.verdict = scrape::Verdict::kEnd;
  }
  const std::optional<scrape::RunPosition> next =
      scrape::Next(plan_, {place, empty_streak, turned_away_}, verdict.verdict, empty_streak);
  if (next && next->next.query != place.query) turned_away_ = next->turned_away;
  out_.Page({place, links, hashes, empty_streak, short_page, verdict}, [&] {
    if (next) {
      SetInterruptMessage(next->next);
    } else {
      SetInterruptMessageAfterTheEnd();
    }
  });
  links_ += static_cast<long long>(links.size());
  short_pages_ += short_page;
  tally_.Add(place.query, verdict.verdict, static_cast<long long>(links.size()));
  if (scrape::TurnedAway(verdict.verdict) && !next && place.query + 1 < plan_.queries.size()) {
    Say(std::string(kCommand) + "the run stopped: " +
        (plan_.stop_on_block ? std::string("--stop-on-block is given")
                             : std::to_string(scrape::kTurnedAwayQueries) + " queries in a row were turned away"));
  }
  ShowProgress(place);
}

void ConsoleRun::ShortPage(const scrape::PagePlace& place, std::string_view why) {
  Say("parser-cli: warning: page " + std::to_string(place.page) + " of query " + Query(place) + ": " +
      std::string(why) + "; its links are kept");
}

void ConsoleRun::Retrying(const scrape::PagePlace& place, int retry, std::chrono::milliseconds wait,
                          const std::string& why) {
  std::string reason = scrape::ConsoleText(why);
  for (char& c : reason) {
    if (c == '\n') c = ' ';
  }
  Say("parser-cli: page " + std::to_string(place.page) + " of query " + Query(place) + ": " + reason +
      "; retry " + std::to_string(retry) + " of " + std::to_string(plan_.retries) + " in " + Seconds(wait));
  ShowProgress(place, "retry " + std::to_string(retry) + " in " + Seconds(wait) + " after " + reason);
}

void ConsoleRun::EndOfResults(const scrape::PagePlace& first_empty) {
  Say("parser-cli: query " + Query(first_empty) + " has no results from page " + std::to_string(first_empty.page) +
      " on");
}

void ConsoleRun::KnownLinks(const scrape::PagePlace& last) {
  turned_away_ = 0;
  Say("parser-cli: query " + Query(last) + " ends at page " + std::to_string(last.page) + ": " +
      std::to_string(plan_.stop_at_known) + " links in a row are in the archive");
  QueryEnded(last);
}

void ConsoleRun::NotAllowed(const scrape::PagePlace& place) {
  ++not_allowed_;
  Say("parser-cli: page " + std::to_string(place.page) + " of query " + Query(place) +
      " is not allowed by robots.txt; the query stopped");
  QueryEnded(place);
}

// A query ended before its last page: a stop now resumes at the next one.
void ConsoleRun::QueryEnded(const scrape::PagePlace& place) {
  if (place.query + 1 < plan_.queries.size()) {
    SetInterruptMessage({place.query + 1, plan_.first});
  } else {
    SetInterruptMessageAfterTheEnd();
  }
}

void ConsoleRun::Wait(std::chrono::milliseconds duration) { scrape::Pause(duration); }

int ConsoleRun::Finished(int failure) {
  EndProgress();
  std::vector<std::string> names;
  for (std::size_t q = 0; q < plan_.queries.size(); ++q) names.push_back(Query({q, 0}));
  // After a failure its message is the run's last word, unless a query was
  // turned away or found changed: that is what its exit status tells.
  for (const std::string& line : tally_.Lines(names, quiet_ || failure != 0)) {
    std::fprintf(stderr, "%s%s\n", kCommand, line.c_str());
  }
  if (!quiet_ && failure == 0) std::fprintf(stderr, "%s\n", scrape::Cp1251ToUtf8(scrape::kRunDoneNotice).c_str());
  if (short_pages_ > 0) {
    std::fprintf(stderr, "parser-cli: %d page%s stayed short after %s retries\n", short_pages_,
                 short_pages_ == 1 ? "" : "s", short_pages_ == 1 ? "its" : "their");
  }
  // Pages robots.txt did not allow are a failure of the run: what they hold
  // was not collected, and a scheduled run must not take that for success.
  return RunStatus(tally_, failure != 0 ? failure : (not_allowed_ > 0 ? 1 : 0), short_pages_);
}

void ConsoleRun::Say(const std::string& line) {
  EndProgress();
  std::fprintf(stderr, "%s\n", line.c_str());
}

void ConsoleRun::ShowProgress(const scrape::PagePlace& place, const std::string& waiting) {
  if (!progress_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  std::string line = "\rquery " + std::to_string(place.query + 1) + " of " + std::to_string(plan_.queries.size()) +
                     ", page " + std::to_string(place.page - plan_.first + 1) + " of " +
                     std::to_string(static_cast<long long>(plan_.last) - plan_.first + 1) + ", " +
                     std::to_string(links_) + " links, " + Seconds(elapsed);
  if (!waiting.empty()) line += ", " + waiting;
  // Clears what a longer earlier line left.
  line += "\x1b[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  progress_shown_ = true;
}

void ConsoleRun::EndProgress() {
  if (!progress_shown_) return;
  std::fputc('\n', stderr);
  progress_shown_ = false;
}

void ConsoleRun::SetInterruptMessageAfterTheEnd() {
  interrupts::SetMessage(std::string(progress_ ? "\n" : "") + "interrupted after the last page\n");
}

void ConsoleRun::SetInterruptMessage(const scrape::PagePlace& next) {
  // The progress line may be showing: the message starts a line of its own.
  const std::string message = std::string(progress_ ? "\n" : "") + "interrupted at page " +
                              std::to_string(next.page) + " of query " + Query(next) + "\n";
  interrupts::SetMessage(message);
}

}  // namespace cli
