#pragma once
// The ledger: what earlier downloads did, one row per URL, in an SQLite
// file that several runs may share. Users know it as the download archive
// (the --archive option, "archive merge"); the code calls it the ledger so
// that it is never taken for a tar, libarchive's kind of archive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pictures/ledger/ledger_row.h"
#include "pictures/errors.h"

namespace pictures {

// Rows added are written by a thread of the archive's own, in one
// transaction once 256 are waiting, once the oldest has waited a second, and
// on Commit; lookups see them at once. A failure of that write is raised by
// the next call, and its rows are tried again only by a later Add or Commit,
// never by the destructor. Other processes may use the same file at once;
// a write waits up to 30 s for another process's lock. A process forked
// while a Ledger is open must not use it (SQLite's rule).
class Ledger {
public:
  enum class Mode {
    // Lookups only: the file is opened read-only and must already be an
    // archive; nothing is created or written, and no thread is started.
    // Add and Commit must not be called.
    kLookUp,
    // Lookups and rows: the file is created when missing.
    kWrite,
  };
  struct Hooks {
    // Asked while another process holds the file's lock, from any of the
    // archive's threads: true ends the wait at once, and the open or write
    // that waited fails. Must be cheap and safe to call from any thread.
    std::function<bool()> stop;
    // Run on the writing thread before each commit of rows, to make durable
    // first what the rows name (the folder entries of saved pictures). What
    // it raises fails that write.
    std::function<void()> before_commit;
  };

  // Opens `path` (UTF-8, named so in messages). Raises ELedgerRefused for
  // a file that cannot be used as an archive: not to be opened, missing
  // (kLookUp), not an SQLite file, one of something else, of a newer
  // layout, or one it may only read (kWrite).
  explicit Ledger(const std::string& path, Mode mode = Mode::kWrite, Hooks hooks = {});
  // Writes what is pending unless its failure was raised already; a
  // failure then is lost, so call Commit first where it matters.
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // A row for url exists (added by this run or any other).
  bool Has(std::string_view url);
  // The row for url, if any.
  std::optional<LedgerRow> Lookup(std::string_view url);
  // Ends the read transaction that lookups share (they renew it by
  // themselves every 100 ms while they come). Call it after a batch of
  // lookups before a pause: while it is open, other processes cannot
  // checkpoint the file's log past it, and the log grows.
  void EndRead();
  // Inserts or replaces the row of row.url; may be batched.
  void Add(const LedgerRow& row);
  // Returns once every Add so far is committed: it survives the process
  // being killed (and a power loss once SQLite next syncs its log).
  void Commit();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pictures
