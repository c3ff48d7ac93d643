#pragma once
// The long run on a console: each finished page handed to the output,
// progress and notices to standard error.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_output.h"
#include "query_tally.h"
#include "scrape/run/long_run.h"
#include "scrape/run/page_verdict.h"
#include "scrape/run/run_journal.h"

namespace cli {

// A run that ended with pages still cut short after their retries.
inline constexpr int kExitShortPages = 4;
// A query the site turned away (challenge, login, blocked).
inline constexpr int kExitTurnedAway = 5;
// A page of results the link pattern no longer reads.
inline constexpr int kExitChanged = 6;

// The exit status of a run by the precedence changed, turned away, a
// failure (`failure`, 0 for none), short pages.
int RunStatus(const QueryTally& tally, int failure, int short_pages);

// The verdict a finished page is recorded with: its odd verdict, else end
// for a page that lengthened an empty streak, else links.
scrape::PageVerdict RecordedVerdict(const scrape::JournalPage& page);

class ConsoleRun final : public scrape::LongRunListener {
public:
  // `progress`: keep a progress line on standard error. `quiet`: no
  // progress and no end notice; retries, short pages and the end of a
  // query's results are still told. `short_pages`: pages an earlier part of
  // the run kept short.
  ConsoleRun(const scrape::LongRunPlan& plan, PageOutput& output, bool progress, bool quiet, int short_pages = 0);
  ~ConsoleRun() override;
  ConsoleRun(const ConsoleRun&) = delete;
  ConsoleRun& operator=(const ConsoleRun&) = delete;

  // The pages of the run's earlier part, from its journal, and how many
  // queries in a row the site had turned away where this part starts.
  void Resumed(const std::vector<scrape::JournalPage>& pages, int turned_away);
  // --keep-odd-pages.
  void KeepOddPagesIn(std::string folder) { keep_folder_ = std::move(folder); }

  void Requesting(const scrape::PagePlace& place, int attempt) override;
  void OddPage(const scrape::PagePlace& place, const scrape::PageVerdict& verdict, std::string_view body) override;
  void PageDone(const scrape::PagePlace& place, const std::vector<std::string_view>& links,
                const std::vector<scrape::Hash128>& hashes, int empty_streak, bool short_page) override;
  void ShortPage(const scrape::PagePlace& place, std::string_view why) override;
  void Retrying(const scrape::PagePlace& place, int retry, std::chrono::milliseconds wait,
                const std::string& why) override;
  void EndOfResults(const scrape::PagePlace& first_empty) override;
  void KnownLinks(const scrape::PagePlace& last) override;
  void NotAllowed(const scrape::PagePlace& place) override;
  void Wait(std::chrono::milliseconds duration) override;

  // Says on standard error each query's summary (with `quiet` or after a
  // failure, only those of queries with an odd page), that the run is done,
  // and how many pages of it stayed short. Returns RunStatus's exit status
  // for `failure` (0: the run ended without one; a page robots.txt did not
  // allow counts as a failure).
  int Finished(int failure = 0);

private:
  std::string Query(const scrape::PagePlace& place) const;
  void QueryEnded(const scrape::PagePlace& place);
  void Say(const std::string& line);
  void ShowProgress(const scrape::PagePlace& place, const std::string& waiting = {});
  void EndProgress();
  void SetInterruptMessage(const scrape::PagePlace& next);
  void SetInterruptMessageAfterTheEnd();

  const scrape::LongRunPlan& plan_;
  PageOutput& out_;
  bool progress_;
  bool quiet_;
  bool progress_shown_ = false;
  long long links_ = 0;
  int short_pages_;
  int not_allowed_ = 0;  // pages robots.txt disallowed
  QueryTally tally_;
  std::optional<std::string> keep_folder_;
  std::optional<scrape::PageVerdict> odd_;  // of the page whose PageDone comes next
  int turned_away_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace cli
