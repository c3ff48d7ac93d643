#pragma once
// The client's only way onto the network: (host, port) -> connected socket.
// The default looks the name up and connects; tests route hosts to loopback.

#include <cstdint>
#include <string>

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

// Looks the host up anew on every call and connects over TCP.
Dialer& SystemDialer();

}  // namespace scrape
