#pragma once
// What a download does with each link's outcome: whether it is asked at
// all, the one rule of what the record of earlier downloads keeps (only what
// the server said about the link itself), the rows and --write-metadata
// lines of pictures found already saved, the unsettled links of a shard,
// and the counts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "done_mark.h"
#include "pictures/ledger/ledger.h"
#include "pictures/folder/download_dir.h"
#include "pictures/session/download_session.h"
#include "pictures/transfer/transfer_engine.h"

namespace pictures {

class OutcomeRecorder : public TransferListener {
public:
  // `record` may be null (no --archive); `metadata` the --write-metadata
  // file, opened for appending (raises EDownloadDir when it cannot be).
  OutcomeRecorder(SessionOutput& output, const DownloadDir& dir, Ledger* record,
                  const std::optional<std::string>& metadata);
  ~OutcomeRecorder() override;
  OutcomeRecorder(const OutcomeRecorder&) = delete;
  OutcomeRecorder& operator=(const OutcomeRecorder&) = delete;

  // Links a finished tar holds count as skipped.
  void InTars(std::function<bool(const Link&)> in_tars) { in_tars_ = std::move(in_tars); }
  // Only links of this sorted set of fingerprints are asked; the others
  // were settled by an earlier run of the same shard.
  void OnlyUnsettled(std::vector<std::uint64_t> prints) { only_ = std::move(prints); }
  // Unsettled links go to `list`.
  void ListUnsettled(UnsettledList* list) { unsettled_list_ = list; }

  bool ShouldFetch(const Link& link) override;
  void BadLine(const std::string& warning) override { output_.Say(warning); }
  void Saved(const Link& link, const pictures::Saved& saved) override;
  void NotPicture(const Link& link, const std::string& why, Fact fact) override;
  void Failed(const Link& link, const std::string& why, Fact fact) override;
  void NotAllowed(const Link& link) override;
  void OptedOut(const Link& link, const std::string& why, Fact fact) override;
  void Paused(const std::string& host, std::chrono::milliseconds longer) override;
  void Notice(const std::string& text) override { output_.Say(text); }
  void Tick(long long links, bool input_ended, std::uint64_t bytes) override {
    output_.Progress(counts_, links, input_ended, bytes);
  }

  // The dry run's question: whether ShouldFetch would let the link through,
  // changing nothing.
  bool WouldAsk(const Link& link) const;
  // Writes the metadata lines and rows of the pictures in the finished tars
  // that the metadata file and the record lack (a run killed between a
  // tar's rename and its lines' and rows' writing).
  void RecoverFromTars(const std::string& dir, const std::string& prefix);
  // Makes the metadata durable; raises EDownloadFailed.
  void Sync();

  const SessionCounts& Counts() const { return counts_; }
  long long Unsettled() const { return unsettled_; }
  long long Gone() const { return gone_; }
  long long FactNotPictures() const { return fact_not_pictures_; }
  const LinkSetPrint& Input() const { return input_; }
  // The summary's list of links not saved: the first kListedNotSaved, as
  // a JSON array, and how many more there were.
  std::string NotSavedJson() const;
  long long NotSavedUnlisted() const { return not_saved_unlisted_; }

  static constexpr std::size_t kListedNotSaved = 1000;

private:
  enum class Skip { kNone, kRecord, kTar, kSettled, kFolder };
  Skip SkipOf(const Link& link, std::string* existing) const;
  void Record(const Link& link, Outcome outcome, const pictures::Saved& saved = {});
  void WriteMetadata(const Link& link, const pictures::Saved& saved);
  void WriteLine(const std::string& line);
  void NotSaved(const Link& link, const std::string& why, Fact fact);

  SessionOutput& output_;
  const DownloadDir& dir_;
  Ledger* record_;
  std::function<bool(const Link&)> in_tars_;
  std::optional<std::vector<std::uint64_t>> only_;
  UnsettledList* unsettled_list_ = nullptr;
  std::string metadata_name_;
  int metadata_fd_ = -1;
  std::vector<std::uint64_t> in_metadata_;  // sorted fingerprints of the links the file has lines for
  SessionCounts counts_;
  long long unsettled_ = 0, gone_ = 0, fact_not_pictures_ = 0;
  LinkSetPrint input_;
  std::string not_saved_json_;
  std::size_t not_saved_listed_ = 0;
  long long not_saved_unlisted_ = 0;
};

}  // namespace pictures
