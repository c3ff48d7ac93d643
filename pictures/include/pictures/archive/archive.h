#pragma once
// What earlier downloads did, one row per URL, in an SQLite file that
// several runs may share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pictures/archive/archive_row.h"
#include "pictures/errors.h"

namespace pictures {

// Rows added are written by a thread of the archive's own, in one
// transaction once 256 are waiting, once the oldest has waited a second, and
// on Commit; lookups see them at once. A failure of that write is raised by
// the next call. Other processes may use the same file at once; a process
// forked while an Archive is open must not use it (SQLite's rule).
class Archive {
public:
  // Opens or creates `path` (UTF-8); raises EArchiveError naming the file and
  // SQLite's reason, also for a file made by a newer version of the program
  // or an SQLite file that is not an archive.
  explicit Archive(const std::string& path);
  // Writes what is pending; a failure then is lost, so call Commit first
  // where it matters.
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // A row for url exists (added by this run or any other).
  bool Has(std::string_view url);
  // The row for url, if any.
  std::optional<ArchiveRow> Lookup(std::string_view url);
  // Inserts or replaces the row of row.url; may be batched.
  void Add(const ArchiveRow& row);
  // Returns once every Add so far is committed: it survives the process
  // being killed (and a power loss once SQLite next syncs its log).
  void Commit();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pictures
