#pragma once
// One writer at a time for a WebDataset prefix in a folder: the file
// "PREFIX.lock", held with flock(2) for the object's life, with its holder's
// process id and host inside for the message a second writer gets. flock
// holds across NFS clients too, and ends with its process, however that
// ends: a killed run leaves a file no one holds.

#include <string>

namespace pictures {

class PrefixLock {
public:
  // Takes the lock `name` in the open folder `dir_fd` (`dir` for messages).
  // Raises EInUse when another process holds it, EDownloadDir when it
  // cannot be made, locked or written.
  PrefixLock(int dir_fd, const std::string& dir, std::string name);
  // Removes the file while still holding it.
  ~PrefixLock();
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;

private:
  int dir_fd_;
  std::string name_;
  int fd_ = -1;
};

}  // namespace pictures
