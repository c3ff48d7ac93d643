#pragma once
// Whole pictures into WebDataset tars instead of files of their own: each
// closed temporary is copied into the tar being written and removed, and
// its picture is reported saved only once that tar is synced under its
// final name, so an archive row never names a picture a crash could take
// back.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "pictures/folder/download_dir.h"
#include "pictures/transfer/transfer_engine.h"
#include "pictures/webdataset/webdataset_writer.h"

namespace pictures {

class TarPublisher {
public:
  TarPublisher(const DownloadDir& dir, TransferListener& listener, WebDatasetWriter& tars)
      : dir_(dir), listener_(listener), tars_(tars) {}

  // Takes the closed temporary of a whole picture (removed here however it
  // ends). Raises EDownloadFailed when the tar cannot be written.
  void Put(const Link& link, const std::string& temporary, const pictures::Saved& saved);
  // Finishes the tar being written and reports its pictures saved.
  void Finish();

private:
  void Report(std::size_t published);

  const DownloadDir& dir_;
  TransferListener& listener_;
  WebDatasetWriter& tars_;
  std::vector<std::pair<Link, pictures::Saved>> waiting_;  // in the unfinished tar, in order
};

}  // namespace pictures
