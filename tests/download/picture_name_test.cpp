/*
 * Tests how a link becomes a picture file name: NameBase turns a URL's last path segment into a
 * stem followed by a dash and a hash, and PictureName appends the given extension. Each hostile
 * URL must give a name that passes ExpectSafe, is the same on a second call, starts with the
 * expected stem and differs from every other row's name.
 */
#include "pictures/folder/picture_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "pictures/content/sha256.h"
#include "scrape/text/utf8.h"

using namespace pictures;

namespace cli {
namespace {

std::string Repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

struct NameCase {
  std::string url;
  std::string stem;  // what the name starts with, before "-<hash>"
};

// Empty segments fall back to "picture", and long stems are cut at a character: the emoji rows
// keep 197 and 198 bytes and the euro row 200, so a character that would cross kMaxStemBytes is
// dropped whole.
const NameCase kHostileUrls[] = {
    {"http://h/cat.jpg", "cat"},
    {"http://other.host/cat.jpg", "cat"},
    {"http://h/a/../../etc/passwd", "passwd"},
    {"http://h/..%2F..%2Fetc%2Fpasswd", "_._etc_passwd"},
    {"http://h/%2e%2e", "picture"},
    {"http://h/..", "picture"},
    {"http://h/.htaccess", "htaccess"},
    {"http://h/-rf%20x.png", "rf x"},
    {"http://h/a%00b%0Ac%1Bd%7Fe.png", "a_b_c_d_e"},
    {"http://h/a%5Cb%2Fc.gif", "a_b_c"},
    {"http://h/?id=5", "picture"},
    {"http://h?id=6", "picture"},
    {"http://h/dir/", "picture"},
    {"http://h/%EA%EE%F2.jpg", "\xD0\xBA\xD0\xBE\xD1\x82"},  // Windows-1251 "кот"
    {"http://h/%D0%BA%D0%BE%D1%82.jpg", "\xD0\xBA\xD0\xBE\xD1\x82"},
    {"http://h/x.jpg#frag/ment", "x"},
    {"http://h/" + std::string(1000, 'a') + ".jpg", std::string(kMaxStemBytes, 'a')},
    {"http://h/a%3Ab%2Ac%3Fd%22e%3Cf%3Eg%7Ch.png", "a_b_c_d_e_f_g_h"},
    {"http://h/C:a*b?c\"d<e>f|g.png", "C_a_b"},  // the query starts at '?'
    {"http://h/C:a*b%3Fc\"d<e>f|g.png", "C_a_b_c_d_e_f_g"},
    {"http://h/%E2%80%AEgnp.exe.png", "gnp.exe"},
    {"http://h/%E2%81%A6a%E2%80%AAb%E2%80%8Fc%D8%9C%E2%81%A9.gif", "abc"},
    {"http://h/name.%20.%20.png", "name"},
    {"http://h/name%20%20", "name"},
    {"http://h/100%.png", "100%"},
    {"http://h/a" + Repeat("%F0%9F%98%80", 100), "a" + Repeat("\xF0\x9F\x98\x80", 49)},
    {"http://h/ab" + Repeat("%F0%9F%98%80", 100), "ab" + Repeat("\xF0\x9F\x98\x80", 49)},
    {"http://h/a" + Repeat("%D0%BA", 150), "a" + Repeat("\xD0\xBA", 99)},
    {"http://h/ab" + Repeat("%E2%82%AC", 100), "ab" + Repeat("\xE2\x82\xAC", 66)},
};

std::string LongCyrillicUrl() {
  std::string url = "http://h/";
  for (int i = 0; i < 300; ++i) url += "%D0%BA";
  return url;
}

// What every name must be, whatever the URL.
void ExpectSafe(const std::string& name) {
  // 255 bytes is the usual limit on one file name.
  EXPECT_LE(name.size(), 255u) << name;
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(name.find('\\'), std::string::npos) << name;
  // Rules out a climb to a parent folder, a hidden file, and a name read as a command option.
  EXPECT_EQ(name.find(".."), std::string::npos) << name;
  EXPECT_NE(name[0], '.') << name;
  EXPECT_NE(name[0], '-') << name;
  for (const char c : name) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << name;
  // What FAT, exFAT, NTFS and SMB shares refuse.
  EXPECT_EQ(name.find_first_of(":*?\"<>|"), std::string::npos) << name;
  EXPECT_NE(name.back(), '.') << name;
  EXPECT_NE(name.back(), ' ') << name;
  // Valid UTF-8: no half of a character or of a surrogate pair.
  const std::optional<std::u16string> text = scrape::DecodeUtf8(name);
  ASSERT_TRUE(text.has_value()) << name;
  for (const char16_t c : *text) {
    // The bidirectional embedding, override and isolate controls can reorder how a name is shown,
    // as in the row that would display "gnp.exe.png" reversed.
    EXPECT_FALSE((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) << name;
  }
}

TEST(PictureName, AnOrdinaryLinkKeepsItsName) {
  // The hash is the first 16 hex digits of the SHA-256 of the whole URL, and the given extension
  // replaces the URL's own.
  EXPECT_EQ(PictureName(NameBase("http://h/cat.jpg"), "jpg"), "cat-" + Sha256Hex("http://h/cat.jpg").substr(0, 16) + ".jpg");
  // Only the last extension is dropped: dots, dashes and underscores inside the stem stay, and
  // NameBase's result carries no extension.
  EXPECT_EQ(NameBase("http://h/a/b/My_Photo-2.final.JPEG"),
            "My_Photo-2.final-" + Sha256Hex("http://h/a/b/My_Photo-2.final.JPEG").substr(0, 16));
}

TEST(PictureName, HostileUrlsGiveSafeStableDistinctNames) {
  std::set<std::string> names;
  for (const NameCase& c : kHostileUrls) {
    const std::string name = PictureName(NameBase(c.url), "jpg");
    ExpectSafe(name);
    EXPECT_EQ(name, PictureName(NameBase(c.url), "jpg")) << "not stable: " << c.url;
    EXPECT_EQ(name.substr(0, c.stem.size() + 1), c.stem + "-") << c.url;
    // The length is the stem, the dash, the hash digits and the four bytes of ".jpg".
    EXPECT_EQ(name.size(), c.stem.size() + 1 + kNameHashDigits + 4) << c.url;
    // insert fails on a repeat, so any two rows that share a name fail here.
    EXPECT_TRUE(names.insert(name).second) << "shared name: " << name;
  }
}

TEST(PictureName, LongMultibyteSegmentIsCutAtACharacter) {
  const std::string name = PictureName(NameBase(LongCyrillicUrl()), "heic");
  ExpectSafe(name);
  // 300 two-byte characters are 600 bytes; the dash right at kMaxStemBytes shows the stem filled
  // the limit with whole characters.
  EXPECT_EQ(name.find('-'), kMaxStemBytes);
}

TEST(PictureName, LastSegmentIsTakenBeforeQueryAndFragment) {
  // Query and fragment are removed first, so slashes inside them do not start a segment; a URL
  // with no path gives an empty segment.
  EXPECT_EQ(LastSegment("http://h/a/b.png?x=/y#z/w"), "b.png");
  EXPECT_EQ(LastSegment("http://h"), "");
  EXPECT_EQ(LastSegment("http://h?q=/a"), "");
}

}  // namespace
}  // namespace cli
