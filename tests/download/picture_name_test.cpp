#include "pictures/folder/picture_name.h"

#include <gtest/gtest.h>

#include <set>

#include "scrape/text/utf8.h"

using namespace pictures;

namespace cli {
namespace {

struct NameCase {
  std::string url;
  std::string stem;  // what the name starts with, before "-<hash>"
};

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
};

std::string LongCyrillicUrl() {
  std::string url = "http://h/";
  for (int i = 0; i < 300; ++i) url += "%D0%BA";
  return url;
}

// What every name must be, whatever the URL.
void ExpectSafe(const std::string& name) {
  EXPECT_LE(name.size(), 255u) << name;
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(name.find('\\'), std::string::npos) << name;
  EXPECT_EQ(name.find(".."), std::string::npos) << name;
  EXPECT_NE(name[0], '.') << name;
  EXPECT_NE(name[0], '-') << name;
  for (const char c : name) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << name;
  EXPECT_TRUE(scrape::DecodeUtf8(name).has_value()) << name;
}

TEST(PictureName, HostileUrlsGiveSafeStableDistinctNames) {
  std::set<std::string> names;
  for (const NameCase& c : kHostileUrls) {
    const std::string name = PictureName(NameBase(c.url), "jpg");
    ExpectSafe(name);
    EXPECT_EQ(name, PictureName(NameBase(c.url), "jpg")) << "not stable: " << c.url;
    EXPECT_EQ(name.substr(0, c.stem.size() + 1), c.stem + "-") << c.url;
    EXPECT_EQ(name.size(), c.stem.size() + 1 + kNameHashDigits + 4) << c.url;
    EXPECT_TRUE(names.insert(name).second) << "shared name: " << name;
  }
}

TEST(PictureName, LongMultibyteSegmentIsCutAtACharacter) {
  const std::string name = PictureName(NameBase(LongCyrillicUrl()), "heic");
  ExpectSafe(name);
  EXPECT_EQ(name.find('-'), kMaxStemBytes);
}

TEST(PictureName, LastSegmentIsTakenBeforeQueryAndFragment) {
  EXPECT_EQ(LastSegment("http://h/a/b.png?x=/y#z/w"), "b.png");
  EXPECT_EQ(LastSegment("http://h"), "");
  EXPECT_EQ(LastSegment("http://h?q=/a"), "");
}

}  // namespace
}  // namespace cli
