// Faults the fuzzers found, kept as rows: bytes a server or a text box may
// hold that once slipped through.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "http_test_util.h"
#include "scrape/errors.h"
#include "scrape/http/http_cookies.h"
#include "scrape/testing/memory_byte_source.h"
#include "scrape/text/str_to_int.h"

namespace {

using namespace std::string_literals;

// An error's message runs past a NUL byte in it; what() would stop there.
TEST(HostileInput, ErrorMessagesKeepBytesAfterANul) {
  try {
    scrape::StrToInt("1\0" "2"s);
    FAIL() << "accepted";
  } catch (const scrape::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'1\0" "2' is not a valid integer value"s);
  }
  scrape::MemoryByteSource source("SSH\0x\r\n\r\n"s);
  try {
    http_test::ReadResponse(source);
    FAIL() << "read";
  } catch (const scrape::EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.Message(), "SSH\0x"s);
  }
}

struct CookieCase {
  const char* name;
  std::string set_cookie;
  std::string sent;  // the next request's Cookie value
};

void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }

// A control byte in a cookie would be echoed onto the next request's
// Cookie line, where a bare CR may end the line for the server.
const CookieCase kCookieCases[] = {
    {"BareCarriageReturnInValueIgnored", "a=b\rX-Injected: 1", ""},
    {"NulInValueIgnored", "a=\0b"s, ""},
    {"ControlByteInNameIgnored", "a\x01=b", ""},
    {"DeleteInValueIgnored", "a=b\x7F", ""},
    {"TabInValueKept", "t=x\ty", "t=x\ty"},
};

class HostileCookie : public ::testing::TestWithParam<CookieCase> {};

TEST_P(HostileCookie, IsStoredOnlyWithoutControlBytes) {
  scrape::CookieStore store;
  store.Store(GetParam().set_cookie, false, "search.example", "/");
  EXPECT_EQ(store.CookieHeader("search.example", "/next"), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileCookie, ::testing::ValuesIn(kCookieCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
