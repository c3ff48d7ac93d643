#pragma once
// One sync of the folder's file system at a time, on a thread of its own:
// the transfers go on while the disk catches up, and the next batch fills
// meanwhile. Fd() turns readable when the sync under way has ended, so the
// transfer loop's poll wakes for it.
//
// The thread calls only DownloadDir::Sync, which reads nothing that
// changes after the folder is opened.

#include <optional>
#include <string>
#include <thread>

#include "pictures/folder/download_dir.h"

namespace pictures {

class BackgroundSync {
public:
  explicit BackgroundSync(const DownloadDir& dir);
  // Waits for a sync under way.
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  int Fd() const { return event_; }
  bool Busy() const { return thread_.joinable() || ran_here_; }
  // Starts a sync; none may be under way. Without a thread to spare it
  // syncs here, before returning.
  void Start();
  // Whether the sync under way has ended, without waiting for it.
  bool Ended() const;
  // Waits for the sync under way to end: nothing when it made every file
  // durable, why not otherwise.
  std::optional<std::string> Wait();

private:
  const DownloadDir& dir_;
  int event_ = -1;
  std::thread thread_;
  std::optional<std::string> failure_;  // written by the thread, read after its join
  bool ran_here_ = false;
};

}  // namespace pictures
