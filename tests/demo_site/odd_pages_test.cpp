// demo-site's unwelcome answers: from the page an option names on, the
// challenge, the login wall, the new layout and the refusal, and which one
// a page gets when several pick it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "site_process.h"

namespace {

using demo_test::Get;
using demo_test::SiteProcess;

struct OddCase {
  const char* name;
  std::vector<std::string> options;
  std::string status;    // of page 3; page 2 is a page of results
  std::string location;  // its Location field
  std::string holds;     // a piece of its body
};

void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }

class DemoSiteOddPages : public ::testing::TestWithParam<OddCase> {};

TEST_P(DemoSiteOddPages, StartAtTheirPage) {
  const OddCase& c = GetParam();
  SiteProcess site(c.options);
  ASSERT_NE(site.Port(), 0);
  const demo_test::Reply before = Get(site.Port(), "/search/?query=q&p=2");
  EXPECT_EQ(before.status, "HTTP/1.1 200 OK");
  EXPECT_NE(before.body.find("&l="), std::string::npos);
  const demo_test::Reply odd = Get(site.Port(), "/search/?query=q&p=3");
  EXPECT_EQ(odd.status, c.status);
  EXPECT_EQ(odd.Field("Location"), c.location);
  EXPECT_NE(odd.body.find(c.holds), std::string::npos) << odd.body;
  EXPECT_EQ(odd.body.find("&l="), std::string::npos) << "no link the pattern reads";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DemoSiteOddPages,
    ::testing::Values(
        OddCase{"Challenge", {"--challenge-from", "3"}, "HTTP/1.1 200 OK", "", "class=\"g-recaptcha\""},
        OddCase{"Login", {"--login-from", "3"}, "HTTP/1.1 302 Found", "/login?next=%2Fsearch%2F", ""},
        OddCase{"NewLayout", {"--new-layout-from", "3", "--links", "4"}, "HTTP/1.1 200 OK", "", "data-src=\"http://"},
        OddCase{"Block", {"--block-from", "3"}, "HTTP/1.1 403 Forbidden", "", "Forbidden"},
        OddCase{"TheRefusalComesFirst", {"--block-from", "3", "--login-from", "3", "--challenge-from", "3"},
                "HTTP/1.1 403 Forbidden", "", "Forbidden"},
        OddCase{"ThenTheLogin", {"--login-from", "3", "--challenge-from", "3", "--new-layout-from", "3"},
                "HTTP/1.1 302 Found", "/login?next=%2Fsearch%2F", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoSiteOddPages, TheLoginPageIsAFormWithAPasswordField) {
  SiteProcess site({"--login-from", "1"});
  ASSERT_NE(site.Port(), 0);
  const demo_test::Reply login = Get(site.Port(), "/login?next=%2Fsearch%2F");
  EXPECT_EQ(login.status, "HTTP/1.1 200 OK");
  EXPECT_NE(login.body.find("<input type=\"password\""), std::string::npos) << login.body;
}

}  // namespace
