#pragma once
// Buffered result lines ended by CR LF (or LF), handed to a sink
// in pieces of up to 64 KB and whenever the caller flushes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

namespace cli {

class LineWriter {
public:
  using Sink = std::function<void(std::string_view)>;

  // Writes to a descriptor; a failed write raises EWriteError, or
  // EBrokenPipe when the descriptor's reader has gone.
  LineWriter(int fd, bool lf);
  LineWriter(Sink sink, bool lf);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // "http://" + value + line break, in the link's one form (see
  // pictures/links/link_form.h): a page can never make a link span lines or
  // forge one of its own, and the download archives the very same text.
  void Link(std::string_view value) {
    if (NeedsForm(value)) return PutEncoded(value);
    Put("http://", value);
  }

  // The line as given + line break.
  void Line(std::string_view line) { Put("", line); }

  void Flush();
  // Lines put so far.
  long long Count() const { return count_; }
  // Bytes handed to the sink so far.
  std::uint64_t Written() const { return written_; }

private:
  static constexpr std::size_t kSize = 1 << 16;

  // Both views must point somewhere, even when empty (they go to memcpy).
  void Put(std::string_view prefix, std::string_view text) {
    const std::size_t size = prefix.size() + text.size() + (lf_ ? 1 : 2);
    if (size > kSize - used_) {
      Flush();
      if (size > kSize) return PutLong(prefix, text);
    }
    char* out = buffer_.get() + used_;
    std::memcpy(out, prefix.data(), prefix.size());
    std::memcpy(out + prefix.size(), text.data(), text.size());
    if (!lf_) out[size - 2] = '\r';
    out[size - 1] = '\n';
    used_ += size;
    ++count_;
  }
  void PutLong(std::string_view prefix, std::string_view text);
  void PutEncoded(std::string_view value);
  static bool NeedsForm(std::string_view text) {
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (b <= 0x20 || b >= 0x7F || c == '#') return true;
    }
    return false;
  }

  Sink sink_;
  bool lf_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  long long count_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace cli
