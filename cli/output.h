#pragma once
// Buffered result lines ended by CR LF (or LF), handed to a sink
// in large pieces and whenever the caller flushes.

#include <functional>
#include <string>
#include <string_view>

namespace cli {

class LineWriter {
public:
  using Sink = std::function<void(std::string_view)>;

  // Writes to a descriptor; a failed write raises EWriteError.
  LineWriter(int fd, bool lf);
  LineWriter(Sink sink, bool lf) : sink_(std::move(sink)), lf_(lf) {}
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // "http://" + value + line break.
  void Link(std::string_view value) {
    buffer_.append("http://", 7);
    Line(value);
  }

  // The line as given + line break.
  void Line(std::string_view line) {
    buffer_.append(line);
    if (lf_) {
      buffer_ += '\n';
    } else {
      buffer_.append("\r\n", 2);
    }
    ++count_;
    if (buffer_.size() >= kFlushAt) Flush();
  }

  void Flush();
  long long Count() const { return count_; }

private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  Sink sink_;
  bool lf_;
  std::string buffer_;
  std::string spare_;
  long long count_ = 0;
};

}  // namespace cli
