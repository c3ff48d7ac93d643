#include "picture_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "pictures/errors.h"
#include "pictures/webdataset/webdataset_writer.h"
#include "scrape/io/write_all.h"

namespace cli {
namespace {

std::string ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw pictures::EDownloadFailed("cannot read " + path + ": " + std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw pictures::EDownloadFailed("cannot read " + path + ": " + std::strerror(error));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

PictureRecords::PictureRecords(pictures::TransferListener& report, const pictures::DownloadDir& dir,
                               const std::optional<std::string>& metadata)
    : report_(report), dir_(dir) {
  if (!metadata) return;
  metadata_name_ = *metadata;
  metadata_fd_ = ::open(metadata->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (metadata_fd_ < 0) {
    throw pictures::EDownloadDir("cannot open --write-metadata " + *metadata + ": " + std::strerror(errno));
  }
}

PictureRecords::~PictureRecords() {
  if (metadata_fd_ >= 0) ::close(metadata_fd_);
}

bool PictureRecords::Admit(const pictures::Link& link) {
  const bool admitted = report_.Admit(link);
  if (!admitted) ++skipped_;
  return admitted;
}

// One write a record, after the picture's rename: a line is whole or
// absent, and never names a file a crash could take back.
void PictureRecords::Saved(const pictures::Link& link, const pictures::Saved& saved) {
  report_.Saved(link, saved);
  ++saved_;
  if (metadata_fd_ < 0) return;
  pictures::Sample sample;
  sample.url = link.url;
  sample.query = link.query;
  sample.page = link.page;
  sample.sha256 = saved.sha256;
  sample.content_type = saved.content_type;
  sample.time = static_cast<std::int64_t>(std::time(nullptr));
  const std::string record = pictures::PictureRecord(sample, ReadWhole(dir_.Path() + "/" + saved.name), saved.name);
  if (const int error = scrape::WriteAll(metadata_fd_, record); error != 0) {
    throw pictures::EDownloadFailed("cannot write " + metadata_name_ + ": " + std::strerror(error));
  }
}

void PictureRecords::NotPicture(const pictures::Link& link, const std::string& why, pictures::Fact fact) {
  report_.NotPicture(link, why, fact);
  ++not_pictures_;
  not_saved_.push_back({link.url, "not a picture: " + why});
}

void PictureRecords::Failed(const pictures::Link& link, const std::string& why, pictures::Fact fact) {
  report_.Failed(link, why, fact);
  ++failed_;
  not_saved_.push_back({link.url, why});
}

void PictureRecords::Sync() {
  if (metadata_fd_ >= 0 && ::fdatasync(metadata_fd_) != 0) {
    throw pictures::EDownloadFailed("cannot write " + metadata_name_ + ": " + std::strerror(errno));
  }
}

std::string PictureRecords::SummaryJson(const pictures::Shard& shard, std::size_t tars) const {
  std::string json = "{\"shard\":" + JsonText(std::to_string(shard.index) + "/" + std::to_string(shard.count)) +
                     ",\"tars\":" + std::to_string(tars) + ",\"saved\":" + std::to_string(saved_) +
                     ",\"skipped\":" + std::to_string(skipped_) + ",\"not_pictures\":" +
                     std::to_string(not_pictures_) + ",\"failed\":" + std::to_string(failed_) + ",\"not_saved\":[";
  for (std::size_t i = 0; i < not_saved_.size(); ++i) {
    json += (i == 0 ? "" : ",");
    json += "{\"url\":" + JsonText(not_saved_[i].url) + ",\"why\":" + JsonText(not_saved_[i].why) + "}";
  }
  return json + "]}\n";
}

}  // namespace cli
