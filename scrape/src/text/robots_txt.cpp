#include "scrape/text/robots_txt.h"

#include <algorithm>
#include <cstdint>

#include "scrape/text/ascii.h"

namespace scrape {
namespace {

// The longest Crawl-delay taken, as --delay's: a larger one is a mistake
// that would hold the host for good.
constexpr long long kLongestCrawlDelayMs = 86400000;

struct Line {
  std::string_view key;
  std::string_view value;
};

// "key: value # comment" with the blanks around each trimmed; an empty key
// for a line without a colon.
Line Split(std::string_view line) {
  line = line.substr(0, line.find('#'));
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return {TrimBlanks(line.substr(0, colon)), TrimBlanks(line.substr(colon + 1))};
}

// A user-agent line names our product when its first word (up to a '/' or
// blank, "parser/1.2" included) is the token, in any case.
bool NamesProduct(std::string_view value, std::string_view product) {
  const std::size_t end = value.find_first_of("/ \t");
  return EqualsIgnoreCase(value.substr(0, end), product);
}

// Seconds, maybe with a fraction, as milliseconds.
std::optional<std::chrono::milliseconds> Seconds(std::string_view text) {
  long long ms = 0;
  std::size_t i = 0;
  for (; i < text.size() && IsAsciiDigit(text[i]); ++i) {
    ms = std::min(ms * 10 + (text[i] - '0') * 1000, kLongestCrawlDelayMs * 10);
  }
  if (i == 0) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    long long scale = 100;
    for (++i; i < text.size() && IsAsciiDigit(text[i]); ++i, scale /= 10) ms += (text[i] - '0') * scale;
  }
  if (i != text.size()) return std::nullopt;
  return std::chrono::milliseconds(std::min(ms, kLongestCrawlDelayMs));
}

// One form for a rule and a link: bytes outside printable ASCII escaped
// (links come so; a rule may be written in UTF-8), and escapes in upper
// case, so that "/кот", "%d0%ba%d0%be%d1%82" and "%D0%BA%D0%BE%D1%82" match.
std::string Normal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte <= 0x20 || byte >= 0x7F) {
      out += '%';
      out += HexDigitChar(byte >> 4);
      out += HexDigitChar(byte);
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out += '%';
      out += HexDigitChar(static_cast<unsigned>(HexDigitValue(s[i + 1])));
      out += HexDigitChar(static_cast<unsigned>(HexDigitValue(s[i + 2])));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Whether `pattern` matches the start of `target`: '*' stands for any
// bytes, a '$' at its end for the target's end. Backtracks only to the
// last '*', which is enough for a glob of this kind.
bool Matches(std::string_view pattern, std::string_view target) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  for (;;) {
    if (p == pattern.size()) {
      if (!anchored || t == target.size()) return true;
    } else if (pattern[p] == '*') {
      star = p++;
      resume = t;
      continue;
    } else if (t < target.size() && pattern[p] == target[t]) {
      ++p;
      ++t;
      continue;
    }
    if (star == std::string_view::npos || resume >= target.size()) return false;
    p = star + 1;
    t = ++resume;
  }
}

}  // namespace

std::string_view UrlOrigin(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  return url.substr(0, url.find_first_of("/?#", start));
}

std::string_view UrlTarget(std::string_view url) {
  std::string_view rest = url.substr(UrlOrigin(url).size());
  rest = rest.substr(0, rest.find('#'));
  return rest.empty() || rest.front() == '?' ? std::string_view("/") : rest;
}

RobotsTxt RobotsTxt::NothingAllowed() {
  RobotsTxt r;
  r.nothing_ = true;
  return r;
}

RobotsTxt RobotsTxt::FromAnswer(long status, std::string_view body, std::string_view product) {
  if (status >= 200 && status <= 299) return Parse(body, product);
  if (status >= 400 && status <= 499) return {};
  return NothingAllowed();
}

RobotsTxt RobotsTxt::Parse(std::string_view text, std::string_view product) {
  // A line the cap cuts is dropped: "Disallow: /private" cut to
  // "Disallow: /" would say another thing.
  if (text.size() > kRobotsTxtCap) text = text.substr(0, text.find_last_of("\r\n", kRobotsTxtCap - 1) + 1);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Every group that names the product, or failing that every '*' group,
  // counts as one.
  RobotsTxt mine, any;
  bool named = false;
  bool in_mine = false, in_any = false;
  bool agents_open = false;  // the lines before were user-agent lines of one group
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = text.size();
    const Line line = Split(text.substr(from, end - from));
    from = end + 1;
    if (line.key.empty()) continue;
    if (EqualsIgnoreCase(line.key, "user-agent")) {
      if (!agents_open) in_mine = in_any = false;
      agents_open = true;
      if (NamesProduct(line.value, product)) in_mine = named = true;
      if (line.value == "*") in_any = true;
      continue;
    }
    agents_open = false;
    const bool allow = EqualsIgnoreCase(line.key, "allow");
    if (allow || EqualsIgnoreCase(line.key, "disallow")) {
      // An empty Disallow allows everything, which no rule says better.
      if (line.value.empty()) continue;
      const Rule rule{Normal(line.value), allow};
      if (in_mine) mine.rules_.push_back(rule);
      if (in_any) any.rules_.push_back(rule);
    } else if (EqualsIgnoreCase(line.key, "crawl-delay")) {
      const auto delay = Seconds(line.value);
      if (in_mine && delay && !mine.crawl_delay_) mine.crawl_delay_ = delay;
      if (in_any && delay && !any.crawl_delay_) any.crawl_delay_ = delay;
    }
  }
  return named ? mine : any;
}

bool RobotsTxt::Allowed(std::string_view target) const {
  if (nothing_) return false;
  // The file itself is always allowed.
  if (target == "/robots.txt") return true;
  const std::string normal = Normal(target);
  std::size_t best = 0;
  bool allowed = true;
  for (const Rule& rule : rules_) {
    const std::size_t length = rule.pattern.size();
    if (length < best || (length == best && !rule.allow) || !Matches(rule.pattern, normal)) continue;
    best = length;
    allowed = rule.allow;
  }
  return allowed;
}

}  // namespace scrape
