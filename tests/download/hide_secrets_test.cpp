// The one mask of URL passwords, as scrape's proxy messages and the
// download's transfer messages both show them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pictures/transfer/hide_secrets.h"
#include "scrape/errors.h"
#include "scrape/http/proxy_rule.h"
#include "scrape/text/hide_secrets.h"

namespace {

struct MaskCase {
  std::string text;
  std::string shown;
};

const std::vector<MaskCase> kMasks = {
    {"http://user:pa/ss@host:8080", "http://user:***@host:8080"},
    {"http://me:se:cret@proxy.example", "http://me:***@proxy.example"},
    {"socks5h://u:p@ss@h:1080", "socks5h://u:***@h:1080"},
    {"http://user:p?a#s@h/x", "http://user:***@h/x"},
    {"http://user:x%40y@h:1", "http://user:***@h:1"},
    {"http://user:@h", "http://user:***@h"},
    {"http://:secret@h", "http://:***@h"},
    {"HTTP://U:P@H", "HTTP://U:***@H"},
    {"http://user@h:3128", "http://user@h:3128"},
    {"http://h:3128", "http://h:3128"},
    {"http://img.example/a@2x.png", "http://img.example/a@2x.png"},
    // A port before an '@' in the path cannot be told from a password that
    // holds a '/': it is hidden too.
    {"http://img.example:8080/a@2x.png", "http://img.example:***@2x.png"},
    {"proxy 'http://a:b@h:1' refused; then https://c:d/e@f/g", "proxy 'http://a:***@h:1' refused; then https://c:***@f/g"},
    {"Failed to connect to http://u:s3cr3t@127.0.0.1:9 port 9", "Failed to connect to http://u:***@127.0.0.1:9 port 9"},
    {"no URL: a:b@c", "no URL: a:b@c"},
    {"ends in ://", "ends in ://"},
    {"", ""},
};

class HideSecrets : public ::testing::TestWithParam<MaskCase> {};

TEST_P(HideSecrets, ShowsTheUserAndNoByteOfThePassword) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(scrape::HideSecrets(c.text), c.shown);
  // The download's messages go through the same function.
  EXPECT_EQ(pictures::HideSecrets(c.text), c.shown);
  if (c.text.find(' ') == std::string::npos) {
    EXPECT_EQ(scrape::MaskProxyUrl(c.text), c.shown);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, HideSecrets, ::testing::ValuesIn(kMasks));

TEST(HideSecrets, ProxyUrlWithoutScheme) {
  EXPECT_EQ(scrape::MaskProxyUrl("user:pa/ss@host:1"), "user:***@host:1");
  EXPECT_EQ(scrape::MaskProxyUrl("me:se:cret@host"), "me:***@host");
  EXPECT_EQ(scrape::MaskProxyUrl("host:3128"), "host:3128");
}

// A proxy URL refused as --proxy names it masked, whatever its password
// holds; one that parses is shown as user:***@ too.
TEST(HideSecrets, ScrapesProxyMessages) {
  for (const std::string url : {"http://user:pa/ss@host:99999", "http://me:se:cret@host:0", "socks9://u:pa/ss@h",
                                "http://user:pa/ss@host", "http://me:se:cret@host:8080"}) {
    std::string message;
    try {
      message = scrape::ParseProxyUrl(url, "--proxy").Display();
    } catch (const scrape::EProxySetting& e) {
      message = e.what();
      EXPECT_NE(message.find(scrape::HideSecrets(url)), std::string::npos) << message;
    }
    EXPECT_EQ(message.find("ss@"), std::string::npos) << message;
    EXPECT_EQ(message.find("cret"), std::string::npos) << message;
    EXPECT_EQ(message.find("pa/"), std::string::npos) << message;
    EXPECT_NE(message.find(":***@"), std::string::npos) << message;
  }
}

}  // namespace
