#include "pictures/folder/download_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pictures/errors.h"
#include "pictures/folder/picture_name.h"
#include "pictures/content/picture_type.h"
#include "pictures/content/sha256.h"

namespace pictures {
namespace {

constexpr char kTemporaryPrefix[] = ".part-";

std::string Reason() { return std::strerror(errno); }

// The pid a temporary name ends with, or 0.
pid_t OwnerOf(std::string_view name) {
  const std::size_t dash = name.rfind('-');
  if (dash == name.npos || dash + 1 == name.size()) return 0;
  pid_t pid = 0;
  for (const char c : name.substr(dash + 1)) {
    if (c < '0' || c > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace

DownloadDir::DownloadDir(const std::string& path, Mode mode) : path_(path), pid_(::getpid()) {
  if (mode == Mode::kLookOnly) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 && errno != ENOENT) throw EDownloadDir("cannot open " + path + ": " + Reason());
    if (fd_ >= 0) Scan(mode);
    return;
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    throw EDownloadDir("cannot create " + path + ": " + Reason());
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw EDownloadDir("cannot open " + path + ": " + Reason());
  Scan(mode);
}

// The renames reach the disk with the folder itself.
DownloadDir::~DownloadDir() {
  if (fd_ < 0) return;
  ::fsync(fd_);
  ::close(fd_);
}

void DownloadDir::Scan(Mode mode) {
  const int scan = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) throw EDownloadDir("cannot read " + path_ + ": " + Reason());
  DIR* dir = ::fdopendir(scan);
  if (dir == nullptr) {
    ::close(scan);
    throw EDownloadDir("cannot read " + path_ + ": " + Reason());
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, sizeof kTemporaryPrefix - 1) != kTemporaryPrefix) {
      const std::size_t dot = name.rfind('.');
      if (dot == name.npos || dot == 0) continue;
      const std::string_view ext = name.substr(dot + 1);
      if (std::find(std::begin(kPictureExtensions), std::end(kPictureExtensions), ext) == std::end(kPictureExtensions)) {
        continue;
      }
      struct stat st {};
      if (::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        saved_.emplace(name.substr(0, dot), name);
      }
      continue;
    }
    if (mode == Mode::kLookOnly) continue;
    // A run that is still alive (another download into the same folder)
    // keeps its temporaries.
    const pid_t owner = OwnerOf(name);
    if (owner != 0 && owner != pid_ && (::kill(owner, 0) == 0 || errno == EPERM)) continue;
    ::unlinkat(fd_, entry->d_name, 0);
  }
  ::closedir(dir);
}

std::string DownloadDir::Existing(std::string_view base) const {
  const auto it = saved_.find(std::string(base));
  return it == saved_.end() ? std::string() : it->second;
}

void DownloadDir::Measure(const std::string& name, std::uint64_t& size, std::string& sha256) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw EDownloadFailed("cannot read " + path_ + "/" + name + ": " + Reason());
  Sha256 sha;
  size = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string reason = Reason();
      ::close(fd);
      throw EDownloadFailed("cannot read " + path_ + "/" + name + ": " + reason);
    }
    if (n == 0) break;
    sha.Add(std::string_view(buffer, static_cast<std::size_t>(n)));
    size += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  sha256 = sha.Hex();
}

int DownloadDir::CreateTemporary(std::string_view url, std::string& name) const {
  name = kTemporaryPrefix + Sha256Hex(url).substr(0, 16) + "-" + std::to_string(pid_);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(fd_, name.c_str(), kFlags, 0666);
  // Left by an earlier attempt at the same URL, or planted: removed (a link
  // itself, never what it points to) and made anew.
  if (fd < 0 && errno == EEXIST && ::unlinkat(fd_, name.c_str(), 0) == 0) fd = ::openat(fd_, name.c_str(), kFlags, 0666);
  if (fd < 0) throw EDownloadFailed("cannot create " + path_ + "/" + name + ": " + Reason());
  return fd;
}

void DownloadDir::Close(int fd, const std::string& temporary) const {
  if (::close(fd) != 0) {
    const std::string reason = Reason();
    ::unlinkat(fd_, temporary.c_str(), 0);
    throw EDownloadFailed("cannot write " + path_ + "/" + temporary + ": " + reason);
  }
}

void DownloadDir::Sync() const {
  if (::syncfs(fd_) != 0) throw EDownloadFailed("cannot sync " + path_ + ": " + Reason());
}

void DownloadDir::SyncEntries() const {
  if (::fsync(fd_) != 0) throw EDownloadFailed("cannot sync " + path_ + ": " + Reason());
}

void DownloadDir::RenameToFinal(const std::string& temporary, const std::string& final_name) const {
  if (::renameat(fd_, temporary.c_str(), fd_, final_name.c_str()) != 0) {
    const std::string reason = Reason();
    ::unlinkat(fd_, temporary.c_str(), 0);
    throw EDownloadFailed("cannot rename " + path_ + "/" + temporary + " to " + final_name +
                          ": " + reason);
  }
}

void DownloadDir::Discard(int fd, const std::string& temporary) const noexcept {
  if (fd >= 0) ::close(fd);
  ::unlinkat(fd_, temporary.c_str(), 0);
}

}  // namespace pictures
