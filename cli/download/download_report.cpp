#include "download_report.h"

#include <unistd.h>

#include <ctime>

#include "pictures/folder/picture_name.h"
#include "scrape/io/write_all.h"

namespace cli {

DownloadReport::DownloadReport(const pictures::DownloadDir& dir, pictures::Archive* archive, bool quiet)
    : dir_(dir), archive_(archive), quiet_(quiet), progress_(!quiet && ::isatty(STDERR_FILENO)) {}

void DownloadReport::Say(const std::string& line) {
  progress_.Clear();
  scrape::WriteAll(STDERR_FILENO, "parser-cli download: " + line + "\n");
}

void DownloadReport::Record(const pictures::Link& link, pictures::Outcome outcome, const pictures::Saved& saved) {
  if (archive_ == nullptr) return;
  pictures::ArchiveRow row;
  row.url = link.url;
  row.file = saved.name;
  row.size = saved.size;
  row.sha256 = saved.sha256;
  row.time = static_cast<std::int64_t>(std::time(nullptr));
  row.outcome = outcome;
  archive_->Add(row);
}

bool DownloadReport::Admit(const pictures::Link& link) {
  if (archive_ != nullptr && archive_->Has(link.url)) {
    ++skipped_;
    return false;
  }
  if (held_elsewhere_ && held_elsewhere_(link)) {
    ++skipped_;
    return false;
  }
  if (!dir_.HeldPictures()) return true;
  const std::string existing = dir_.Existing(pictures::NameBase(link.url));
  if (existing.empty()) return true;
  ++skipped_;
  // Saved by a run that ended before its archive rows were committed: the
  // file is whole (its name says so), so its row is written now.
  if (archive_ != nullptr) {
    pictures::Saved saved{existing, 0, {}, {}};
    dir_.Measure(existing, saved.size, saved.sha256);
    Record(link, pictures::Outcome::kSaved, saved);
  }
  return false;
}

void DownloadReport::BadLine(const std::string& warning) { Say(warning); }

void DownloadReport::Saved(const pictures::Link& link, const pictures::Saved& saved) {
  ++saved_;
  Record(link, pictures::Outcome::kSaved, saved);
}

void DownloadReport::NotPicture(const pictures::Link& link, const std::string& why, pictures::Fact fact) {
  ++not_pictures_;
  Say("not a picture: " + link.url + " (" + why + ")");
  if (fact == pictures::Fact::kNotPicture) Record(link, pictures::Outcome::kNotPicture);
}

// A link the server said is gone is archived as failed; everything else
// that failed is asked again by the next run.
void DownloadReport::Failed(const pictures::Link& link, const std::string& why, pictures::Fact fact) {
  ++failed_;
  Say("failed: " + link.url + ": " + why);
  if (fact == pictures::Fact::kGone) Record(link, pictures::Outcome::kFailed);
}

void DownloadReport::Notice(const std::string& text) { Say(text); }

void DownloadReport::Tick(long long links, bool input_ended, std::uint64_t bytes) {
  progress_.Update(saved_ + skipped_ + not_pictures_ + failed_, links, input_ended, bytes);
}

std::string DownloadReport::Summary() const {
  return std::to_string(saved_) + " saved, " + std::to_string(skipped_) + " skipped (archive or already there), " +
         std::to_string(not_pictures_) + " not pictures, " + std::to_string(failed_) + " failed";
}

void DownloadReport::End() {
  progress_.Clear();
  if (!quiet_) Say(Summary());
}

}  // namespace cli
