#pragma once
// Where a scrape's pages go, and the one place that commits them: a page's
// lines are written; with a journal they are then synced, and only then is
// the page recorded (and the record synced). A page without its record is
// not done: a resume cuts the output back to the last record and asks again.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "output_file.h"
#include "scrape/io/hash128.h"
#include "scrape/run/long_run.h"
#include "scrape/run/run_journal.h"

namespace cli {

struct PageLines {
  scrape::PagePlace place;
  const std::vector<std::string_view>& links;
  const std::vector<scrape::Hash128>& hashes;  // of `links`, for --unique runs
  int empty_streak = 0;
  bool short_page = false;
  scrape::PageVerdict verdict{};  // a line of its own in jsonl when not links
};

class PageOutput {
public:
  // Standard output.
  PageOutput(const std::vector<std::string>& queries, bool jsonl, bool lf);
  // `file`, cut back to `file_end` bytes and written on. With a journal,
  // `hash` holds the file's first `file_end` bytes and follows the writes;
  // `record_links` keeps the links' hashes in the records (--unique).
  PageOutput(const std::vector<std::string>& queries, bool jsonl, bool lf, OutputFile& file, std::uint64_t file_end,
             scrape::RunJournal* journal = nullptr, scrape::RunningHash* hash = nullptr, bool record_links = false);
  PageOutput(const PageOutput&) = delete;
  PageOutput& operator=(const PageOutput&) = delete;

  // Writes the page's lines and commits it. `committed` runs right after
  // the commit point, with the stop signals held, so that what it sets
  // (the interrupt message) always agrees with what is on disk. Raises
  // EWriteError (EBrokenPipe for a closed standard output).
  void Page(const PageLines& page, const std::function<void()>& committed);

  // Writes what is left and closes the file. Raises EWriteError.
  void Finish();

private:
  void WriteLines(const PageLines& page);

  const std::vector<std::string>& queries_;
  bool jsonl_;
  OutputFile* file_ = nullptr;
  scrape::RunJournal* journal_ = nullptr;
  scrape::RunningHash* hash_ = nullptr;
  bool record_links_ = false;
  LineWriter writer_;
};

}  // namespace cli
