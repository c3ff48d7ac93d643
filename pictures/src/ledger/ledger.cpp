#include "pictures/ledger/ledger.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ledger/ledger_connection.h"

namespace pictures {
namespace {

// Bounds on what a kill may lose: rows are committed once 256 wait, or once
// the oldest has waited a second.
constexpr std::size_t kBatchRows = 256;
constexpr auto kMaxWait = std::chrono::seconds(1);
// Rows that may wait while the writer is busy before Add waits for it.
constexpr std::size_t kMaxPendingRows = 16 * kBatchRows;
// How long a stream of lookups may share one read transaction: while it is
// open, other processes' newer rows are out of sight and their log cannot be
// checkpointed past it. It ends only at a lookup after that age or at
// EndRead, so a caller that pauses ends it first.
constexpr auto kReadSnapshotAge = std::chrono::milliseconds(100);

// Rows in order, the last one for a URL kept where its first one was.
struct RowBatch {
  std::vector<LedgerRow> rows;
  std::unordered_map<std::string, std::size_t> at;  // url -> index in rows

  void Put(const LedgerRow& row) {
    const auto [where, added] = at.try_emplace(row.url, rows.size());
    if (added) {
      rows.push_back(row);
    } else {
      rows[where->second] = row;
    }
  }
  const LedgerRow* Find(std::string_view url) const {
    if (at.empty()) return nullptr;
    const auto where = at.find(std::string(url));
    return where == at.end() ? nullptr : &rows[where->second];
  }
  bool Empty() const { return rows.empty(); }
  std::size_t Size() const { return rows.size(); }
  void Clear() {
    rows.clear();
    at.clear();
  }
};

}  // namespace

// Lookups run on the caller's connection and writes (kWrite) on a thread of
// their own with a second one, so that a caller never waits for the disk:
// WAL lets the reader go on while the writer commits.
struct Ledger::Impl {
  Impl(const std::string& path, Mode mode, Hooks given)
      : hooks(std::move(given)),
        reader(path, path, mode == Mode::kLookUp ? LedgerConnection::Use::kLookUp : LedgerConnection::Use::kRead,
               hooks.stop) {
    if (mode == Mode::kWrite) writer.emplace(path, path, LedgerConnection::Use::kWrite, hooks.stop);
  }

  Hooks hooks;

  std::mutex read_mutex;  // guards reader and the two below
  LedgerConnection reader;
  std::uint64_t reader_commits = 0;                     // `commits` when its read began
  std::chrono::steady_clock::time_point reader_begun;  // when its read began
  std::optional<LedgerConnection> writer;  // kWrite only; used by the writing thread only

  std::mutex mutex;  // guards everything below
  std::condition_variable wake;     // to the writing thread
  std::condition_variable settled;  // to callers: a batch was written or failed
  RowBatch pending;                 // added, not yet taken by the writer
  RowBatch writing;                 // being written; still found by lookups
  std::chrono::steady_clock::time_point oldest;  // when pending became non-empty
  std::uint64_t commits = 0;  // batches the writer has committed
  bool commit_asked = false;
  bool stopping = false;
  std::exception_ptr failure;  // of the last write; raised by the next call
  // A failure was raised and no Add or Commit has come since: its rows wait
  // for one, and the destructor drops them rather than wait for the lock
  // again after the caller was told they were not written.
  bool raised = false;
  std::thread thread;

  // Raises the last write's failure once.
  void RaiseFailure() {
    if (!failure) return;
    raised = true;
    std::rethrow_exception(std::exchange(failure, nullptr));
  }
  // Lets the writer try again the rows of a raised failure.
  void Retry() {
    if (!raised) return;
    raised = false;
    wake.notify_all();
  }
  void WriteInBackground();
  // The reader, its read transaction renewed when the writer has committed
  // since (rows leave `writing` only then) or when it is old.
  LedgerConnection& FreshReader(std::uint64_t commits_seen);
};

LedgerConnection& Ledger::Impl::FreshReader(std::uint64_t commits_seen) {
  const auto now = std::chrono::steady_clock::now();
  if (commits_seen != reader_commits || now - reader_begun >= kReadSnapshotAge) {
    reader.EndRead();
    reader_commits = commits_seen;
    reader_begun = now;
  }
  return reader;
}

void Ledger::Impl::WriteInBackground() {
  std::unique_lock lock(mutex);
  for (;;) {
    if (pending.Empty() || failure || raised) {
      if (stopping) return;
      wake.wait(lock);
      continue;
    }
    const auto due = oldest + kMaxWait;
    if (pending.Size() < kBatchRows && !commit_asked && !stopping && std::chrono::steady_clock::now() < due) {
      wake.wait_until(lock, due);
      continue;
    }
    std::swap(writing, pending);
    commit_asked = false;
    lock.unlock();
    std::exception_ptr error;
    try {
      if (hooks.before_commit) hooks.before_commit();
      writer->Write(writing.rows);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error) {
      // The rows go back before any added since, so that a later attempt
      // writes them in the order they came.
      for (const LedgerRow& row : pending.rows) writing.Put(row);
      std::swap(writing, pending);
      failure = error;
    } else {
      ++commits;
    }
    writing.Clear();
    settled.notify_all();
  }
}

Ledger::Ledger(const std::string& path, Mode mode, Hooks hooks)
    : impl_(std::make_unique<Impl>(path, mode, std::move(hooks))) {}

Ledger::~Ledger() {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  // The thread writes what is pending before it ends, unless its failure
  // was raised already; a failure then is lost, which is why callers that
  // care call Commit first.
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool Ledger::Has(std::string_view url) {
  std::uint64_t commits = 0;
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->RaiseFailure();
    if (impl_->pending.Find(url) || impl_->writing.Find(url)) return true;
    commits = impl_->commits;
  }
  // A row that was not in `writing` above had been committed by then, and
  // the reader's transaction is renewed when it began before that commit.
  const std::lock_guard lock(impl_->read_mutex);
  return impl_->FreshReader(commits).Has(url);
}

std::optional<LedgerRow> Ledger::Lookup(std::string_view url) {
  std::uint64_t commits = 0;
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->RaiseFailure();
    if (const LedgerRow* row = impl_->pending.Find(url)) return *row;
    if (const LedgerRow* row = impl_->writing.Find(url)) return *row;
    commits = impl_->commits;
  }
  const std::lock_guard lock(impl_->read_mutex);
  return impl_->FreshReader(commits).Lookup(url);
}

void Ledger::EndRead() {
  const std::lock_guard lock(impl_->read_mutex);
  impl_->reader.EndRead();
}

void Ledger::Add(const LedgerRow& row) {
  if (!impl_->writer) throw std::logic_error("Ledger::Add on an archive opened for lookups");
  std::unique_lock lock(impl_->mutex);
  impl_->RaiseFailure();
  impl_->Retry();
  impl_->settled.wait(lock, [&] { return impl_->pending.Size() < kMaxPendingRows || impl_->failure; });
  impl_->RaiseFailure();
  const bool first = impl_->pending.Empty();
  if (first) impl_->oldest = std::chrono::steady_clock::now();
  impl_->pending.Put(row);
  if (!impl_->thread.joinable()) impl_->thread = std::thread([impl = impl_.get()] { impl->WriteInBackground(); });
  const bool full = impl_->pending.Size() >= kBatchRows;
  lock.unlock();
  // In between, the writer wakes by itself when the first row is due.
  if (first || full) impl_->wake.notify_all();
}

void Ledger::Commit() {
  if (!impl_->writer) throw std::logic_error("Ledger::Commit on an archive opened for lookups");
  std::unique_lock lock(impl_->mutex);
  impl_->RaiseFailure();
  impl_->Retry();
  if (impl_->pending.Empty() && impl_->writing.Empty()) return;
  impl_->commit_asked = true;
  impl_->wake.notify_all();
  impl_->settled.wait(lock, [&] { return (impl_->pending.Empty() && impl_->writing.Empty()) || impl_->failure; });
  impl_->RaiseFailure();
}

}  // namespace pictures
