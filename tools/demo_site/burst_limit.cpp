#include "burst_limit.h"

namespace demo {

BurstLimit::Verdict BurstLimit::Judge(Client& client, Clock::time_point now) {
  if (rate_ <= 0) return Verdict::kServe;
  if (now < banned_until_) return Verdict::kBanned;
  if (now - window_start_ >= std::chrono::seconds(1)) {
    window_start_ = now;
    in_window_ = 0;
    ignored_ = 0;
  }
  // Asked on a connection that had been told to wait: the client ignored
  // the 429, as a request in flight when it came never is.
  if (now < client.wait_until && ++ignored_ >= kIgnoredBeforeBan) {
    banned_until_ = now + kBan;
    ++bans_;
    return Verdict::kBanned;
  }
  if (++in_window_ <= rate_) return Verdict::kServe;
  client.wait_until = now + std::chrono::seconds(1);
  return Verdict::kSlowDown;
}

}  // namespace demo
