/*
 * Writes pictures with their JSON records into numbered tars PREFIX-NNNNNN.tar of one directory,
 * holding PREFIX.lock for the writer's whole life. The constructor takes the lock and then scans:
 * finished tars push the next number past their own and give up their keys, and leftover ".part"
 * files are either removed or keep their number reserved. Add opens a ".part" tar when none is
 * open, appends a picture followed by its record, and once per_tar_ samples are in, Finish closes,
 * syncs and renames it to its final name and syncs the directory. WriteSummary publishes
 * PREFIX.summary.json by the same write, sync and rename.
 */
#include "pictures/webdataset/webdataset_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "pictures/content/picture_size.h"
#include "pictures/content/sha256.h"
#include "pictures/errors.h"
#include "pictures/json_text.h"
#include "folder/folder_scan.h"
#include "webdataset/tar_names.h"

namespace pictures {
namespace {

constexpr char kTarSuffix[] = ".tar";
constexpr char kPartSuffix[] = ".part";
constexpr int kNumberDigits = 6;

std::string Reason() { return std::strerror(errno); }

void PutField(std::string& out, std::string_view name, std::string_view text) {
  // The object starts as "{", so a comma goes before every field but the first.
  out += out.size() > 1 ? "," : "";
  AppendJsonString(out, name);
  out += ':';
  AppendJsonString(out, text);
}

void PutField(std::string& out, std::string_view name, std::int64_t number) {
  out += out.size() > 1 ? "," : "";
  AppendJsonString(out, name);
  out += ':';
  out += std::to_string(number);
}

}  // namespace

std::string PictureRecord(const Sample& s, std::string_view bytes, std::string_view file) {
  // A hash already in the sample is kept; otherwise it is computed from the bytes.
  const std::string sha256 = s.sha256.empty() ? Sha256Hex(bytes) : s.sha256;
  std::string json = "{";
  PutField(json, "url", s.url);
  if (s.query) PutField(json, "query", *s.query);
  if (s.page) PutField(json, "page", *s.page);
  PutField(json, "size", static_cast<std::int64_t>(bytes.size()));
  PutField(json, "sha256", sha256);
  // Width and height appear only when SizeOfPicture recognises the bytes.
  if (const std::optional<PictureSize> size = SizeOfPicture(bytes)) {
    PutField(json, "width", static_cast<std::int64_t>(size->width));
    PutField(json, "height", static_cast<std::int64_t>(size->height));
  }
  if (!s.content_type.empty()) PutField(json, "content_type", s.content_type);
  PutField(json, "time", s.time);
  if (!file.empty()) PutField(json, "file", file);
  json += "}\n";
  return json;
}

std::string RecordWithFile(std::string_view record, std::string_view file) {
  // Cuts the record before its last '}', dropping "}\n", and appends the field: {"url":"u"}\n
  // becomes {"url":"u","file":"F"}\n.
  const std::size_t close = record.rfind('}');
  std::string json(record.substr(0, close));
  PutField(json, "file", file);
  json += "}\n";
  return json;
}

std::string SampleKey(std::string_view name_base) {
  std::string key(name_base);
  // Dots become underscores ("a.b.jpg" base "a.b" gives "a_b"), because a key is read back from a
  // member name as the text before its first '.'.
  for (char& c : key) c = c == '.' ? '_' : c;
  return key;
}

namespace {

// "PREFIX-000123.tar" -> 123; nothing for any other name.
std::optional<std::uint64_t> TarNumber(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 1 + kNumberDigits + suffix.size() ||
      name[prefix.size()] != '-' || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  for (const char c : name.substr(prefix.size() + 1, kNumberDigits)) {
    if (c < '0' || c > '9') return std::nullopt;
    // At most six digits, so n stays below 1000000.
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

struct FreeRead {
  void operator()(::archive* a) const { archive_read_free(a); }
};

}  // namespace

WebDatasetWriter::WebDatasetWriter(const std::string& dir, std::string prefix, std::size_t per_tar)
    : dir_(dir), prefix_(std::move(prefix)), per_tar_(per_tar == 0 ? 1 : per_tar) {
  dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) throw EDownloadDir("cannot open " + dir + ": " + Reason());
  try {
    // The lock comes before the scan, so a second run of the same prefix fails with EInUse before
    // touching any file.
    lock_.emplace(dir_fd_, dir_, LockName(prefix_));
    Scan();
  } catch (...) {
    // The destructor will not run for a throwing constructor, so the lock and the directory
    // descriptor are released here.
    lock_.reset();
    ::close(dir_fd_);
    throw;
  }
}

WebDatasetWriter::~WebDatasetWriter() {
  if (archive_ != nullptr) archive_write_free(archive_);
  // An unfinished tar is never published: its temporary is removed.
  if (fd_ >= 0) {
    ::unlinkat(dir_fd_, temporary_.c_str(), 0);
    ::close(fd_);
  }
  lock_.reset();
  ::close(dir_fd_);
}

std::string WebDatasetWriter::LockName(std::string_view prefix) { return std::string(prefix) + ".lock"; }

void WebDatasetWriter::Fail(const std::string& what) const {
  throw EDownloadFailed("cannot write " + dir_ + "/" + what);
}

std::string WebDatasetWriter::TarName(std::uint64_t number) const {
  char digits[32];
  // Pads to six digits: 123 gives "shard-000123.tar".
  std::snprintf(digits, sizeof digits, "%0*llu", kNumberDigits, static_cast<unsigned long long>(number));
  return prefix_ + "-" + digits + kTarSuffix;
}

std::string WebDatasetWriter::SummaryName(std::string_view prefix) { return std::string(prefix) + ".summary.json"; }

void WebDatasetWriter::Scan() {
  std::vector<std::string> finished;
  ForEachEntry(dir_fd_, dir_, [&](const char* entry) {
    const std::string name = entry;
    if (const auto n = TarNumber(name, prefix_, kTarSuffix)) {
      finished.push_back(name);
      // next_ ends one past the highest finished number.
      next_ = std::max(next_, *n + 1);
    } else if (const auto part = TarNumber(name, prefix_, std::string(kTarSuffix) + kPartSuffix)) {
      // A part that RemoveIfStale does not remove keeps its number reserved, so Open never opens
      // that name again with O_EXCL.
      if (!RemoveIfStale(dir_fd_, entry)) next_ = std::max(next_, *part + 1);
    }
  });
  // Keys are read only after the listing is done.
  for (const std::string& name : finished) ReadKeys(name);
}

// The keys of a finished tar, read back by libarchive.
void WebDatasetWriter::ReadKeys(const std::string& name) {
  const std::unique_ptr<::archive, FreeRead> reader(archive_read_new());
  archive_read_support_format_tar(reader.get());
  const int fd = ::openat(dir_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw EDownloadFailed("cannot read " + dir_ + "/" + name + ": " + Reason());
  if (archive_read_open_fd(reader.get(), fd, 1 << 16) != ARCHIVE_OK) {
    ::close(fd);
    throw EDownloadFailed("cannot read " + dir_ + "/" + name + ": " + archive_error_string(reader.get()));
  }
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  // A warning is a name this locale cannot show; its bytes are still there.
  while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    const std::string_view member = TarMemberName(entry);
    // A picture and its record give the same key, e.g. "abc" from "abc.jpg" and "abc.json".
    keys_.emplace(member.substr(0, member.find('.')));
  }
  const std::string error = rc == ARCHIVE_EOF ? "" : archive_error_string(reader.get());
  ::close(fd);
  if (!error.empty()) throw EDownloadFailed("cannot read " + dir_ + "/" + name + ": " + error);
}

void WebDatasetWriter::Open() {
  temporary_ = TarName(next_) + kPartSuffix;
  // O_EXCL makes the open fail rather than reuse an existing temporary of this number.
  fd_ = ::openat(dir_fd_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) Fail(temporary_ + ": " + Reason());
  // The lock on the temporary lasts until Finish closes the descriptor.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) Fail(temporary_ + ": " + Reason());
  archive_ = archive_write_new();
  // PrepareTarNames may switch the headers to raw bytes where no C.UTF-8 locale exists.
  if (archive_ == nullptr || archive_write_set_format_pax_restricted(archive_) != ARCHIVE_OK ||
      PrepareTarNames(archive_) != ARCHIVE_OK || archive_write_open_fd(archive_, fd_) != ARCHIVE_OK) {
    Fail(temporary_ + ": " + (archive_ ? archive_error_string(archive_) : "out of memory"));
  }
  in_tar_ = 0;
}

void WebDatasetWriter::Entry(const std::string& name, std::string_view bytes, std::int64_t time) {
  const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
  archive_entry_set_mtime(entry.get(), static_cast<time_t>(time), 0);
  const int header = WriteTarHeader(archive_, entry.get(), name);
  // ARCHIVE_WARN is accepted: per WriteTarHeader it only means a non-UTF-8 name went as bytes.
  if ((header != ARCHIVE_OK && header != ARCHIVE_WARN) ||
      archive_write_data(archive_, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
    Fail(temporary_ + ": " + archive_error_string(archive_));
  }
}

std::size_t WebDatasetWriter::Add(const Sample& sample, std::string_view bytes, std::string_view record) {
  if (archive_ == nullptr) Open();
  // Picture first, then its record: the order ReadTar pairs them in.
  Entry(sample.key + "." + sample.ext, bytes, sample.time);
  Entry(sample.key + ".json", record, sample.time);
  ++in_tar_;
  // Returns the number of samples just published, or 0 while the tar is still filling.
  return in_tar_ >= per_tar_ ? Finish() : 0;
}

std::size_t WebDatasetWriter::Finish() {
  // With no tar open there is nothing to publish.
  if (archive_ == nullptr) return 0;
  if (archive_write_close(archive_) != ARCHIVE_OK) Fail(temporary_ + ": " + archive_error_string(archive_));
  archive_write_free(archive_);
  archive_ = nullptr;
  // The data is synced before the rename, so the final name never shows a tar whose bytes may not
  // be on disk.
  if (::fdatasync(fd_) != 0) Fail(temporary_ + ": " + Reason());
  const std::string final_name = TarName(next_);
  if (::renameat(dir_fd_, temporary_.c_str(), dir_fd_, final_name.c_str()) != 0) Fail(final_name + ": " + Reason());
  // The lock goes with the descriptor, after the rename: a scan never sees
  // an unlocked temporary of a tar about to be named.
  ::close(fd_);
  fd_ = -1;
  // Syncing the directory makes the rename itself durable.
  SyncFolder();
  last_tar_ = final_name;
  ++next_;
  // in_tar_ is captured before the reset, so the return value is the count just written.
  const std::size_t published = in_tar_;
  in_tar_ = 0;
  return published;
}

void WebDatasetWriter::SyncFolder() const {
  // The message names the directory itself: "cannot write DIR/: reason".
  if (::fsync(dir_fd_) != 0) Fail(": " + Reason());
}

void WebDatasetWriter::WriteSummary(std::string_view json) {
  const std::string name = SummaryName(prefix_);
  const std::string temporary = name + kPartSuffix;
  const int fd = ::openat(dir_fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) Fail(temporary + ": " + Reason());
  std::size_t done = 0;
  while (done < json.size()) {
    const ssize_t n = ::write(fd, json.data() + done, json.size() - done);
    // An interrupted write is retried; a short one loops for the rest.
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure; on any failure the temporary is removed so no
    // partial summary is left.
    if (n <= 0 || ::fdatasync(fd) != 0) {
      const std::string why = Reason();
      ::close(fd);
      ::unlinkat(dir_fd_, temporary.c_str(), 0);
      Fail(temporary + ": " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd) != 0 || ::close(fd) != 0) Fail(temporary + ": " + Reason());
  // The rename replaces any earlier summary in one step, so readers see the old file or the new
  // one, never a partial one.
  if (::renameat(dir_fd_, temporary.c_str(), dir_fd_, name.c_str()) != 0) Fail(name + ": " + Reason());
  SyncFolder();
}

}  // namespace pictures
