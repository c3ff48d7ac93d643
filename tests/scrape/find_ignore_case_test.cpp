// The search for the verdict signs: the vector search finds what a plain
// search byte by byte finds, whatever the text's length, where the literal
// lies against the vector steps, NUL bytes and letter case.

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "scrape/text/link_matcher.h"

namespace {

std::size_t Plain(std::string_view text, std::string_view lower, std::size_t from) {
  for (std::size_t at = from; at + lower.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < lower.size() && same; ++i) {
      const char c = text[at + i];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lower[i];
    }
    if (same) return at;
  }
  return std::string_view::npos;
}

TEST(FindIgnoreCase, FindsWhatAPlainSearchFinds) {
  std::mt19937 random(28);
  // Few distinct bytes, so that the literals and their near misses are common.
  const std::string alphabet = std::string("aAbB-_x\0\xC0", 9);
  const std::string literals[] = {"a", "ab", "a-b", "ab_ba", "aab-bab", "b-a-b-a-b-a-b-a-b-a-b-a-b-a-b-a-b-a-b"};
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 300, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const std::string& lower = literals[random() % std::size(literals)];
    const std::size_t from = text.empty() ? 0 : random() % (text.size() + 1);
    ASSERT_EQ(scrape::FindIgnoreCase(text, lower, from), Plain(text, lower, from))
        << "text " << text.size() << " bytes, literal " << lower << ", from " << from;
  }
}

TEST(FindIgnoreCase, ASignAtTheVeryEndOrPastTheTextIsHandled) {
  const std::string page(200, 'x');
  EXPECT_EQ(scrape::FindIgnoreCase(page + "G-RECAPTCHA", "g-recaptcha"), 200u);
  EXPECT_EQ(scrape::FindIgnoreCase(page + "G-RECAPTCH", "g-recaptcha"), std::string_view::npos);
  EXPECT_EQ(scrape::FindIgnoreCase("ab", "abc"), std::string_view::npos);
  EXPECT_EQ(scrape::FindIgnoreCase("ab", "a", 3), std::string_view::npos);
}

}  // namespace
