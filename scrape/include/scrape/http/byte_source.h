#pragma once
// Where the response reader gets its bytes from. The reader itself knows
// nothing of sockets: the socket source reads a connection, and the test
// tools of scrape_testing read a string or scripted answers (the reader's
// and client's tests, the fuzzer), all through the same interface.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace scrape {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

class ByteSource {
public:
  virtual ~ByteSource() = default;

  // Waits for bytes and copies at least one and at most `max` (> 0) of them
  // to `out`; returns how many. Returns 0 at the end of the stream (the
  // peer closed its side). Raises EIdSocketError when the stream fails
  // (10054 "Connection reset by peer." for a reset) and EIdReadTimeout when
  // the wait ends (see WaitDeadline()) before any byte arrives.
  virtual std::size_t Read(char* out, std::size_t max) = 0;

  // Whether a Read would return at once: bytes have arrived, or the stream
  // has ended or failed.
  virtual bool Ready() const = 0;

  // The time by which every later Read must have its bytes; no deadline
  // (the default) waits without limit.
  void SetDeadline(Deadline deadline) { deadline_ = deadline; }
  Deadline GetDeadline() const { return deadline_; }
  // Whether the deadline is set and has passed.
  bool DeadlinePassed() const { return deadline_ && std::chrono::steady_clock::now() >= *deadline_; }
  // The longest any one Read may wait; none (the default) waits without
  // limit. Applies together with the deadline: the earlier of the two ends
  // the wait.
  void SetReadTimeout(std::optional<std::chrono::milliseconds> timeout) { timeout_ = timeout; }
  std::optional<std::chrono::milliseconds> GetReadTimeout() const { return timeout_; }

  // Whether the end of the stream came without the peer's sign that it was
  // meant (a TLS close without close_notify), so that a body running until
  // the close may have been cut. A plain stream's end is always meant.
  virtual bool EndedUnannounced() const { return false; }

protected:
  // When a wait starting now must end: the earlier of the deadline and the
  // read timeout from now; no value to wait without limit.
  Deadline WaitDeadline() const;

private:
  Deadline deadline_;
  std::optional<std::chrono::milliseconds> timeout_;
};

// Reads a connected socket. Does not own the descriptor.
class SocketByteSource final : public ByteSource {
public:
  explicit SocketByteSource(int fd) : fd_(fd) {}
  std::size_t Read(char* out, std::size_t max) override;
  bool Ready() const override;

private:
  int fd_;
};

}  // namespace scrape
