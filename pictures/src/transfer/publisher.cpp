#include "publisher.h"

#include <cstddef>
#include <utility>

#include "pictures/errors.h"
#include "pictures/transfer/download_limits.h"

namespace pictures {

Publisher::~Publisher() {
  for (const Ready& r : ready_) dir_.Discard(-1, r.temporary);
}

void Publisher::Add(const Link& link, std::string temporary, pictures::Saved saved, Clock::time_point now) {
  if (ready_.empty()) oldest_ = now;
  ready_.push_back({link, std::move(temporary), std::move(saved)});
  if (ready_.size() >= kSyncBatch) SyncAndRename();
}

std::optional<Clock::time_point> Publisher::Due() const {
  if (ready_.empty()) return {};
  return oldest_ + kSyncDelay;
}

void Publisher::SyncAndRename() {
  if (ready_.empty()) return;
  std::vector<Ready> batch;
  batch.swap(ready_);
  std::size_t i = 0;
  try {
    if (tars_) {
      // The tar is synced when whole: the temporaries it copies need no
      // sync of their own.
      for (; i < batch.size(); ++i) tars_->Put(batch[i].link, batch[i].temporary, batch[i].saved);
      return;
    }
    // The sync comes before every rename: a name never points at data a
    // power loss could take back.
    std::optional<std::string> unsynced;
    try {
      dir_.Sync();
    } catch (const EDownloadFailed& e) {
      unsynced = e.what();
    }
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
  SyncAndRename();
  if (tars_) tars_->Finish();
}

}  // namespace pictures
