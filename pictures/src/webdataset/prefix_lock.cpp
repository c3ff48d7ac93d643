#include "pictures/webdataset/prefix_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pictures/errors.h"

namespace pictures {
namespace {

// "process PID on HOST", as the holder wrote it; empty before it has.
std::string Holder(int fd) {
  char text[256] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string holder(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (const std::size_t end = holder.find('\n'); end != std::string::npos) holder.resize(end);
  return holder;
}

}  // namespace

// The file is removed while still held, so a lock taken on a file no longer
// under the name (removed between this open and this flock) is taken again:
// two writers never hold two different files.
PrefixLock::PrefixLock(int dir_fd, const std::string& dir, std::string name) : dir_fd_(dir_fd), name_(std::move(name)) {
  const std::string shown = dir + "/" + name_;
  while (fd_ < 0) {
    const int fd = ::openat(dir_fd_, name_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw EDownloadDir("cannot open " + shown + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      const std::string holder = error == EWOULDBLOCK ? Holder(fd) : "";
      ::close(fd);
      if (error != EWOULDBLOCK) throw EDownloadDir("cannot lock " + shown + ": " + std::strerror(error));
      throw EInUse(shown + " is held by another run of this shard" + (holder.empty() ? "" : " (" + holder + ")") +
                   "; not starting a second one");
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::fstatat(dir_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
    } else {
      ::close(fd);
    }
  }
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string holder = "process " + std::to_string(::getpid()) + " on " + host + "\n";
  if (::ftruncate(fd_, 0) != 0 ||
      ::pwrite(fd_, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
    const int error = errno;
    ::unlinkat(dir_fd_, name_.c_str(), 0);
    ::close(fd_);
    throw EDownloadDir("cannot write " + shown + ": " + std::strerror(error));
  }
}

PrefixLock::~PrefixLock() {
  ::unlinkat(dir_fd_, name_.c_str(), 0);
  ::close(fd_);
}

}  // namespace pictures
