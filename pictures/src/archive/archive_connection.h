#pragma once
// One SQLite connection to an archive file: in WAL mode, with the layout
// checked (or made, for a new file) and its statements prepared once. Used
// by one thread at a time.

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/archive/archive_row.h"
#include "pictures/errors.h"

namespace pictures {

class ArchiveConnection {
public:
  // kRead reads pages through a mapping of the file, for many lookups;
  // kWrite refuses a file it may only read.
  enum class Use { kRead, kWrite };
  // `name` is the path as messages show it (Windows-1251). Raises
  // EArchiveError.
  ArchiveConnection(const std::string& path, const std::string& name, Use use);

  // Lookups share one read transaction, which costs far less than one
  // each, until EndRead; the next lookup after it sees every commit made
  // before it.
  bool Has(std::string_view url);
  std::optional<ArchiveRow> Lookup(std::string_view url);
  void EndRead();
  // Inserts or replaces the rows in one transaction; on failure none of
  // them is written.
  void Write(const std::vector<ArchiveRow>& rows);

private:
  struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  struct FinalizeStatement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

  [[noreturn]] void Fail(const std::string& doing) const;
  void Check(int rc, const char* doing) const;
  void Step(sqlite3_stmt* s, const char* doing) const;
  Statement Prepare(const char* sql, unsigned flags, const char* doing) const;
  std::string Value(const char* sql, const char* doing) const;
  void BindText(sqlite3_stmt* s, int index, std::string_view text) const;
  void UseWriteAheadLog();
  void MakeSchema();
  void BeginRead();

  std::string name_;
  std::unique_ptr<sqlite3, CloseDatabase> db_;
  Statement has_, lookup_, insert_, begin_, commit_, rollback_, begin_read_;
  bool reading_ = false;
};

}  // namespace pictures
