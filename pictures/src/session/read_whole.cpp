/*
 * Reads a file through a 64 KiB buffer until end of file, retrying reads that a signal interrupts.
 * A missing file is nothing for ReadWholeIfAny and an error for ReadWhole.
 */
#include "read_whole.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pictures/errors.h"

namespace pictures {

std::optional<std::string> ReadWholeIfAny(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link as the last path component fail to open, which raises instead
  // of reading.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return {};
  if (fd < 0) throw EDownloadFailed("cannot read " + path + ": " + std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may change errno.
      const int error = errno;
      ::close(fd);
      throw EDownloadFailed("cannot read " + path + ": " + std::strerror(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::string ReadWhole(const std::string& path) {
  std::optional<std::string> bytes = ReadWholeIfAny(path);
  // Reports a missing file with the same message text that open would give.
  if (!bytes) throw EDownloadFailed("cannot read " + path + ": " + std::strerror(ENOENT));
  return std::move(*bytes);
}

}  // namespace pictures
