#include "scrape/byte_source.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "scrape/dialer.h"
#include "scrape/errors.h"

namespace scrape {

std::size_t SocketByteSource::Read(char* out, std::size_t max) {
  for (;;) {
    if (const Deadline& deadline = GetDeadline()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                                     std::chrono::steady_clock::now());
      if (left.count() <= 0) throw EIdReadTimeout();
      pollfd p{fd_, POLLIN, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
      if (rc < 0 && errno != EINTR) throw SocketError(errno);
      if (rc <= 0) continue;  // interrupted, or timed out: the deadline check decides
    }
    const ssize_t n = ::recv(fd_, out, max, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw SocketError(errno);
  }
}

std::size_t MemoryByteSource::Read(char* out, std::size_t max) {
  if (pos_ < data_.size()) {
    const std::size_t n = std::min({max, max_per_read_, data_.size() - pos_});
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  switch (end_) {
    case End::kClose: return 0;
    case End::kReset: throw SocketError(ECONNRESET);
    case End::kStall:
      if (GetDeadline()) throw EIdReadTimeout();
      throw std::logic_error("MemoryByteSource stalls with no deadline set");
  }
  return 0;
}

}  // namespace scrape
