#include "output.h"

#include <unistd.h>

#include <cerrno>

#include "scrape/errors.h"

namespace cli {

LineWriter::LineWriter(int fd, bool lf)
    : LineWriter(
          [fd](std::string_view bytes) {
            while (!bytes.empty()) {
              const ssize_t n = ::write(fd, bytes.data(), bytes.size());
              if (n < 0 && errno == EINTR) continue;
              if (n <= 0) throw scrape::EWriteError("Stream write error");
              bytes.remove_prefix(static_cast<std::size_t>(n));
            }
          },
          lf) {}

LineWriter::LineWriter(Sink sink, bool lf)
    : sink_(std::move(sink)), lf_(lf), buffer_(std::make_unique_for_overwrite<char[]>(kSize)) {}

LineWriter::~LineWriter() {
  try {
    Flush();
  } catch (const scrape::Exception&) {
    // A write that fails while unwinding has no one left to tell.
  }
}

void LineWriter::Flush() {
  if (used_ == 0) return;
  // Emptied first: a sink that throws must not see the same bytes again.
  const std::size_t used = used_;
  used_ = 0;
  sink_(std::string_view(buffer_.get(), used));
}

// A line longer than the buffer goes straight to the sink (the buffer is empty).
void LineWriter::PutLong(std::string_view prefix, std::string_view text) {
  if (!prefix.empty()) sink_(prefix);
  sink_(text);
  sink_(lf_ ? "\n" : "\r\n");
  ++count_;
}

}  // namespace cli
