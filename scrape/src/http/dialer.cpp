#include "scrape/http/dialer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "scrape/http/socket_error.h"

namespace scrape {

namespace {

// Closes a descriptor unless it was handed on.
class FdGuard {
public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int Fd() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// Connects the non-blocking socket `fd` and returns 0, or the errno of the
// failure: ETIMEDOUT when the deadline passes first. The connect goes on in
// the background and its end is waited for, which also covers a signal
// arriving meanwhile. The socket is looked at once more after the deadline:
// the time may have gone before the connect was even started (a slow name
// lookup, a busy machine), while the connect itself, to a near host, is
// done at once.
int ConnectBy(int fd, const sockaddr* addr, socklen_t len, const Deadline& deadline) {
  if (::connect(fd, addr, len) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
    }
    const int rc = ::poll(&p, 1, wait_ms);
    if (rc > 0) break;
    if (rc < 0 && errno != EINTR) return errno;
    if (rc == 0 && wait_ms == 0) return ETIMEDOUT;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

class SystemDialerImpl final : public Dialer {
public:
  std::unique_ptr<Connection> Connect(const std::string& host, std::uint16_t port, Deadline deadline) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // A name with an embedded NUL cannot be looked up; it is not found.
    if (host.find('\0') != std::string::npos) throw LookupError(EAI_NONAME);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) throw LookupError(rc);
    if (found == nullptr) throw LookupError(EAI_NONAME);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    int error = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      FdGuard s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
      if (s.Fd() < 0) {
        error = errno;
        continue;
      }
      error = ConnectBy(s.Fd(), a->ai_addr, a->ai_addrlen, deadline);
      // The deadline covers every address: none is left to try.
      if (error == ETIMEDOUT && deadline && std::chrono::steady_clock::now() >= *deadline) break;
      if (error != 0) continue;
      // Reads and writes block; their waits are bounded by poll.
      const int flags = ::fcntl(s.Fd(), F_GETFL);
      if (flags < 0 || ::fcntl(s.Fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = errno;
        continue;
      }
      // TLS writes a handshake's records and a proxy's handshake its steps
      // one call each; Nagle's rule would hold each second one until the
      // peer's delayed acknowledgement, about 40 ms a page.
      const int on = 1;
      ::setsockopt(s.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return std::make_unique<SocketConnection>(s.Release());
    }
    throw SocketError(error);
  }
};

}  // namespace

Dialer& SystemDialer() {
  static SystemDialerImpl dialer;
  return dialer;
}

}  // namespace scrape
