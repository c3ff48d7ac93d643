#include "support/socks5_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/loopback_server.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `fd` to be readable, or the stop pipe; false on stop or after
// kStepLimit.
bool Readable(int fd, int stop_fd) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  const auto deadline = Clock::now() + kStepLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int rc = ::poll(p, 2, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    // Returns true only when fd has events and the stop pipe has none; a hangup counts as
    // readable, so the next recv sees 0.
    return rc > 0 && p[1].revents == 0;
  }
}

// Exactly `size` bytes from `fd`, or false when the client closes or waits
// too long.
bool ReadExactly(int fd, int stop_fd, std::string& out, std::size_t size) {
  // The buffer is sized up front and filled in place; a size of 0 succeeds without reading.
  out.assign(size, '\0');
  for (std::size_t got = 0; got < size;) {
    if (!Readable(fd, stop_fd)) return false;
    const ssize_t n = ::recv(fd, out.data() + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void Send(int fd, const std::string& bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Copies bytes both ways until either side closes.
void Relay(int a, int b, int stop_fd) {
  char buffer[16384];
  for (;;) {
    pollfd p[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // kStepLimit of silence on both sides ends the relay, as does the stop pipe or either side
    // closing.
    const int rc = ::poll(p, 3, static_cast<int>(std::chrono::milliseconds(kStepLimit).count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0 || p[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      Send(p[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)));
    }
  }
}

}  // namespace

Socks5Server::Socks5Server(std::uint16_t target_port, std::optional<Login> login)
    : target_port_(target_port), login_(std::move(login)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("Socks5Server: ") + std::strerror(errno));
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { AcceptLoop(); });
}

Socks5Server::~Socks5Server() {
  (void)!::write(stop_pipe_[1], "x", 1);
  // The byte wakes the accept poll and whatever wait Serve is in, so the join returns once the
  // current client is dropped.
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::vector<SocksRequest> Socks5Server::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<SocksRequest> Socks5Server::WaitForRequests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  recorded_.wait_for(lock, kStepLimit, [&] { return requests_.size() >= count; });
  return requests_;
}

// Stores a domain-name address: type 3, a length byte, the name, then the port with its high byte
// first. For example, name "proxy" and port 1080 give 3, 5, "proxy", 0x04, 0x38.
void Socks5Server::ReplyWithBoundName(std::string name, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  bound_address_ = std::string{3, static_cast<char>(name.size())} + name +
                   std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

void Socks5Server::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno == EINTR) continue;
    if (p[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

void Socks5Server::Serve(int fd) {
  const int stop = stop_pipe_[0];
  SocksRequest request;
  const auto record = [&] {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    recorded_.notify_all();
  };
  std::string bytes;
  // The greeting is a version byte, which is not checked, and a method count, followed by that
  // many method bytes.
  if (!ReadExactly(fd, stop, bytes, 2) || !ReadExactly(fd, stop, request.methods, static_cast<unsigned char>(bytes[1]))) {
    return record();
  }
  // Method 2 is username/password and 0 is none; a client that does not offer the method in use
  // gets 0xFF, meaning no acceptable method.
  const char method = login_ ? 2 : 0;
  if (request.methods.find(method) == std::string::npos) {
    Send(fd, std::string{5, static_cast<char>(0xFF)});
    return record();
  }
  Send(fd, std::string{5, method});
  if (login_) {
    std::string length;
    // The username/password exchange is an ignored version byte, then a length-prefixed user and a
    // length-prefixed password; the answer's status is 0 on a match and 1 otherwise.
    if (!ReadExactly(fd, stop, bytes, 1) || !ReadExactly(fd, stop, length, 1) ||
        !ReadExactly(fd, stop, request.user, static_cast<unsigned char>(length[0])) ||
        !ReadExactly(fd, stop, length, 1) ||
        !ReadExactly(fd, stop, request.password, static_cast<unsigned char>(length[0]))) {
      return record();
    }
    const bool good = request.user == login_->user && request.password == login_->password;
    Send(fd, std::string{1, static_cast<char>(good ? 0 : 1)});
    if (!good) return record();
  }
  std::string head;
  // These four bytes are version, command, a reserved byte and the address type; only the type is
  // kept, and the command is not checked.
  if (!ReadExactly(fd, stop, head, 4)) return record();
  request.address_type = head[3];
  std::string address;
  char text[INET6_ADDRSTRLEN] = {};
  // Types 1 and 4 carry 4 and 16 raw bytes, which are turned into text; type 3 carries a length
  // byte and the name. Any other type, or a short read, is recorded without a host.
  if (request.address_type == 1 && ReadExactly(fd, stop, address, 4)) {
    request.host = ::inet_ntop(AF_INET, address.data(), text, sizeof text);
  } else if (request.address_type == 4 && ReadExactly(fd, stop, address, 16)) {
    request.host = ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
  } else if (request.address_type == 3 && ReadExactly(fd, stop, bytes, 1) &&
             ReadExactly(fd, stop, address, static_cast<unsigned char>(bytes[0]))) {
    request.host = address;
  } else {
    return record();
  }
  std::string port;
  if (!ReadExactly(fd, stop, port, 2)) return record();
  // The port bytes come high byte first, so 0x01, 0xBB gives 443.
  request.port = static_cast<std::uint16_t>(static_cast<unsigned char>(port[0]) << 8 | static_cast<unsigned char>(port[1]));
  // The request is recorded before connecting, so it shows up even when the target refuses.
  record();
  const int target = ConnectLoopback(target_port_);
  std::string bound;
  {
    std::lock_guard lock(mutex_);
    bound = bound_address_;
  }
  // The bound address is of no use to a client, but it must read it whole.
  Send(fd, std::string{5, static_cast<char>(target < 0 ? 5 : 0), 0} + bound);
  // Status 5 in the reply above means the loopback target refused; AcceptLoop then closes the
  // client socket.
  if (target < 0) return;
  Relay(fd, target, stop);
  ::close(target);
}

}  // namespace testing_support
