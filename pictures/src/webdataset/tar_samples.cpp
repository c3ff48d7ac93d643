/*
 * Reads back the finished tars PREFIX-NNNNNN.tar of a directory in name order and hands each
 * picture with its JSON record to a callback as "TAR/KEY.EXT" and the record's text. A missing
 * directory gives no calls, a directory that cannot be listed raises EDownloadDir, and a tar that
 * cannot be read raises EDownloadFailed, possibly after earlier samples were already passed on.
 */
#include "tar_samples.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "pictures/errors.h"
#include "tar_names.h"

namespace pictures {
namespace {

struct FreeRead {
  void operator()(::archive* a) const { archive_read_free(a); }
};

// With prefix "shard", "shard-000123.tar" passes (5 + 1 + 6 + 4 = 16 bytes), while
// "shard-000123.tar.part" fails on its length and its suffix.
bool FinishedTarOf(std::string_view name, std::string_view prefix) {
  constexpr std::size_t kDigits = 6;
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 1 + kDigits + 4 || name[prefix.size()] != '-' ||
      !name.ends_with(".tar")) {
    return false;
  }
  const std::string_view digits = name.substr(prefix.size() + 1, kDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void ReadTar(const std::string& dir, const std::string& name,
             const std::function<void(const std::string&, std::string_view)>& sample) {
  const std::string path = dir + "/" + name;
  const std::unique_ptr<::archive, FreeRead> reader(archive_read_new());
  archive_read_support_format_tar(reader.get());
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw EDownloadFailed("cannot read " + path + ": " + std::strerror(errno));
  if (archive_read_open_fd(reader.get(), fd, 1 << 16) != ARCHIVE_OK) {
    ::close(fd);
    throw EDownloadFailed("cannot read " + path + ": " + archive_error_string(reader.get()));
  }
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  std::string picture;
  std::string error;
  while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK ||
         rc == ARCHIVE_WARN) {
    const std::string member(TarMemberName(entry));
    // A non-record member becomes the pending picture; its data is never read here, and the next
    // header call skips past it.
    if (!member.ends_with(".json")) {
      picture = member;
      continue;
    }
    // A negative size from the header is read as an empty record.
    std::string json(static_cast<std::size_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)), '\0');
    if (archive_read_data(reader.get(), json.data(), json.size()) != static_cast<la_ssize_t>(json.size())) {
      error = archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "a record cut short";
      break;
    }
    // A picture and its record sit next to each other, the picture first.
    if (!picture.empty() && picture.substr(0, picture.find('.')) == member.substr(0, member.find('.'))) {
      sample(name + "/" + picture, json);
    }
    picture.clear();
  }
  // Only ARCHIVE_EOF ends the loop cleanly; a fatal or retry code reports libarchive's own error.
  if (error.empty() && rc != ARCHIVE_EOF) error = archive_error_string(reader.get());
  ::close(fd);
  if (!error.empty()) throw EDownloadFailed("cannot read " + path + ": " + error);
}

}  // namespace

void ForEachTarSample(const std::string& dir, std::string_view prefix,
                      const std::function<void(const std::string& member, std::string_view json)>& sample) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    if (errno == ENOENT) return;
    throw EDownloadDir("cannot read " + dir + ": " + std::strerror(errno));
  }
  std::vector<std::string> tars;
  while (const dirent* entry = ::readdir(listing)) {
    if (FinishedTarOf(entry->d_name, prefix)) tars.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  // Six fixed-width digits make name order the same as tar number order.
  std::sort(tars.begin(), tars.end());
  for (const std::string& tar : tars) ReadTar(dir, tar, sample);
}

}  // namespace pictures
