#pragma once
// One SQLite connection to an archive file, with the layout checked (or
// made, for a new file) and its statements prepared once. Used by one thread
// at a time.

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/ledger/ledger_row.h"
#include "pictures/errors.h"

namespace pictures {

class LedgerConnection {
public:
  enum class Use {
    kLookUp,  // an existing archive, opened read-only: never created nor changed
    kRead,    // lookups beside a writer: opens or creates the file
    kWrite,   // rows: opens or creates the file, refuses one it may only read
  };
  // `name` is the path as messages show it (UTF-8). `stop`, when given, is
  // asked while another process holds the lock; true ends the wait at once.
  // Raises ELedgerRefused for a file that cannot be used as an archive.
  LedgerConnection(const std::string& path, const std::string& name, Use use, std::function<bool()> stop = {});

  // Lookups share one read transaction, which costs far less than one
  // each, until EndRead; the next lookup after it sees every commit made
  // before it. While it is open, no other process can checkpoint past it.
  bool Has(std::string_view url);
  std::optional<LedgerRow> Lookup(std::string_view url);
  void EndRead();
  // Inserts or replaces the rows in one transaction; on failure none of
  // them is written. Raises ELedgerError.
  void Write(const std::vector<LedgerRow>& rows);

private:
  struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  struct FinalizeStatement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

  static int OnBusy(void* self, int count);
  // Whether a wait for the lock that began at `since` should end: the
  // caller asked to stop, or it has lasted its time; notes why.
  bool GiveUpWaiting(std::chrono::steady_clock::time_point since);
  [[noreturn]] void Fail(const std::string& doing) const;
  void Check(int rc, const char* doing) const;
  void Step(sqlite3_stmt* s, const char* doing) const;
  Statement Prepare(const char* sql, unsigned flags, const char* doing) const;
  std::string Value(const char* sql, const char* doing) const;
  void BindText(sqlite3_stmt* s, int index, std::string_view text) const;
  void UseWriteAheadLog();
  void MakeSchema();
  void CheckSchema();
  void CheckVersion(int version) const;
  void BeginRead();

  std::string name_;
  std::function<bool()> stop_;
  std::unique_ptr<sqlite3, CloseDatabase> db_;
  Statement has_, lookup_, insert_, begin_, commit_, rollback_, begin_read_;
  bool reading_ = false;
  std::chrono::steady_clock::time_point busy_since_;
  // Why the last wait for the lock ended without it; null when it did not.
  const char* gave_up_ = nullptr;
};

}  // namespace pictures
