#pragma once
// --burst-limit R: a site that throttles, then bans. Picture requests past
// R in one second are answered 429 with "Retry-After: 1". A client that
// asks again on a connection answered 429 less than a second before (it
// did not wait) is counted; the third such request starts a ban: every
// picture request is answered 403 for 30 s. A client that pauses at a 429
// is never banned, however many transfers it runs at once.

#include <chrono>
#include <cstdint>

namespace demo {

using Clock = std::chrono::steady_clock;

class BurstLimit {
public:
  // What one connection was told last.
  struct Client {
    Clock::time_point wait_until{};  // a 429 asked it to wait until then
  };
  enum class Verdict { kServe, kSlowDown, kBanned };

  // `rate` 0 turns the rule off.
  explicit BurstLimit(long rate) : rate_(rate) {}

  Verdict Judge(Client& client, Clock::time_point now);
  // Bans started so far.
  std::uint64_t Bans() const { return bans_; }

  static constexpr int kIgnoredBeforeBan = 3;
  static constexpr std::chrono::seconds kBan{30};

private:
  long rate_;
  Clock::time_point window_start_{};
  long in_window_ = 0;
  int ignored_ = 0;  // requests in the window that did not wait for a 429
  Clock::time_point banned_until_{};
  std::uint64_t bans_ = 0;
};

}  // namespace demo
