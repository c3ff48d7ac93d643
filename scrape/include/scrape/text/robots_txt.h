#pragma once
// The rules of a site's robots.txt (RFC 9309) for one product token: the
// group named by the token, else the one for '*'; Allow and Disallow with
// the longest match winning (Allow on a tie), '*' for any bytes and '$' for
// the end; and the group's Crawl-delay. Pure: the fetch is the caller's, so
// the page side and the picture side read a file the same way.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrape {

// Only so much of a robots.txt is read; the rest is ignored, as the RFC
// allows past 500 KiB.
inline constexpr std::size_t kRobotsTxtCap = 500 * 1024;

// The product token the rules are looked up for.
inline constexpr char kRobotsProduct[] = "parser";

// "scheme://authority" of an http or https URL: where its robots.txt lives.
std::string_view UrlOrigin(std::string_view url);
// The path and query of a URL, as its request line names them and as
// robots.txt rules are matched against ("/" when it has no path).
std::string_view UrlTarget(std::string_view url);

class RobotsTxt {
public:
  // Everything allowed (no file, or a 4xx answer).
  RobotsTxt() = default;
  // Nothing allowed: a 5xx answer or none, as the RFC says.
  static RobotsTxt NothingAllowed();
  // The rules of `text` (its first kRobotsTxtCap bytes) for `product`.
  static RobotsTxt Parse(std::string_view text, std::string_view product = kRobotsProduct);
  // The rules an answer with `status` and `body` gives: a 2xx body's, all for
  // a 4xx, none for anything else (0: no answer).
  static RobotsTxt FromAnswer(long status, std::string_view body, std::string_view product = kRobotsProduct);

  // Whether `target` (the path and query, as in the request line, starting
  // with '/') may be asked.
  bool Allowed(std::string_view target) const;
  // The group's Crawl-delay, if it gave a usable one.
  std::optional<std::chrono::milliseconds> CrawlDelay() const { return crawl_delay_; }
  bool NothingIsAllowed() const { return nothing_; }

private:
  struct Rule {
    std::string pattern;
    bool allow;
  };
  std::vector<Rule> rules_;
  std::optional<std::chrono::milliseconds> crawl_delay_;
  bool nothing_ = false;
};

}  // namespace scrape
