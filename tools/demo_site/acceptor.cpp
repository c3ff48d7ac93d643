#include "acceptor.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "scrape/errors.h"
#include "site.h"

namespace demo {
namespace {

// With no spare descriptor left to refuse with, new connections wait in the
// listen queue this long, or until a connection ends.
constexpr auto kAcceptPause = std::chrono::seconds(1);

int OpenSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool Retry(int error) { return error == EINTR || error == ECONNABORTED; }
bool QueueEmpty(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void Watch(int epoll, int listener, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = listener;
  ::epoll_ctl(epoll, EPOLL_CTL_MOD, listener, &ev);
}

}  // namespace

Acceptor::Acceptor(int epoll, int listener, int max_connections, const std::string& name)
    : epoll_(epoll), listener_(listener), max_connections_(static_cast<std::size_t>(max_connections)), name_(name) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener_;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev) != 0) {
    throw scrape::Exception(std::string("epoll_ctl: ") + std::strerror(errno));
  }
  spare_ = OpenSpare();
}

std::optional<Acceptor::Clock::time_point> Acceptor::ResumeAt() const {
  if (!paused_) return std::nullopt;
  return resume_at_;
}

void Acceptor::AcceptAll(Clock::time_point now, std::size_t open, const std::function<bool(int fd)>& take) {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (open >= max_connections_) {
        Refuse(fd, Refusal::kConnections, 0);
      } else {
        EndBurst();
        if (take(fd)) ++open;
      }
      continue;
    }
    const int error = errno;
    if (Retry(error)) continue;
    if (QueueEmpty(error)) return;
    if ((error == EMFILE || error == ENFILE) && spare_ >= 0) {
      const int spare_error = RefuseWithSpare(error);
      if (spare_error == 0 || Retry(spare_error)) continue;
      if (QueueEmpty(spare_error)) return;
    }
    NoteRefusal(Refusal::kAccept, error);
    Pause(now);
    return;
  }
}

// The spare descriptor makes room to take the connection off the queue and
// refuse it; left there, it would keep the listener readable and the loop
// spinning.
int Acceptor::RefuseWithSpare(int error) {
  ::close(spare_);
  const int refused = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  const int accept_error = refused >= 0 ? 0 : errno;
  if (refused >= 0) Refuse(refused, Refusal::kDescriptors, error);
  spare_ = OpenSpare();
  return accept_error;
}

void Acceptor::ConnectionEnded() {
  if (paused_) Resume();
}

void Acceptor::Tick(Clock::time_point now) {
  if (paused_ && now >= resume_at_) Resume();
}

// Answers 503 and closes. What the client has sent is read first: closing
// with unread bytes would reset the connection and lose the answer.
void Acceptor::Refuse(int fd, Refusal why, int error) {
  NoteRefusal(why, error);
  char buf[16384];
  ::recv(fd, buf, sizeof buf, 0);
  static const std::string busy = Site::Busy().bytes;
  ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void Acceptor::NoteRefusal(Refusal why, int error) {
  ++refused_;
  if (why == burst_) return;
  burst_ = why;
  switch (why) {
    case Refusal::kConnections:
      // Refused only with every allowed connection open.
      std::fprintf(stderr, "%s: %zu connections open, the most allowed (--max-connections); "
                   "new ones are answered 503 until some end\n", name_.c_str(), max_connections_);
      break;
    case Refusal::kDescriptors:
      std::fprintf(stderr, "%s: cannot accept: %s; new connections are answered 503 until some end\n",
                   name_.c_str(), std::strerror(error));
      break;
    case Refusal::kAccept:
      std::fprintf(stderr, "%s: cannot accept: %s; new connections wait until some end\n", name_.c_str(),
                   std::strerror(error));
      break;
    case Refusal::kNone:
      break;
  }
}

void Acceptor::EndBurst() {
  if (burst_ == Refusal::kNone) return;
  std::fprintf(stderr, "%s: accepting connections again, after refusing %llu\n", name_.c_str(), refused_);
  burst_ = Refusal::kNone;
  refused_ = 0;
}

// Stops watching the listener, whose queued connections cannot be taken.
void Acceptor::Pause(Clock::time_point now) {
  Watch(epoll_, listener_, 0);
  paused_ = true;
  resume_at_ = now + kAcceptPause;
}

void Acceptor::Resume() {
  Watch(epoll_, listener_, EPOLLIN);
  paused_ = false;
}

}  // namespace demo
