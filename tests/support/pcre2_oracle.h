#pragma once
// The link pattern run by PCRE2 (DOTALL, lazy, over the text before the first
// NUL byte): the reference the literal-search matcher is checked against.

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

std::vector<std::string> Pcre2Links(std::string_view page);

}  // namespace testing_support
