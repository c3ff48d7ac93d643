#pragma once
// The done mark of a WebDataset shard: PREFIX.summary.json, written last
// when a run goes to its end (never after a stop). Besides the counts it
// says what the shard was given (a fingerprint of its distinct links and of
// the settings that change what is fetched) and how many links ended with
// no fact about them; those are listed in full, one a line, in
// PREFIX.unsettled, renamed into place just before the mark. A rerun with
// the same input asks again for exactly those links and ends at once when
// there are none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pictures {

// An order-free fingerprint of a set of links, added once each.
class LinkSetPrint {
public:
  // Raises EDownloadFailed.
  void Add(std::string_view url);
  std::string Hex() const;

private:
  std::uint64_t sum_ = 0;
  std::uint64_t mix_ = 0;
  std::uint64_t count_ = 0;
};

struct DoneMark {
  std::optional<std::string> input;  // none in a mark of an older version
  std::string settings;
  long long not_pictures = 0;  // facts only
  long long gone = 0;          // facts only
  long long unsettled = 0;
};

std::string MarkName(std::string_view prefix);
std::string UnsettledName(std::string_view prefix);

// The mark in `dir`, if there is one; raises EDownloadDir when it cannot
// be read.
std::optional<DoneMark> ReadDoneMark(const std::string& dir, std::string_view prefix);
// The fingerprints of the links the mark's run left unsettled, sorted.
std::vector<std::uint64_t> ReadUnsettled(const std::string& dir, std::string_view prefix);

// The unsettled links of this run, written as they come to a temporary
// that Commit renames into place (or, with none, removes an older list);
// removed otherwise.
class UnsettledList {
public:
  UnsettledList(const std::string& dir, std::string_view prefix);
  ~UnsettledList();
  UnsettledList(const UnsettledList&) = delete;
  UnsettledList& operator=(const UnsettledList&) = delete;

  // Raises EDownloadFailed.
  void Add(std::string_view url);
  // Synced and renamed to its name; raises EDownloadFailed.
  void Commit();

private:
  void Flush();
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace pictures
