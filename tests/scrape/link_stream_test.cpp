#include "scrape/text/link_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> WholePageLinks(std::string_view page) {
  std::vector<std::string> values;
  scrape::ForEachLink(page, [&](std::string_view v) { values.emplace_back(v); });
  return values;
}

// Feeds `page` to `stream` in pieces of at most `piece` bytes (0: as much as
// the stream has room for), stopping early once the stream says the text
// has ended; returns the values found and how many bytes were fed.
std::vector<std::string> StreamedLinks(scrape::LinkStream& stream, std::string_view page, std::size_t piece,
                                       std::size_t* fed = nullptr) {
  std::vector<std::string> values;
  auto collect = [&](std::string_view v) { values.emplace_back(v); };
  std::size_t at = 0;
  while (at < page.size() && !stream.Ended()) {
    const std::span<char> space = stream.Space();
    EXPECT_FALSE(space.empty());
    const std::size_t n = std::min({space.size(), page.size() - at, piece == 0 ? page.size() : piece});
    std::memcpy(space.data(), page.data() + at, n);
    at += n;
    stream.Added(n, collect);
  }
  stream.Finish(collect);
  if (fed) *fed = at;
  return values;
}

// Pages of the pattern's pieces in filler, with a NUL now and then, and now
// and then a value longer than the smaller buffers below.
std::string RandomPage(std::mt19937& rng) {
  const std::vector<std::string> pieces = {"query=", "&l=", "&p=", "\">", "query=c&l=x/1.jpg&p=2\">",
                                           "query=c&l=" + std::string(300, 'v') + "&p=1\">"};
  const std::string filler = "ab <>/\"=&?qlpquery&l\r\n\xEA\xFF";
  const std::size_t size = rng() % 3000;
  std::string page;
  while (page.size() < size) {
    const unsigned pick = rng() % 48;
    if (pick < pieces.size() - 1 || (pick == pieces.size() - 1 && rng() % 8 == 0)) {
      page += pieces[pick];
    } else if (pick == 47 && rng() % 16 == 0) {
      page += '\0';
    } else {
      page += filler[rng() % filler.size()];
    }
  }
  return page;
}

// Every buffer size and every way of cutting the page finds the links the
// whole page has, with any search width; one stream serves page after page.
TEST(LinkStream, FindsTheWholePagesLinksHoweverThePageArrives) {
  const std::size_t buffers[] = {16, 64, 100, 4096};
  const std::size_t pieces[] = {0, 1, 7, 61};
  const std::size_t widths[] = {scrape::LinkMatcher::kWidest, 16, 1};
  std::mt19937 rng(14122026);
  for (const std::size_t buffer : buffers) {
    for (const std::size_t width : widths) {
      scrape::LinkStream stream(buffer, width);
      for (int round = 0; round < 150; ++round) {
        const std::string page = RandomPage(rng);
        const std::vector<std::string> expected = WholePageLinks(page);
        for (const std::size_t piece : pieces) {
          ASSERT_EQ(StreamedLinks(stream, page, piece), expected)
              << "buffer " << buffer << ", width " << width << ", piece " << piece << ", page "
              << ::testing::PrintToString(page);
        }
      }
    }
  }
}

// Links that straddle the end of a full buffer at every offset.
TEST(LinkStream, LinksAcrossTheBufferEnd) {
  const std::string link = "query=c&l=a.jpg&p=1\">";
  for (std::size_t lead = 0; lead < 64; ++lead) {
    const std::string page = std::string(lead, 'x') + link + "yy" + link;
    scrape::LinkStream stream(32);
    EXPECT_EQ(StreamedLinks(stream, page, 0), (std::vector<std::string>{"a.jpg", "a.jpg"})) << "lead " << lead;
  }
}

// A page of short links keeps the buffer at its size; a match longer than
// the buffer grows it, and the next page still sees its links.
TEST(LinkStream, BufferGrowsOnlyForLongMatches) {
  scrape::LinkStream stream(64);
  const std::size_t start = stream.Space().size();
  std::string page;
  for (int i = 0; i < 2000; ++i) page += "<a href=\"?query=c&l=x/" + std::to_string(i) + ".jpg&p=1\">";
  EXPECT_EQ(StreamedLinks(stream, page, 0).size(), 2000u);
  EXPECT_EQ(stream.Space().size(), start);

  const std::string long_value(5000, 'v');
  EXPECT_EQ(StreamedLinks(stream, "query=c&l=" + long_value + "&p=1\">", 0), std::vector<std::string>{long_value});
  EXPECT_GT(stream.Space().size(), start);
  EXPECT_EQ(StreamedLinks(stream, "query=c&l=b&p=1\">", 0), std::vector<std::string>{"b"});
}

// Text ends at the first NUL: the stream says so once it has searched past
// it, so a reader can stop there, and the next page starts afresh.
TEST(LinkStream, EndsAtNul) {
  scrape::LinkStream stream(32);
  const std::string page = std::string("query=c&l=a&p=1\">", 17) + '\0' + std::string(4000, 'x') + "query=c&l=b&p=1\">";
  std::size_t fed = 0;
  EXPECT_EQ(StreamedLinks(stream, page, 0, &fed), std::vector<std::string>{"a"});
  EXPECT_LT(fed, 100u);
  EXPECT_FALSE(stream.Ended());
  EXPECT_EQ(StreamedLinks(stream, "query=c&l=b&p=1\">", 0), std::vector<std::string>{"b"});
}

}  // namespace
