#include "ledger/ledger_connection.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

namespace pictures {
namespace {

// The layout this program writes; a file with a higher number was made by a
// newer program whose rows this one might misread.
constexpr int kSchemaVersion = 1;
constexpr char kCreateSchema[] =
    "CREATE TABLE downloads("
    " url TEXT PRIMARY KEY NOT NULL,"
    " file TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " time INTEGER NOT NULL,"
    " outcome TEXT NOT NULL CHECK (outcome IN ('saved', 'not a picture', 'failed'))"
    ") WITHOUT ROWID;"
    "PRAGMA user_version = 1;";

constexpr char kMapFile[] = "PRAGMA mmap_size = 1073741824";

// How long a statement waits for another connection's transaction: far
// above the few milliseconds a batch takes, so only a stuck process runs
// into it. A stop request is looked at between naps, well within a second.
constexpr auto kLockWait = std::chrono::seconds(30);
constexpr auto kLongestNap = std::chrono::milliseconds(50);
// The log is cut back to this once a checkpoint has emptied it, so that a
// reader that pinned it for a while leaves no big file behind.
constexpr char kLogLimit[] = "PRAGMA journal_size_limit = 4194304";

constexpr char kGaveUpWaiting[] = "database is locked: another process held it for 30 s";
constexpr char kStoppedWaiting[] = "database is locked by another process, and the run was stopped while waiting";

// Leaves a statement ready for its next use however the use ended. This
// ends no read transaction begun by BeginRead: that one lasts until EndRead.
class ResetOnExit {
public:
  explicit ResetOnExit(sqlite3_stmt* s) : s_(s) {}
  ~ResetOnExit() { sqlite3_reset(s_); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
  sqlite3_stmt* s_;
};

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSaved: return "saved";
    case Outcome::kNotPicture: return "not a picture";
    case Outcome::kFailed: return "failed";
  }
  return "failed";
}

std::optional<Outcome> OutcomeOf(std::string_view text) {
  for (const Outcome o : {Outcome::kSaved, Outcome::kNotPicture, Outcome::kFailed}) {
    if (text == OutcomeText(o)) return o;
  }
  return std::nullopt;
}

std::string Column(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

}  // namespace

LedgerConnection::LedgerConnection(const std::string& path, const std::string& name, Use use,
                                     std::function<bool()> stop)
    : name_(name), stop_(std::move(stop)) {
  sqlite3* raw = nullptr;
  const int flags = use == Use::kLookUp ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    if (!raw) throw ELedgerRefused("Cannot open the archive " + name_ + ": " + sqlite3_errstr(rc));
    Fail("Cannot open");
  }
  Check(sqlite3_busy_handler(raw, &LedgerConnection::OnBusy, this), "Cannot open");
  if (use == Use::kLookUp) {
    CheckSchema();
  } else {
    UseWriteAheadLog();
    // A commit survives the process being killed at once, and a power loss
    // once the log is next synced at a checkpoint. Syncing every commit as
    // well cost about 3 ms a batch here; a row lost that way only makes the
    // next run find its picture already there.
    Check(sqlite3_exec(raw, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr), "Cannot open");
    Check(sqlite3_exec(raw, kLogLimit, nullptr, nullptr, nullptr), "Cannot open");
    MakeSchema();
  }
  // Random lookups in an archive larger than SQLite's page cache otherwise
  // read and copy a page each; through the mapping 100,000 lookups took
  // less than half the time. Only pages touched count in memory, and the
  // kernel may drop them as they are never dirty.
  if (use != Use::kWrite) Check(sqlite3_exec(raw, kMapFile, nullptr, nullptr, nullptr), "Cannot open");
  has_ = Prepare("SELECT 1 FROM downloads WHERE url = ?1", SQLITE_PREPARE_PERSISTENT, "Cannot open");
  lookup_ = Prepare("SELECT file, size, sha256, time, outcome FROM downloads WHERE url = ?1",
                    SQLITE_PREPARE_PERSISTENT, "Cannot open");
  begin_read_ = Prepare("BEGIN", SQLITE_PREPARE_PERSISTENT, "Cannot open");
  commit_ = Prepare("COMMIT", SQLITE_PREPARE_PERSISTENT, "Cannot open");
  if (use != Use::kWrite) return;
  // SQLite opens a file it may not write for reading only, and would say so
  // only at the first write.
  if (sqlite3_db_readonly(raw, "main") == 1) {
    throw ELedgerRefused("Cannot open the archive " + name_ + ": " + sqlite3_errstr(SQLITE_READONLY));
  }
  insert_ = Prepare(
      "INSERT OR REPLACE INTO downloads(url, file, size, sha256, time, outcome) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      SQLITE_PREPARE_PERSISTENT, "Cannot open");
  begin_ = Prepare("BEGIN IMMEDIATE", SQLITE_PREPARE_PERSISTENT, "Cannot open");
  rollback_ = Prepare("ROLLBACK", SQLITE_PREPARE_PERSISTENT, "Cannot open");
}

int LedgerConnection::OnBusy(void* self, int count) {
  auto& c = *static_cast<LedgerConnection*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) c.busy_since_ = now;
  if (c.GiveUpWaiting(c.busy_since_)) return 0;
  // Short naps at first, as the lock is usually a batch's few milliseconds.
  std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1 << std::min(count, 6)),
                                                                  kLongestNap));
  return 1;
}

bool LedgerConnection::GiveUpWaiting(std::chrono::steady_clock::time_point since) {
  gave_up_ = nullptr;
  if (stop_ && stop_()) {
    gave_up_ = kStoppedWaiting;
  } else if (std::chrono::steady_clock::now() - since >= kLockWait) {
    gave_up_ = kGaveUpWaiting;
  }
  return gave_up_ != nullptr;
}

void LedgerConnection::Fail(const std::string& doing) const {
  const int code = sqlite3_errcode(db_.get()) & 0xff;
  const int system_error = sqlite3_system_errno(db_.get());
  std::string reason = sqlite3_errmsg(db_.get());
  if (code == SQLITE_BUSY && gave_up_ != nullptr) {
    reason = gave_up_;
  } else if ((code == SQLITE_CANTOPEN || code == SQLITE_IOERR) && system_error != 0) {
    // "unable to open database file" or "disk I/O error" hide whether the
    // file or its folder is missing, is a folder, or the disk is full.
    reason = std::strerror(system_error);
  }
  const std::string message = doing + " the archive " + name_ + ": " + reason;
  // A file that cannot be opened as an archive is refused like a bad
  // argument; a failure while it is in use ends the run.
  if (doing == "Cannot open") throw ELedgerRefused(message);
  throw ELedgerError(message);
}

void LedgerConnection::Check(int rc, const char* doing) const {
  if (rc != SQLITE_OK) Fail(doing);
}

void LedgerConnection::Step(sqlite3_stmt* s, const char* doing) const {
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(doing);
}

LedgerConnection::Statement LedgerConnection::Prepare(const char* sql, unsigned flags, const char* doing) const {
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v3(db_.get(), sql, -1, flags, &s, nullptr);
  Statement owned(s);
  Check(rc, doing);
  return owned;
}

// The one value of a one-row statement such as a PRAGMA.
std::string LedgerConnection::Value(const char* sql, const char* doing) const {
  const Statement s = Prepare(sql, 0, doing);
  if (sqlite3_step(s.get()) != SQLITE_ROW) Fail(doing);
  return Column(s.get(), 0);
}

void LedgerConnection::BindText(sqlite3_stmt* s, int index, std::string_view text) const {
  Check(sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8), "Cannot use");
}

// Readers then never wait for a writer, and a killed writer leaves only an
// uncommitted tail in the log, which the next opener ignores. Switching a new
// file needs it to itself, and SQLite answers "busy" at once, without its
// busy timeout, to a second process doing the same at that moment: that one
// tries again here, as long as the busy handler would wait.
void LedgerConnection::UseWriteAheadLog() {
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    const Statement s = Prepare("PRAGMA journal_mode = WAL", 0, "Cannot open");
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
      if (Column(s.get(), 0) == "wal") return;
      throw ELedgerRefused("Cannot open the archive " + name_ + ": its file system does not allow a write-ahead log");
    }
    if (rc != SQLITE_BUSY || GiveUpWaiting(began)) Fail("Cannot open");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void LedgerConnection::MakeSchema() {
  int version = std::stoi(Value("PRAGMA user_version", "Cannot open"));
  if (version == 0) {
    // Another process may be creating it at the same moment: decide under
    // the write lock.
    Check(sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "Cannot open");
    try {
      version = std::stoi(Value("PRAGMA user_version", "Cannot open"));
      const bool empty = Value("SELECT count(*) FROM sqlite_schema", "Cannot open") == "0";
      if (version == 0 && !empty) {
        throw ELedgerRefused("Cannot open the archive " + name_ + ": it is an SQLite database of something else");
      }
      if (version == 0) {
        Check(sqlite3_exec(db_.get(), kCreateSchema, nullptr, nullptr, nullptr), "Cannot create");
        version = kSchemaVersion;
      }
      Check(sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr), "Cannot create");
    } catch (...) {
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  CheckVersion(version);
}

void LedgerConnection::CheckVersion(int version) const {
  if (version > kSchemaVersion) {
    throw ELedgerRefused("Cannot open the archive " + name_ +
                          ": it was made by a newer version of the program (layout " + std::to_string(version) +
                          ", this one knows up to " + std::to_string(kSchemaVersion) + ")");
  }
}

// A lookup never makes or changes the file: one without our layout is
// refused as it is.
void LedgerConnection::CheckSchema() {
  const int version = std::stoi(Value("PRAGMA user_version", "Cannot open"));
  if (version == 0) {
    const bool empty = Value("SELECT count(*) FROM sqlite_schema", "Cannot open") == "0";
    throw ELedgerRefused("Cannot open the archive " + name_ +
                          (empty ? ": it is empty, not an archive" : ": it is an SQLite database of something else"));
  }
  CheckVersion(version);
}

void LedgerConnection::BeginRead() {
  if (reading_) return;
  const ResetOnExit reset(begin_read_.get());
  Step(begin_read_.get(), "Cannot read");
  reading_ = true;
}

void LedgerConnection::EndRead() {
  if (!reading_) return;
  reading_ = false;
  const ResetOnExit reset(commit_.get());
  Step(commit_.get(), "Cannot read");
}

bool LedgerConnection::Has(std::string_view url) {
  BeginRead();
  sqlite3_stmt* s = has_.get();
  const ResetOnExit reset(s);
  BindText(s, 1, url);
  const int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("Cannot read");
  return rc == SQLITE_ROW;
}

std::optional<LedgerRow> LedgerConnection::Lookup(std::string_view url) {
  BeginRead();
  sqlite3_stmt* s = lookup_.get();
  const ResetOnExit reset(s);
  BindText(s, 1, url);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) Fail("Cannot read");
  const std::string outcome = Column(s, 4);
  const std::optional<Outcome> known = OutcomeOf(outcome);
  if (!known) throw ELedgerError("Cannot read the archive " + name_ + ": unknown outcome '" + outcome + "'");
  return LedgerRow{std::string(url), Column(s, 0), static_cast<std::uint64_t>(sqlite3_column_int64(s, 1)),
                    Column(s, 2),     sqlite3_column_int64(s, 3), *known};
}

void LedgerConnection::Write(const std::vector<LedgerRow>& rows) {
  {
    const ResetOnExit reset(begin_.get());
    Step(begin_.get(), "Cannot write to");
  }
  try {
    for (const LedgerRow& row : rows) {
      sqlite3_stmt* s = insert_.get();
      const ResetOnExit reset(s);
      BindText(s, 1, row.url);
      BindText(s, 2, row.file);
      Check(sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(row.size)), "Cannot use");
      BindText(s, 4, row.sha256);
      Check(sqlite3_bind_int64(s, 5, row.time), "Cannot use");
      BindText(s, 6, OutcomeText(row.outcome));
      Step(s, "Cannot write to");
    }
    const ResetOnExit reset(commit_.get());
    Step(commit_.get(), "Cannot write to");
  } catch (...) {
    const ResetOnExit reset(rollback_.get());
    sqlite3_step(rollback_.get());
    throw;
  }
}

}  // namespace pictures
