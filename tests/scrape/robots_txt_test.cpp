// robots.txt as RFC 9309 reads it, for the product token "parser", and the
// AI opt-out of X-Robots-Tag.

#include <gtest/gtest.h>

#include <string>

#include "scrape/text/robots_tag.h"
#include "scrape/text/robots_txt.h"

namespace {

using scrape::RobotsTxt;

struct RobotsCase {
  const char* what;
  const char* file;
  const char* target;
  bool allowed;
};

// Groups.
constexpr char kTwoGroups[] =
    "User-agent: *\n"
    "Disallow: /\n"
    "\n"
    "User-agent: Parser/2.0\n"
    "Disallow: /private/\n";
constexpr char kOnlyOthers[] =
    "user-agent: otherbot\n"
    "disallow: /\n";
constexpr char kSharedGroup[] =
    "User-agent: otherbot\n"
    "User-agent: parser\n"
    "Disallow: /shared/\n"
    "User-agent: *\n"
    "Disallow: /\n"
    "User-agent: parser\n"
    "Disallow: /second/  # a second group for us counts too\n";
// Matching.
constexpr char kLongest[] =
    "User-agent: *\n"
    "Disallow: /pics/\n"
    "Allow: /pics/public/\n"
    "Disallow: /pics/public/secret\n";
constexpr char kTie[] =
    "User-agent: *\n"
    "Disallow: /page\n"
    "Allow: /page\n";
constexpr char kPatterns[] =
    "User-agent: *\n"
    "Disallow: /*.gif$\n"
    "Disallow: /tmp*/old\n"
    "Allow: /tmp/x/old\n";
constexpr char kCrlfAndJunk[] =
    "\xEF\xBB\xBFUser-agent: *\r\n"
    "this line means nothing\r\n"
    "Sitemap: http://site/sitemap.xml\r\n"
    "Disallow:\r\n"
    "Disallow: /a%2fb\r\n"
    "Disallow: /\xD0\xBA\xD0\xBE\xD1\x82/\r\n";

const RobotsCase kCases[] = {
    {"our own group wins over *", kTwoGroups, "/pics/1.png", true},
    {"our own group's rule", kTwoGroups, "/private/1.png", false},
    {"no group for us or * allows all", kOnlyOthers, "/1.png", true},
    {"a group naming us among others", kSharedGroup, "/shared/1.png", false},
    {"two groups for us are one", kSharedGroup, "/second/1.png", false},
    {"what our groups leave is allowed", kSharedGroup, "/other/1.png", true},
    {"a shorter disallow", kLongest, "/pics/1.png", false},
    {"a longer allow beats it", kLongest, "/pics/public/1.png", true},
    {"a still longer disallow", kLongest, "/pics/public/secret.png", false},
    {"the rules are case-sensitive", kLongest, "/PICS/1.png", true},
    {"allow wins a tie", kTie, "/page.png", true},
    {"* and $ match", kPatterns, "/a/b.gif", false},
    {"$ anchors at the end", kPatterns, "/a/b.gif?x=1", true},
    {"* spans segments", kPatterns, "/tmp/a/b/old/1.png", false},
    {"* then a longer allow", kPatterns, "/tmp/x/old/1.png", true},
    {"* matching nothing yet the rest not", kPatterns, "/tmpold", true},
    {"an empty disallow allows", kCrlfAndJunk, "/x.png", true},
    {"percent escapes compare in any case", kCrlfAndJunk, "/a%2Fb/1.png", false},
    {"a UTF-8 rule matches the escaped link", kCrlfAndJunk, "/%d0%ba%D0%BE%D1%82/1.png", false},
    {"an escape is no wildcard", kCrlfAndJunk, "/a%2Fc/1.png", true},
    {"the file itself is always allowed", "User-agent: *\nDisallow: /\n", "/robots.txt", true},
    {"an empty file allows all", "", "/x.png", true},
};

class RobotsRules : public ::testing::TestWithParam<RobotsCase> {};

TEST_P(RobotsRules, Decide) {
  const RobotsCase& c = GetParam();
  EXPECT_EQ(RobotsTxt::Parse(c.file).Allowed(c.target), c.allowed) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, RobotsRules, ::testing::ValuesIn(kCases));

TEST(RobotsAnswer, StatusDecidesBeforeTheBody) {
  const std::string disallow = "User-agent: *\nDisallow: /\n";
  EXPECT_FALSE(RobotsTxt::FromAnswer(200, disallow).Allowed("/x.png"));
  for (const long status : {401L, 403L, 404L, 410L, 429L}) {
    EXPECT_TRUE(RobotsTxt::FromAnswer(status, disallow).Allowed("/x.png")) << status;
  }
  for (const long status : {0L, 500L, 503L, 304L}) {
    const RobotsTxt rules = RobotsTxt::FromAnswer(status, "");
    EXPECT_FALSE(rules.Allowed("/x.png")) << status;
    EXPECT_TRUE(rules.NothingIsAllowed()) << status;
  }
}

// A rule within the cap is read; one the cap cuts is not, not even its
// start ("Disallow: /" would allow nothing).
TEST(RobotsAnswer, ReadsUpTo500KiB) {
  const std::string head = "User-agent: *\n";
  const std::string rule = "Disallow: /x\n";
  const std::size_t blank = scrape::kRobotsTxtCap - head.size() - rule.size();
  EXPECT_FALSE(RobotsTxt::Parse(head + std::string(blank, '\n') + rule).Allowed("/x.png"));
  const RobotsTxt cut = RobotsTxt::Parse(head + std::string(blank + 2, '\n') + rule);
  EXPECT_TRUE(cut.Allowed("/x.png"));
  EXPECT_TRUE(cut.Allowed("/y.png"));
}

TEST(RobotsAnswer, CrawlDelayOfTheGroupUsed) {
  EXPECT_EQ(RobotsTxt::Parse("User-agent: *\nCrawl-delay: 2.5\n").CrawlDelay(), std::chrono::milliseconds(2500));
  EXPECT_EQ(RobotsTxt::Parse("User-agent: parser\nCrawl-delay: 3\nUser-agent: *\nCrawl-delay: 9\n").CrawlDelay(),
            std::chrono::milliseconds(3000));
  EXPECT_EQ(RobotsTxt::Parse("User-agent: otherbot\nCrawl-delay: 3\n").CrawlDelay(), std::nullopt);
  EXPECT_EQ(RobotsTxt::Parse("User-agent: *\nCrawl-delay: soon\n").CrawlDelay(), std::nullopt);
  EXPECT_EQ(RobotsTxt::Parse("User-agent: *\nCrawl-delay: 99999999999\n").CrawlDelay(),
            std::chrono::milliseconds(86400000));
}

struct TagCase {
  const char* value;
  const char* directive;  // "" for no opt-out
};

const TagCase kTags[] = {
    {"noai", "noai"},
    {"noindex, NoImageAI", "NoImageAI"},
    {"parser: noai", "noai"},
    {"PARSER: noindex, noimageai", "noimageai"},
    {"otherbot: noai", ""},
    {"noindex, nofollow", ""},
    {"max-image-preview: large, noai", "noai"},
    {"noaix", ""},
    {"", ""},
};

class RobotsTag : public ::testing::TestWithParam<TagCase> {};

TEST_P(RobotsTag, AiOptOut) {
  EXPECT_EQ(scrape::AiOptOut(GetParam().value), GetParam().directive) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(Table, RobotsTag, ::testing::ValuesIn(kTags));

}  // namespace
