/*
 * Writes every byte to fd, looping over partial writes and retrying interrupts, and returns 0 or
 * an errno.
 */
#include "scrape/io/write_all.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace scrape {

int WriteAll(int fd, std::string_view bytes) {
  bool socket = true;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a closed socket peer from raising SIGPIPE; the first ENOTSOCK switches to
    // write for the rest of the call.
    const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                             : ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && socket && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // No progress on a non-empty buffer would loop for ever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace scrape
