#pragma once
// The journal of a resumable run: the arguments that shape the output, then
// one record per finished page saying where the output ended after it.
//
// It is a text file of lines, each ending in a checksum of the line, so a
// line cut short by a kill is recognised. Only the last line may be cut
// short; it is then ignored, and cut off before the next record is added.
// A journal whose argument block never ended counts as not begun. Each page
// record carries a hash of the output's bytes up to its end, so a resume can
// tell its own output from any other file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scrape/errors.h"
#include "scrape/io/hash128.h"
#include "scrape/run/page_verdict.h"

namespace scrape {

// A journal that cannot be read, or one damaged before its last line.
class EJournalError : public Exception {
  using Exception::Exception;
};

struct JournalArgument {
  std::string name;   // as on the command line, "--to"
  std::string value;  // any bytes
  bool operator==(const JournalArgument&) const = default;
};

struct JournalPage {
  std::size_t query = 0;       // index into the run's queries
  std::int64_t page = 0;
  std::uint64_t output_end = 0;  // size of the output after this page
  int empty_streak = 0;          // pages in a row without links, this one included
  bool short_page = false;       // still cut short when its retries ran out
  Hash128 output_hash;           // of the output's first output_end bytes
  std::vector<Hash128> links;    // hashes of the links written for it (--unique runs)
  PageVerdict verdict{};         // kept for odd pages; links and end read as links
  std::int64_t written = 0;      // links written for it
};

class RunJournal {
public:
  // What a journal file holds. `begun` is false for a missing file or one
  // whose argument block is incomplete.
  struct Contents {
    bool begun = false;
    std::vector<JournalArgument> arguments;
    std::vector<JournalPage> pages;
    std::uint64_t whole_bytes = 0;  // the file up to the end of its last whole line
  };

  // Reads `path` without changing it. Raises EJournalError when the file
  // cannot be read, is of another format version, a line before the last
  // is damaged, or a whole record's output end is below the one before it.
  // Messages name `shown_path`, the same path in
  // Windows-1251. With `on_link`, the records' link hashes go to it, in
  // order, and are not kept in the pages.
  static Contents Read(const std::string& path, const std::string& shown_path,
                       const std::function<void(const Hash128&)>& on_link = {});

  // Opens `path`, creating it (and syncing its folder) when missing, and
  // tries to lock it against a second run; nothing is written yet. Raises
  // EJournalError when it cannot be opened.
  RunJournal(const std::string& path, const std::string& shown_path);
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // False when another run holds the journal.
  bool Locked() const { return locked_; }

  // Prepares a locked journal for records. With `contents.begun` false the
  // file is started anew with `arguments`; otherwise a cut-short last line
  // is removed. The file is synced before this returns. Raises EWriteError.
  void Begin(const std::vector<JournalArgument>& arguments, const Contents& contents);

  // Appends the record and syncs it (the commit point of the page). Raises
  // EWriteError.
  void Add(const JournalPage& page);

private:
  void Append(const std::string& bytes);

  std::string shown_path_;
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace scrape
