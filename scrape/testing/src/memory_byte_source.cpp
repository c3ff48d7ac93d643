#include "scrape/testing/memory_byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "scrape/errors.h"
#include "scrape/http/socket_error.h"

namespace scrape {

std::size_t MemoryByteSource::ReadAtEnd(End end, const Deadline& wait_deadline) {
  switch (end) {
    case End::kClose:
    case End::kCloseUnannounced: return 0;
    case End::kReset: throw SocketError(ECONNRESET);
    case End::kStall:
      if (wait_deadline) throw EIdReadTimeout();
      throw std::logic_error("a memory stream stalls with no deadline or read timeout set");
  }
  return 0;
}

std::size_t MemoryByteSource::Read(char* out, std::size_t max) {
  if (pos_ < data_.size()) {
    const std::size_t n = std::min({max, max_per_read_, data_.size() - pos_});
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  return ReadAtEnd(end_, WaitDeadline());
}

}  // namespace scrape
