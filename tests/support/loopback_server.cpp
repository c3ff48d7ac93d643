#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "scrape/errors.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUnscripted[] =
    "HTTP/1.1 599 Unscripted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A request head larger than this is not a request of the client under test.
constexpr std::size_t kMaxRequestHead = 1 << 20;

// The cast to unsigned char keeps std::tolower defined for bytes above 127; route keys and dialled
// hosts both pass through here, so matching ignores case.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Port 0 lets the system pick a free port; getsockname then reads back which one it chose,
// converted to host byte order below.
int BindLoopback(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("bind 127.0.0.1: ") + std::strerror(error));
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// ---- Connection ----

LoopbackServer::Connection::~Connection() { Close(); }

std::string LoopbackServer::Connection::ReadRequest() {
  const auto deadline = Clock::now() + kStepLimit;
  for (;;) {
    std::size_t end = std::string::npos;
    // The head ends at whichever blank line comes first: for "GET / HTTP/1.1\r\n\r\nXY", end is
    // just past the four-byte blank line and "XY" stays in pending_ for the next call on a
    // kept-alive connection.
    if (const auto crlf = pending_.find("\r\n\r\n"); crlf != std::string::npos) end = crlf + 4;
    // "\r\n\r\n" contains no "\n\n", so this only wins when a bare-LF blank line really ends
    // earlier.
    if (const auto lf = pending_.find("\n\n"); lf != std::string::npos && lf + 2 < end) end = lf + 2;
    if (end != std::string::npos) {
      std::string head = pending_.substr(0, end);
      pending_.erase(0, end);
      server_.Record(head);
      return head;
    }
    // More than kMaxRequestHead bytes without a blank line ends the read with no failure added.
    if (fd_ < 0 || pending_.size() > kMaxRequestHead) return "";
    if (!server_.WaitFor(fd_, POLLIN, deadline)) {
      // WaitFor returns false both on timeout and on stop; only a passed deadline counts as a test
      // failure, so a stopping server stays quiet.
      if (Clock::now() >= deadline) {
        ADD_FAILURE() << "LoopbackServer: no complete request head within "
                      << kStepLimit.count() << " s";
      }
      return "";
    }
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

void LoopbackServer::Connection::Send(std::string_view bytes) {
  const auto deadline = Clock::now() + kStepLimit;
  while (!bytes.empty() && fd_ >= 0) {
    // MSG_DONTWAIT keeps send from blocking where the stop pipe cannot wake it, and MSG_NOSIGNAL
    // turns a vanished peer into an EPIPE error instead of SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full send buffer waits for POLLOUT under the same deadline; a timeout or a stop drops the
    // rest of the bytes.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!server_.WaitFor(fd_, POLLOUT, deadline)) return;
      continue;
    }
    return;  // the client has gone away
  }
}

void LoopbackServer::Connection::SendSlowly(std::string_view bytes, std::size_t piece,
                                            std::chrono::milliseconds gap) {
  // A piece of 0 would never shorten bytes, so it is raised to 1. For 10 bytes and piece 4, the
  // sends are 4, 4 and 2 bytes, with two gaps.
  piece = std::max<std::size_t>(piece, 1);
  while (!bytes.empty() && fd_ >= 0) {
    const std::size_t n = std::min(piece, bytes.size());
    Send(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (!bytes.empty()) Hold(gap);
  }
}

void LoopbackServer::Connection::Hold(std::chrono::milliseconds duration) {
  // Only the stop pipe is watched, so bytes the client sends during the hold stay unread; any
  // readiness of the pipe means the server is stopping.
  pollfd p{server_.stop_pipe_[0], POLLIN, 0};
  const auto deadline = Clock::now() + duration;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return;  // the server is stopping
    if (rc < 0 && errno != EINTR) return;
  }
}

bool LoopbackServer::Connection::WaitForClientClose(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (fd_ >= 0) {
    if (!server_.WaitFor(fd_, POLLIN, deadline)) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Both a FIN (recv returns 0) and an error such as a reset count as the client having closed.
    if (n <= 0) return true;
  }
  return true;
}

void LoopbackServer::Connection::DiscardFirstBytes() {
  const auto deadline = Clock::now() + kStepLimit;
  // At most one successful recv of up to 4096 bytes is taken; EINTR retries, and any other outcome
  // returns.
  while (fd_ >= 0 && server_.WaitFor(fd_, POLLIN, deadline)) {
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

void LoopbackServer::Connection::Close() {
  // An fd_ of -1 marks a finished connection, which makes Close and Reset idempotent and ends the
  // send and wait loops.
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  // Unread input at close() would turn the FIN into a RST; drain what has
  // arrived so an orderly close stays orderly.
  char buf[4096];
  while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  ::close(fd_);
  fd_ = -1;
}

void LoopbackServer::Connection::Reset() {
  if (fd_ < 0) return;
  // Linger on with a zero timeout makes close discard pending data and send a RST instead of a
  // FIN.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  fd_ = -1;
}

// ---- LoopbackServer ----

LoopbackServer::LoopbackServer() {
  listen_fd_ = BindLoopback(&port_);
  if (::listen(listen_fd_, 64) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(listen_fd_);
    throw std::runtime_error(std::string("listen: ") + std::strerror(error));
  }
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  const char stop = 1;
  (void)!::write(stop_pipe_[1], &stop, 1);
  // Joining the accept thread first means connection_threads_ no longer grows while it is walked;
  // descriptors close only after every thread polling them has ended.
  accept_thread_.join();
  for (auto& t : connection_threads_) t.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string LoopbackServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::Respond(std::string raw) {
  Script([raw = std::move(raw)](Connection& c) {
    c.ReadRequest();
    c.Send(raw);
    c.Close();
  });
}

void LoopbackServer::Script(ScriptFn script) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back(std::move(script));
}

std::vector<std::string> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool LoopbackServer::WaitForRequests(std::size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return recorded_.wait_for(lock, kStepLimit, [&] { return requests_.size() >= count; });
}

void LoopbackServer::Record(std::string head) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(head));
  }
  recorded_.notify_all();
}

bool LoopbackServer::WaitFor(int fd, short events, Clock::time_point deadline) const {
  // POLLHUP and POLLERR come back in revents even when not asked for, so a closed peer counts as
  // ready and the following recv reports it.
  pollfd p[2] = {{fd, events, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const int rc = ::poll(p, 2, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    if (p[1].revents != 0) return false;
    return p[0].revents != 0;
  }
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    const int rc = ::poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || p[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ScriptFn script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
      if (!scripts_.empty()) {
        script = std::move(scripts_.front());
        scripts_.pop_front();
      }
    }
    if (!script) {
      // This default leaves closing to the Close call that follows the script on its thread.
      script = [](Connection& c) {
        c.ReadRequest();
        c.Send(kUnscripted);
      };
    }
    connection_threads_.emplace_back([this, fd, script = std::move(script)] {
      Connection connection(fd, *this);
      try {
        script(connection);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "LoopbackServer script raised: " << e.what();
      } catch (...) {
        ADD_FAILURE() << "LoopbackServer script raised a non-standard exception";
      }
      // Closes with a FIN even when the script threw or left the connection open; after the
      // script's own Close, this call does nothing.
      connection.Close();
    });
  }
}

std::uint16_t UnusedLoopbackPort() {
  std::uint16_t port = 0;
  ::close(BindLoopback(&port));
  return port;
}

int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool AcceptsOnLoopback(std::uint16_t port) {
  const int fd = ConnectLoopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// ---- FullListener ----

FullListener::FullListener() {
  listen_fd_ = BindLoopback(&port_);
  // A backlog of 0 holds one finished handshake; the next SYN is dropped.
  if (::listen(listen_fd_, 0) != 0) {
    const int error = errno;
    ::close(listen_fd_);
    throw std::runtime_error(std::string("listen: ") + std::strerror(error));
  }
  // This connection completes its handshake into the zero backlog and is never accepted, so the
  // queue stays full for the object's whole life.
  queued_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  if (queued_fd_ < 0 || ::connect(queued_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = errno;
    if (queued_fd_ >= 0) ::close(queued_fd_);
    ::close(listen_fd_);
    throw std::runtime_error(std::string("connect to fill the queue: ") + std::strerror(error));
  }
}

FullListener::~FullListener() {
  ::close(queued_fd_);
  ::close(listen_fd_);
}

// ---- LoopbackDialer ----

LoopbackDialer::LoopbackDialer(std::uint16_t default_loopback_port)
    : default_port_(default_loopback_port) {}

void LoopbackDialer::Route(const std::string& host, std::uint16_t port, std::uint16_t loopback_port) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keys are stored in lower case and an existing (host, port) entry is overwritten, so each pair
  // has at most one entry.
  const std::string key = Lower(host);
  for (auto& r : routes_) {
    if (r.host == key && r.port == port) {
      r.loopback_port = loopback_port;
      return;
    }
  }
  routes_.push_back({key, port, loopback_port});
}

void LoopbackDialer::RouteDefault(std::uint16_t loopback_port) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_port_ = loopback_port;
}

std::unique_ptr<scrape::Connection> LoopbackDialer::Connect(const std::string& host, std::uint16_t port,
                                                            scrape::Deadline deadline) {
  std::uint16_t target = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The dial is logged before the route lookup, so unrouted names also appear in Dials().
    dials_.emplace_back(host, port);
    const std::string key = Lower(host);
    for (const auto& r : routes_) {
      if (r.host == key && r.port == port) target = r.loopback_port;
    }
    // The default route only covers port 80; any other port with no exact route leaves target at
    // 0.
    if (target == 0 && port == 80) target = default_port_;
  }
  if (target == 0) throw scrape::EIdSocketError(11001, "Host not found.");
  // The connect runs outside mutex_, so a slow or refused connect does not hold up Route or Dials
  // on other threads.
  return scrape::SystemDialer().Connect("127.0.0.1", target, deadline);
}

std::vector<std::pair<std::string, std::uint16_t>> LoopbackDialer::Dials() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dials_;
}

}  // namespace testing_support
