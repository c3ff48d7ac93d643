#include "outcome_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "json_fields.h"
#include "pictures/json_text.h"
#include "pictures/errors.h"
#include "pictures/folder/picture_name.h"
#include "pictures/transfer/seen_links.h"
#include "pictures/webdataset/webdataset_writer.h"
#include "read_whole.h"
#include "sample_of.h"
#include "scrape/io/write_all.h"
#include "webdataset/tar_samples.h"

namespace pictures {
namespace {

bool Holds(const std::vector<std::uint64_t>& sorted, std::string_view url) {
  return std::binary_search(sorted.begin(), sorted.end(), SeenLinks::Fingerprint(url));
}

// The links the metadata file has a line for: a rerun writes the lines of
// pictures it finds saved without one.
std::vector<std::uint64_t> LinksIn(const std::string& metadata) {
  const std::string text = ReadWholeIfAny(metadata).value_or("");
  std::vector<std::uint64_t> prints;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (auto url = JsonStringField(std::string_view(text).substr(from, end - from), "url")) {
      prints.push_back(SeenLinks::Fingerprint(*url));
    }
    from = end + 1;
  }
  std::sort(prints.begin(), prints.end());
  return prints;
}

}  // namespace

OutcomeRecorder::OutcomeRecorder(SessionOutput& output, const DownloadDir& dir, Ledger* record,
                                 const std::optional<std::string>& metadata)
    : output_(output), dir_(dir), record_(record) {
  if (!metadata) return;
  metadata_name_ = *metadata;
  metadata_fd_ = ::open(metadata->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (metadata_fd_ < 0) {
    throw EDownloadDir("cannot open --write-metadata " + *metadata + ": " + std::strerror(errno));
  }
  in_metadata_ = LinksIn(*metadata);
}

OutcomeRecorder::~OutcomeRecorder() {
  if (metadata_fd_ >= 0) ::close(metadata_fd_);
}

OutcomeRecorder::Skip OutcomeRecorder::SkipOf(const Link& link, std::string* existing) const {
  if (record_ != nullptr && record_->Has(link.url)) return Skip::kRecord;
  if (in_tars_ && in_tars_(link)) return Skip::kTar;
  if (only_ && !Holds(*only_, link.url)) return Skip::kSettled;
  if (!dir_.HeldPictures()) return Skip::kNone;
  std::string found = dir_.Existing(NameBase(link.url));
  if (found.empty()) return Skip::kNone;
  if (existing != nullptr) *existing = std::move(found);
  return Skip::kFolder;
}

bool OutcomeRecorder::WouldAsk(const Link& link) const { return SkipOf(link, nullptr) == Skip::kNone; }

bool OutcomeRecorder::ShouldFetch(const Link& link) {
  input_.Add(link.url);
  std::string existing;
  const Skip skip = SkipOf(link, &existing);
  if (skip == Skip::kNone) return true;
  ++counts_.skipped;
  if (skip != Skip::kFolder) return false;
  // Saved by a run that ended before its records were written: the file is
  // whole (its name says so), so its metadata line and row are written now.
  pictures::Saved saved{existing, 0, {}, {}, {}};
  dir_.Measure(existing, saved.size, saved.sha256);
  if (metadata_fd_ >= 0 && !Holds(in_metadata_, link.url)) WriteMetadata(link, saved);
  Record(link, Outcome::kSaved, saved);
  return false;
}

void OutcomeRecorder::RecoverFromTars(const std::string& dir, const std::string& prefix) {
  if (record_ == nullptr && metadata_fd_ < 0) return;
  ForEachTarSample(dir, prefix, [this](const std::string& member, std::string_view json) {
    const std::optional<std::string> url = JsonStringField(json, "url");
    if (!url) return;
    // The line before the row, as for a picture saved now.
    if (metadata_fd_ >= 0 && !Holds(in_metadata_, *url)) WriteLine(RecordWithFile(json, member));
    if (record_ == nullptr || record_->Has(*url)) return;
    LedgerRow row;
    row.url = *url;
    row.file = member;
    row.size = static_cast<std::uint64_t>(JsonIntField(json, "size").value_or(0));
    row.sha256 = JsonStringField(json, "sha256").value_or("");
    row.time = JsonIntField(json, "time").value_or(static_cast<std::int64_t>(std::time(nullptr)));
    row.outcome = Outcome::kSaved;
    record_->Add(row);
  });
}

void OutcomeRecorder::Record(const Link& link, Outcome outcome, const pictures::Saved& saved) {
  if (record_ == nullptr) return;
  LedgerRow row;
  row.url = link.url;
  row.file = saved.name;
  row.size = saved.size;
  row.sha256 = saved.sha256;
  row.time = static_cast<std::int64_t>(std::time(nullptr));
  row.outcome = outcome;
  record_->Add(row);
}

// One write a line: a line is whole or absent. It comes before the
// picture's row, so a kill between the two leaves a picture the rerun finds
// with its line, never a row without one.
void OutcomeRecorder::WriteMetadata(const Link& link, const pictures::Saved& saved) {
  WriteLine(saved.record.empty()
                ? PictureRecord(SampleOf(link, saved), ReadWhole(dir_.Path() + "/" + saved.name), saved.name)
                : RecordWithFile(saved.record, saved.name));
}

void OutcomeRecorder::WriteLine(const std::string& line) {
  if (const int error = scrape::WriteAll(metadata_fd_, line); error != 0) {
    throw EDownloadFailed("cannot write " + metadata_name_ + ": " + std::strerror(error));
  }
}

void OutcomeRecorder::Saved(const Link& link, const pictures::Saved& saved) {
  ++counts_.saved;
  if (metadata_fd_ >= 0) WriteMetadata(link, saved);
  Record(link, Outcome::kSaved, saved);
}

void OutcomeRecorder::NotPicture(const Link& link, const std::string& why, Fact fact) {
  ++counts_.not_pictures;
  output_.Say("not a picture: " + link.url + " (" + why + ")");
  if (fact == Fact::kNotPicture) {
    ++fact_not_pictures_;
    Record(link, Outcome::kNotPicture);
  }
  NotSaved(link, "not a picture: " + why, fact);
}

// A link the server said is gone is recorded as failed; everything else
// that failed is asked again by the next run.
void OutcomeRecorder::Failed(const Link& link, const std::string& why, Fact fact) {
  ++counts_.failed;
  output_.Say("failed: " + link.url + ": " + why);
  if (fact == Fact::kGone) {
    ++gone_;
    Record(link, Outcome::kFailed);
  }
  NotSaved(link, why, fact);
}

// Not archived: the file may allow the link another day.
void OutcomeRecorder::NotAllowed(const Link& link) {
  ++counts_.not_allowed;
  output_.Say("not allowed by robots.txt: " + link.url);
  NotSaved(link, "not allowed by robots.txt", Fact::kNone);
}

// The site's word on the picture: archived, so that it is not asked again.
// The archive's layout knows no outcome of its own for it; 'failed' is the
// one whose link a later run never asks.
void OutcomeRecorder::OptedOut(const Link& link, const std::string& why, Fact fact) {
  ++counts_.opted_out;
  output_.Say(link.url + ": " + why);
  if (fact == Fact::kOptedOut) Record(link, Outcome::kFailed);
  NotSaved(link, why, fact);
}

void OutcomeRecorder::Paused(const std::string& host, std::chrono::milliseconds longer) {
  auto& paused = counts_.paused;
  auto it = std::find_if(paused.begin(), paused.end(), [&host](const auto& p) { return p.first == host; });
  if (it == paused.end()) it = paused.insert(paused.end(), {host, std::chrono::milliseconds(0)});
  it->second += longer;
}

// The summary lists the first links not saved; the others are counted, so
// that a long run's memory does not grow with its failures.
void OutcomeRecorder::NotSaved(const Link& link, const std::string& why, Fact fact) {
  if (fact == Fact::kNone) {
    ++unsettled_;
    if (unsettled_list_ != nullptr) unsettled_list_->Add(link.url);
  }
  if (not_saved_listed_ >= kListedNotSaved) {
    ++not_saved_unlisted_;
    return;
  }
  not_saved_json_ += not_saved_listed_++ == 0 ? "" : ",";
  not_saved_json_ += "{\"url\":" + JsonString(link.url) + ",\"why\":" + JsonString(why) + "}";
}

std::string OutcomeRecorder::NotSavedJson() const { return "[" + not_saved_json_ + "]"; }

void OutcomeRecorder::Sync() {
  if (metadata_fd_ >= 0 && ::fdatasync(metadata_fd_) != 0) {
    throw EDownloadFailed("cannot write " + metadata_name_ + ": " + std::strerror(errno));
  }
}

}  // namespace pictures
