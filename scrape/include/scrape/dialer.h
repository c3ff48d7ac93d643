#pragma once
// The client's only way onto the network: (host, port) -> connected socket.
// The default looks the name up and connects; tests route hosts to loopback.

#include <cstdint>
#include <string>

#include "scrape/errors.h"

namespace scrape {

// Owns one connected socket descriptor; closes it when destroyed.
class Socket {
public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int Fd() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_ = -1;
};

class Dialer {
public:
  virtual ~Dialer() = default;
  // Raises EIdSocketError when the name is not found or the connection fails.
  virtual Socket Connect(const std::string& host, std::uint16_t port) = 0;
};

// Looks the host up anew on every call and connects over TCP (blocking; the
// attempt is bounded only by the operating system). Raises EIdSocketError:
// 11001 "Host not found." and the other name-lookup errors of
// ResolveError(), or the SocketError() of the last address tried.
Dialer& SystemDialer();

// The EIdSocketError for a failed socket call's errno: ECONNREFUSED 10061
// "Connection refused.", ETIMEDOUT 10060 "Connection timed out.",
// ECONNRESET and EPIPE 10054 "Connection reset by peer.", and the other
// Winsock-numbered errors listed in dialer.cpp; an errno without a Winsock
// counterpart keeps its own number and the system's text.
EIdSocketError SocketError(int errno_value);

// The EIdSocketError for a failed getaddrinfo() result code: 11001
// "Host not found." for an unknown name, 11002 for a temporary failure,
// 11003 for a non-recoverable one, 11004 for a name without addresses.
EIdSocketError ResolveError(int gai_code);

}  // namespace scrape
