#pragma once
// Whole pictures waiting in their closed temporaries: one sync of the
// folder's file system makes a batch durable, then each is renamed to its
// name and reported saved. A picture whose sync or rename fails fails
// alone; the others are kept. With WebDataset tars, each goes into the tar
// instead (see tar_publisher.h).

#include <optional>
#include <string>
#include <vector>

#include "pictures/folder/download_dir.h"
#include "pictures/transfer/transfer_engine.h"
#include "tar_publisher.h"
#include "transfer.h"

namespace pictures {

class Publisher {
public:
  // `tars`, when given, takes the pictures instead of their own names.
  Publisher(const DownloadDir& dir, TransferListener& listener, WebDatasetWriter* tars)
      : dir_(dir), listener_(listener) {
    if (tars != nullptr) tars_.emplace(dir, listener, *tars);
  }
  // Removes the temporaries still waiting (a run cut short).
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Takes a whole picture; syncs and renames when the batch is full.
  void Add(const Link& link, std::string temporary, pictures::Saved saved, Clock::time_point now);
  // When the waiting batch is due.
  std::optional<Clock::time_point> Due() const;
  // Syncs the waiting pictures, renames them to their names and reports
  // them saved. What the listener raises leaves no temporary behind.
  void SyncAndRename();
  // At the end of a run: the waiting pictures, and the last tar.
  void Finish();

private:
  struct Ready {
    Link link;
    std::string temporary;
    pictures::Saved saved;
  };
  const DownloadDir& dir_;
  TransferListener& listener_;
  std::vector<Ready> ready_;
  Clock::time_point oldest_{};
  std::optional<TarPublisher> tars_;
};

}  // namespace pictures
