#include "scrape/dialer.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "scrape/errors.h"

namespace scrape {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

class SystemDialerImpl final : public Dialer {
public:
  Socket Connect(const std::string& host, std::uint16_t port) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
      throw EIdSocketError(11001, "Host not found.");
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    int error = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
      if (s.Fd() < 0) {
        error = errno;
        continue;
      }
      int rc;
      do {
        rc = ::connect(s.Fd(), a->ai_addr, a->ai_addrlen);
      } while (rc != 0 && errno == EINTR);
      if (rc == 0) return s;
      error = errno;
    }
    ThrowConnectError(error);
  }

private:
  [[noreturn]] static void ThrowConnectError(int error) {
    switch (error) {
      case ECONNREFUSED: throw EIdSocketError(10061, "Connection refused.");
      case ETIMEDOUT: throw EIdSocketError(10060, "Connection timed out.");
      case ENETUNREACH: throw EIdSocketError(10051, "Network is unreachable.");
      case EHOSTUNREACH: throw EIdSocketError(10065, "No route to host.");
      default: throw EIdSocketError(10061, "Connection refused.");
    }
  }
};

}  // namespace

Dialer& SystemDialer() {
  static SystemDialerImpl dialer;
  return dialer;
}

}  // namespace scrape
