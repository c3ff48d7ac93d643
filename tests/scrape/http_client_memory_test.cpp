// The HTTP client against the scripted memory peer: what each fetch ends
// with, connection reuse and the resend on a dropped kept connection,
// cookies across redirects, and the page size limit at its boundary. Every
// case runs with reads of several sizes, down to one byte.

#include "scrape/http/http_client.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "http_test_util.h"
#include "scrape/errors.h"
#include "scrape/http/http_limits.h"
#include "scrape/testing/memory_peer.h"

namespace {

using http_test::ExpectedRequest;
using http_test::Outcome;
using scrape::MemoryByteSource;
using scrape::MemoryPeer;

constexpr char kHost[] = "search.fotobank.example";
const std::string kPageUrl = std::string("http://") + kHost + "/search/?query=cat&p=1";

const std::size_t kReadSizes[] = {1, 7, SIZE_MAX};

std::string Ok(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Redirect(const std::string& location, const std::string& extra = "") {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// What a fetch ended with, as text: the page's flags and body, or the error.
std::string FetchOutcome(MemoryPeer& peer, const std::string& url = kPageUrl) {
  std::string result;
  const std::string raised = Outcome([&] {
    const scrape::FetchedPage page = scrape::HttpClient(peer).Fetch(url);
    result = std::string(page.cut_short ? "cut short " : "") + (page.redirect_cap ? "redirect cap " : "") +
             "page \"" + page.body + "\"";
  });
  return raised == "returned" ? result : raised;
}

// ---- What one fetch ends with ----

struct EndCase {
  const char* name;
  std::vector<MemoryPeer::Script> scripts;
  std::string outcome;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

std::vector<MemoryPeer::Script> RedirectsWithoutEnd() {
  MemoryPeer::Script kept;
  for (int i = 1; i <= scrape::kMaxRequests; ++i) kept.answers.push_back(Redirect("/hop" + std::to_string(i)));
  return {kept};
}

const EndCase kEnds[] = {
    {"WholeContentLength", {{{Ok("page")}}}, "page \"page\""},
    {"ContentLengthCutShort", {{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"}}}, "cut short page \"short\""},
    {"WholeChunked", {{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}}}, "page \"abc\""},
    {"ChunkedCutMidChunk", {{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc"}}}, "cut short page \"abc\""},
    {"ChunkedCutBeforeTheLastChunk", {{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"}}},
     "cut short page \"abc\""},
    {"ChunkSizeUnreadable", {{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n"}}},
     "cut short page \"abc\""},
    {"UntilCloseIsNeverCutShort", {{{"HTTP/1.1 200 OK\r\n\r\nall of it"}}}, "page \"all of it\""},
    {"RedirectOnTheLastRequest", RedirectsWithoutEnd(), "redirect cap page \"\""},
    {"ResetInBody", {{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"}, MemoryByteSource::End::kReset}},
     "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer."},
    {"NobodyAnswers", {}, "EIdSocketError: Socket Error # 10061\r\nConnection refused."},
};

class FetchEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(FetchEndTest, SameForEveryReadSize) {
  for (const std::size_t k : kReadSizes) {
    MemoryPeer peer(k);
    for (const MemoryPeer::Script& s : GetParam().scripts) peer.Add(s);
    ASSERT_EQ(FetchOutcome(peer), GetParam().outcome) << "reads of " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FetchEndTest, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FetchRetryAfter, CarriedByTheProtocolErrorAsReceived) {
  MemoryPeer peer;
  peer.Respond("HTTP/1.1 503 Busy\r\nRetry-After:  Fri, 31 Dec 1999 23:59:59 GMT \r\nContent-Length: 0\r\n\r\n");
  peer.Respond("HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\n\r\n");
  peer.Respond("HTTP/1.1 503 Busy\r\nRetry-After: 120\r\n");  // head cut off
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    try {
      scrape::HttpClient(peer).Fetch(kPageUrl);
      ADD_FAILURE() << "fetch " << i << " returned";
    } catch (const scrape::EIdHTTPProtocolException& e) {
      seen.push_back(e.Message() + " | " + e.RetryAfter());
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"HTTP/1.1 503 Busy | Fri, 31 Dec 1999 23:59:59 GMT",
                                            "HTTP/1.1 429 Too Many Requests | ", "HTTP/1.1 503 Busy | 120"}));
}

// ---- Connection reuse ----

TEST(FetchReuse, KeptConnectionCarriesTheRedirectedRequestWithItsCookie) {
  for (const std::size_t k : kReadSizes) {
    MemoryPeer peer(k);
    peer.Add({{Redirect("/search/next", "Set-Cookie: sid=abc\r\n"), Ok("second")}});
    ASSERT_EQ(FetchOutcome(peer), "page \"second\"") << "reads of " << k;
    EXPECT_EQ(peer.Sent(), std::vector<std::string>{ExpectedRequest("/search/?query=cat&p=1", kHost) +
                                                    ExpectedRequest("/search/next", kHost, "sid=abc")});
  }
}

// The server drops the kept connection only as the next request arrives:
// the client saw it idle, so it sent the request there, and sends it once
// more on a new connection.
TEST(FetchReuse, RequestIsSentAgainWhenTheKeptConnectionIsDroppedUnderIt) {
  for (const MemoryByteSource::End end : {MemoryByteSource::End::kClose, MemoryByteSource::End::kReset}) {
    for (const std::size_t k : kReadSizes) {
      MemoryPeer peer(k);
      peer.Add({{Redirect("/second")}, end, true});
      peer.Respond(Ok("retried"));
      ASSERT_EQ(FetchOutcome(peer), "page \"retried\"") << "reads of " << k;
      EXPECT_EQ(peer.Sent(), (std::vector<std::string>{
                                 ExpectedRequest("/search/?query=cat&p=1", kHost) + ExpectedRequest("/second", kHost),
                                 ExpectedRequest("/second", kHost)}));
    }
  }
}

// Only a request that got no answer at all is sent again.
TEST(FetchReuse, PartAnswerOnAKeptConnectionIsNotRetried) {
  MemoryPeer peer;
  peer.Add({{Redirect("/second"), "HTTP/1.1 2"}});
  peer.Respond(Ok("never"));
  EXPECT_EQ(FetchOutcome(peer), "EIdConnClosedGracefully: Connection Closed Gracefully.");
  EXPECT_EQ(peer.Sent().size(), 1u);
}

TEST(FetchReuse, ConnectionClosedAfterTheRedirectIsNotReused) {
  MemoryPeer peer;
  peer.Respond(Redirect("/second"));  // closes at once after its answer
  peer.Respond(Ok("new connection"));
  EXPECT_EQ(FetchOutcome(peer), "page \"new connection\"");
  EXPECT_EQ(peer.Sent(), (std::vector<std::string>{ExpectedRequest("/search/?query=cat&p=1", kHost),
                                                   ExpectedRequest("/second", kHost)}));
}

TEST(FetchReuse, RedirectToASubdomainDoesNotCarryAHostOnlyCookie) {
  MemoryPeer peer;
  peer.Respond(Redirect("http://img.fotobank.example/p",
                        "Set-Cookie: host=1; Path=/\r\nSet-Cookie: wide=2; Path=/; Domain=fotobank.example\r\n"));
  peer.Respond(Ok("img"));
  EXPECT_EQ(FetchOutcome(peer, "http://fotobank.example/search/?query=cat&p=1"), "page \"img\"");
  ASSERT_EQ(peer.Sent().size(), 2u);
  EXPECT_EQ(peer.Sent()[1], ExpectedRequest("/p", "img.fotobank.example", "wide=2"));
  EXPECT_EQ(peer.Dials(), (std::vector<std::pair<std::string, std::uint16_t>>{{"fotobank.example", 80},
                                                                              {"img.fotobank.example", 80}}));
}

// ---- The page size limit ----

struct LimitCase {
  const char* name;
  std::function<std::string(const std::string& body)> answer;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

std::string Hex(std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n != 0);
  return s;
}

const LimitCase kLimitCases[] = {
    {"ContentLength", [](const std::string& body) { return Ok(body); }},
    {"UntilClose", [](const std::string& body) { return "HTTP/1.1 200 OK\r\n\r\n" + body; }},
    {"OneChunk",
     [](const std::string& body) {
       return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Hex(body.size()) + "\r\n" + body +
              "\r\n0\r\n\r\n";
     }},
    {"LastByteInItsOwnChunk",
     [](const std::string& body) {
       return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Hex(body.size() - 1) + "\r\n" +
              body.substr(1) + "\r\n1\r\n" + body.substr(0, 1) + "\r\n0\r\n\r\n";
     }},
    {"DeclaredLongerThanSent",
     [](const std::string& body) {
       return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() + 1000) + "\r\n\r\n" + body;
     }},
};

class PageLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PageLimitTest, TheLimitPassesAndOneByteMoreRaises) {
  std::string body(scrape::kMaxPageBytes, 'x');
  {
    MemoryPeer peer;
    peer.Respond(GetParam().answer(body));
    std::string got;
    EXPECT_EQ(Outcome([&] { got = scrape::HttpClient(peer).Get(kPageUrl); }), "returned");
    EXPECT_EQ(got.size(), scrape::kMaxPageBytes);
  }
  body.push_back('y');
  MemoryPeer peer;
  peer.Respond(GetParam().answer(body));
  EXPECT_EQ(Outcome([&] { scrape::HttpClient(peer).Get(kPageUrl); }),
            "EIdPageTooLarge: Page larger than 67108864 bytes");
}

INSTANTIATE_TEST_SUITE_P(Table, PageLimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bodies that are dropped, not kept, are not limited.
TEST(PageLimit, RedirectAndErrorBodiesDoNotCount) {
  const std::string big(scrape::kMaxPageBytes + 1, 'x');
  MemoryPeer peer;
  peer.Respond("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
  peer.Respond(Ok("page"));
  peer.Respond("HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
  EXPECT_EQ(FetchOutcome(peer), "page \"page\"");
  EXPECT_EQ(FetchOutcome(peer), "EIdHTTPProtocolException: HTTP/1.1 500 Oops");
}

}  // namespace
