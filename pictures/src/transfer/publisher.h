#pragma once
// Whole pictures waiting in their temporaries: one sync of the folder's
// file system makes a batch durable, then each is renamed to its name and
// reported saved. The sync runs beside the transfers (BackgroundSync) while
// the next batch fills; a batch is renamed only after a sync that began
// once all its pictures were written. A picture whose sync or rename fails
// fails alone; the others are kept. With WebDataset tars, each goes into
// the tar instead (see tar_publisher.h).

#include <optional>
#include <string>
#include <vector>

#include "background_sync.h"
#include "pictures/folder/download_dir.h"
#include "pictures/transfer/transfer_engine.h"
#include "tar_publisher.h"
#include "transfer.h"

namespace pictures {

class Publisher {
public:
  // `tars`, when given, takes the pictures instead of their own names.
  Publisher(const DownloadDir& dir, TransferListener& listener, WebDatasetWriter* tars);
  // Removes the temporaries still waiting (a run cut short).
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Takes a whole picture; starts the batch's sync when it is full.
  void Add(const Link& link, std::string temporary, pictures::Saved saved, Clock::time_point now);
  // When the waiting batch is due for its sync, if that is not already
  // under way.
  std::optional<Clock::time_point> Due() const;
  // Readable when a sync has ended and its batch may be renamed.
  int Fd() const { return sync_.Fd(); }
  // Renames the batch whose sync has ended, and starts the waiting batch's
  // sync when it is due. What the listener raises leaves no temporary
  // behind.
  void Tick(Clock::time_point now);
  // At the end of a run: every waiting picture, and the last tar.
  void Finish();

private:
  struct Ready {
    Link link;
    std::string temporary;
    pictures::Saved saved;
  };
  // The batch under way: waits for its sync, renames its pictures and
  // reports them.
  void RenameSynced();
  // Renames and reports a batch a sync has made durable; with `unsynced`,
  // the sync failed and each picture fails with that reason.
  void Rename(std::vector<Ready> batch, const std::optional<std::string>& unsynced);
  // The waiting batch begins its sync (with tars: goes into the tar).
  void StartBatch();

  const DownloadDir& dir_;
  TransferListener& listener_;
  std::vector<Ready> ready_;    // written, waiting for a sync to begin
  std::vector<Ready> syncing_;  // waiting for the sync under way
  Clock::time_point oldest_{};
  std::size_t batch_;  // pictures a sync waits for, kSyncBatch unless descriptors are few
  BackgroundSync sync_;
  std::optional<TarPublisher> tars_;
};

}  // namespace pictures
