// Request URLs, redirect resolution and the request bytes.

#include "scrape/http/http_url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "http_test_util.h"
#include "scrape/constants.h"
#include "scrape/http/http_request.h"

namespace {

using http_test::ExpectedRequest;
using http_test::Outcome;
using scrape::HttpUrl;

// "host|port|target", after "tls|" for https.
std::string Show(const HttpUrl& u) {
  return (u.tls ? "tls|" : "") + u.host + "|" + std::to_string(u.port) + "|" + u.Target();
}

TEST(ParseHttpUrl, Parts) {
  EXPECT_EQ(Show(scrape::ParseHttpUrl("http://search.example/search/?query=a&p=1")),
            "search.example|80|/search/?query=a&p=1");
  EXPECT_EQ(Show(scrape::ParseHttpUrl("HTTP://Host.Example:8080")), "Host.Example|8080|/");
  EXPECT_EQ(Show(scrape::ParseHttpUrl("http://h?x")), "h|80|/?x");
  EXPECT_EQ(Show(scrape::ParseHttpUrl("http://h/p?")), "h|80|/p?");
  EXPECT_EQ(Show(scrape::ParseHttpUrl("http://user:pw@h:81/p#frag")), "h|81|/p");
  EXPECT_EQ(Show(scrape::ParseHttpUrl("http://h:/p")), "h|80|/p");
  EXPECT_EQ(Show(scrape::ParseHttpUrl("//h/p")), "h|80|/p");
  EXPECT_EQ(Show(scrape::ParseHttpUrl("http://[::1]:8080/p")), "[::1]|8080|/p");
  EXPECT_EQ(scrape::ParseHttpUrl("http://[::1]:8080/p").DialHost(), "::1");
  EXPECT_EQ(Show(scrape::ParseHttpUrl("https://h/p?q")), "tls|h|443|/p?q");
  EXPECT_EQ(Show(scrape::ParseHttpUrl("HTTPS://h:8443")), "tls|h|8443|/");
  EXPECT_EQ(Show(scrape::ParseHttpUrl("https://h:80/")), "tls|h|80|/");
}

TEST(ParseHttpUrl, Failures) {
  const std::string not_found = "EIdSocketError: Socket Error # 11001\r\nHost not found.";
  const std::string invalid = "EIdIOHandlerPropInvalid: IOHandler value is not valid";
  EXPECT_EQ(Outcome([] { scrape::ParseHttpUrl("ftp://h/"); }), invalid);
  EXPECT_EQ(Outcome([] { scrape::ParseHttpUrl("httpss://h/"); }), invalid);
  EXPECT_EQ(Outcome([] { scrape::ParseHttpUrl("ws://h/"); }), invalid);
  EXPECT_EQ(Outcome([] { scrape::ParseHttpUrl("http:///p"); }), not_found);
  EXPECT_EQ(Outcome([] { scrape::ParseHttpUrl("http://h:0/"); }), not_found);
  EXPECT_EQ(Outcome([] { scrape::ParseHttpUrl("http://h:65536/"); }), not_found);
  EXPECT_EQ(Outcome([] { scrape::ParseHttpUrl("http://h:8x/"); }), not_found);
  EXPECT_EQ(Outcome([] { scrape::ParseHttpUrl("search.example/p"); }), not_found);
}

TEST(HttpUrl, HostHeaderCarriesThePortOnlyWhenNotTheSchemesDefault) {
  EXPECT_EQ(scrape::ParseHttpUrl("http://h.example/").HostHeader(), "h.example");
  EXPECT_EQ(scrape::ParseHttpUrl("http://h.example:80/").HostHeader(), "h.example");
  EXPECT_EQ(scrape::ParseHttpUrl("http://h.example:8080/").HostHeader(), "h.example:8080");
  EXPECT_EQ(scrape::ParseHttpUrl("http://h.example:443/").HostHeader(), "h.example:443");
  EXPECT_EQ(scrape::ParseHttpUrl("https://h.example/").HostHeader(), "h.example");
  EXPECT_EQ(scrape::ParseHttpUrl("https://h.example:443/").HostHeader(), "h.example");
  EXPECT_EQ(scrape::ParseHttpUrl("https://h.example:80/").HostHeader(), "h.example:80");
}

struct RedirectCase {
  const char* location;
  const char* expected;  // host|port|target
};

// From http://search.example/search/?query=cat&p=1
const RedirectCase kRedirects[] = {
    {"p?q", "search.example|80|/search/p?q"},
    {"next", "search.example|80|/search/next"},
    {"../up", "search.example|80|/up"},
    {"a/../../b/./c", "search.example|80|/b/c"},
    {"../../../../x", "search.example|80|/x"},
    {"..", "search.example|80|/"},
    {"?page=2", "search.example|80|/search/?page=2"},
    {"", "search.example|80|/search/"},
    {"/root?x=1", "search.example|80|/root?x=1"},
    {"/a/../b", "search.example|80|/a/../b"},
    {"http://other.example/new", "other.example|80|/new"},
    {"http://other.example:8080", "other.example|8080|/"},
    {"HtTp://Other.Example:81/x?y#z", "Other.Example|81|/x?y"},
    {"//cdn.example/img?1", "cdn.example|80|/img?1"},
    {"https://secure.example/x?y", "tls|secure.example|443|/x?y"},
    {"HTTPS://secure.example:8443", "tls|secure.example|8443|/"},
    {"page#frag", "search.example|80|/search/page"},
    {"/has space?and\ttab", "search.example|80|/has%20space?and%09tab"},
    {"/ctl\x01\x7F\r", "search.example|80|/ctl%01%7F%0D"},
    {"/valid-%41~!$&'()*+,;=:@[]{}|\\^`\"<>", "search.example|80|/valid-%41~!$&'()*+,;=:@[]{}|\\^`\"<>"},
    {"/cyr\xEA\xEE\xF2", "search.example|80|/cyr\xEA\xEE\xF2"},
};

class ResolveLocationTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(ResolveLocationTest, Resolves) {
  const HttpUrl base = scrape::ParseHttpUrl("http://search.example/search/?query=cat&p=1");
  EXPECT_EQ(Show(scrape::ResolveLocation(base, GetParam().location)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ResolveLocationTest, ::testing::ValuesIn(kRedirects));

TEST(ResolveLocation, RelativeToAFileJoinsItsDirectory) {
  const HttpUrl base = scrape::ParseHttpUrl("http://h:8080/a/b/page.html?q");
  EXPECT_EQ(Show(scrape::ResolveLocation(base, "other.html")), "h|8080|/a/b/other.html");
  EXPECT_EQ(Show(scrape::ResolveLocation(base, "../c")), "h|8080|/a/c");
}

TEST(ResolveLocation, SchemesOtherThanHttpAndHttpsAreRefused) {
  const HttpUrl base = scrape::ParseHttpUrl("http://h/");
  EXPECT_EQ(Outcome([&] { scrape::ResolveLocation(base, "ftp://h/secure"); }),
            "EIdIOHandlerPropInvalid: IOHandler value is not valid");
}

TEST(ResolveLocation, FromHttpsAReferenceWithoutSchemeStaysHttps) {
  const HttpUrl base = scrape::ParseHttpUrl("https://h:8443/a/b");
  EXPECT_EQ(Show(scrape::ResolveLocation(base, "//cdn.example/img")), "tls|cdn.example|443|/img");
  EXPECT_EQ(Show(scrape::ResolveLocation(base, "/root")), "tls|h|8443|/root");
  EXPECT_EQ(Show(scrape::ResolveLocation(base, "c")), "tls|h|8443|/a/c");
  EXPECT_EQ(Show(scrape::ResolveLocation(base, "http://h/")), "h|80|/");
}

TEST(ResolveLocation, InjectedHostBytesCannotReachTheHostHeader) {
  const HttpUrl base = scrape::ParseHttpUrl("http://h/");
  // A CR in the host is encoded, which leaves ":" followed by a non-number:
  // the target is refused as an unknown host rather than requested.
  EXPECT_EQ(Outcome([&] { scrape::ResolveLocation(base, "http://evil\rX-Injected: 1/"); }),
            "EIdSocketError: Socket Error # 11001\r\nHost not found.");
  EXPECT_EQ(scrape::ResolveLocation(base, "http://evil\r.example/").HostHeader(), "evil%0D.example");
}

TEST(EncodeUnsafeBytes, EncodesOnlyControlsSpaceAndDelete) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const bool unsafe = b < 0x21 || b == 0x7F;
    char expected[4];
    std::snprintf(expected, sizeof expected, "%%%02X", b);
    EXPECT_EQ(scrape::EncodeUnsafeBytes(one), unsafe ? std::string(expected) : one) << b;
  }
}

TEST(RemoveDotSegments, Table) {
  EXPECT_EQ(scrape::RemoveDotSegments("/a/b/c/./../../g"), "/a/g");
  EXPECT_EQ(scrape::RemoveDotSegments("/search/../x"), "/x");
  EXPECT_EQ(scrape::RemoveDotSegments("/.."), "/");
  EXPECT_EQ(scrape::RemoveDotSegments("/a/.."), "/");
  EXPECT_EQ(scrape::RemoveDotSegments("/a/."), "/a/");
  EXPECT_EQ(scrape::RemoveDotSegments("/a..b/.c/"), "/a..b/.c/");
}

// ---- The request bytes ----

TEST(BuildRequest, ExactBytes) {
  EXPECT_EQ(scrape::BuildRequest(scrape::ParseHttpUrl("http://search.fotobank.example/search/?query=cat&p=1")),
            ExpectedRequest("/search/?query=cat&p=1", "search.fotobank.example"));
  EXPECT_EQ(scrape::BuildRequest(scrape::ParseHttpUrl("http://h.example:8080/search/?query=&p=-3"), "a=1; b=2"),
            ExpectedRequest("/search/?query=&p=-3", "h.example:8080", "a=1; b=2"));
}

TEST(BuildRequest, TheFixedHeadersLiterally) {
  EXPECT_EQ(scrape::BuildRequest(scrape::ParseHttpUrl("http://s.example/x")),
            std::string("GET /x HTTP/1.1\r\n"
                        "Content-Type: text/html\r\n"
                        "Host: s.example\r\n"
                        "Accept: text/html, */*\r\n"
                        "Accept-Language: ru\r\n"
                        "Referer: ") +
                scrape::kHomeUrl +
                "\r\n"
                "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.3) Gecko/2008092417 "
                "Velmaro/1.7 Firefox/3.0.3\r\n"
                "\r\n");
}

}  // namespace
