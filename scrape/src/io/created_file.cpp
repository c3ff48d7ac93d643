#include "scrape/io/created_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace scrape {
namespace {

// Syncs the folder holding `path`; a failure is returned as its errno.
int SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // EINVAL: a file system that keeps no folder to sync.
  const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

int OpenCreatingDurably(const std::string& path, int flags) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int created = ::open(path.c_str(), flags | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
    if (created < 0) {
      // Another process made it in between: open it as it is.
      if (errno == EEXIST) continue;
      return -1;
    }
    if (const int error = SyncFolderOf(path); error != 0) {
      ::close(created);
      errno = error;
      return -1;
    }
    return created;
  }
}

}  // namespace scrape
