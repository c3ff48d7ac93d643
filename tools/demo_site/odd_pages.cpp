#include "odd_pages.h"

#include <cstdint>

#include "seed.h"

namespace demo {
namespace {

bool From(long first, long long page) { return first > 0 && page >= first; }

std::string ChallengePage() {
  return "<html><head><title>Are you a robot?</title>"
         "<script src=\"https://www.google.com/recaptcha/api.js\" async defer></script></head><body>\n"
         "<form action=\"/verify\" method=\"post\"><div class=\"g-recaptcha\" data-sitekey=\"demo\"></div>"
         "<input type=\"submit\" value=\"OK\"></form>\n</body></html>\n";
}

// The results with each picture in a data-src attribute and no link the
// pattern reads: the layout a site may move to.
std::string NewLayoutPage(std::string_view raw_query, long long page, std::string_view link_host,
                          const SiteShape& shape) {
  std::string html = "<html><head><title>Photo</title></head><body><div class=\"grid\">\n";
  const std::uint64_t seed = Hash(raw_query) ^ Mix(static_cast<std::uint64_t>(page));
  for (int i = 0; i < shape.links_per_page; ++i) {
    const std::uint64_t r = Mix(seed + static_cast<std::uint64_t>(i));
    html += "<div class=\"item\" data-src=\"http://";
    html += link_host;
    html += "/pics/" + std::to_string((r >> 20) % 100) + "/img" + std::to_string(r % 1000000) + ".png\"></div>\n";
  }
  html += "</div></body></html>\n";
  return html;
}

}  // namespace

std::optional<OddAnswer> OddPageAnswer(const OddPages& odd, std::string_view raw_query, long long page,
                                       std::string_view link_host, const SiteShape& shape) {
  if (From(odd.block_from, page)) return OddAnswer{"403 Forbidden", "<html><body>Forbidden</body></html>\n", {}};
  if (From(odd.login_from, page)) {
    return OddAnswer{"302 Found", "", "Location: /login?next=%2Fsearch%2F\r\n"};
  }
  if (From(odd.challenge_from, page)) return OddAnswer{"200 OK", ChallengePage(), {}};
  if (From(odd.new_layout_from, page)) return OddAnswer{"200 OK", NewLayoutPage(raw_query, page, link_host, shape), {}};
  return std::nullopt;
}

std::string LoginPage() {
  return "<html><head><title>Sign in</title></head><body>\n"
         "<form action=\"/login\" method=\"post\"><input name=\"user\">"
         "<input type=\"password\" name=\"password\"><input type=\"submit\" value=\"Sign in\"></form>\n"
         "</body></html>\n";
}

}  // namespace demo
