#include "ban_rule.h"

#include "pictures/transfer/download_limits.h"

namespace pictures {

bool BanRule::GivenUp(const std::string& host) const {
  const auto it = streaks_.find(host);
  return it != streaks_.end() && it->second.given_up;
}

void BanRule::Picture(const Link& link) {
  const auto it = streaks_.find(link.host);
  if (it == streaks_.end() || it->second.given_up) return;
  Release(it->second, Fact::kNotPicture);
  streaks_.erase(it);
}

void BanRule::NotPicture(const Link& link, const std::string& why) {
  Streak& streak = streaks_[link.host];
  if (streak.given_up) {
    listener_.NotPicture(link, why, Fact::kNone);
    return;
  }
  streak.held.push_back({link, why});
  Lengthen(link.host, streak);
}

void BanRule::Refused(const Link& link, const std::string& why) {
  listener_.Failed(link, why, Fact::kNone);
  Streak& streak = streaks_[link.host];
  if (!streak.given_up) Lengthen(link.host, streak);
}

void BanRule::Lengthen(const std::string& host, Streak& streak) {
  if (++streak.length < kNotPictureStreak) return;
  streak.given_up = true;
  listener_.Notice(host + ": " + std::to_string(kNotPictureStreak) +
                   " answers in a row were not pictures; this looks like a ban or hotlink protection, so its "
                   "other links are given up");
  Release(streak, Fact::kNone);
}

void BanRule::Release(Streak& streak, Fact fact) {
  std::vector<Held> held;
  held.swap(streak.held);
  for (const Held& h : held) listener_.NotPicture(h.link, h.why, fact);
}

void BanRule::Settle() {
  for (auto& [host, streak] : streaks_) Release(streak, Fact::kNotPicture);
}

}  // namespace pictures
