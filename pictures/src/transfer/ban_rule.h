#pragma once
// The ban rule: kNotPictureStreak answers in a row from one host that are
// no pictures (pages, empty bodies, 401, 403, 451) give the host up as a
// likely ban or hotlink protection. Its other links are not asked, and the
// streak's answers are no facts about their links: a not-picture answer is
// held until its streak either ends with a picture (then it was a fact) or
// reaches the limit (then it was the ban).
//
// A proxy has a streak of its own over every host reached through it: a
// proxy or captive portal that answers each request with a page of its own
// looks like a ban of every host at once, however few links each host has.
// At the limit the proxy is given up with the links through it.

#include <string>
#include <unordered_map>
#include <vector>

#include "pictures/transfer/transfer_engine.h"

namespace pictures {

// Where an answer came from: the host, and the proxy it went through ("" for
// none). `forwarded` answers may be the proxy's own and are never facts.
struct AnswerPath {
  const std::string& host;
  const std::string& proxy;
  bool forwarded = false;
};

class BanRule {
public:
  explicit BanRule(TransferListener& listener) : listener_(listener) {}

  // Whether a link to `host` through `proxy` is not to be asked any more.
  bool GivenUp(const std::string& host, const std::string& proxy) const;
  // A picture: the streaks of its host and proxy end.
  void Picture(const Link& link, const AnswerPath& path);
  // An answer that is no picture: reported once its streak is decided.
  void NotPicture(const Link& link, const std::string& why, const AnswerPath& path);
  // A refusal: reported as failed now (never a fact), and counted.
  void Refused(const Link& link, const std::string& why, const AnswerPath& path);
  // The run went to its end: held answers, whose streaks stayed short, were
  // facts.
  void RunEnded();
  // The run was stopped: held answers were decided by nothing, so none of
  // them is a fact.
  void Stopped();

private:
  struct Held {
    Link link;
    std::string why;
    std::string proxy;
    bool forwarded;
  };
  struct Streak {
    int length = 0;
    std::vector<Held> held;  // only in the streaks of hosts
    bool given_up = false;
  };
  // Counts one more answer against the streak; true when it reached the
  // limit just now.
  static bool ReachesTheLimit(Streak& streak);
  void GiveUpHost(const std::string& host, Streak& streak);
  void GiveUpProxy(const std::string& proxy);
  // Reports the held answers: facts when `settled`, unless forwarded.
  void Release(std::vector<Held>& held, bool settled);
  void Count(const AnswerPath& path);

  TransferListener& listener_;
  std::unordered_map<std::string, Streak> hosts_;
  std::unordered_map<std::string, Streak> proxies_;
};

}  // namespace pictures
