/*
 * Lists a folder's entries through a second descriptor of it, so the caller's own descriptor keeps
 * its offset, and removes temporaries that no live run holds locked. ForEachEntry closes its
 * listing however the callback ends, and RemoveIfStale counts an entry that is already missing as
 * gone.
 */
#include "folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pictures/errors.h"

namespace pictures {

void ForEachEntry(int dir_fd, const std::string& path, const std::function<void(const char* name)>& each) {
  // A descriptor of its own: readdir moves the offset, closedir closes it.
  const int scan = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = scan < 0 ? nullptr : ::fdopendir(scan);
  if (listing == nullptr) {
    // errno is saved before close, which may change it.
    const std::string reason = std::strerror(errno);
    if (scan >= 0) ::close(scan);
    throw EDownloadDir("cannot read " + path + ": " + reason);
  }
  try {
    while (const dirent* entry = ::readdir(listing)) each(entry->d_name);
  } catch (...) {
    ::closedir(listing);
    throw;
  }
  ::closedir(listing);
}

bool RemoveIfStale(int dir_fd, const char* name) {
  // O_NONBLOCK keeps a planted FIFO from blocking this open, and O_NOFOLLOW makes a symbolic link
  // fail with ELOOP.
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    // A planted symbolic link is removed itself, never followed.
    return errno == ELOOP && ::unlinkat(dir_fd, name, 0) == 0;
  }
  // Without waiting, a lock held by a live run fails at once, so its temporary stays and the
  // result is false.
  const bool gone = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dir_fd, name, 0) == 0;
  ::close(fd);
  return gone;
}

}  // namespace pictures
