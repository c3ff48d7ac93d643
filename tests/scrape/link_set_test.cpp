// The set of link hashes against std::set as the oracle, through many
// growths of its tables; the hashes themselves.

#include "scrape/run/link_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <utility>

namespace {

TEST(LinkSet, AgreesWithAnOrderedSet) {
  scrape::LinkSet set;
  std::set<std::pair<std::uint64_t, std::uint64_t>> oracle;
  std::mt19937_64 random(7);
  // Few distinct high bytes and low halves, so tables fill unevenly and
  // probes wrap around their ends.
  for (int i = 0; i < 200000; ++i) {
    const scrape::Hash128 hash{random() % 50000, (random() % 3) << 56 | random() % 4};
    const bool fresh = oracle.insert({hash.low, hash.high}).second;
    ASSERT_EQ(set.Insert(hash), fresh) << i;
  }
  EXPECT_EQ(set.Size(), oracle.size());
}

// Zero marks a free slot: it is kept as another value, and counts once.
TEST(LinkSet, TheZeroHashIsKept) {
  scrape::LinkSet set;
  EXPECT_TRUE(set.Insert({0, 0}));
  EXPECT_FALSE(set.Insert({0, 0}));
  EXPECT_EQ(set.Size(), 1u);
}

TEST(LinkSet, HashesOfLinksAreTheirXxh3) {
  EXPECT_EQ(scrape::ToHex(scrape::HashOf("")), "99aa06d3014798d86001c324468d497f");
  scrape::RunningHash running;
  running.Add("photos.demo.example/");
  running.Add("1.jpg");
  EXPECT_EQ(running.Value(), scrape::HashOf("photos.demo.example/1.jpg"));
  EXPECT_EQ(scrape::HashFromHex(scrape::ToHex(running.Value())), running.Value());
  EXPECT_EQ(scrape::HashFromHex("99aa06d3014798d86001c324468d497"), std::nullopt);
  EXPECT_EQ(scrape::HashFromHex("99aa06d3014798d86001c324468d497g"), std::nullopt);
}

}  // namespace
