#pragma once
// The demo site's listening socket: takes new connections while there is
// room, answers the rest 503 at once, and stops watching the listener for a
// while when no descriptor is left even to refuse with.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace demo {

class Acceptor {
public:
  using Clock = std::chrono::steady_clock;

  // Watches `listener` (non-blocking) in the epoll set `epoll`. Refusals are
  // told on standard error, prefixed with `name`, once per burst.
  Acceptor(int epoll, int listener, int max_connections, const std::string& name);
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  int Listener() const { return listener_; }
  // False while paused: the listener's readiness is then not looked at.
  bool Watching() const { return !paused_; }
  // When a pause ends, if one is under way.
  std::optional<Clock::time_point> ResumeAt() const;

  // Takes every queued connection. `open` connections are open now; each
  // one there is room for goes to `take`, which owns it from then on and
  // says whether it is open.
  void AcceptAll(Clock::time_point now, std::size_t open, const std::function<bool(int fd)>& take);
  // A connection ended: a paused listener may have room again.
  void ConnectionEnded();
  // Ends a pause whose time is up.
  void Tick(Clock::time_point now);

private:
  enum class Refusal { kNone, kConnections, kDescriptors, kAccept };

  // Takes one queued connection in the room of the spare descriptor and
  // refuses it for `error`. Returns that accept's errno, 0 when it took one.
  int RefuseWithSpare(int error);
  void Refuse(int fd, Refusal why, int error);
  void NoteRefusal(Refusal why, int error);
  void EndBurst();
  void Pause(Clock::time_point now);
  void Resume();

  int epoll_;
  int listener_;
  std::size_t max_connections_;
  const std::string& name_;
  int spare_ = -1;
  Refusal burst_ = Refusal::kNone;
  unsigned long long refused_ = 0;
  bool paused_ = false;
  Clock::time_point resume_at_;
};

}  // namespace demo
