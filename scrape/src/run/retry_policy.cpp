#include "scrape/run/retry_policy.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "scrape/errors.h"
#include "scrape/http/socket_error.h"
#include "scrape/text/ascii.h"

namespace scrape {
namespace {

constexpr int kRetriableSocketErrors[] = {kSocketErrorReset, kSocketErrorTimedOut, kSocketErrorRefused};
constexpr int kRetriableStatuses[] = {429, 500, 502, 503, 504};

bool Digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsAsciiDigit); }

// A field of a date, all digits (checked before), as its value.
int DateField(std::string_view s) {
  int n = 0;
  for (const char c : s) n = n * 10 + (c - '0');
  return n;
}

int MonthIndex(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto it = std::find(kMonths.begin(), kMonths.end(), name);
  return it == kMonths.end() ? -1 : static_cast<int>(it - kMonths.begin());
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// "HH:MM:SS" into *tm.
bool Clock(std::string_view s, std::tm* tm) {
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  if (!Digits(s.substr(0, 2)) || !Digits(s.substr(3, 2)) || !Digits(s.substr(6, 2))) return false;
  tm->tm_hour = DateField(s.substr(0, 2));
  tm->tm_min = DateField(s.substr(3, 2));
  tm->tm_sec = DateField(s.substr(6, 2));
  return tm->tm_hour < 24 && tm->tm_min < 60 && tm->tm_sec < 61;
}

// The year a two-digit RFC 850 year means, seen in `now_year`: that of the
// current century, unless it lies more than 50 years ahead, then the one
// before (RFC 9110 5.6.7).
int FullYear(int two_digits, int now_year) {
  const int year = now_year - now_year % 100 + two_digits;
  return year > now_year + 50 ? year - 100 : year;
}

int YearOf(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

// The three HTTP-date forms of RFC 9110 5.6.7, all in GMT:
//   Sun, 06 Nov 1994 08:49:37 GMT     IMF-fixdate
//   Sunday, 06-Nov-94 08:49:37 GMT    RFC 850 (two-digit year, seen from `now`)
//   Sun Nov  6 08:49:37 1994          asctime
std::optional<std::time_t> ParseHttpDate(std::string_view value, std::time_t now) {
  const std::vector<std::string_view> w = Words(value);
  std::tm tm{};
  int day = 0;
  int year = 0;
  int month = -1;
  if (w.size() == 6 && w[0].size() == 4 && w[0][3] == ',' && w[5] == "GMT") {
    if (!Digits(w[1]) || w[1].size() > 2 || !Digits(w[3]) || w[3].size() != 4 || !Clock(w[4], &tm)) return {};
    day = DateField(w[1]);
    month = MonthIndex(w[2]);
    year = DateField(w[3]);
  } else if (w.size() == 4 && w[0].back() == ',' && w[3] == "GMT") {
    const std::string_view d = w[1];
    if (d.size() != 9 || d[2] != '-' || d[6] != '-' || !Digits(d.substr(0, 2)) || !Digits(d.substr(7, 2)) ||
        !Clock(w[2], &tm)) {
      return {};
    }
    day = DateField(d.substr(0, 2));
    month = MonthIndex(d.substr(3, 3));
    year = FullYear(DateField(d.substr(7, 2)), YearOf(now));
  } else if (w.size() == 5) {
    if (!Digits(w[2]) || w[2].size() > 2 || !Digits(w[4]) || w[4].size() != 4 || !Clock(w[3], &tm)) return {};
    month = MonthIndex(w[1]);
    day = DateField(w[2]);
    year = DateField(w[4]);
  } else {
    return {};
  }
  if (month < 0 || day < 1 || day > 31) return {};
  tm.tm_mday = day;
  tm.tm_mon = month;
  tm.tm_year = year - 1900;
  return ::timegm(&tm);
}

}  // namespace

bool IsRetriable(const EIdException& error) {
  if (const auto* http = dynamic_cast<const EIdHTTPProtocolException*>(&error)) {
    return std::find(std::begin(kRetriableStatuses), std::end(kRetriableStatuses), http->Code()) !=
           std::end(kRetriableStatuses);
  }
  if (const auto* socket = dynamic_cast<const EIdSocketError*>(&error)) {
    return std::find(std::begin(kRetriableSocketErrors), std::end(kRetriableSocketErrors), socket->Code()) !=
           std::end(kRetriableSocketErrors);
  }
  // A server that closes before its status line or in the middle of a
  // success's head is passing through a bad moment (a restart, a dropped
  // worker); the page itself is fine.
  return dynamic_cast<const EIdReadTimeout*>(&error) != nullptr ||
         dynamic_cast<const EIdConnClosedGracefully*>(&error) != nullptr ||
         dynamic_cast<const EIdUndefinedSituation*>(&error) != nullptr;
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  value = TrimBlanks(value);
  if (Digits(value)) {
    // Past ten digits the value is far over the cap anyway.
    if (value.size() > 10) return kMaxRetryAfter;
    return std::min(std::chrono::seconds(std::stoll(std::string(value))), kMaxRetryAfter);
  }
  const std::time_t now_seconds = std::chrono::system_clock::to_time_t(now);
  const std::optional<std::time_t> date = ParseHttpDate(value, now_seconds);
  if (!date) return {};
  // In whole seconds: a date as far as the year 9999 does not fit the
  // clock's own nanoseconds.
  const std::chrono::seconds wait(static_cast<std::int64_t>(*date) - static_cast<std::int64_t>(now_seconds));
  return std::clamp(wait, std::chrono::seconds(0), kMaxRetryAfter);
}

std::chrono::milliseconds RetryWait(int k, std::chrono::milliseconds delay,
                                    std::optional<std::chrono::seconds> retry_after) {
  std::chrono::milliseconds backoff = kMaxBackoff;
  if (k <= 6) backoff = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000LL << (k - 1)), kMaxBackoff);
  std::chrono::milliseconds wait = std::max(delay, backoff);
  if (retry_after) wait = std::max<std::chrono::milliseconds>(wait, *retry_after);
  return wait;
}

}  // namespace scrape
