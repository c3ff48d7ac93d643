#include "pictures/folder/download_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "pictures/content/picture_check.h"
#include "pictures/content/picture_type.h"
#include "pictures/content/sha256.h"
#include "pictures/errors.h"
#include "pictures/folder/picture_name.h"
#include "folder/folder_scan.h"

namespace pictures {
namespace {

constexpr char kTemporaryPrefix[] = ".part-";

std::string Reason() { return std::strerror(errno); }

// Names tried for one link's temporary before giving up: another run into
// the same folder may hold one under the same process id (from another PID
// namespace), or its scan may be removing one just made.
constexpr int kTemporaryNames = 8;
constexpr std::size_t kReadBytes = 1 << 16;

// Locks a temporary just made: false when another run's scan got to it
// first (it removes what it can lock) and it is no longer in the folder.
bool Hold(int fd) {
  struct stat st {};
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0;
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
  try {
    Scan(mode);
    Probe();
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

// A folder that takes no new file is refused before any transfer, rather
// than failing every picture one by one.
void DownloadDir::Probe() const {
  const std::string name = kTemporaryPrefix + std::string("probe-") + std::to_string(pid_);
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  // A name taken by another run's probe shows that the folder takes files.
  if (fd < 0 && errno == EEXIST) return;
  if (fd < 0) throw EDownloadDir("cannot write into " + path_ + ": " + Reason());
  ::unlinkat(fd_, name.c_str(), 0);
  ::close(fd);
}

// The renames reach the disk with the folder itself.
DownloadDir::~DownloadDir() {
  for (const auto& [name, fd] : held_) ::close(fd);
  if (fd_ < 0) return;
  ::fsync(fd_);
  ::close(fd_);
}

void DownloadDir::Scan(Mode mode) {
  ForEachEntry(fd_, path_, [&](const char* entry) {
    const std::string_view name = entry;
    if (name.substr(0, sizeof kTemporaryPrefix - 1) == kTemporaryPrefix) {
      if (mode == Mode::kWrite) RemoveIfStale(fd_, entry);
      return;
    }
    const std::size_t dot = name.rfind('.');
    if (dot == name.npos || dot == 0) return;
    const std::string_view ext = name.substr(dot + 1);
    if (std::find(std::begin(kPictureExtensions), std::end(kPictureExtensions), ext) == std::end(kPictureExtensions)) {
      return;
    }
    struct stat st {};
    if (::fstatat(fd_, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      saved_.emplace(std::string(name.substr(0, dot)), std::string(name));
    }
  });
}

std::string DownloadDir::Existing(std::string_view base) const {
  for (const std::string& b : {std::string(base), EarlierNameBase(base)}) {
    const auto [first, last] = saved_.equal_range(b);
    for (auto it = first; it != last; ++it) {
      if (Whole(it->second)) return it->second;
    }
  }
  return {};
}

bool DownloadDir::Whole(const std::string& name) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  WholePicture check(name.substr(name.rfind('.') + 1));
  char buffer[kReadBytes];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) check.Add(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return n == 0 && check.Whole();
}

void DownloadDir::Measure(const std::string& name, std::uint64_t& size, std::string& sha256) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw EDownloadFailed("cannot read " + path_ + "/" + name + ": " + Reason());
  Sha256 sha;
  size = 0;
  char buffer[kReadBytes];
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
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const std::string first = kTemporaryPrefix + Sha256Hex(url).substr(0, 16) + "-" + std::to_string(pid_);
  for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
    name = attempt == 0 ? first : first + "-" + std::to_string(attempt);
    int fd = ::openat(fd_, name.c_str(), kFlags, 0666);
    // Left by an earlier run, or planted: removed (a link itself, never
    // what it points to) and made anew. One a live run holds is left alone.
    if (fd < 0 && errno == EEXIST && RemoveIfStale(fd_, name.c_str())) fd = ::openat(fd_, name.c_str(), kFlags, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) throw EDownloadFailed("cannot create " + path_ + "/" + name + ": " + Reason());
    if (Hold(fd)) return fd;
    ::close(fd);
  }
  throw EDownloadFailed("cannot create a temporary file in " + path_ + ": " + std::to_string(kTemporaryNames) +
                        " names for " + std::string(url) + " are taken");
}

void DownloadDir::Written(int fd, const std::string& temporary) const { held_[temporary] = fd; }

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
    Release(temporary);
    throw EDownloadFailed("cannot rename " + path_ + "/" + temporary + " to " + final_name +
                          ": " + reason);
  }
  // A file system that reports a failed write only at the close (NFS) has
  // the name taken back.
  if (!Release(temporary)) {
    const std::string reason = Reason();
    ::unlinkat(fd_, final_name.c_str(), 0);
    throw EDownloadFailed("cannot write " + path_ + "/" + temporary + ": " + reason);
  }
}

void DownloadDir::Discard(int fd, const std::string& temporary) const noexcept {
  ::unlinkat(fd_, temporary.c_str(), 0);
  if (fd >= 0) ::close(fd);
  Release(temporary);
}

bool DownloadDir::Release(const std::string& temporary) const noexcept {
  const auto it = held_.find(temporary);
  if (it == held_.end()) return true;
  const int fd = it->second;
  held_.erase(it);
  return ::close(fd) == 0;
}

}  // namespace pictures
