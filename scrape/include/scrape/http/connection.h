#pragma once
// One connection to a server, as the client sees it: bytes to read and a
// place to write, whatever carries them.

#include "scrape/http/byte_sink.h"
#include "scrape/http/byte_source.h"

namespace scrape {

class Connection {
public:
  virtual ~Connection() = default;
  virtual ByteSource& Source() = 0;
  virtual ByteSink& Sink() = 0;
  // Announces the end of the stream to the peer where the protocol has a
  // way to (TLS's close_notify), before the connection is dropped. Best
  // effort: raises nothing, and waits for no answer.
  virtual void Shutdown() {}
};

// A connected socket; owns the descriptor and closes it when destroyed.
class SocketConnection final : public Connection {
public:
  explicit SocketConnection(int fd) : fd_(fd), source_(fd), sink_(fd) {}
  ~SocketConnection() override;
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  ByteSource& Source() override { return source_; }
  ByteSink& Sink() override { return sink_; }

private:
  int fd_;
  SocketByteSource source_;
  SocketByteSink sink_;
};

}  // namespace scrape
