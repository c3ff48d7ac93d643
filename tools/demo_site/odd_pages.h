#pragma once
// The demo site's unwelcome answers, from a page number on: a challenge, a
// login wall, a changed layout and a refusal, so that a scraper's verdicts
// can be tried against them.

#include <optional>
#include <string>
#include <string_view>

#include "result_page.h"

namespace demo {

// The first page number that gets each answer; 0 turns one off. When
// several apply, the refusal comes first, then the login, the challenge
// and the layout.
struct OddPages {
  long challenge_from = 0;   // 200 with a captcha page
  long login_from = 0;       // 302 to /login, which shows a login form
  long new_layout_from = 0;  // the pictures in data-src attributes the link pattern does not read
  long block_from = 0;       // 403 with a page
};

struct OddAnswer {
  std::string status;         // "200 OK"
  std::string body;
  std::string extra_headers;  // whole lines, each ending in CR LF
};

// The answer to result page `page` of `raw_query` when one of `odd` picks
// it, else nothing.
std::optional<OddAnswer> OddPageAnswer(const OddPages& odd, std::string_view raw_query, long long page,
                                       std::string_view link_host, const SiteShape& shape);

// The page at /login.
std::string LoginPage();

}  // namespace demo
