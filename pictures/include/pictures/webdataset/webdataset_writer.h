#pragma once
// Pictures as WebDataset tar files: PREFIX-000000.tar, PREFIX-000001.tar and
// so on, each picture as KEY.EXT next to KEY.json (its link, size, SHA-256,
// width, height, type and time), written with libarchive in the POSIX
// (pax) format.
//
// A tar is written under "PREFIX-NNNNNN.tar.part", locked with flock(2)
// while it grows, and synced and renamed to its final name once it holds
// `per_tar` pictures or the run ends: a final name holds a whole tar or
// does not exist. The summary file "PREFIX.summary.json", written last the
// same way, marks the whole set done.
//
// One writer at a time has a prefix in a folder: it holds "PREFIX.lock"
// (PrefixLock) for its life. A second run of the same shard, a retried
// cluster task starting while the first still runs, would otherwise fetch
// the same pictures into tars of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pictures/webdataset/prefix_lock.h"

struct archive;  // libarchive's

namespace pictures {

struct Sample {
  std::string key;  // no '.' or '/': WebDataset splits a member's name at its first dot
  std::string ext;  // "png"
  std::string url;
  std::optional<std::string> query;  // as the link list gave them (UTF-8)
  std::optional<std::int64_t> page;
  std::string sha256;  // lowercase hex
  std::string content_type;
  std::int64_t time = 0;  // seconds since the epoch
};

class WebDatasetWriter {
public:
  // Opens the existing folder `dir` and locks the prefix there; notes the
  // keys of the finished tars of `prefix` (a rerun skips them) and numbers
  // new tars after them; removes temporaries no live writer holds. Raises EInUse when another writer
  // holds the prefix, EDownloadDir when the folder cannot be read or
  // locked, EDownloadFailed when a tar cannot be.
  WebDatasetWriter(const std::string& dir, std::string prefix, std::size_t per_tar);
  // Removes the temporary of an unfinished tar (its pictures were never
  // reported saved), and the lock.
  ~WebDatasetWriter();
  WebDatasetWriter(const WebDatasetWriter&) = delete;
  WebDatasetWriter& operator=(const WebDatasetWriter&) = delete;

  // A key of a tar that was finished when the writer was opened.
  bool Has(std::string_view key) const { return keys_.count(std::string(key)) != 0; }
  // The pictures of the tars that were finished when the writer was opened.
  std::size_t Finished() const { return keys_.size(); }

  // Appends one picture and its JSON record (PictureRecord's, made here
  // when not given); returns how many pictures became durable under a final
  // name by this call (every one added since the last time a count was
  // returned), 0 while the tar is still growing. Raises EDownloadFailed.
  std::size_t Add(const Sample& sample, std::string_view bytes, std::string_view record);
  std::size_t Add(const Sample& sample, std::string_view bytes);
  // Finishes the tar being written, if any; returns as Add does.
  std::size_t Finish();
  // Writes the summary file (after Finish); the set is then done.
  void WriteSummary(std::string_view json);

  // The summary's name; the lock's name.
  static std::string SummaryName(std::string_view prefix);
  static std::string LockName(std::string_view prefix);
  // The tars of the set: those found finished and those written since
  // (numbered from 0); the name of the last one written.
  std::uint64_t TarCount() const { return next_; }
  const std::string& LastTar() const { return last_tar_; }

private:
  void Scan();
  void ReadKeys(const std::string& name);
  void Open();
  void Entry(const std::string& name, std::string_view bytes, std::int64_t time);
  [[noreturn]] void Fail(const std::string& what) const;
  std::string TarName(std::uint64_t number) const;
  void SyncFolder() const;

  std::string dir_;
  int dir_fd_ = -1;
  std::string prefix_;
  std::optional<PrefixLock> lock_;
  std::size_t per_tar_;
  std::unordered_set<std::string> keys_;
  std::uint64_t next_ = 0;
  ::archive* archive_ = nullptr;
  int fd_ = -1;
  std::string temporary_;
  std::size_t in_tar_ = 0;
  std::string last_tar_;
};

// The key of a picture whose file name would be `name_base` (NAME-HASH):
// dots become '_', as WebDataset splits a member's name at its first dot.
std::string SampleKey(std::string_view name_base);

// The JSON record of a picture (KEY.json in a tar, a line of
// --write-metadata): url, query and page when known, size, sha256 (computed
// when the sample has none), width and height when the header tells them,
// content_type, time, and file when given; one line with its line break.
std::string PictureRecord(const Sample& sample, std::string_view bytes, std::string_view file = {});
// A record as PictureRecord made it, with `file` added as it would have.
std::string RecordWithFile(std::string_view record, std::string_view file);

inline std::size_t WebDatasetWriter::Add(const Sample& sample, std::string_view bytes) {
  return Add(sample, bytes, PictureRecord(sample, bytes));
}

}  // namespace pictures
