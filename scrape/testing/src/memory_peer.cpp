#include "scrape/testing/memory_peer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "scrape/http/socket_error.h"

namespace scrape {

namespace {

using End = MemoryByteSource::End;

class PeerConnection final : public Connection {
public:
  PeerConnection(MemoryPeer::Script script, std::size_t max_per_read, std::shared_ptr<std::string> sent)
      : script_(std::move(script)), max_per_read_(std::max<std::size_t>(max_per_read, 1)),
        sent_(std::move(sent)), source_(*this), sink_(*this) {}

  ByteSource& Source() override { return source_; }
  ByteSink& Sink() override { return sink_; }

private:
  class PeerSource final : public ByteSource {
  public:
    explicit PeerSource(PeerConnection& c) : c_(c) {}
    std::size_t Read(char* out, std::size_t max) override { return c_.Read(out, max, WaitDeadline()); }
    bool Ready() const override { return c_.Ready(); }
    bool EndedUnannounced() const override { return c_.EndedUnannounced(); }

  private:
    PeerConnection& c_;
  };

  class PeerSink final : public ByteSink {
  public:
    explicit PeerSink(PeerConnection& c) : c_(c) {}
    void Write(std::string_view bytes) override { c_.Write(bytes); }

  private:
    PeerConnection& c_;
  };

  const std::vector<std::string>& Answers() const { return script_.answers; }
  // Answers the requests so far have released.
  std::size_t Released() const { return std::min(requests_, Answers().size()); }
  // The first answer with bytes not yet read; Answers().size() when all
  // have been read.
  std::size_t Unread() const {
    std::size_t i = answer_;
    std::size_t offset = offset_;
    while (i < Answers().size() && offset == Answers()[i].size()) {
      ++i;
      offset = 0;
    }
    return i;
  }
  bool EndReached() const {
    return Unread() == Answers().size() && (!script_.end_on_next_request || requests_ > Answers().size());
  }

  std::size_t Read(char* out, std::size_t max, const Deadline& wait_deadline) {
    if (const std::size_t i = Unread(); i != answer_) {
      answer_ = i;
      offset_ = 0;
    }
    if (answer_ < Released()) {
      const std::string& answer = Answers()[answer_];
      const std::size_t n = std::min({max, max_per_read_, answer.size() - offset_});
      std::memcpy(out, answer.data() + offset_, n);
      offset_ += n;
      return n;
    }
    // Before its end, a connection without a released answer is silent.
    return MemoryByteSource::ReadAtEnd(EndReached() ? script_.end : End::kStall, wait_deadline);
  }

  bool Ready() const { return Unread() < Released() || (EndReached() && script_.end != End::kStall); }
  bool EndedUnannounced() const { return EndReached() && script_.end == End::kCloseUnannounced; }

  void Write(std::string_view bytes) {
    // A request head ends with the first empty line, which may straddle
    // two writes.
    const std::size_t from = sent_->size() < 3 ? 0 : sent_->size() - 3;
    sent_->append(bytes);
    for (std::size_t at = sent_->find("\r\n\r\n", from); at != std::string::npos;
         at = sent_->find("\r\n\r\n", at + 4)) {
      ++requests_;
    }
  }

  MemoryPeer::Script script_;
  std::size_t max_per_read_;
  std::shared_ptr<std::string> sent_;
  std::size_t requests_ = 0;
  std::size_t answer_ = 0;  // the answer being read
  std::size_t offset_ = 0;  // bytes of it read
  PeerSource source_;
  PeerSink sink_;
};

}  // namespace

std::unique_ptr<Connection> MemoryPeer::Connect(const std::string& host, std::uint16_t port, Deadline) {
  dials_.emplace_back(host, port);
  if (scripts_.empty()) throw SocketError(ECONNREFUSED);
  auto sent = std::make_shared<std::string>();
  sent_.push_back(sent);
  auto connection = std::make_unique<PeerConnection>(std::move(scripts_.front()), max_per_read_, std::move(sent));
  scripts_.pop_front();
  return connection;
}

std::vector<std::string> MemoryPeer::Sent() const {
  std::vector<std::string> sent;
  sent.reserve(sent_.size());
  for (const auto& s : sent_) sent.push_back(*s);
  return sent;
}

}  // namespace scrape
