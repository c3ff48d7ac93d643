// Produces the reference list of links for a page. scrape::kLinkPattern is compiled once by PCRE2
// with DOTALL and run repeatedly, each search starting where the last match ended, and capture
// group 1 of each match is kept.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "support/pcre2_oracle.h"

#include <pcre2.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "scrape/constants.h"

namespace testing_support {

std::vector<std::string> Pcre2Links(std::string_view page) {
  // Only the text before the first NUL byte is searched, so a page "a\0b" is searched as "a".
  if (const void* nul = std::memchr(page.data(), '\0', page.size())) {
    page = page.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - page.data()));
  }
  int error = 0;
  PCRE2_SIZE offset = 0;
  // The function-local static compiles once per process; if compilation fails, the pointer stays
  // null and every call throws.
  static const std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(scrape::kLinkPattern), PCRE2_ZERO_TERMINATED,
                    PCRE2_DOTALL, &error, &offset, nullptr),
      pcre2_code_free);
  if (!code) throw std::runtime_error("link pattern does not compile");
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(code.get(), nullptr), pcre2_match_data_free);

  std::vector<std::string> values;
  PCRE2_SIZE start = 0;
  while (start <= page.size()) {
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(page.data()), page.size(),
                               start, 0, match.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    // Any other failure (a match limit, say) would end the list early and
    // hide a difference from the matcher under test.
    if (rc < 0) {
      PCRE2_UCHAR text[256];
      pcre2_get_error_message(rc, text, sizeof text);
      throw std::runtime_error("PCRE2 oracle failed: " + std::string(reinterpret_cast<const char*>(text)));
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
    // ov[2] and ov[3] bound group 1, and ov[1] is the end of the whole match, where the next
    // search begins.
    values.emplace_back(page.substr(ov[2], ov[3] - ov[2]));
    start = ov[1];
  }
  return values;
}

}  // namespace testing_support
