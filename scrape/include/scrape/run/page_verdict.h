#pragma once
// What a fetched result page says about the run: links, the end of the
// results, or one of the answers a site gives a client it does not want
// (a challenge, a login wall, a refusal) or no longer fits (a changed
// layout). Decided here alone, for the window and the long run alike.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "scrape/errors.h"
#include "scrape/http/http_client.h"

namespace scrape {

enum class Verdict { kLinks, kEnd, kChallenge, kLogin, kChanged, kBlocked };

struct PageVerdict {
  Verdict verdict = Verdict::kLinks;
  std::string sign;  // ASCII: what decided it ("g-recaptcha"); "" for links and end
  bool operator==(const PageVerdict&) const = default;
};

// "links", "end", "challenge", "login", "changed", "blocked".
std::string_view VerdictName(Verdict verdict);
// The verdict of a name VerdictName gives, or nothing.
std::optional<Verdict> VerdictNamed(std::string_view name);

// Challenge, login and blocked: the site turned the client away, and asking
// again is what turns a warning into a ban.
inline bool TurnedAway(Verdict v) { return v == Verdict::kChallenge || v == Verdict::kLogin || v == Verdict::kBlocked; }
// Anything but links and end stops the query or the run.
inline bool IsOdd(Verdict v) { return v != Verdict::kLinks && v != Verdict::kEnd; }

// Picture addresses a linkless page must hold, beyond those of the host's
// pages with links, to be a page of results the pattern no longer reads.
inline constexpr int kChangedPictures = 10;

// Judges the pages of one run. What a site shows on every page (a captcha
// script its forms load, its logo) is not a sign: a sign or picture address
// that the host's first page with links in the run also held does not
// count. Only the first is kept: a copy once per host, where keeping each
// one would cost every page with links a buffer of its own.
class PageJudge {
public:
  // A 2xx page in which the link pattern found nothing.
  PageVerdict Linkless(const FetchedPage& page) const;
  // A page with links; the first of its host is kept.
  void WithLinks(const std::string& host, std::string_view body);
  // A final answer that refuses the client (401, 403, 451, or a 429 whose
  // retries ran out) is blocked; any other error stays an error.
  static std::optional<PageVerdict> Refused(const EIdHTTPProtocolException& error);

private:
  std::string_view SeenOnHost(const std::string& host) const;
  std::map<std::string, std::string> with_links_;
};

// Windows-1251: "page 3 of query 'Q' is a challenge page (g-recaptcha):
// the site asks for a human; the query stopped". `query` is Windows-1251.
std::string VerdictMessage(const PageVerdict& verdict, std::int64_t page, std::string_view query);

}  // namespace scrape
