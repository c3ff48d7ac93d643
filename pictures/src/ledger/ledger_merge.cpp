#include "pictures/ledger/ledger_merge.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>
#include <string_view>

#include "ledger/ledger_connection.h"
#include "pictures/links/shard.h"

namespace pictures {
namespace {

// As long as a download waits for the archive: a merge into a file that a
// run still writes waits for its batches.
constexpr int kBusyTimeoutMs = 30000;
constexpr char kMergeCache[] = "PRAGMA cache_size = -65536";  // KiB

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

class Connection {
public:
  Connection(const std::string& path, int flags) : name_(path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
      throw ELedgerRefused("Cannot open the archive " + name_ + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  }

  [[noreturn]] void Fail(const std::string& doing) const {
    throw ELedgerError(doing + ": " + sqlite3_errmsg(db_.get()));
  }

  Statement Prepare(std::string_view sql, const std::string& doing) const {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    Statement owned(s);
    if (rc != SQLITE_OK) Fail(doing);
    return owned;
  }

  void Exec(const char* sql, const std::string& doing) const {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(doing);
  }

  // The one integer a one-row statement answers.
  sqlite3_int64 Integer(const char* sql, const std::string& doing) const {
    const Statement s = Prepare(sql, doing);
    if (sqlite3_step(s.get()) != SQLITE_ROW) Fail(doing);
    return sqlite3_column_int64(s.get(), 0);
  }

  sqlite3* Get() const { return db_.get(); }
  const std::string& Name() const { return name_; }

private:
  std::string name_;
  Database db_;
};

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// An existing archive opened for reading only: its layout, or a refusal.
sqlite3_int64 LayoutOf(const Connection& c) {
  const std::string refused = "Cannot use the archive " + c.Name();
  try {
    if (c.Integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'downloads'", refused) == 1) {
      return c.Integer("PRAGMA user_version", refused);
    }
  } catch (const ELedgerError& e) {
    throw ELedgerRefused(e.what());
  }
  throw ELedgerRefused(refused + ": it is no download archive");
}

Connection OpenExisting(const std::string& path) {
  if (!Exists(path)) throw ELedgerRefused("Cannot open the archive " + path + ": No such file or directory");
  return Connection(path, SQLITE_OPEN_READONLY);
}

// Rows of the inputs SQLite cannot attach any more (it attaches at most
// ten files to one connection, and a file read in a transaction cannot be
// detached before its end) are copied through a connection of their own,
// into the same transaction.
void CopyRows(const Connection& out, const std::string& input) {
  const Connection in = OpenExisting(input);
  const std::string reading = "Cannot read the archive " + input;
  const std::string writing = "Cannot write to the archive " + out.Name();
  const Statement select = in.Prepare("SELECT * FROM downloads", reading);
  const int columns = sqlite3_column_count(select.get());
  std::string sql = "INSERT OR IGNORE INTO main.downloads VALUES (?";
  for (int i = 1; i < columns; ++i) sql += ", ?";
  sql += ")";
  const Statement insert = out.Prepare(sql, writing);
  for (;;) {
    const int rc = sqlite3_step(select.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) in.Fail(reading);
    for (int i = 0; i < columns; ++i) {
      if (sqlite3_bind_value(insert.get(), i + 1, sqlite3_column_value(select.get(), i)) != SQLITE_OK) out.Fail(writing);
    }
    if (sqlite3_step(insert.get()) != SQLITE_DONE) out.Fail(writing);
    sqlite3_reset(insert.get());
  }
}

}  // namespace

MergeCounts MergeLedgers(const std::string& output, const std::vector<std::string>& inputs) {
  // Every input is checked before anything is written, the output's
  // creation included: a merge refused leaves no new file behind.
  MergeCounts counts;
  std::vector<std::pair<std::string, sqlite3_int64>> layouts;
  for (const std::string& input : inputs) {
    const Connection in = OpenExisting(input);
    layouts.emplace_back(input, LayoutOf(in));
    counts.read += static_cast<std::uint64_t>(in.Integer("SELECT count(*) FROM downloads", "Cannot read the archive " + input));
  }
  // Creates the output with this program's layout, or checks the one it
  // has, as a download would.
  const bool created = !Exists(output);
  { const LedgerConnection made(output, output, LedgerConnection::Use::kWrite); }
  const Connection out(output, SQLITE_OPEN_READWRITE);
  const sqlite3_int64 layout = out.Integer("PRAGMA user_version", "Cannot read the archive " + output);
  for (const auto& [input, theirs] : layouts) {
    if (theirs != layout) {
      if (created) {
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((output + suffix).c_str());
      }
      throw ELedgerRefused("Cannot merge the archive " + input + ": its layout is " + std::to_string(theirs) +
                            ", this version of the program writes layout " + std::to_string(layout));
    }
  }

  const std::string writing = "Cannot merge into the archive " + output;
  // A merge is one transaction: pages the cache cannot hold spill into the
  // log and are written there again each time they change, so a cache of
  // SQLite's default 2 MB makes a merge of millions of rows grow faster
  // than its rows.
  out.Exec(kMergeCache, writing);
  const sqlite3_int64 before = out.Integer("SELECT count(*) FROM main.downloads", writing);
  const int attachable = sqlite3_limit(out.Get(), SQLITE_LIMIT_ATTACHED, -1);
  out.Exec("BEGIN IMMEDIATE", writing);
  try {
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      if (static_cast<int>(k) >= attachable) {
        CopyRows(out, inputs[k]);
        continue;
      }
      const std::string alias = "shard" + std::to_string(k);
      const Statement attach = out.Prepare("ATTACH ?1 AS " + alias, writing);
      sqlite3_bind_text(attach.get(), 1, inputs[k].c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(attach.get()) != SQLITE_DONE) out.Fail("Cannot open the archive " + inputs[k]);
      // The same layout means the same columns in the same order.
      out.Exec(("INSERT OR IGNORE INTO main.downloads SELECT * FROM " + alias + ".downloads").c_str(), writing);
    }
    out.Exec("COMMIT", writing);
  } catch (...) {
    sqlite3_exec(out.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  counts.added = static_cast<std::uint64_t>(out.Integer("SELECT count(*) FROM main.downloads", writing) - before);
  return counts;
}

LedgerStats ReadLedgerStats(const std::string& path) {
  const Connection in = OpenExisting(path);
  LayoutOf(in);
  const std::string reading = "Cannot read the archive " + path;
  const Statement select = in.Prepare("SELECT url, outcome FROM downloads", reading);
  LedgerStats stats;
  for (;;) {
    const int rc = sqlite3_step(select.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) in.Fail(reading);
    const auto text = [&](int column) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), column));
      return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(select.get(), column)));
    };
    const std::string outcome(text(1));
    ++stats.rows;
    ++stats.outcomes[outcome];
    ++stats.hosts[HostOfUrl(text(0))][outcome];
  }
  return stats;
}

}  // namespace pictures
