#include "publisher.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "pictures/errors.h"
#include "pictures/transfer/download_limits.h"

namespace pictures {
namespace {

// Two batches hold their descriptors at once (one syncing, one filling):
// together at most half of what the process may open, leaving the rest to
// the transfers and their connections.
std::size_t BatchFor(const rlimit& files) {
  if (files.rlim_cur == RLIM_INFINITY) return kSyncBatch;
  return std::clamp<std::size_t>(static_cast<std::size_t>(files.rlim_cur / 4), 1, kSyncBatch);
}

std::size_t Batch() {
  rlimit files{};
  return ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? BatchFor(files) : kSyncBatch / 2;
}

}  // namespace

Publisher::Publisher(const DownloadDir& dir, TransferListener& listener, WebDatasetWriter* tars)
    : dir_(dir), listener_(listener), batch_(Batch()), sync_(dir) {
  if (tars != nullptr) tars_.emplace(dir, listener, *tars);
}

Publisher::~Publisher() {
  if (sync_.Busy()) sync_.Wait();
  for (const Ready& r : syncing_) dir_.Discard(-1, r.temporary);
  for (const Ready& r : ready_) dir_.Discard(-1, r.temporary);
}

void Publisher::Add(const Link& link, std::string temporary, pictures::Saved saved, Clock::time_point now) {
  if (ready_.empty()) oldest_ = now;
  ready_.push_back({link, std::move(temporary), std::move(saved)});
  if (ready_.size() < batch_) return;
  // A full batch waits for the one before: at most two batches hold their
  // descriptors.
  if (sync_.Busy()) RenameSynced();
  StartBatch();
}

std::optional<Clock::time_point> Publisher::Due() const {
  if (ready_.empty() || sync_.Busy()) return {};
  return oldest_ + kSyncDelay;
}

void Publisher::Tick(Clock::time_point now) {
  if (sync_.Busy() && sync_.Ended()) RenameSynced();
  if (!ready_.empty() && !sync_.Busy() && now >= oldest_ + kSyncDelay) StartBatch();
}

void Publisher::StartBatch() {
  std::vector<Ready> batch;
  batch.swap(ready_);
  if (tars_) {
    std::size_t i = 0;
    try {
      // The tar is synced when whole: the temporaries it copies need no
      // sync of their own.
      for (; i < batch.size(); ++i) tars_->Put(batch[i].link, batch[i].temporary, batch[i].saved);
    } catch (...) {
      // Batch[i] was removed before Put raised.
      for (std::size_t j = i + 1; j < batch.size(); ++j) dir_.Discard(-1, batch[j].temporary);
      throw;
    }
    return;
  }
  syncing_ = std::move(batch);
  sync_.Start();
}

void Publisher::RenameSynced() {
  // The sync comes before every rename: a name never points at data a
  // power loss could take back.
  const std::optional<std::string> unsynced = sync_.Wait();
  std::vector<Ready> batch;
  batch.swap(syncing_);
  Rename(std::move(batch), unsynced);
}

void Publisher::Rename(std::vector<Ready> batch, const std::optional<std::string>& unsynced) {
  std::size_t i = 0;
  try {
    for (; i < batch.size(); ++i) {
      const Ready& r = batch[i];
      if (unsynced) {
        dir_.Discard(-1, r.temporary);
        listener_.Failed(r.link, *unsynced, Fact::kNone);
        continue;
      }
      try {
        dir_.RenameToFinal(r.temporary, r.saved.name);
      } catch (const EDownloadFailed& e) {
        listener_.Failed(r.link, e.what(), Fact::kNone);
        continue;
      }
      listener_.Saved(r.link, r.saved);
    }
  } catch (...) {
    // Batch[i] was renamed or removed before the listener raised.
    for (std::size_t j = i + 1; j < batch.size(); ++j) dir_.Discard(-1, batch[j].temporary);
    throw;
  }
}

void Publisher::Finish() {
  if (!tars_ && sync_.Busy() && !ready_.empty()) {
    // The last batch's sync runs beside the one under way instead of after
    // it: the run's end waits for one sync, not two. It began after every
    // picture of the batch was written, as any batch's does.
    std::vector<Ready> last;
    last.swap(ready_);
    std::optional<std::string> unsynced;
    try {
      dir_.Sync();
    } catch (const EDownloadFailed& e) {
      unsynced = e.what();
    }
    try {
      RenameSynced();
    } catch (...) {
      for (const Ready& r : last) dir_.Discard(-1, r.temporary);
      throw;
    }
    Rename(std::move(last), unsynced);
    return;
  }
  if (sync_.Busy()) RenameSynced();
  if (!ready_.empty()) {
    StartBatch();
    if (sync_.Busy()) RenameSynced();
  }
  if (tars_) tars_->Finish();
}

}  // namespace pictures
