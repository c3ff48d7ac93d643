#pragma once
// A byte source over a string, for the reader's tests, the memory peer and
// the fuzzer. A test tool: never linked into the shipped programs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "scrape/http/byte_source.h"

namespace scrape {

// Reads a string, at most `max_per_read` bytes per Read, so a message can be
// fed in pieces of every size. What happens after the last byte is `end`:
// the stream closes (Read returns 0), closes unannounced as a TLS stream
// without close_notify does (Read returns 0 and EndedUnannounced() is
// true), is reset (EIdSocketError 10054), or stalls (EIdReadTimeout when a deadline or read timeout is set; with
// neither a stall would wait forever, which raises std::logic_error
// instead).
class MemoryByteSource final : public ByteSource {
public:
  enum class End { kClose, kReset, kStall, kCloseUnannounced };

  explicit MemoryByteSource(std::string data, std::size_t max_per_read = SIZE_MAX,
                            End end = End::kClose)
      : data_(std::move(data)), max_per_read_(max_per_read == 0 ? 1 : max_per_read), end_(end) {}
  std::size_t Read(char* out, std::size_t max) override;
  bool Ready() const override { return pos_ < data_.size() || end_ != End::kStall; }
  bool EndedUnannounced() const override { return end_ == End::kCloseUnannounced && pos_ == data_.size(); }

  // Bytes not yet read.
  std::size_t Remaining() const { return data_.size() - pos_; }

  // What a Read finds at the end of a string: 0 for a close, or the error
  // of a reset or of a stall given the source's wait deadline.
  static std::size_t ReadAtEnd(End end, const Deadline& wait_deadline);

private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t max_per_read_;
  End end_;
};

}  // namespace scrape
