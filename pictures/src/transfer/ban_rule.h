#pragma once
// The ban rule: kNotPictureStreak answers in a row from one host that are
// no pictures (pages, empty bodies, 401, 403, 451) give the host up as a
// likely ban or hotlink protection. Its other links are not asked, and the
// streak's answers are no facts about their links: a not-picture answer is
// held until its streak either ends with a picture (then it was a fact) or
// reaches the limit (then it was the ban).

#include <string>
#include <unordered_map>
#include <vector>

#include "pictures/transfer/transfer_engine.h"

namespace pictures {

class BanRule {
public:
  explicit BanRule(TransferListener& listener) : listener_(listener) {}

  bool GivenUp(const std::string& host) const;
  // A picture from the host: its streak ends.
  void Picture(const Link& link);
  // An answer that is no picture: reported once its streak is decided.
  void NotPicture(const Link& link, const std::string& why);
  // A refusal: reported as failed now (never a fact), and counted.
  void Refused(const Link& link, const std::string& why);
  // The run ends: held answers, whose streaks stayed short, were facts.
  void Settle();

private:
  struct Held {
    Link link;
    std::string why;
  };
  struct Streak {
    int length = 0;
    std::vector<Held> held;
    bool given_up = false;
  };
  // Counts one more answer; at the limit, gives the host up.
  void Lengthen(const std::string& host, Streak& streak);
  void Release(Streak& streak, Fact fact);

  TransferListener& listener_;
  std::unordered_map<std::string, Streak> streaks_;
};

}  // namespace pictures
