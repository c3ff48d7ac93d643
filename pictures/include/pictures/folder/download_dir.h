#pragma once
// The folder pictures go to, reached only through its descriptor.
//
// A picture is written to a temporary name ".part-<hash>-<pid>" created
// with O_EXCL | O_NOFOLLOW (a planted link is never followed), synced, and
// renamed to its final name only when whole, checked and durable: a final name
// either holds a whole picture or does not exist. The run holds an flock(2)
// lock on each of its temporaries from its creation until it is renamed or
// removed; opening the folder removes every temporary it can lock, so a
// live run's are kept whatever its process id (a zombie, a reused id, another
// PID namespace) and a dead run's go. A written temporary stays open until
// its rename, so a run holds a descriptor per picture waiting for its sync
// besides those of its transfers.
//
// Not for use from more than one thread.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pictures {

class DownloadDir {
public:
  enum class Mode {
    kWrite,     // create the folder (one level) when missing, remove stale temporaries,
                // make sure a file can be made in it
    kLookOnly,  // change nothing; a missing folder holds no picture
  };
  // Raises EDownloadDir naming the folder when it cannot be made or opened,
  // or (kWrite) takes no new file.
  DownloadDir(const std::string& path, Mode mode);
  ~DownloadDir();
  DownloadDir(const DownloadDir&) = delete;
  DownloadDir& operator=(const DownloadDir&) = delete;

  const std::string& Path() const { return path_; }

  // The final name of a picture with this base, or the base an earlier
  // version gave its URL (any picture extension), that
  // was a regular file when the folder was opened and is a whole picture of
  // its extension's format now (WholePicture, reading it all); "" otherwise.
  // Pictures saved since, by this run or another, are not seen here.
  std::string Existing(std::string_view base) const;
  // Whether the folder held any picture when it was opened: without one,
  // Existing finds nothing, and its callers may spare naming the link.
  bool HeldPictures() const { return !saved_.empty(); }

  // Size and lowercase hex SHA-256 of a file in the folder (a picture
  // saved earlier); raises EDownloadFailed when it cannot be read.
  void Measure(const std::string& name, std::uint64_t& size, std::string& sha256) const;

  // A new temporary file for `url`, locked; its descriptor. Raises
  // EDownloadFailed.
  int CreateTemporary(std::string_view url, std::string& name) const;
  // Takes the descriptor of a whole picture's temporary, which keeps its
  // lock until RenameToFinal or Discard closes it.
  void Written(int fd, const std::string& temporary) const;
  // Makes every closed temporary durable: one syncfs(2) of the folder's file
  // system, where an fdatasync(2) per file would cost a journal commit each
  // (about 3 ms apiece on ext4). Raises EDownloadFailed.
  void Sync() const;
  // Makes the folder's entries durable (the names given so far), as a record
  // that names them must not outlive them in a power loss. Raises
  // EDownloadFailed.
  void SyncEntries() const;
  // Renames a synced temporary to its final name and closes it. Raises
  // EDownloadFailed (and removes the temporary, or the final name when the
  // close reports a failed write).
  void RenameToFinal(const std::string& temporary, const std::string& final_name) const;
  // Removes `temporary` and closes `fd` (-1 for one closed already); never
  // raises.
  void Discard(int fd, const std::string& temporary) const noexcept;

private:
  // Reads the folder once: removes stale temporaries (in kWrite mode) and
  // notes the saved pictures, one lookup per link instead of a stat per
  // possible extension.
  void Scan(Mode mode);
  void Probe() const;
  bool Whole(const std::string& name) const;
  // Closes a written temporary's descriptor, letting go of its lock; false
  // when the close reports a failed write (errno tells why).
  bool Release(const std::string& temporary) const noexcept;

  std::string path_;
  int fd_ = -1;
  pid_t pid_;
  std::unordered_multimap<std::string, std::string> saved_;  // base -> name
  mutable std::unordered_map<std::string, int> held_;        // written temporary -> its descriptor
};

}  // namespace pictures
