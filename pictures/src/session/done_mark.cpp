/*
 * Works the done mark's files. LinkSetPrint folds link fingerprints into a count and two sums
 * printed as hex, and ReadDoneMark takes the summary JSON's fields, defaulting the missing ones.
 * ReadUnsettled turns the unsettled list into sorted fingerprints. UnsettledList buffers this
 * run's unsettled links, writes them to a temporary file made at the first flush that has data,
 * and Commit syncs that file and renames it over the list; a list never committed is removed by
 * the destructor.
 */
#include "done_mark.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json_fields.h"
#include "pictures/errors.h"
#include "pictures/transfer/seen_links.h"
#include "pictures/webdataset/webdataset_writer.h"
#include "read_whole.h"
#include "scrape/io/write_all.h"

namespace pictures {

void LinkSetPrint::Add(std::string_view url) {
  const std::uint64_t f = SeenLinks::Fingerprint(url);
  // Both sums wrap modulo 2^64, so the order of the Add calls does not change the print.
  sum_ += f;
  // A second, nonlinear sum: two sets with one equal sum rarely share it.
  mix_ += f * f + (f >> 29);
  ++count_;
}

std::string LinkSetPrint::Hex() const {
  // Three 16-digit hex fields, count first, and the terminator: 49 bytes.
  char text[3 * 16 + 1];
  std::snprintf(text, sizeof text, "%016llx%016llx%016llx", static_cast<unsigned long long>(count_),
                static_cast<unsigned long long>(sum_), static_cast<unsigned long long>(mix_));
  return text;
}

std::string MarkName(std::string_view prefix) { return WebDatasetWriter::SummaryName(prefix); }
std::string UnsettledName(std::string_view prefix) { return std::string(prefix) + ".unsettled"; }

std::optional<DoneMark> ReadDoneMark(const std::string& dir, std::string_view prefix) {
  const std::optional<std::string> json = ReadWholeIfAny(dir + "/" + MarkName(prefix));
  if (!json) return {};
  DoneMark mark;
  // A missing "input" stays none, which is how a mark of an older version reads; missing counts
  // read as 0.
  mark.input = JsonStringField(*json, "input");
  mark.settings = JsonStringField(*json, "settings").value_or("");
  mark.not_pictures = JsonIntField(*json, "settled_not_pictures").value_or(0);
  mark.gone = JsonIntField(*json, "settled_gone").value_or(0);
  mark.unsettled = JsonIntField(*json, "unsettled").value_or(0);
  return mark;
}

std::vector<std::uint64_t> ReadUnsettled(const std::string& dir, std::string_view prefix) {
  const std::string text = ReadWholeIfAny(dir + "/" + UnsettledName(prefix)).value_or("");
  std::vector<std::uint64_t> prints;
  // Each nonempty line gives one fingerprint; a last line without LF still counts, and a missing
  // file gives an empty list.
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (end > from) prints.push_back(SeenLinks::Fingerprint(std::string_view(text).substr(from, end - from)));
    from = end + 1;
  }
  std::sort(prints.begin(), prints.end());
  return prints;
}

UnsettledList::UnsettledList(const std::string& dir, std::string_view prefix)
    : path_(dir + "/" + UnsettledName(prefix)), temporary_(path_ + ".part") {}

UnsettledList::~UnsettledList() {
  // With no open file, either nothing was written or Commit already renamed it, so there is no
  // temporary to remove.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_.c_str());
}

void UnsettledList::Add(std::string_view url) {
  buffer_.append(url);
  buffer_ += '\n';
  // Written out once 64 KiB gather, so a long list is never held whole in memory.
  if (buffer_.size() >= (1 << 16)) Flush();
}

void UnsettledList::Flush() {
  // Made at the first link: a shard with nothing left has no list.
  if (fd_ < 0 && !buffer_.empty()) {
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw EDownloadFailed("cannot create " + temporary_ + ": " + std::strerror(errno));
  }
  // With no file and nothing buffered there is nothing to write.
  if (fd_ < 0) return;
  if (const int error = scrape::WriteAll(fd_, buffer_); error != 0) {
    throw EDownloadFailed("cannot write " + temporary_ + ": " + std::strerror(error));
  }
  buffer_.clear();
}

void UnsettledList::Commit() {
  Flush();
  if (fd_ < 0) {
    // No unsettled link in this run: an older list is removed, and finding none is no error.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      throw EDownloadFailed("cannot remove " + path_ + ": " + std::strerror(errno));
    }
    return;
  }
  // The data is synced before the rename, so the bytes are on disk before the file takes the
  // list's name; on failure the descriptor stays open and the destructor removes the temporary.
  if (::fdatasync(fd_) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw EDownloadFailed("cannot write " + path_ + ": " + std::strerror(errno));
  }
  ::close(fd_);
  // Cleared so that the destructor neither closes the descriptor again nor unlinks the temporary's
  // name.
  fd_ = -1;
}

}  // namespace pictures
