#include "output.h"

#include <unistd.h>

#include <cerrno>

#include "scrape/errors.h"

namespace cli {

LineWriter::LineWriter(int fd, bool lf)
    : sink_([fd](std::string_view bytes) {
        while (!bytes.empty()) {
          const ssize_t n = ::write(fd, bytes.data(), bytes.size());
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) throw scrape::EWriteError("Stream write error");
          bytes.remove_prefix(static_cast<std::size_t>(n));
        }
      }),
      lf_(lf) {}

LineWriter::~LineWriter() {
  try {
    Flush();
  } catch (const scrape::Exception&) {
    // A write that fails while unwinding has no one left to tell.
  }
}

void LineWriter::Flush() {
  if (buffer_.empty()) return;
  std::string pending;
  pending.swap(buffer_);
  sink_(pending);
}

}  // namespace cli
