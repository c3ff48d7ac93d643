#pragma once
// The picture links of a result page. The link pattern
//   query=.*?&l=(.*?)&p=.*?">
// with "." taking every byte and lazy repeats, is equal to four literal
// searches (see link_matcher.cpp); only the text before the first NUL byte
// is searched.

#include <cstddef>
#include <string>
#include <string_view>

namespace scrape {

class LinkMatcher {
public:
  static constexpr std::size_t kWidest = 32;

  // The matcher reads `page` in place; it must outlive the matcher. The
  // search compares up to `max_width` bytes at a step with the vector
  // instructions the processor has (32, 16, or 1 byte by byte); every width
  // finds the same links, and the default takes the widest.
  explicit LinkMatcher(std::string_view page, std::size_t max_width = kWidest);

  // Finds the next match after the previous one. On success `value` is the
  // captured "l" value (a view into the page).
  bool Next(std::string_view& value);

  // After Next has returned false, for a page that goes on past the bytes
  // given: where a search over the page with more bytes must start again
  // (the "query=" the failed match began at, or the last bytes that may
  // begin one), or nullptr when the text ended at a NUL byte, so that no
  // later byte can add a link.
  const char* Resume() const;

private:
  const char* pos_;
  const char* end_;
  bool failed_ = false;
  const char* failed_from_ = nullptr;
  const char* retry_ = nullptr;
  bool (*next_)(const char*& pos, const char* end, std::string_view& value);
};

// Calls `on_value(std::string_view)` for each captured value, in page order.
template <typename F>
void ForEachLink(std::string_view page, F&& on_value) {
  LinkMatcher matcher(page);
  std::string_view value;
  while (matcher.Next(value)) on_value(value);
}

// Where `lower`, ASCII in lower case, first occurs in `text` at or after
// `from`, ASCII letters compared without regard to case and every other
// byte exactly; npos when it does not. The search of the pattern's
// literals, over the whole text (NUL bytes included).
std::size_t FindIgnoreCase(std::string_view text, std::string_view lower, std::size_t from = 0);

// "http://" + the captured bytes, unchanged.
inline std::string ResultLine(std::string_view value) {
  std::string line;
  line.reserve(7 + value.size());
  line.append("http://").append(value);
  return line;
}

}  // namespace scrape
