#pragma once
// The long run on a console: each finished page handed to the output,
// progress and notices to standard error.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "page_output.h"
#include "scrape/run/long_run.h"

namespace cli {

// A run that ended with pages still cut short after their retries.
inline constexpr int kExitShortPages = 4;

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

  void Requesting(const scrape::PagePlace& place, int attempt) override;
  void PageDone(const scrape::PagePlace& place, const std::vector<std::string_view>& links,
                const std::vector<scrape::Hash128>& hashes, int empty_streak, bool short_page) override;
  void ShortPage(const scrape::PagePlace& place, std::string_view why) override;
  void Retrying(const scrape::PagePlace& place, int retry, std::chrono::milliseconds wait,
                const std::string& why) override;
  void EndOfResults(const scrape::PagePlace& first_empty) override;
  void KnownLinks(const scrape::PagePlace& last) override;
  void NotAllowed(const scrape::PagePlace& place) override;
  void Wait(std::chrono::milliseconds duration) override;

  // Says on standard error that the run is done, and how many pages of it
  // stayed short. Returns the exit status: 0, 1 when robots.txt disallowed
  // a page, or kExitShortPages.
  int Finished();

private:
  std::string Query(const scrape::PagePlace& place) const;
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
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace cli
