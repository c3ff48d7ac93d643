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
  // The written bytes leave through a second buffer so that both keep their
  // capacity: a fresh string per flush regrew every 64 KB and handed the
  // memory back, a tenth of the run on a page dense with links.
  spare_.clear();
  buffer_.swap(spare_);
  sink_(spare_);
}

}  // namespace cli
