#pragma once
// The peer a C or C++ programmer would reach for: PCRE2 with its JIT running
// the link pattern (DOTALL, lazy) over the text before the first NUL.

#include <cstddef>
#include <memory>
#include <string_view>

namespace bench {

class Pcre2Matcher {
public:
  explicit Pcre2Matcher(std::string_view page);
  ~Pcre2Matcher();
  Pcre2Matcher(const Pcre2Matcher&) = delete;
  Pcre2Matcher& operator=(const Pcre2Matcher&) = delete;

  // As LinkMatcher::Next. A search that PCRE2 abandons at one of its limits
  // raises std::runtime_error rather than passing for "no match".
  bool Next(std::string_view& value);

private:
  struct Match;
  std::string_view page_;
  std::size_t pos_ = 0;
  std::unique_ptr<Match> match_;
};

}  // namespace bench
