// LinkMatcher against PCRE2 running the link pattern itself (DOTALL, lazy,
// on bytes) over the text before the first NUL: the same captured values,
// in the same order, at every search width. LinkStream, fed the page in
// pieces through a small buffer, must find what the whole page has.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scrape/constants.h"
#include "scrape/text/link_matcher.h"
#include "scrape/text/link_stream.h"

namespace {

// Enough for any page a few kilobytes long, yet it keeps PCRE2 from
// backtracking for seconds on a page full of "query=" and "&l=" with no
// "&p=": the literal searches answer such a page in one pass, the engine in
// time cubic in its length.
constexpr std::uint32_t kMatchLimit = 1'000'000;

struct Pcre2 {
  Pcre2() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(scrape::kLinkPattern), PCRE2_ZERO_TERMINATED,
                         PCRE2_DOTALL, &error, &offset, nullptr);
    if (code == nullptr) std::abort();
    match = pcre2_match_data_create_from_pattern(code, nullptr);
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, kMatchLimit);
  }
  pcre2_code* code;
  pcre2_match_data* match;
  pcre2_match_context* context;
};

// A captured value as its offset and length in the page.
using Span = std::pair<std::size_t, std::size_t>;

// The values PCRE2 captures, or nothing when it gave up at its match limit.
std::optional<std::vector<Span>> OracleLinks(std::string_view page) {
  static const Pcre2 re;
  page = page.substr(0, page.find('\0'));
  std::vector<Span> values;
  for (PCRE2_SIZE start = 0;;) {
    const int rc = pcre2_match(re.code, reinterpret_cast<PCRE2_SPTR>(page.data()), page.size(), start, 0,
                               re.match, re.context);
    if (rc == PCRE2_ERROR_NOMATCH) return values;
    if (rc == PCRE2_ERROR_MATCHLIMIT) return std::nullopt;
    if (rc < 0) std::abort();
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(re.match);
    values.emplace_back(ov[2], ov[3] - ov[2]);
    start = ov[1];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so ASan sees any read past the page.
  const std::vector<char> page(data, data + size);
  const std::string_view text(page.data(), page.size());
  const auto expected = OracleLinks(text);
  // Every search width the processor offers must find the same links.
  for (const std::size_t width : {scrape::LinkMatcher::kWidest, std::size_t{16}, std::size_t{1}}) {
    scrape::LinkMatcher matcher(text, width);
    std::vector<Span> values;
    for (std::string_view value; matcher.Next(value);) {
      if (value.data() < text.data() || value.data() + value.size() > text.data() + text.size()) std::abort();
      values.emplace_back(static_cast<std::size_t>(value.data() - text.data()), value.size());
    }
    if (expected && *expected != values) std::abort();
  }

  std::vector<std::string> whole;
  scrape::ForEachLink(text, [&](std::string_view v) { whole.emplace_back(v); });
  std::vector<std::string> streamed;
  const auto collect = [&](std::string_view v) { streamed.emplace_back(v); };
  scrape::LinkStream stream(32);
  const std::size_t piece = 1 + size % 23;
  for (std::size_t at = 0; at < size && !stream.Ended();) {
    const auto space = stream.Space();
    const std::size_t n = std::min({space.size(), size - at, piece});
    std::memcpy(space.data(), page.data() + at, n);
    at += n;
    stream.Added(n, collect);
  }
  stream.Finish(collect);
  if (streamed != whole) std::abort();
  return 0;
}
