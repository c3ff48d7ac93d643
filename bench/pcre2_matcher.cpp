// Runs the product's link pattern through PCRE2's JIT behind the same Next interface the other
// matchers use. Every matcher shares one compiled pattern, keeps its own match data, and moves a
// byte offset past each match. The width must be defined before pcre2.h is included, where it
// selects the 8-bit API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "pcre2_matcher.h"

#include <pcre2.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "scrape/constants.h"

namespace bench {
namespace {

// Compiled and JIT-compiled once per process, as a program would.
struct Pattern {
  // Compiles with DOTALL, so "." matches newlines in the page's CRLF text. A failure at either the
  // compile step or the JIT step throws.
  Pattern() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(scrape::kLinkPattern), PCRE2_ZERO_TERMINATED,
                         PCRE2_DOTALL, &error, &offset, nullptr);
    if (!code || pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) {
      throw std::runtime_error("link pattern does not JIT-compile");
    }
  }
  ~Pattern() { pcre2_code_free(code); }
  pcre2_code* code = nullptr;
};

// A function-local static, so the pattern is compiled on first use and its construction is
// thread-safe.
const Pattern& LinkPattern() {
  static const Pattern pattern;
  return pattern;
}

}  // namespace

struct Pcre2Matcher::Match {
  // The match data is sized from the pattern's capture groups.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(LinkPattern().code, nullptr);
  ~Match() { pcre2_match_data_free(data); }
};

// Cuts the page at its first NUL byte, as MemmemMatcher does, so both matchers search the same
// bytes.
Pcre2Matcher::Pcre2Matcher(std::string_view page) : page_(page), match_(std::make_unique<Match>()) {
  if (const void* nul = std::memchr(page.data(), '\0', page.size())) {
    page_ = page.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - page.data()));
  }
}

Pcre2Matcher::~Pcre2Matcher() = default;

// pos_ past the end marks an earlier failed search. On a match, ov[2] and ov[3] bound capture
// group 1, and the search resumes at the end of the whole match, ov[1].
bool Pcre2Matcher::Next(std::string_view& value) {
  if (pos_ > page_.size()) return false;
  const int rc = pcre2_jit_match(LinkPattern().code, reinterpret_cast<PCRE2_SPTR>(page_.data()),
                                 page_.size(), pos_, 0, match_->data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) {
    pos_ = page_.size() + 1;
    return false;
  }
  if (rc < 0) throw std::runtime_error("PCRE2 gave up: error " + std::to_string(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match_->data);
  value = page_.substr(ov[2], ov[3] - ov[2]);
  pos_ = ov[1];
  return true;
}

}  // namespace bench
