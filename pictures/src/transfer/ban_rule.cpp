/*
 * Counts, per host and per proxy, the not-picture and refused answers that came in a row. Each
 * not-picture answer is held in its host's streak until the streak is decided. NotPicture and
 * Refused count through Count, and Picture ends the streaks, releasing the host's held answers as
 * facts. Reaching the limit gives the host or proxy up and releases its held answers as no facts.
 * RunEnded and Stopped release whatever is still held.
 */
#include "ban_rule.h"

#include "pictures/transfer/download_limits.h"
#include "pictures/transfer/hide_secrets.h"

namespace pictures {

bool BanRule::GivenUp(const std::string& host, const std::string& proxy) const {
  const auto h = hosts_.find(host);
  if (h != hosts_.end() && h->second.given_up) return true;
  if (proxy.empty()) return false;
  const auto p = proxies_.find(proxy);
  return p != proxies_.end() && p->second.given_up;
}

void BanRule::Picture(const Link& link, const AnswerPath& path) {
  if (!path.proxy.empty()) {
    const auto p = proxies_.find(path.proxy);
    // A given-up proxy keeps its entry, so GivenUp goes on refusing it; only a live streak is
    // reset.
    if (p != proxies_.end() && !p->second.given_up) proxies_.erase(p);
  }
  const auto it = hosts_.find(link.host);
  // A given-up host is never revived by a later picture.
  if (it == hosts_.end() || it->second.given_up) return;
  Release(it->second.held, true);
  // Erasing the entry puts the host's length back to zero.
  hosts_.erase(it);
}

void BanRule::NotPicture(const Link& link, const std::string& why, const AnswerPath& path) {
  // The streak is created on a host's first answer.
  Streak& streak = hosts_[link.host];
  if (streak.given_up) {
    listener_.NotPicture(link, why, Fact::kNone);
    return;
  }
  streak.held.push_back({link, why, path.proxy, path.forwarded});
  Count(path);
}

void BanRule::Refused(const Link& link, const std::string& why, const AnswerPath& path) {
  listener_.Failed(link, why, Fact::kNone);
  // Refusals from a given-up host are reported but not counted.
  if (!hosts_[link.host].given_up) Count(path);
}

void BanRule::Count(const AnswerPath& path) {
  Streak& host = hosts_[path.host];
  if (ReachesTheLimit(host)) GiveUpHost(path.host, host);
  if (path.proxy.empty()) return;
  Streak& proxy = proxies_[path.proxy];
  if (!proxy.given_up && ReachesTheLimit(proxy)) GiveUpProxy(path.proxy);
}

// The == fires only on the answer that brings the length to the limit, so each host or proxy is
// given up once.
bool BanRule::ReachesTheLimit(Streak& streak) { return ++streak.length == kNotPictureStreak; }

void BanRule::GiveUpHost(const std::string& host, Streak& streak) {
  streak.given_up = true;
  listener_.Notice(host + ": " + std::to_string(kNotPictureStreak) +
                   " answers in a row were not pictures; this looks like a ban or hotlink protection, so its "
                   "other links are given up");
  Release(streak.held, false);
}

void BanRule::GiveUpProxy(const std::string& proxy) {
  proxies_[proxy].given_up = true;
  listener_.Notice("proxy " + HideSecrets(proxy) + ": " + std::to_string(kNotPictureStreak) +
                   " answers in a row through it were not pictures; this looks like the proxy's own page (a "
                   "captive portal or a refusal), so the links through it are given up");
  // Only held answers through this proxy are released; each host's length stays as it was.
  for (auto& [host, streak] : hosts_) {
    std::vector<Held> through;
    std::vector<Held> other;
    for (Held& h : streak.held) (h.proxy == proxy ? through : other).push_back(std::move(h));
    streak.held = std::move(other);
    Release(through, false);
  }
}

void BanRule::Release(std::vector<Held>& held, bool settled) {
  std::vector<Held> told;
  // The held list is emptied before any listener call, so each answer is reported at most once,
  // even if the listener raises.
  told.swap(held);
  for (const Held& h : told) {
    listener_.NotPicture(h.link, h.why, settled && !h.forwarded ? Fact::kNotPicture : Fact::kNone);
  }
}

void BanRule::RunEnded() {
  for (auto& [host, streak] : hosts_) Release(streak.held, true);
}

void BanRule::Stopped() {
  for (auto& [host, streak] : hosts_) Release(streak.held, false);
}

}  // namespace pictures
