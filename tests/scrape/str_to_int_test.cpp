#include "scrape/text/str_to_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "scrape/errors.h"

namespace {

struct Case {
  const char* text;
  std::optional<std::int32_t> value;  // nothing: refused
};

const Case kCases[] = {
    {"0", 0},
    {"12", 12},
    {" 12", 12},
    {"   -7", -7},
    {"+7", 7},
    {"-0", 0},
    {"0000000000012", 12},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$1F", 31},
    {"$1f", 31},
    {"x1F", 31},
    {"X1F", 31},
    {"0x1F", 31},
    {"0X1f", 31},
    {" +$10", 16},
    {"-$10", -16},
    {"$FFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"-$FFFFFFFF", 1},
    {"$0", 0},
    {"$000000000FFFFFFFF", -1},  // leading zeros are not significant
    {"$100000000", std::nullopt},  // nine significant digits
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"$G", std::nullopt},
    {"$ 1", std::nullopt},
    {"", std::nullopt},
    {" ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"12 ", std::nullopt},
    {"1e3", std::nullopt},
    {"\t12", std::nullopt},
    {"+-1", std::nullopt},
    {"--1", std::nullopt},
    {"- 1", std::nullopt},
    {"1,000", std::nullopt},
    {"١٢", std::nullopt},
};

// Names each row by its input in the test list.
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class StrToIntTest : public ::testing::TestWithParam<Case> {};

TEST_P(StrToIntTest, ConvertsOrRefusesWithTheTextAsGiven) {
  const Case& c = GetParam();
  if (c.value) {
    EXPECT_EQ(scrape::StrToInt(c.text), *c.value) << '"' << c.text << '"';
    return;
  }
  try {
    scrape::StrToInt(c.text);
    FAIL() << "accepted \"" << c.text << '"';
  } catch (const scrape::EConvertError& e) {
    EXPECT_EQ(e.Message(), std::string("'") + c.text + "' is not a valid integer value");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StrToIntTest, ::testing::ValuesIn(kCases));

TEST(StrToInt, TrailingNulIsPartOfTheText) {
  const std::string text("12\0", 3);
  EXPECT_THROW(scrape::StrToInt(text), scrape::EConvertError);
}

}  // namespace
