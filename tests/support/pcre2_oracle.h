#pragma once
// The link pattern run by PCRE2 (DOTALL, lazy, over the text before the first
// NUL byte): the reference the literal-search matcher is checked against.

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Raises std::runtime_error when PCRE2 fails in any way other than finding
// no further match (its match limit, say), so that no difference between
// the oracle and the matcher goes unseen.
std::vector<std::string> Pcre2Links(std::string_view page);

}  // namespace testing_support
