/*
 * Appends everything fd yields to out in 64 KiB reads until end of file, retrying interrupted
 * reads, and returns 0 or the errno.
 */
#include "scrape/io/read_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace scrape {

int ReadAll(int fd, std::string& out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace scrape
