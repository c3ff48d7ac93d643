// The HTTP client against the scripted loopback server: request bytes,
// every failure, redirects, cookies, connection reuse and framing on a real
// connection.

#include "scrape/http/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "http_test_util.h"
#include "scrape/errors.h"
#include "scrape/http/http_limits.h"
#include "scrape/http/socket_error.h"
#include "scrape/text/search_url.h"
#include "support/loopback_server.h"

namespace {

using http_test::ExpectedRequest;
using http_test::Outcome;
using testing_support::LoopbackDialer;
using testing_support::LoopbackServer;
using Conn = LoopbackServer::Connection;
using namespace std::chrono_literals;

constexpr char kHost[] = "search.fotobank.example";
const std::string kPageUrl = std::string("http://") + kHost + "/search/?query=cat&p=1";

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Redirect(const std::string& location, const std::string& extra = "") {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

std::string RequestLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

class HttpClientTest : public ::testing::Test {
protected:
  std::string Get(const std::string& url) {
    scrape::HttpClient client(dialer);
    return client.Get(url);
  }

  LoopbackServer server;
  LoopbackDialer dialer{server.Port()};
};

// ---- The request bytes ----

TEST_F(HttpClientTest, PlainPageRequestBytes) {
  server.Respond(Ok("page"));
  EXPECT_EQ(Get(scrape::BuildSearchUrl(kHost, scrape::EncodeQuery("Red car"), "2")), "page");
  EXPECT_EQ(server.Requests(), std::vector<std::string>{ExpectedRequest("/search/?query=Red+car&p=2", kHost)});
  EXPECT_EQ(dialer.Dials(), (std::vector<std::pair<std::string, std::uint16_t>>{{kHost, 80}}));
}

TEST_F(HttpClientTest, EmptyQueryAndNegativePageRequestBytes) {
  server.Respond(Ok(""));
  server.Respond(Ok(""));
  Get(scrape::BuildSearchUrl(kHost, scrape::EncodeQuery(""), "1"));
  Get(scrape::BuildSearchUrl(kHost, scrape::EncodeQuery("\xEA\xEE\xF2"), "-3"));
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{ExpectedRequest("/search/?query=&p=1", kHost),
                                                         ExpectedRequest("/search/?query=%EA%EE%F2&p=-3", kHost)}));
}

TEST_F(HttpClientTest, HostCarriesThePortWhenNot80) {
  server.Respond(Ok("x"));
  dialer.Route("local.example", 8080, server.Port());
  EXPECT_EQ(Get("http://local.example:8080/search/?query=a&p=1"), "x");
  EXPECT_EQ(server.Requests(), std::vector<std::string>{ExpectedRequest("/search/?query=a&p=1", "local.example:8080")});
}

TEST_F(HttpClientTest, SystemDialerReachesALiteralAddress) {
  server.Respond(Ok("direct"));
  scrape::HttpClient client;
  EXPECT_EQ(client.Get(server.Url("/search/?query=a&p=1")), "direct");
  EXPECT_EQ(server.Requests(),
            std::vector<std::string>{ExpectedRequest("/search/?query=a&p=1", "127.0.0.1:" + std::to_string(server.Port()))});
}

// ---- Every failure, one row each ----

// A dialer whose every connection attempt fails with one errno, for the
// failures loopback cannot produce on demand (a connect timing out).
class FailingDialer : public scrape::Dialer {
public:
  explicit FailingDialer(int error) : error_(error) {}
  std::unique_ptr<scrape::Connection> Connect(const std::string&, std::uint16_t, scrape::Deadline) override {
    throw scrape::SocketError(error_);
  }

private:
  int error_;
};

struct FailureCase {
  const char* name;
  std::function<void(LoopbackServer&, LoopbackDialer&)> setup;
  std::string url;
  std::string outcome;
  int connect_errno = 0;  // when set, every connect fails with this errno
};

const std::string kLongLine(scrape::kMaxLineLength + 1, 'x');

const FailureCase kFailures[] = {
    {"NotFound404", [](LoopbackServer& s, LoopbackDialer&) { s.Respond("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"); },
     kPageUrl, "EIdHTTPProtocolException: HTTP/1.1 404 Not Found"},
    {"ServerError500CloseDelimited", [](LoopbackServer& s, LoopbackDialer&) { s.Respond("HTTP/1.0 500 Internal Server Error\r\n\r\noops"); },
     kPageUrl, "EIdHTTPProtocolException: HTTP/1.0 500 Internal Server Error"},
    {"Unauthorized401", [](LoopbackServer& s, LoopbackDialer&) { s.Respond("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=x\r\nContent-Length: 0\r\n\r\n"); },
     kPageUrl, "EIdHTTPProtocolException: HTTP/1.1 401 Unauthorized"},
    {"ProxyAuth407", [](LoopbackServer& s, LoopbackDialer&) { s.Respond("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"); },
     kPageUrl, "EIdHTTPProtocolException: HTTP/1.1 407 Proxy Authentication Required"},
    {"NotModified304WithoutLocation", [](LoopbackServer& s, LoopbackDialer&) {
       // No body is read for a 304, so a server keeping the connection open
       // does not turn it into a read timeout.
       s.Script([](Conn& c) { c.ReadRequest(); c.Send("HTTP/1.1 304 Not Modified\r\n\r\n"); c.Hold(5000ms); });
     },
     kPageUrl, "EIdHTTPProtocolException: HTTP/1.1 304 Not Modified"},
    {"StatusWithReasonKeptAsReceived", [](LoopbackServer& s, LoopbackDialer&) { s.Respond("HTTP/1.1 503  Busy  \r\n\r\n"); },
     kPageUrl, "EIdHTTPProtocolException: HTTP/1.1 503  Busy  "},
    {"UnreadableStatusLine", [](LoopbackServer& s, LoopbackDialer&) { s.Respond("SPDY/3 hello\r\n\r\n"); },
     kPageUrl, "EIdHTTPProtocolException: SPDY/3 hello"},
    {"HostNotFound", nullptr, "http://unknown.example:81/", "EIdSocketError: Socket Error # 11001\r\nHost not found."},
    {"ConnectionRefused", [](LoopbackServer&, LoopbackDialer& d) { d.RouteDefault(testing_support::UnusedLoopbackPort()); },
     kPageUrl, "EIdSocketError: Socket Error # 10061\r\nConnection refused."},
    {"ConnectTimedOut", nullptr, kPageUrl, "EIdSocketError: Socket Error # 10060\r\nConnection timed out.", ETIMEDOUT},
    {"ResetBeforeStatusLine", [](LoopbackServer& s, LoopbackDialer&) { s.Script([](Conn& c) { c.ReadRequest(); c.Reset(); }); },
     kPageUrl, "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer."},
    {"ResetInBody", [](LoopbackServer& s, LoopbackDialer&) {
       s.Script([](Conn& c) { c.ReadRequest(); c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"); c.Hold(100ms); c.Reset(); });
     },
     kPageUrl, "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer."},
    {"ClosedBeforeStatusLine", [](LoopbackServer& s, LoopbackDialer&) { s.Script([](Conn& c) { c.ReadRequest(); c.Close(); }); },
     kPageUrl, "EIdConnClosedGracefully: Connection Closed Gracefully."},
    {"RedirectToFtp", [](LoopbackServer& s, LoopbackDialer&) { s.Respond(Redirect("ftp://search.fotobank.example/secure")); },
     kPageUrl, "EIdIOHandlerPropInvalid: IOHandler value is not valid"},
    {"SuccessHeadCutOff", [](LoopbackServer& s, LoopbackDialer&) { s.Respond("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"); },
     kPageUrl, "EIdUndefinedSituation: Undefined situation"},
    {"StatusLineTooLong", [](LoopbackServer& s, LoopbackDialer&) { s.Respond("HTTP/1.1 200 " + kLongLine + "\r\n\r\n"); },
     kPageUrl, "EIdReadLnMaxLineLengthExceeded: Max line length exceeded."},
    {"HeaderLineTooLong", [](LoopbackServer& s, LoopbackDialer&) { s.Respond("HTTP/1.1 200 OK\r\nX: " + kLongLine + "\r\n\r\n"); },
     kPageUrl, "EIdReadLnMaxLineLengthExceeded: Max line length exceeded."},
    {"ChunkSizeLineTooLong", [](LoopbackServer& s, LoopbackDialer&) {
       s.Respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + kLongLine + "\r\n");
     },
     kPageUrl, "EIdReadLnMaxLineLengthExceeded: Max line length exceeded."},
    {"ErrorBodyTooSlow", [](LoopbackServer& s, LoopbackDialer&) {
       s.Script([](Conn& c) { c.ReadRequest(); c.Send("HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\npart"); c.Hold(5000ms); });
     },
     kPageUrl, "EIdReadTimeout: Read Timeout"},
    {"ErrorBodyInTime", [](LoopbackServer& s, LoopbackDialer&) {
       s.Script([](Conn& c) { c.ReadRequest(); c.SendSlowly("HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nslow", 8, 100ms); c.Hold(5000ms); });
     },
     kPageUrl, "EIdHTTPProtocolException: HTTP/1.1 500 Oops"},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HttpFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HttpFailureTest, RaisesItsClassAndMessage) {
  const FailureCase& c = GetParam();
  LoopbackServer server;
  LoopbackDialer dialer(server.Port());
  if (c.setup) c.setup(server, dialer);
  FailingDialer failing(c.connect_errno);
  scrape::HttpClient client(c.connect_errno != 0 ? static_cast<scrape::Dialer&>(failing) : dialer);
  EXPECT_EQ(Outcome([&] { client.Get(c.url); }), c.outcome);
  EXPECT_LE(server.Requests().size(), 1u) << "a failure is never retried or followed";
}

INSTANTIATE_TEST_SUITE_P(Table, HttpFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, ErrorBodyTimeLimitIsAboutTwoSeconds) {
  server.Script([](Conn& c) { c.ReadRequest(); c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n"); c.Hold(5000ms); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Outcome([&] { Get(kPageUrl); }), "EIdReadTimeout: Read Timeout");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, scrape::kErrorBodyTimeLimit - 50ms);
  EXPECT_LT(took, scrape::kErrorBodyTimeLimit + 1500ms);
}

TEST_F(HttpClientTest, TargetOfAnotherSchemeIsNeverRequested) {
  server.Respond(Redirect("FTP://search.fotobank.example/"));
  EXPECT_EQ(Outcome([&] { Get(kPageUrl); }), "EIdIOHandlerPropInvalid: IOHandler value is not valid");
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(dialer.Dials().size(), 1u);
}

// ---- Redirects ----

TEST_F(HttpClientTest, RelativeRedirectJoinsTheCurrentDirectory) {
  server.Respond(Redirect("next?page=2"));
  server.Respond(Ok("second"));
  EXPECT_EQ(Get(kPageUrl), "second");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], ExpectedRequest("/search/next?page=2", kHost));
}

TEST_F(HttpClientTest, DotDotSegmentsAreRemoved) {
  server.Respond(Redirect("../a/./b/../c"));
  server.Respond(Ok("x"));
  Get(kPageUrl);
  EXPECT_EQ(RequestLine(server.Requests().at(1)), "GET /a/c HTTP/1.1");
}

TEST_F(HttpClientTest, RootRelativeRedirectKeepsHostAndPort) {
  dialer.Route("local.example", 8080, server.Port());
  server.Respond(Redirect("/root/page?x=1"));
  server.Respond(Ok("x"));
  Get("http://local.example:8080/search/?query=a&p=1");
  EXPECT_EQ(server.Requests().at(1), ExpectedRequest("/root/page?x=1", "local.example:8080"));
}

TEST_F(HttpClientTest, AbsoluteRedirectToAnotherPortOpensANewConnection) {
  LoopbackServer other;
  dialer.Route("other.example", 8081, other.Port());
  server.Script([](Conn& c) {
    c.ReadRequest();
    c.Send(Redirect("http://other.example:8081/moved"));
    c.WaitForClientClose(3000ms);  // kept open by the server: the client must leave it
  });
  other.Respond(Ok("moved here"));
  EXPECT_EQ(Get(kPageUrl), "moved here");
  EXPECT_EQ(other.Requests(), std::vector<std::string>{ExpectedRequest("/moved", "other.example:8081")});
  EXPECT_EQ(dialer.Dials(), (std::vector<std::pair<std::string, std::uint16_t>>{{kHost, 80}, {"other.example", 8081}}));
}

TEST_F(HttpClientTest, LocationOnA200IsFollowed) {
  server.Respond("HTTP/1.1 200 OK\r\nLocation: /elsewhere\r\nContent-Length: 4\r\n\r\nbody");
  server.Respond(Ok("final"));
  EXPECT_EQ(Get(kPageUrl), "final");
  EXPECT_EQ(RequestLine(server.Requests().at(1)), "GET /elsewhere HTTP/1.1");
}

TEST_F(HttpClientTest, NotModifiedWithLocationIsFollowed) {
  server.Respond("HTTP/1.1 304 Not Modified\r\nLocation: /fresh\r\n\r\n");
  server.Respond(Ok("fresh"));
  EXPECT_EQ(Get(kPageUrl), "fresh");
}

TEST_F(HttpClientTest, RedirectWithoutLocationGoesToTheDirectory) {
  server.Respond("HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n");
  server.Respond(Ok("dir"));
  EXPECT_EQ(Get(kPageUrl), "dir");
  EXPECT_EQ(RequestLine(server.Requests().at(1)), "GET /search/ HTTP/1.1");
}

TEST_F(HttpClientTest, FoldedLocationIsEncodedIntoOneRequestLine) {
  server.Respond("HTTP/1.1 302 Found\r\nLocation: /a\r\n b\tc\r\nContent-Length: 0\r\n\r\n");
  server.Respond(Ok("x"));
  Get(kPageUrl);
  EXPECT_EQ(RequestLine(server.Requests().at(1)), "GET /a%20b%09c HTTP/1.1");
}

TEST_F(HttpClientTest, FourteenRedirectsAreFollowed) {
  for (int i = 1; i < scrape::kMaxRequests; ++i) server.Respond(Redirect("/hop" + std::to_string(i)));
  server.Respond(Ok("arrived"));
  EXPECT_EQ(Get(kPageUrl), "arrived");
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(scrape::kMaxRequests));
}

TEST_F(HttpClientTest, FifteenthRedirectEndsWithEmptyTextAndNoError) {
  for (int i = 1; i <= scrape::kMaxRequests; ++i) server.Respond(Redirect("/hop" + std::to_string(i)));
  server.Respond(Ok("never"));
  EXPECT_EQ(Get(kPageUrl), "");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(scrape::kMaxRequests));
  EXPECT_EQ(RequestLine(requests.back()), "GET /hop14 HTTP/1.1");
}

TEST_F(HttpClientTest, FifteenthRedirectToHttpsAlsoEndsQuietly) {
  for (int i = 1; i < scrape::kMaxRequests; ++i) server.Respond(Redirect("/hop" + std::to_string(i)));
  server.Respond(Redirect("https://secure.example/"));
  EXPECT_EQ(Get(kPageUrl), "");
}

TEST_F(HttpClientTest, RedirectBodyIsDiscarded) {
  server.Respond("HTTP/1.1 302 Found\r\nLocation: /b\r\nTransfer-Encoding: chunked\r\n\r\n4\r\njunk\r\n0\r\n\r\n");
  server.Respond(Ok("page b"));
  EXPECT_EQ(Get(kPageUrl), "page b");
}

TEST_F(HttpClientTest, SlowRedirectBodyIsAbandonedAfterItsTimeLimit) {
  server.Script([](Conn& c) {
    c.ReadRequest();
    c.Send("HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 100\r\n\r\nonly part");
    c.Hold(8000ms);
  });
  server.Respond(Ok("page b"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(kPageUrl), "page b");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, scrape::kRedirectBodyTimeLimit - 50ms);
  EXPECT_LT(took, scrape::kRedirectBodyTimeLimit + 2000ms);
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

// ---- Connection reuse ----

TEST_F(HttpClientTest, SameHostRedirectReusesAKeptAliveConnection) {
  server.Script([](Conn& c) {
    c.ReadRequest();
    c.Send(Redirect("/second"));
    c.ReadRequest();
    c.Send(Ok("same connection"));
  });
  EXPECT_EQ(Get(kPageUrl), "same connection");
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(HttpClientTest, ConnectionCloseMeansANewConnection) {
  server.Script([](Conn& c) {
    c.ReadRequest();
    c.Send(Redirect("/second", "Connection: close\r\n"));
    c.WaitForClientClose(3000ms);
  });
  server.Respond(Ok("new connection"));
  EXPECT_EQ(Get(kPageUrl), "new connection");
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST_F(HttpClientTest, Http10WithoutKeepAliveMeansANewConnection) {
  server.Script([](Conn& c) {
    c.ReadRequest();
    c.Send("HTTP/1.0 302 Found\r\nLocation: /second\r\nContent-Length: 0\r\n\r\n");
    c.WaitForClientClose(3000ms);
  });
  server.Respond(Ok("new connection"));
  EXPECT_EQ(Get(kPageUrl), "new connection");
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST_F(HttpClientTest, Http10KeepAliveRedirectReusesTheConnection) {
  server.Script([](Conn& c) {
    c.ReadRequest();
    c.Send("HTTP/1.0 302 Found\r\nConnection: Keep-Alive\r\nLocation: /second\r\nContent-Length: 0\r\n\r\n");
    c.ReadRequest();
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: 15\r\n\r\nsame connection");
  });
  EXPECT_EQ(Get(kPageUrl), "same connection");
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(HttpClientTest, KeptConnectionClosedByTheServerIsReplaced) {
  // The server says nothing about closing, then closes without reading
  // the next request: the request is sent again on a new connection.
  server.Script([](Conn& c) {
    c.ReadRequest();
    c.Send(Redirect("/second"));
    c.Hold(200ms);
    c.Reset();
  });
  server.Respond(Ok("retried"));
  EXPECT_EQ(Get(kPageUrl), "retried");
  EXPECT_EQ(server.ConnectionCount(), 2u);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(RequestLine(requests[1]), "GET /second HTTP/1.1");
}

TEST_F(HttpClientTest, ServerThatClosedAtOnceIsNotReused) {
  for (int i = 0; i < 20; ++i) {
    LoopbackServer s;
    LoopbackDialer d(s.Port());
    s.Respond(Redirect("/second"));
    s.Respond(Ok("fine"));
    scrape::HttpClient client(d);
    ASSERT_EQ(client.Get(kPageUrl), "fine") << "round " << i;
  }
}

// ---- Cookies ----

TEST_F(HttpClientTest, CookieFromARedirectReachesTheFollowUpOnly) {
  server.Respond(Redirect("/search/next", "Set-Cookie: sid=abc; Path=/\r\nset-COOKIE: lang=ru\r\n"));
  server.Respond(Ok("page one"));
  server.Respond(Ok("page two"));
  EXPECT_EQ(Get(kPageUrl), "page one");
  EXPECT_EQ(Get(scrape::BuildSearchUrl(kHost, "cat", "2")), "page two");  // the next page's own client
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], ExpectedRequest("/search/?query=cat&p=1", kHost));
  EXPECT_EQ(requests[1], ExpectedRequest("/search/next", kHost, "sid=abc; lang=ru"));
  EXPECT_EQ(requests[2], ExpectedRequest("/search/?query=cat&p=2", kHost));
}

TEST_F(HttpClientTest, CookieDoesNotReachALookAlikeHost) {
  server.Respond(Redirect("http://search.fotobank.example.evil.test/steal", "Set-Cookie: sid=abc; Path=/\r\n"));
  server.Respond(Ok("evil"));
  EXPECT_EQ(Get(kPageUrl), "evil");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], ExpectedRequest("/steal", "search.fotobank.example.evil.test"));
}

TEST_F(HttpClientTest, CookieFloodIsBounded) {
  std::string flood = "HTTP/1.1 302 Found\r\nLocation: /next\r\n";
  for (int i = 0; i < 10000; ++i) flood += "Set-Cookie: c" + std::to_string(i) + "=v; Path=/\r\n";
  flood += "Content-Length: 0\r\n\r\n";
  server.Respond(flood);
  server.Respond(Ok("ok"));
  EXPECT_EQ(Get(kPageUrl), "ok");
  const std::string second = server.Requests().at(1);
  const auto cookie = second.find("Cookie: ");
  ASSERT_NE(cookie, std::string::npos);
  const std::string line = second.substr(cookie, second.find("\r\n", cookie) - cookie);
  EXPECT_EQ(static_cast<std::size_t>(std::count(line.begin(), line.end(), '=')), scrape::kMaxCookies);
}

// ---- Time limits of a fetch with a timeout ----

constexpr auto kTimeout = 300ms;

// Every row takes at least the timeout: a stall is waited out once, and
// the steady body takes several times as long in all.
struct TimeoutCase {
  const char* name;
  std::function<void(LoopbackServer&)> serve;
  std::string outcome;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

const TimeoutCase kTimeouts[] = {
    {"SilentServer", [](LoopbackServer& s) { s.Script([](Conn& c) { c.ReadRequest(); c.Hold(5000ms); }); },
     "EIdReadTimeout: Read Timeout"},
    {"StallInTheHead",
     [](LoopbackServer& s) { s.Script([](Conn& c) { c.ReadRequest(); c.Send("HTTP/1.1 200 OK\r\nContent-"); c.Hold(5000ms); }); },
     "EIdReadTimeout: Read Timeout"},
    {"StallInThePageBody",
     [](LoopbackServer& s) {
       s.Script([](Conn& c) { c.ReadRequest(); c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npart"); c.Hold(5000ms); });
     },
     "EIdReadTimeout: Read Timeout"},
    // The limit is on each wait, not on the whole response.
    {"SlowButSteadyBodyArrives",
     [](LoopbackServer& s) {
       s.Script([](Conn& c) { c.ReadRequest(); c.SendSlowly(Ok("slow but steady"), 8, kTimeout / 3); });
     },
     "returned slow but steady"},
};

class HttpTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(HttpTimeoutTest, EachWaitIsLimited) {
  LoopbackServer server;
  LoopbackDialer dialer(server.Port());
  GetParam().serve(server);
  scrape::HttpClient client(dialer, {kTimeout, std::nullopt, nullptr});
  std::string body;
  const auto start = std::chrono::steady_clock::now();
  std::string outcome = Outcome([&] { body = client.Get(kPageUrl); });
  if (outcome == "returned") outcome += " " + body;
  EXPECT_EQ(outcome, GetParam().outcome);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeout);
}

INSTANTIATE_TEST_SUITE_P(Table, HttpTimeoutTest, ::testing::ValuesIn(kTimeouts),
                         [](const auto& info) { return std::string(info.param.name); });

// A listener whose accept queue is full drops the SYN: the connect waits
// until the timeout gives up on it.
TEST(HttpConnectTimeout, ConnectThatDoesNotFinishTimesOut) {
  testing_support::FullListener listener;
  LoopbackDialer dialer(listener.Port());
  scrape::HttpClient client(dialer, {kTimeout, std::nullopt, nullptr});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Outcome([&] { client.Get(kPageUrl); }), "EIdSocketError: Socket Error # 10060\r\nConnection timed out.");
  EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeout);
}

// The page deadline alone bounds the connect too.
TEST(HttpConnectTimeout, ConnectThatDoesNotFinishEndsAtThePageDeadline) {
  testing_support::FullListener listener;
  LoopbackDialer dialer(listener.Port());
  scrape::HttpClient client(dialer, {std::nullopt, kTimeout, nullptr});
  EXPECT_EQ(Outcome([&] { client.Get(kPageUrl); }), "EIdSocketError: Socket Error # 10060\r\nConnection timed out.");
}

// The time may be gone before the connect is even started (a slow name
// lookup, a busy machine): a host that takes the connection at once is
// still reached.
TEST(HttpConnectTimeout, ADeadlineGoneBeforeTheConnectStillReachesAHostThatAnswersAtOnce) {
  LoopbackServer server;
  const auto gone = std::chrono::steady_clock::now() - 1s;
  EXPECT_NE(scrape::SystemDialer().Connect("127.0.0.1", server.Port(), gone), nullptr);
}

// ---- Framing on a real connection ----

TEST_F(HttpClientTest, ChunkedBodySentByteByByte) {
  server.Script([](Conn& c) {
    c.ReadRequest();
    c.SendSlowly("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", 1, 1ms);
  });
  EXPECT_EQ(Get(kPageUrl), "Wikipedia");
}

TEST_F(HttpClientTest, ShortContentLengthEndsAtClose) {
  server.Respond("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nshort");
  EXPECT_EQ(Get(kPageUrl), "short");
}

TEST_F(HttpClientTest, HugeContentLengthAllocatesNothingInAdvance) {
  server.Respond("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\nsmall");
  EXPECT_EQ(Get(kPageUrl), "small");
}

TEST_F(HttpClientTest, CloseDelimitedBody) {
  const std::string body("<html>\r\n\x00\xFF</html>", 17);
  server.Respond("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + body);
  EXPECT_EQ(Get(kPageUrl), body);
}

TEST_F(HttpClientTest, NoContentIsEmptyEvenWhileTheServerWaits) {
  server.Script([](Conn& c) { c.ReadRequest(); c.Send("HTTP/1.1 204 No Content\r\n\r\n"); c.Hold(5000ms); });
  EXPECT_EQ(Get(kPageUrl), "");
}

TEST_F(HttpClientTest, ContinueBlocksAreSkipped) {
  server.Respond("HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(Get(kPageUrl), "ok");
}

// An endless body ends at the page limit; the limit itself is checked at
// its boundary over the memory peer.
TEST_F(HttpClientTest, EndlessBodyEndsAtThePageLimit) {
  server.Script([](Conn& c) {
    c.ReadRequest();
    c.Send("HTTP/1.1 200 OK\r\n\r\n");
    const std::string block(1 << 20, 'x');
    for (std::size_t sent = 0; sent <= scrape::kMaxPageBytes && c.IsOpen(); sent += block.size()) c.Send(block);
  });
  EXPECT_EQ(Outcome([&] { Get(kPageUrl); }), "EIdPageTooLarge: Page larger than 67108864 bytes");
}

TEST_F(HttpClientTest, LongestLineIsAccepted) {
  server.Respond("HTTP/1.1 200 OK\r\nX: " + std::string(scrape::kMaxLineLength - 3, 'y') + "\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(Get(kPageUrl), "ok");
}

}  // namespace
