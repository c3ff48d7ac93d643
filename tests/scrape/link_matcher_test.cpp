#include "scrape/link_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/pcre2_oracle.h"

namespace {

std::vector<std::string> Links(std::string_view page) {
  std::vector<std::string> lines;
  scrape::ForEachLink(page, [&](std::string_view v) { lines.push_back(scrape::ResultLine(v)); });
  return lines;
}

struct Case {
  const char* name;
  std::string page;
  std::vector<std::string> lines;
};

const std::vector<Case> kCases = {
    {"empty page", "", {}},
    {"no &l=", "query=cat&p=1\">", {}},
    {"one link", "<a href=\"/v?query=cat&l=pics/a.jpg&p=1\">", {"http://pics/a.jpg"}},
    {"two links in page order",
     "<a href=\"?query=c&l=x/1.jpg&p=1\">1</a><a href=\"?query=c&l=x/2.jpg&p=1\">2</a>",
     {"http://x/1.jpg", "http://x/2.jpg"}},
    {"parts spread over lines", "query=c\r\n&l=a\nb.jpg\r\n&p=\n1\">", {"http://a\nb.jpg\r\n"}},
    {"case matters", "Query=c&l=a&p=1\"> QUERY=c&l=b&p=1\">", {}},
    {"navigation query= first",
     "<a href=\"?query=c&p=2\">next</a> <a href=\"?query=c&l=pic.jpg&p=2\">",
     {"http://pic.jpg"}},
    {"value runs on to the next &p=",
     "query=c&l=a.jpg\">x</a> query=c&l=b.jpg&p=1\">",
     {"http://a.jpg\">x</a> query=c&l=b.jpg"}},
    {"empty value", "query=c&l=&p=1\">", {"http://"}},
    {"value with a scheme keeps it", "query=c&l=http://h/a&p=1\">", {"http://http://h/a"}},
    {"entities and escapes unchanged", "query=c&l=a&amp;b%20c&p=1\">", {"http://a&amp;b%20c"}},
    {"shortest match", "query=&l=&p=\">", {"http://"}},
    {"quote and > must be adjacent", "query=c&l=a&p=1\" >", {}},
    {"matches do not overlap", "query=&l=a&p=\">&l=b&p=\">", {"http://a"}},
    {"link after NUL not found", std::string("query=c&l=a&p=\">\0query=c&l=b&p=\">", 33),
     {"http://a"}},
    {"NUL inside a link", std::string("query=c&l=a\0&p=\">", 17), {}},
    {"high bytes", "query=\xEA&l=\xEA\xEE\xF2\x98&p=1\">", {"http://\xEA\xEE\xF2\x98"}},
};

TEST(LinkMatcher, Cases) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Links(c.page), c.lines) << c.name;
  }
}

// Random pages over the pattern's own pieces, checked against PCRE2.
TEST(LinkMatcher, AgreesWithPcre2OnRandomPages) {
  const std::vector<std::string> pieces = {"query=", "&l=", "&p=", "\"", ">", "\">", "\r",
                                           "\n",     std::string(1, '\0'),  "q", "&", "a",
                                           "query", "&l", "=", "\xEA"};
  std::mt19937 rng(20261214);
  for (int round = 0; round < 20000; ++round) {
    std::string page;
    const int count = static_cast<int>(rng() % 24);
    for (int i = 0; i < count; ++i) page += pieces[rng() % pieces.size()];
    std::vector<std::string> expected;
    for (const std::string& v : testing_support::Pcre2Links(page)) expected.push_back("http://" + v);
    ASSERT_EQ(Links(page), expected) << "page: " << ::testing::PrintToString(page);
  }
}

}  // namespace
