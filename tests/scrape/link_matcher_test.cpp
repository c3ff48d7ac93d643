#include "scrape/text/link_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/pcre2_oracle.h"

namespace {

// Every search width the matcher has; each must find the same links.
constexpr std::size_t kWidths[] = {scrape::LinkMatcher::kWidest, 16, 1};

std::vector<std::string> Links(std::string_view page, std::size_t width = scrape::LinkMatcher::kWidest) {
  std::vector<std::string> lines;
  scrape::LinkMatcher matcher(page, width);
  std::string_view value;
  while (matcher.Next(value)) lines.push_back(scrape::ResultLine(value));
  return lines;
}

std::vector<std::string> Pcre2Lines(std::string_view page) {
  std::vector<std::string> lines;
  for (const std::string& v : testing_support::Pcre2Links(page)) lines.push_back("http://" + v);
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
  for (const std::size_t width : kWidths) {
    for (const Case& c : kCases) {
      EXPECT_EQ(Links(c.page, width), c.lines) << c.name << ", width " << width;
    }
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
    const std::vector<std::string> expected = Pcre2Lines(page);
    for (const std::size_t width : kWidths) {
      ASSERT_EQ(Links(page, width), expected) << "width " << width << ", page " << ::testing::PrintToString(page);
    }
  }
}

// Longer pages with sparse pieces in filler, so the searches run over many
// whole blocks before a hit, a NUL or the end of the page.
TEST(LinkMatcher, AgreesWithPcre2OnLongerPages) {
  const std::vector<std::string> pieces = {"query=", "&l=", "&p=", "\">", "query=c&l=x/1.jpg&p=2\">"};
  const std::string filler = "ab <>/\"=&?qlpquery&l\r\n\xEA\xFF";
  std::mt19937 rng(7);
  for (int round = 0; round < 600; ++round) {
    const std::size_t size = 200 + rng() % 8000;
    std::string page;
    while (page.size() < size) {
      const unsigned pick = rng() % 64;
      if (pick < pieces.size()) {
        page += pieces[pick];
      } else if (pick == 63 && rng() % 8 == 0) {
        page += '\0';
      } else {
        page += filler[rng() % filler.size()];
      }
    }
    const std::vector<std::string> expected = Pcre2Lines(page);
    for (const std::size_t width : kWidths) {
      ASSERT_EQ(Links(page, width), expected) << "width " << width << ", round " << round;
    }
  }
}

// Each seed is placed at every offset across several 16-byte blocks, in
// filler of one byte, and the page is cut at every length past it, so every
// literal and NUL straddles every block boundary and lies at every distance
// from the page end. The page is copied into an allocation of exactly its
// size, with bytes before the view that must not be read as part of it.
TEST(LinkMatcher, AgreesWithPcre2AtEveryOffsetAndLength) {
  const std::vector<std::string> seeds = {
      "query=c&l=ab&p=1\">",
      "query=&l=&p=\">query=&l=x&p=\">",
      "query=c&l=a",
      "query=c&l=a&p=1\"",
      std::string("query=c&l=a\0&p=\">", 17),
      std::string("query=c&l=a&p=\">\0query=c&l=b&p=\">", 33),
  };
  const std::string fillers = std::string("x&q\"=>p", 7) + std::string(1, '\0');
  const std::string before = "query=c&l=z&p=";
  for (const std::string& seed : seeds) {
    for (const char fill : fillers) {
      for (std::size_t prefix = 0; prefix < 80; ++prefix) {
        for (std::size_t suffix = 0; suffix < 72; suffix += prefix % 3 + 1) {
          const std::string page = std::string(prefix, fill) + seed + std::string(suffix, fill);
          const std::size_t skip = prefix % before.size();
          std::vector<char> bytes(skip + page.size());
          std::copy_n(before.begin(), skip, bytes.begin());
          std::copy(page.begin(), page.end(), bytes.begin() + static_cast<std::ptrdiff_t>(skip));
          const std::string_view view(bytes.data() + skip, page.size());
          const std::vector<std::string> expected = Pcre2Lines(page);
          for (const std::size_t width : kWidths) {
            ASSERT_EQ(Links(view, width), expected) << "width " << width << ", page " << ::testing::PrintToString(page);
          }
        }
      }
    }
  }
}

}  // namespace
