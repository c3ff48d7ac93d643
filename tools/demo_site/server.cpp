#include "server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "acceptor.h"
#include "scrape/errors.h"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;

// A request head longer than this is answered 431 and not read further.
constexpr std::size_t kMaxRequestHead = 65536;
// A client that takes no byte of its answer for this long is dropped
// (nginx's send_timeout is 60 s; a loopback client never needs that long).
constexpr auto kSendStall = std::chrono::seconds(30);
// A slow picture's body goes out in this many equal parts.
constexpr long kTrickleSteps = 20;
constexpr int kEventBatch = 64;

struct Connection {
  std::string in;  // received bytes not yet answered
  Answer answer;
  std::size_t sent = 0;
  bool writing = false;
  long trickle_step = 0;
  // While reading: the head's deadline. While writing: when a client that
  // takes no further byte is dropped.
  Clock::time_point deadline;
  Clock::time_point answer_start;
  std::uint32_t interest = 0;
  BurstLimit::Client client;
};

[[noreturn]] void Fail(const char* what) { throw scrape::Exception(std::string(what) + ": " + std::strerror(errno)); }

// When part `step` of a slow picture's body is due.
Clock::time_point TrickleTime(const Connection& c, long step) {
  return c.answer_start + std::chrono::microseconds(c.answer.trickle_ms * 1000 * step / kTrickleSteps);
}

// When the connection next needs the loop: its deadline, or the next part
// of a slow picture that waits for its time.
Clock::time_point WakeOf(const Connection& c) {
  if (c.writing && c.interest == 0 && c.trickle_step < kTrickleSteps) {
    return std::min(c.deadline, TrickleTime(c, c.trickle_step + 1));
  }
  return c.deadline;
}

// Bytes of the answer that may have gone out by `now`: all of it, or for a
// slow picture its head and the parts of its body whose time has come.
std::size_t Released(Connection& c, Clock::time_point now) {
  if (c.answer.trickle_ms <= 0) return c.answer.bytes.size();
  while (c.trickle_step < kTrickleSteps && now >= TrickleTime(c, c.trickle_step + 1)) ++c.trickle_step;
  const std::size_t body = c.answer.bytes.size() - c.answer.head_size;
  return c.answer.head_size + body * static_cast<std::size_t>(c.trickle_step) / kTrickleSteps;
}

int TimeoutMs(Clock::time_point next, Clock::time_point now) {
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

int NewEpoll() {
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) Fail("epoll_create1");
  return epoll;
}

class Loop {
public:
  Loop(int listener, Site& site, const ServerLimits& limits, const std::string& name)
      : site_(site), limits_(limits), epoll_(NewEpoll()), acceptor_(epoll_, listener, limits.max_connections, name) {}

  [[noreturn]] void Run() {
    epoll_event events[kEventBatch];
    for (;;) {
      const int n = ::epoll_wait(epoll_, events, kEventBatch, TimeoutMs(NextWake(), Clock::now()));
      if (n < 0 && errno != EINTR) Fail("epoll_wait");
      const Clock::time_point now = Clock::now();
      bool listener_ready = false;
      // Connections first, so that those ending now make room for new ones.
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == acceptor_.Listener()) {
          listener_ready = true;
        } else {
          OnEvent(events[i].data.fd, events[i].events, now);
        }
      }
      Expire(now);
      acceptor_.Tick(now);
      if (listener_ready && acceptor_.Watching()) {
        acceptor_.AcceptAll(now, connections_.size(), [&](int fd) { return Add(fd, now); });
      }
    }
  }

private:
  Clock::time_point NextWake() const {
    Clock::time_point next = acceptor_.ResumeAt().value_or(Clock::time_point::max());
    for (const auto& [fd, c] : connections_) next = std::min(next, WakeOf(c));
    return next;
  }

  void SetInterest(int fd, Connection& c, std::uint32_t events) {
    if (c.interest == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) != 0) Fail("epoll_ctl");
    c.interest = events;
  }

  bool Add(int fd, Clock::time_point now) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      return false;
    }
    Connection& c = connections_[fd];
    c.interest = EPOLLIN;
    c.deadline = now + limits_.head_timeout;
    return true;
  }

  void Close(int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections_.erase(fd);
    acceptor_.ConnectionEnded();
  }

  void OnEvent(int fd, std::uint32_t events, Clock::time_point now) {
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    if (c.writing && (events & (EPOLLERR | EPOLLHUP))) {
      Close(fd);
      return;
    }
    if (!c.writing && !Receive(fd, c)) return;
    Drive(fd, c, now);
  }

  // Reads what has arrived, up to the end of a head; false when the
  // connection ended (and was closed).
  bool Receive(int fd, Connection& c) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        c.in.append(buf, static_cast<std::size_t>(n));
        if (c.in.find("\r\n\r\n") != std::string::npos || c.in.size() >= kMaxRequestHead) return true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      Close(fd);  // the client went away or the connection broke
      return false;
    }
  }

  // Answers the complete heads in `c.in` in turn, as far as the client
  // takes the bytes; closes the connection when an answer says so.
  void Drive(int fd, Connection& c, Clock::time_point now) {
    for (;;) {
      if (!c.writing && !StartAnswer(c, now)) {
        SetInterest(fd, c, EPOLLIN);
        return;
      }
      if (!SendReleased(fd, c, now)) return;
      if (c.sent < c.answer.bytes.size()) {
        // The next part of a slow picture is not due yet; the client's
        // allowance starts when it is.
        SetInterest(fd, c, 0);
        c.deadline = TrickleTime(c, c.trickle_step + 1) + kSendStall;
        return;
      }
      if (!c.answer.keep_alive) {
        ::shutdown(fd, SHUT_WR);
        Close(fd);
        return;
      }
      AwaitNextHead(c, now);
    }
  }

  // Sends what of the answer is due by `now`; false when the client takes
  // no more for the moment (the connection then waits to be writable) or
  // the connection broke (and was closed).
  bool SendReleased(int fd, Connection& c, Clock::time_point now) {
    const std::size_t limit = Released(c, now);
    while (c.sent < limit) {
      const ssize_t n = ::send(fd, c.answer.bytes.data() + c.sent, limit - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
        c.deadline = now + kSendStall;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        SetInterest(fd, c, EPOLLOUT);
        return false;
      } else {
        Close(fd);
        return false;
      }
    }
    return true;
  }

  // Takes the next complete head from `c.in` and makes its answer; false
  // when no head is complete yet.
  bool StartAnswer(Connection& c, Clock::time_point now) {
    const std::size_t end = c.in.find("\r\n\r\n");
    if (end != std::string::npos) {
      c.answer = site_.Respond(std::string_view(c.in).substr(0, end + 4), &c.client);
      c.in.erase(0, end + 4);
    } else if (c.in.size() >= kMaxRequestHead) {
      c.answer = Site::HeadTooLarge();
      c.in.clear();
    } else {
      return false;
    }
    c.writing = true;
    c.sent = 0;
    c.trickle_step = 0;
    c.answer_start = now;
    c.deadline = now + kSendStall;
    return true;
  }

  // A kept-alive connection after its answer: the next head has the whole
  // head timeout again, from now.
  void AwaitNextHead(Connection& c, Clock::time_point now) {
    c.writing = false;
    c.answer = Answer();
    c.deadline = now + limits_.head_timeout;
  }

  // Drops connections past a deadline and sends the parts of slow pictures
  // that came due.
  void Expire(Clock::time_point now) {
    std::vector<int> due;
    for (const auto& [fd, c] : connections_) {
      if (now >= WakeOf(c)) due.push_back(fd);
    }
    for (const int fd : due) {
      Connection& c = connections_.at(fd);
      if (now >= c.deadline) {
        Close(fd);
      } else {
        Drive(fd, c, now);
      }
    }
  }

  Site& site_;
  const ServerLimits& limits_;
  int epoll_;
  Acceptor acceptor_;
  std::unordered_map<int, Connection> connections_;
};

}  // namespace

void Serve(int listener, Site& site, const ServerLimits& limits, const std::string& name) {
  Loop(listener, site, limits, name).Run();
}

}  // namespace demo
