#include "console_run.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "interrupts.h"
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

}  // namespace

ConsoleRun::ConsoleRun(const scrape::LongRunPlan& plan, PageOutput& output, bool progress, bool quiet,
                       int short_pages)
    : plan_(plan), out_(output), progress_(progress && !quiet), quiet_(quiet), short_pages_(short_pages) {}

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

void ConsoleRun::PageDone(const scrape::PagePlace& place, const std::vector<std::string_view>& links,
                          const std::vector<scrape::Hash128>& hashes, int empty_streak, bool short_page) {
  const std::optional<scrape::RunPosition> next = scrape::After(plan_, place, empty_streak);
  out_.Page({place, links, hashes, empty_streak, short_page}, [&] {
    if (next) {
      SetInterruptMessage(next->next);
    } else {
      SetInterruptMessageAfterTheEnd();
    }
  });
  links_ += static_cast<long long>(links.size());
  short_pages_ += short_page;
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
  Say("parser-cli: query " + Query(last) + " ends at page " + std::to_string(last.page) + ": " +
      std::to_string(plan_.stop_at_known) + " links in a row are in the archive");
  if (last.query + 1 < plan_.queries.size()) {
    SetInterruptMessage({last.query + 1, plan_.first});
  } else {
    SetInterruptMessageAfterTheEnd();
  }
}

void ConsoleRun::NotAllowed(const scrape::PagePlace& place) {
  ++not_allowed_;
  Say("parser-cli: page " + std::to_string(place.page) + " of query " + Query(place) +
      " is not allowed by robots.txt; the query stopped");
  if (place.query + 1 < plan_.queries.size()) {
    SetInterruptMessage({place.query + 1, plan_.first});
  } else {
    SetInterruptMessageAfterTheEnd();
  }
}

void ConsoleRun::Wait(std::chrono::milliseconds duration) { scrape::Pause(duration); }

int ConsoleRun::Finished() {
  EndProgress();
  if (!quiet_) std::fprintf(stderr, "%s\n", scrape::Cp1251ToUtf8(scrape::kRunDoneNotice).c_str());
  // Pages not asked are a failure of the run: what they hold was not
  // collected, and a scheduled run must not take that for success.
  if (not_allowed_ > 0) return 1;
  if (short_pages_ == 0) return 0;
  std::fprintf(stderr, "parser-cli: %d page%s stayed short after %s retries\n", short_pages_,
               short_pages_ == 1 ? "" : "s", short_pages_ == 1 ? "its" : "their");
  return kExitShortPages;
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
