#include "scrape/dialer.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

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

EIdSocketError SocketError(int errno_value) {
  // Winsock numbers and texts, so a message reads the same as on the
  // platform the program's errors were first defined on.
  switch (errno_value) {
    case ECONNREFUSED: return EIdSocketError(10061, "Connection refused.");
    case ETIMEDOUT: return EIdSocketError(10060, "Connection timed out.");
    case ECONNRESET:
    case EPIPE: return EIdSocketError(10054, "Connection reset by peer.");
    case ECONNABORTED: return EIdSocketError(10053, "Software caused connection abort.");
    case ENETUNREACH: return EIdSocketError(10051, "Network is unreachable.");
    case ENETDOWN: return EIdSocketError(10050, "Network is down.");
    case EHOSTUNREACH: return EIdSocketError(10065, "No route to host.");
    case EHOSTDOWN: return EIdSocketError(10064, "Host is down.");
    case EADDRNOTAVAIL: return EIdSocketError(10049, "Cannot assign requested address.");
    case EAFNOSUPPORT: return EIdSocketError(10047, "Address family not supported by protocol family.");
    case EACCES:
    case EPERM: return EIdSocketError(10013, "Permission denied.");
    case EMFILE:
    case ENFILE: return EIdSocketError(10024, "Too many open files.");
    case ENOBUFS:
    case ENOMEM: return EIdSocketError(10055, "No buffer space available.");
    case ENOTCONN: return EIdSocketError(10057, "Socket is not connected.");
    default: return EIdSocketError(errno_value, std::strerror(errno_value));
  }
}

EIdSocketError ResolveError(int gai_code) {
  switch (gai_code) {
    case EAI_AGAIN: return EIdSocketError(11002, "Non-authoritative host not found.");
    case EAI_FAIL: return EIdSocketError(11003, "This is a non-recoverable error.");
#ifdef EAI_NODATA
    case EAI_NODATA: return EIdSocketError(11004, "Valid name, no data record of requested type.");
#endif
    case EAI_SYSTEM: return SocketError(errno);
    default: return EIdSocketError(11001, "Host not found.");
  }
}

namespace {

// Connects and returns 0, or the errno of the failure. A connect() cut short
// by a signal goes on in the background and cannot be restarted; its result
// is waited for instead.
int ConnectBlocking(int fd, const sockaddr* addr, socklen_t len) {
  if (::connect(fd, addr, len) == 0) return 0;
  if (errno != EINTR) return errno;
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

class SystemDialerImpl final : public Dialer {
public:
  Socket Connect(const std::string& host, std::uint16_t port) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // A name with an embedded NUL cannot be looked up; it is not found.
    if (host.find('\0') != std::string::npos) throw ResolveError(EAI_NONAME);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) throw ResolveError(rc);
    if (found == nullptr) throw ResolveError(EAI_NONAME);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    int error = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
      if (s.Fd() < 0) {
        error = errno;
        continue;
      }
      error = ConnectBlocking(s.Fd(), a->ai_addr, a->ai_addrlen);
      if (error == 0) return s;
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
