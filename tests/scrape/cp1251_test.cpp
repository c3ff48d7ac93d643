/*
 * Checks the CP1251 code page table and the text conversions built on it. It checks a round trip
 * over all 256 bytes, agreement with the system's iconv for the assigned bytes, and encoding and
 * decoding of whole strings. The string tests include characters the code page cannot hold: Encode
 * puts '?' in their place, while TryEncode stops at the first one.
 */
#include "scrape/text/cp1251.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>

namespace {

using scrape::cp1251::Decode;
using scrape::cp1251::Encode;
using scrape::cp1251::FromUnicode;
using scrape::cp1251::ToUnicode;
using scrape::cp1251::TryEncode;

// ToUnicode has to map each byte to its own character, and FromUnicode has to invert it. Even the
// unassigned 0x98 keeps a character, U+0098, so the round trip covers all 256 bytes.
TEST(Cp1251, AllBytesRoundTripThroughDistinctCharacters) {
  std::set<char16_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char16_t ch = ToUnicode(static_cast<unsigned char>(b));
    EXPECT_TRUE(seen.insert(ch).second) << "byte " << b << " shares its character";
    ASSERT_TRUE(FromUnicode(ch).has_value()) << b;
    EXPECT_EQ(*FromUnicode(ch), b);
  }
  EXPECT_EQ(ToUnicode(0x98), u'\u0098');
}

// The system's iconv is an independent reading of the same code page.
TEST(Cp1251, AgreesWithTheSystemConverter) {
  // Decodes each byte on its own to UTF-16LE, which gives one code unit. That unit is read low
  // byte first, so 0xEA gives bytes 3A 04, which is U+043A 'к'.
  iconv_t cd = iconv_open("UTF-16LE", "CP1251");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0; b < 256; ++b) {
    if (b == 0x98) continue;  // unassigned in the code page
    char in = static_cast<char>(b);
    char out[4] = {};
    char* in_p = &in;
    char* out_p = out;
    size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<size_t>(-1)) << b;
    const auto expected = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                                (static_cast<unsigned char>(out[1]) << 8));
    EXPECT_EQ(ToUnicode(static_cast<unsigned char>(b)), expected) << "byte " << b;
  }
  iconv_close(cd);
}

TEST(Cp1251, TextConversion) {
  EXPECT_EQ(Decode("\xEA\xEE\xF2"), u"кот");
  EXPECT_EQ(Encode(u"кот Ёё №"), "\xEA\xEE\xF2 \xA8\xB8 \xB9");
  EXPECT_EQ(Encode(u"a\u4E2Db\U0001F600c"), "a?b?c");  // a surrogate pair is one character

  std::string out;
  EXPECT_EQ(TryEncode(u"кот", out), std::nullopt);
  EXPECT_EQ(out, "\xEA\xEE\xF2");
  out.clear();
  // TryEncode returns the first character it cannot encode, and `out` keeps what was encoded
  // before that character.
  EXPECT_EQ(TryEncode(u"ab\U0001F600", out), std::optional<char32_t>(U'\U0001F600'));
  EXPECT_EQ(out, "ab");
}

}  // namespace
