// The client's cookie store.

#include "scrape/http/http_cookies.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "scrape/http/http_limits.h"

namespace {

using scrape::CookieStore;

// Exercises the client's cookie store through its public calls, plus two free matching functions.
// Store takes one header value together with the request host and path that produced it; its
// second argument, when true, reads the value as Set-Cookie2. CookieHeader rebuilds the Cookie
// header for a later host and path, and its optional third argument lets Secure cookies go out.
// DomainMatches and PathMatches, which decide where a cookie may go, are checked directly through
// tables. Each test builds its own store, so no state passes between tests.
TEST(CookieStore, SendsNonEmptyCookiesJoinedInOrder) {
  CookieStore store;
  store.Store("a=1", false, "s.example", "/search/");
  store.Store("empty=", false, "s.example", "/search/");
  store.Store(" b = two words ; Path=/", false, "s.example", "/search/");
  // The empty-valued cookie is left out. Blanks around name and value are trimmed while inner
  // blanks stay. Cookies are joined with "; " in the order they were stored. /search/x lies under
  // the default path taken from /search/.
  EXPECT_EQ(store.CookieHeader("s.example", "/search/x"), "a=1; b=two words");
  // Host comparison ignores case, so the upper-case request host still gets both cookies.
  EXPECT_EQ(store.CookieHeader("S.EXAMPLE", "/search/"), "a=1; b=two words");
}

TEST(CookieStore, ReplacesTheSameNameDomainAndPathInPlace) {
  CookieStore store;
  store.Store("a=1; Path=/", false, "s.example", "/");
  store.Store("b=2; Path=/", false, "s.example", "/");
  // Storing a again under the same name, domain and path overwrites its value but keeps its first
  // position. So a still comes before b, and the store holds two cookies, not three.
  store.Store("a=3; Path=/", false, "s.example", "/");
  EXPECT_EQ(store.CookieHeader("s.example", "/"), "a=3; b=2");
  EXPECT_EQ(store.Size(), 2u);
}

TEST(CookieStore, ExpiredCookiesAreRemoved) {
  CookieStore store;
  store.Store("a=1; Path=/", false, "s.example", "/");
  store.Store("b=1; Path=/", false, "s.example", "/");
  // Max-Age=0 and an Expires date in the past delete the stored cookie of that name rather than
  // adding one. An Expires date far ahead keeps c alive.
  store.Store("a=gone; Path=/; Max-Age=0", false, "s.example", "/");
  store.Store("b=gone; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT", false, "s.example", "/");
  store.Store("c=1; Path=/; Expires=Fri, 01-Jan-2100 00:00:00 GMT", false, "s.example", "/");
  EXPECT_EQ(store.CookieHeader("s.example", "/"), "c=1");
}

// One row of the DomainMatches table: request host, cookie domain, and whether the host falls
// within that domain.
struct DomainCase {
  const char* host;
  const char* domain;
  bool match;
};

// Matching ignores case and accepts the domain itself or any host ending in a dot followed by the
// domain. A host that merely contains the domain text, a parent of the domain, and an empty domain
// all fail. An IP address matches only itself, not a dotted tail of it.
const DomainCase kDomains[] = {
    {"search.fotobank.example", "search.fotobank.example", true},
    {"search.fotobank.example", "fotobank.example", true},
    {"Search.FotoBank.Example", "fotobank.EXAMPLE", true},
    {"search.fotobank.example.evil.test", "search.fotobank.example", false},
    {"evilfotobank.example", "fotobank.example", false},
    {"fotobank.example", "search.fotobank.example", false},
    {"127.0.0.1", "0.0.1", false},
    {"127.0.0.1", "127.0.0.1", true},
    {"h", "", false},
};

class DomainMatchTest : public ::testing::TestWithParam<DomainCase> {};

TEST_P(DomainMatchTest, Matches) {
  EXPECT_EQ(scrape::DomainMatches(GetParam().host, GetParam().domain), GetParam().match);
}

INSTANTIATE_TEST_SUITE_P(Table, DomainMatchTest, ::testing::ValuesIn(kDomains));

// PathMatches takes the request path, then the cookie path. It holds when the two are equal, or
// when the cookie path is a prefix that ends in a slash or is followed by one in the request path.
// So /search covers /search/ but not /searching or /.
TEST(CookieStore, PathMatchesAtSlashBoundaries) {
  EXPECT_TRUE(scrape::PathMatches("/search/", "/search"));
  EXPECT_TRUE(scrape::PathMatches("/search", "/search"));
  EXPECT_TRUE(scrape::PathMatches("/search/x", "/search/"));
  EXPECT_TRUE(scrape::PathMatches("/anything", "/"));
  EXPECT_FALSE(scrape::PathMatches("/searching", "/search"));
  EXPECT_FALSE(scrape::PathMatches("/", "/search"));
}

// With no Path attribute, the cookie's path is the directory of the request path, /search here.
// That directory covers /search/other but not /other.
TEST(CookieStore, DefaultPathIsTheRequestDirectory) {
  CookieStore store;
  store.Store("a=1", false, "s.example", "/search/page");
  EXPECT_EQ(store.CookieHeader("s.example", "/search/other"), "a=1");
  EXPECT_EQ(store.CookieHeader("s.example", "/other"), "");
}

// The host-only sid reaches only the host that set it, while wide, with a Domain, also reaches a
// sibling subdomain. Neither reaches a host that merely begins with the setting host's name.
TEST(CookieStore, LookAlikeHostGetsNothing) {
  CookieStore store;
  store.Store("sid=secret", false, "search.fotobank.example", "/");
  store.Store("wide=1; Domain=.fotobank.example", false, "search.fotobank.example", "/");
  EXPECT_EQ(store.CookieHeader("search.fotobank.example.evil.test", "/"), "");
  EXPECT_EQ(store.CookieHeader("img.fotobank.example", "/"), "wide=1");
  EXPECT_EQ(store.CookieHeader("search.fotobank.example", "/"), "sid=secret; wide=1");
}

// One row of the reach table: the value stored for the setting host at path /, a later request
// host, and whether a=1 is sent there.
struct ReachCase {
  const char* name;
  const char* set_cookie;  // as set by fotobank.example
  const char* request_host;
  bool sent;
};

// Without a Domain attribute a cookie is host-only (RFC 6265): it goes back
// to the host that set it and to no subdomain of it.
const ReachCase kReach[] = {
    {"HostOnlyReachesItsHost", "a=1", "fotobank.example", true},
    {"HostOnlyReachesItsHostInAnyCase", "a=1", "FotoBank.EXAMPLE", true},
    {"HostOnlyMissesASubdomain", "a=1", "img.fotobank.example", false},
    {"EmptyDomainAttributeStaysHostOnly", "a=1; Domain=", "img.fotobank.example", false},
    {"DomainReachesItsHost", "a=1; Domain=fotobank.example", "fotobank.example", true},
    {"DomainReachesASubdomain", "a=1; Domain=fotobank.example", "img.fotobank.example", true},
    {"DomainWithLeadingDotReachesASubdomain", "a=1; Domain=.FotoBank.example", "img.fotobank.example", true},
    {"DomainMissesAParent", "a=1; Domain=fotobank.example", "example", false},
};

// Makes gtest print a row by its name rather than as raw struct bytes.
void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

class CookieReachTest : public ::testing::TestWithParam<ReachCase> {};

TEST_P(CookieReachTest, GoesWhereItsDomainSays) {
  CookieStore store;
  store.Store(GetParam().set_cookie, false, "fotobank.example", "/");
  EXPECT_EQ(store.CookieHeader(GetParam().request_host, "/"), GetParam().sent ? "a=1" : "");
}

// Each row's name becomes its test name suffix, so a failing row is reported by name.
INSTANTIATE_TEST_SUITE_P(Table, CookieReachTest, ::testing::ValuesIn(kReach),
                         [](const auto& info) { return std::string(info.param.name); });

// Name, domain and path identify a cookie; the later one's reach wins.
TEST(CookieStore, ReplacingACookieTakesTheNewReach) {
  // The same name, domain and path are stored three times: host-only, then with Domain, then
  // host-only again. The subdomain's header follows whichever came last, and Size stays 1
  // throughout.
  CookieStore store;
  store.Store("a=host; Path=/", false, "fotobank.example", "/");
  store.Store("a=domain; Path=/; Domain=fotobank.example", false, "fotobank.example", "/");
  EXPECT_EQ(store.CookieHeader("img.fotobank.example", "/"), "a=domain");
  store.Store("a=host again; Path=/", false, "fotobank.example", "/");
  EXPECT_EQ(store.CookieHeader("img.fotobank.example", "/"), "");
  EXPECT_EQ(store.CookieHeader("fotobank.example", "/"), "a=host again");
  EXPECT_EQ(store.Size(), 1u);
}

TEST(CookieStore, DomainAttributeForAnotherSiteIsIgnored) {
  CookieStore store;
  // A Domain attribute that does not contain the setting host drops the whole cookie rather than
  // storing it host-only; both are rejected here, leaving Size at 0.
  store.Store("x=1; Domain=victim.example", false, "evil.example", "/");
  store.Store("y=1; Domain=example.evil", false, "evil.example", "/");
  EXPECT_EQ(store.Size(), 0u);
}

TEST(CookieStore, SecureCookiesAreSentOverTlsOnly) {
  CookieStore store;
  // Without the third argument s is withheld. With it true, s is sent first because it was stored
  // first.
  store.Store("s=1; Secure", false, "h", "/");
  store.Store("p=2", false, "h", "/");
  EXPECT_EQ(store.CookieHeader("h", "/"), "p=2");
  EXPECT_EQ(store.CookieHeader("h", "/", true), "s=1; p=2");
}

TEST(CookieStore, SetCookie2MayHoldSeveralCookies) {
  CookieStore store;
  // As Set-Cookie2, one value holds two comma-separated cookies, and the comma inside the quoted
  // value stays part of b. The quotes are sent back, and the Version attribute is not.
  store.Store("a=1; Version=1, b=\"x,y\"; Version=1", true, "h", "/");
  EXPECT_EQ(store.CookieHeader("h", "/"), "a=1; b=\"x,y\"");
}

TEST(CookieStore, MalformedAndOversizedValuesAreIgnored) {
  CookieStore store;
  // A pair without '=', one with an empty name, and one longer than kMaxCookieBytes are each
  // dropped instead of being stored.
  store.Store("novalue", false, "h", "/");
  store.Store("=nameless", false, "h", "/");
  store.Store("big=" + std::string(scrape::kMaxCookieBytes, 'x'), false, "h", "/");
  EXPECT_EQ(store.Size(), 0u);
}

TEST(CookieStore, FloodIsCappedToTheNewest) {
  CookieStore store;
  // Ten thousand distinct names for one host and path go past kMaxCookies, so the oldest are
  // evicted to make room.
  for (int i = 0; i < 10000; ++i) store.Store(std::string("c").append(std::to_string(i)).append("=v"), false, "h", "/");
  EXPECT_EQ(store.Size(), scrape::kMaxCookies);
  // The newest survive; the oldest made room.
  const std::string header = store.CookieHeader("h", "/");
  // The header must begin with c9950 and still contain c9999: the survivors are the newest, kept
  // in storage order.
  EXPECT_EQ(header.rfind("c9950=v", 0), 0u);
  EXPECT_NE(header.find("c9999=v"), std::string::npos);
}

}  // namespace
