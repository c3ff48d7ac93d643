#include "output.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "cli_errors.h"
#include "pictures/links/link_form.h"
#include "scrape/errors.h"
#include "scrape/io/write_all.h"
#include "scrape/text/ascii.h"

namespace cli {

LineWriter::LineWriter(int fd, bool lf)
    : LineWriter(
          [fd](std::string_view bytes) {
            const int error = scrape::WriteAll(fd, bytes);
            if (error == EPIPE) throw EBrokenPipe();
            if (error != 0) throw scrape::EWriteError(std::string("Cannot write standard output: ") + std::strerror(error));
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
  written_ += used;
}

// A line longer than the buffer goes straight to the sink (the buffer is empty).
void LineWriter::PutLong(std::string_view prefix, std::string_view text) {
  const std::string_view end = lf_ ? "\n" : "\r\n";
  if (!prefix.empty()) sink_(prefix);
  sink_(text);
  sink_(end);
  written_ += prefix.size() + text.size() + end.size();
  ++count_;
}

void LineWriter::PutEncoded(std::string_view value) {
  const std::string form = pictures::LinkForm(value);
  Put("http://", form);
}

}  // namespace cli
