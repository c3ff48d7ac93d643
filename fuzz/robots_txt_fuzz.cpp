// robots.txt from any bytes, and the one-rule case against a reference
// matcher written straight from RFC 9309's pattern rules: the input's first
// line is a Disallow pattern, the rest a target (both printable ASCII); the
// rule must refuse the target exactly when the reference says the pattern
// matches it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scrape/text/robots_txt.h"

namespace {

// Whether `pattern` matches a prefix of `target` ('*' any bytes, a final
// '$' the end), by a table over every pair of positions.
bool Reference(std::string_view pattern, std::string_view target) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  const std::size_t p = pattern.size(), t = target.size();
  // at[i][j]: pattern[0, i) matches target[0, j) whole.
  std::vector<std::vector<char>> at(p + 1, std::vector<char>(t + 1, 0));
  at[0][0] = 1;
  for (std::size_t i = 1; i <= p; ++i) {
    for (std::size_t j = 0; j <= t; ++j) {
      if (pattern[i - 1] == '*') {
        at[i][j] = at[i - 1][j] || (j > 0 && at[i][j - 1]);
      } else {
        at[i][j] = j > 0 && at[i - 1][j - 1] && pattern[i - 1] == target[j - 1];
      }
    }
  }
  if (anchored) return at[p][t];
  for (std::size_t j = 0; j <= t; ++j) {
    if (at[p][j]) return true;
  }
  return false;
}

// Printable ASCII without escapes or a comment: the bytes both sides keep
// as they are.
bool Plain(std::string_view s) {
  for (const char c : s) {
    if (c <= ' ' || c >= 0x7F || c == '%' || c == '#') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const scrape::RobotsTxt any = scrape::RobotsTxt::Parse(input);
  if (!any.Allowed("/robots.txt")) __builtin_trap();
  any.Allowed(input);

  const std::size_t line = input.find('\n');
  if (line == std::string_view::npos || size > 512) return 0;
  const std::string_view pattern = input.substr(0, line);
  const std::string_view target = input.substr(line + 1);
  if (pattern.empty() || !Plain(pattern) || !Plain(target) || target == "/robots.txt") {
    return 0;
  }
  const scrape::RobotsTxt one = scrape::RobotsTxt::Parse("User-agent: *\nDisallow: " + std::string(pattern) + "\n");
  if (one.Allowed(target) == Reference(pattern, target)) __builtin_trap();
  return 0;
}
