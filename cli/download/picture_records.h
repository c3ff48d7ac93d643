#pragma once
// What the WebDataset output and --write-metadata add to a download's
// report, passed on to it: the links not saved, for the shard's summary
// file, and one JSON line per picture saved in the files mode.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pictures/folder/download_dir.h"
#include "pictures/links/shard.h"
#include "pictures/transfer/transfer_engine.h"

namespace cli {

class PictureRecords : public pictures::TransferListener {
public:
  // `metadata`: the file the records go to, opened for appending (a rerun
  // adds the pictures it saves); raises EDownloadDir when it cannot be.
  PictureRecords(pictures::TransferListener& report, const pictures::DownloadDir& dir,
                 const std::optional<std::string>& metadata);
  ~PictureRecords() override;
  PictureRecords(const PictureRecords&) = delete;
  PictureRecords& operator=(const PictureRecords&) = delete;

  bool Admit(const pictures::Link& link) override;
  void BadLine(const std::string& warning) override { report_.BadLine(warning); }
  void Saved(const pictures::Link& link, const pictures::Saved& saved) override;
  void NotPicture(const pictures::Link& link, const std::string& why, pictures::Fact fact) override;
  void Failed(const pictures::Link& link, const std::string& why, pictures::Fact fact) override;
  void Notice(const std::string& text) override { report_.Notice(text); }
  void Tick(long long links, bool input_ended, std::uint64_t bytes) override {
    report_.Tick(links, input_ended, bytes);
  }

  // Makes the records durable; raises EDownloadFailed.
  void Sync();
  // The summary file of a WebDataset shard: its shard, tars and counts, and
  // each link not saved with the reason.
  std::string SummaryJson(const pictures::Shard& shard, std::size_t tars) const;

private:
  struct NotSaved {
    std::string url;
    std::string why;
  };

  pictures::TransferListener& report_;
  const pictures::DownloadDir& dir_;
  std::string metadata_name_;
  int metadata_fd_ = -1;
  long long saved_ = 0, skipped_ = 0, not_pictures_ = 0, failed_ = 0;
  std::vector<NotSaved> not_saved_;
};

}  // namespace cli
