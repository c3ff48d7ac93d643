#pragma once
// Where the client's request bytes go: the other half of a connection,
// beside ByteSource. The socket sink writes a connection; the memory peer's
// sink records what the client sent.

#include <string_view>

namespace scrape {

class ByteSink {
public:
  virtual ~ByteSink() = default;

  // Sends every byte of `bytes`. Raises EIdSocketError when the connection
  // fails (10054 "Connection reset by peer." when the peer has gone).
  virtual void Write(std::string_view bytes) = 0;
};

// Writes a connected socket. Does not own the descriptor.
class SocketByteSink final : public ByteSink {
public:
  explicit SocketByteSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;

private:
  int fd_;
};

}  // namespace scrape
