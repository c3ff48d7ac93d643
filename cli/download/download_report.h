#pragma once
// What a download run tells the user and the archive about each link, and
// the counts of the summary line.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "pictures/archive/archive.h"
#include "pictures/folder/download_dir.h"
#include "progress_line.h"
#include "pictures/transfer/transfer_engine.h"

namespace cli {

class DownloadReport : public pictures::TransferListener {
public:
  // `archive` may be null (no --archive); `quiet` drops the progress line
  // and the summary, not the failures.
  DownloadReport(const pictures::DownloadDir& dir, pictures::Archive* archive, bool quiet);
  // Links this says are saved already (in a finished WebDataset tar) count
  // as skipped too.
  void HeldElsewhere(std::function<bool(const pictures::Link&)> held) { held_elsewhere_ = std::move(held); }

  bool Admit(const pictures::Link& link) override;
  void BadLine(const std::string& warning) override;
  void Saved(const pictures::Link& link, const pictures::Saved& saved) override;
  void NotPicture(const pictures::Link& link, const std::string& why, pictures::Fact fact) override;
  void Failed(const pictures::Link& link, const std::string& why, pictures::Fact fact) override;
  void Notice(const std::string& text) override;
  void Tick(long long links, bool input_ended, std::uint64_t bytes) override;

  // "3 saved, 1 skipped (archive or already there), 0 not pictures, 2 failed".
  std::string Summary() const;
  // Prints the summary unless quiet.
  void End();
  bool AllSaved() const { return not_pictures_ == 0 && failed_ == 0; }

private:
  void Say(const std::string& line);
  void Record(const pictures::Link& link, pictures::Outcome outcome, const pictures::Saved& saved = {});

  const pictures::DownloadDir& dir_;
  pictures::Archive* archive_;
  bool quiet_;
  ProgressLine progress_;
  std::function<bool(const pictures::Link&)> held_elsewhere_;
  long long saved_ = 0, skipped_ = 0, not_pictures_ = 0, failed_ = 0;
};

}  // namespace cli
