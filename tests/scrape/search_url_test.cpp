#include "scrape/text/search_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "scrape/text/ascii.h"

namespace {

struct Case {
  std::string query;
  std::string encoded;
};

const Case kCases[] = {
    {"", ""},
    {"\xEA\xEE\xF2", "%EA%EE%F2"},  // "кот" in Windows-1251
    {"Red car", "Red+car"},
    {"a-b.c~d", "a%2Db%2Ec%7Ed"},
    {"50%", "50%25"},
    {"x+y", "x%2By"},
    {"a&p=2", "a%26p%3D2"},
    {"AZaz09_", "AZaz09_"},
    {"  ", "++"},
    {std::string("\x00\x01\x7F\x80\xFF", 5), "%00%01%7F%80%FF"},
    {"\xA8\xB8", "%A8%B8"},  // Ё ё
};

// Names each row by its input in the test list.
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.query)); }

class EncodeQueryTest : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeQueryTest, EncodesByteForByte) {
  EXPECT_EQ(scrape::EncodeQuery(GetParam().query), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeQueryTest, ::testing::ValuesIn(kCases));

TEST(EncodeQuery, EveryByteOutsideTheKeptSetIsEscaped) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const bool kept = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
                      (b >= 'a' && b <= 'z') || b == '_';
    const std::string expected = b == ' ' ? "+" : kept ? one : scrape::HexEscape(static_cast<unsigned char>(b));
    EXPECT_EQ(scrape::EncodeQuery(one), expected) << b;
  }
  EXPECT_EQ(scrape::HexEscape(0x0A), "%0A");
  EXPECT_EQ(scrape::HexEscape(0xAB), "%AB");
}

TEST(PercentDecode, EscapesOfEitherCaseAndLonePercents) {
  const struct {
    std::string text;
    std::optional<std::string> kept, refused;
  } cases[] = {
      {"%EA%ee%F2", "\xEA\xEE\xF2", "\xEA\xEE\xF2"},
      {"a%00b", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"100%.png", "100%.png", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%4g%41", "%4gA", std::nullopt},
      {"%%41", "%A", std::nullopt},
      {"%", "%", std::nullopt},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrape::PercentDecode(c.text, scrape::LonePercent::kKeep), c.kept) << c.text;
    EXPECT_EQ(scrape::PercentDecode(c.text, scrape::LonePercent::kRefuse), c.refused) << c.text;
  }
}

TEST(SearchUrl, IsAPlainConcatenation) {
  EXPECT_EQ(scrape::BuildSearchUrl("search.fotobank.example", "%EA%EE%F2", "2"),
            "http://search.fotobank.example/search/?query=%EA%EE%F2&p=2");
  EXPECT_EQ(scrape::BuildSearchUrl("h", "", "-3"), "http://h/search/?query=&p=-3");
  EXPECT_EQ(scrape::BuildSearchUrl("https://h:8443", "a", "1"), "https://h:8443/search/?query=a&p=1");
  EXPECT_EQ(scrape::BuildSearchUrl("HTTP://h", "a", "1"), "HTTP://h/search/?query=a&p=1");
}

}  // namespace
