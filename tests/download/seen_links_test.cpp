#include "pictures/transfer/seen_links.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace pictures;

namespace cli {
namespace {

struct FingerprintSet {
  const char* name;
  std::function<std::vector<std::uint64_t>()> make;
};

std::vector<std::uint64_t> Random(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> out(n);
  for (auto& f : out) f = random();
  return out;
}

// Sets that reach the table's corners: growth through many layouts, the
// lowest and highest buckets, buckets crowded past what one may hold at
// first, and runs of full buckets an insert must move past.
const FingerprintSet kSets[] = {
    {"Random", [] { return Random(300000, 1); }},
    {"Extremes", [] {
       auto out = Random(5000, 2);
       for (std::uint64_t f : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}, ~std::uint64_t{0} - 1,
                               std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - 1}) {
         out.push_back(f);
       }
       return out;
     }},
    {"SharedTopBits", [] {
       // 600 with the same top 12 bits, among others: more than a bucket
       // holds while the table has fewer bits.
       auto out = Random(20000, 3);
       for (std::uint64_t f : Random(600, 4)) out.push_back(0xABC0000000000000 | f >> 12);
       return out;
     }},
    {"Ascending", [] {
       std::vector<std::uint64_t> out;
       for (std::uint64_t i = 0; i < 30000; ++i) out.push_back(i * 0x00022F3D6A1A5B39);
       return out;
     }},
    {"Descending", [] {
       std::vector<std::uint64_t> out;
       for (std::uint64_t i = 30000; i > 0; --i) out.push_back(i * 0x00022F3D6A1A5B39);
       return out;
     }},
};

class SeenLinksTest : public ::testing::TestWithParam<FingerprintSet> {};

TEST_P(SeenLinksTest, EachIsNewOnceAndSeenAfter) {
  const std::vector<std::uint64_t> all = GetParam().make();
  SeenLinks seen;
  std::size_t i = 0;
  for (; i < all.size(); ++i) {
    ASSERT_TRUE(seen.InsertFingerprint(all[i])) << "fingerprint " << i << " taken for a repeat";
    // Each earlier one is still found, checked now and then as the layout changes.
    if (i % 997 == 0) {
      for (std::size_t j = 0; j <= i; j += 101) ASSERT_FALSE(seen.InsertFingerprint(all[j])) << j << " lost at " << i;
    }
  }
  for (std::size_t j = 0; j < all.size(); ++j) ASSERT_FALSE(seen.InsertFingerprint(all[j])) << j << " lost";
  EXPECT_EQ(seen.Size(), all.size());
}

INSTANTIATE_TEST_SUITE_P(Sets, SeenLinksTest, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SeenLinks, AFingerprintIsTheFirst64BitsOfTheLinksSha256) {
  // SHA-256 of "abc" is ba7816bf8f01cfea...
  EXPECT_EQ(SeenLinks::Fingerprint("abc"), 0xba7816bf8f01cfeaULL);
  SeenLinks seen;
  EXPECT_TRUE(seen.Insert("http://h/a.png"));
  EXPECT_TRUE(seen.Insert("http://h/b.png"));
  EXPECT_FALSE(seen.Insert("http://h/a.png"));
}

// The table's own bytes stay near the 50 bits a fingerprint keeps at this
// size (64 less its 14 bucket bits), with the free slots and the
// directory: under 7 bytes, against 10 for a table of whole fingerprints.
TEST(SeenLinks, AMillionLinksTakeAbout6BytesEach) {
  SeenLinks seen;
  for (std::uint64_t f : Random(1000000, 5)) seen.InsertFingerprint(f);
  EXPECT_LE(static_cast<double>(seen.Bytes()) / 1e6, 6.8);
}

}  // namespace
}  // namespace cli
