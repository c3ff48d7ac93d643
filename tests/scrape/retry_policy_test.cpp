// Which failures a long run asks again for, and how long it waits first.

#include "scrape/run/retry_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "scrape/errors.h"

namespace {

using namespace std::chrono_literals;
using scrape::ParseRetryAfter;
using scrape::RetryWait;

TEST(RetryPolicy, RetriesOnlyWhatMayPassNextTime) {
  const struct {
    std::function<std::unique_ptr<scrape::EIdException>()> make;
    bool retriable;
  } rows[] = {
      {[] { return std::make_unique<scrape::EIdHTTPProtocolException>("HTTP/1.1 429 Too Many", 429); }, true},
      {[] { return std::make_unique<scrape::EIdHTTPProtocolException>("HTTP/1.1 500 Oops", 500); }, true},
      {[] { return std::make_unique<scrape::EIdHTTPProtocolException>("HTTP/1.1 502 Bad Gateway", 502); }, true},
      {[] { return std::make_unique<scrape::EIdHTTPProtocolException>("HTTP/1.1 503 Busy", 503); }, true},
      {[] { return std::make_unique<scrape::EIdHTTPProtocolException>("HTTP/1.1 504 Late", 504); }, true},
      {[] { return std::make_unique<scrape::EIdHTTPProtocolException>("HTTP/1.1 404 Not Found", 404); }, false},
      {[] { return std::make_unique<scrape::EIdHTTPProtocolException>("HTTP/1.1 501 No", 501); }, false},
      {[] { return std::make_unique<scrape::EIdHTTPProtocolException>("HTTP/1.1 408 Timeout", 408); }, false},
      {[] { return std::make_unique<scrape::EIdHTTPProtocolException>("garbage", -1); }, false},
      {[] { return std::make_unique<scrape::EIdSocketError>(10054, "Connection reset by peer."); }, true},
      {[] { return std::make_unique<scrape::EIdSocketError>(10060, "Connection timed out."); }, true},
      {[] { return std::make_unique<scrape::EIdSocketError>(10061, "Connection refused."); }, true},
      {[] { return std::make_unique<scrape::EIdSocketError>(11001, "Host not found."); }, false},
      {[] { return std::make_unique<scrape::EIdReadTimeout>(); }, true},
      {[] { return std::make_unique<scrape::EIdConnClosedGracefully>(); }, true},
      {[] { return std::make_unique<scrape::EIdUndefinedSituation>(); }, true},
      {[] { return std::make_unique<scrape::EIdReadLnMaxLineLengthExceeded>(); }, false},
      {[] { return std::make_unique<scrape::EIdHeaderTooLarge>(); }, false},
      {[] { return std::make_unique<scrape::EIdTooManyInterimResponses>(); }, false},
      {[] { return std::make_unique<scrape::EIdPageTooLarge>(); }, false},
      {[] { return std::make_unique<scrape::EIdIOHandlerPropInvalid>(); }, false},
      {[] { return std::make_unique<scrape::EIdTlsError>("certificate verify failed: certificate has expired"); },
       false},
      {[] { return std::make_unique<scrape::EIdProxyError>("Proxy http://127.0.0.1:1 asks for credentials"); }, false},
  };
  for (const auto& row : rows) {
    const auto error = row.make();
    EXPECT_EQ(scrape::IsRetriable(*error), row.retriable) << error->Message();
  }
}

TEST(RetryPolicy, RetryAfterForms) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto now = std::chrono::system_clock::from_time_t(784111777);
  const struct {
    const char* value;
    std::optional<std::chrono::seconds> wait;
  } rows[] = {
      {"120", 120s},
      {" 7\t", 7s},
      {"0", 0s},
      {"3600", 3600s},
      {"3601", 3600s},
      {"99999999999999999999", 3600s},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sunday, 06-Nov-94 08:50:37 GMT", 60s},
      {"Sun Nov  6 08:51:37 1994", 120s},
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0s},   // already past
      {"Mon, 07 Nov 1994 08:49:37 GMT", 3600s},  // a day away: capped
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
      // Past the clock's range in nanoseconds (the year 2262).
      {"Wed, 01 Jan 3000 00:00:00 GMT", 3600s},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 3600s},
      {"Fri Dec 31 23:59:59 9999", 3600s},
  };
  for (const auto& row : rows) EXPECT_EQ(ParseRetryAfter(row.value, now), row.wait) << row.value;
}

// A two-digit year is the one with those digits at most 50 years ahead of
// now, whatever the century.
TEST(RetryPolicy, TwoDigitYearsAreReadFromNow) {
  // Mon, 14 Dec 2026 12:00:00 GMT
  const auto now = std::chrono::system_clock::from_time_t(1797249600);
  const struct {
    const char* value;
    std::optional<std::chrono::seconds> wait;
  } rows[] = {
      {"Monday, 14-Dec-26 12:01:00 GMT", 60s},
      {"Sunday, 14-Dec-25 12:01:00 GMT", 0s},
      {"Wednesday, 01-Jan-76 00:00:00 GMT", 3600s},  // 2076, 50 years ahead
      {"Friday, 01-Jan-77 00:00:00 GMT", 0s},        // 1977: 2077 is more than 50 years ahead
      {"Thursday, 01-Jan-99 00:00:00 GMT", 0s},
  };
  for (const auto& row : rows) EXPECT_EQ(ParseRetryAfter(row.value, now), row.wait) << row.value;
}

TEST(RetryPolicy, WaitIsTheLongestOfPauseRetryAfterAndBackoff) {
  const struct {
    int k;
    std::chrono::milliseconds delay;
    std::optional<std::chrono::seconds> retry_after;
    std::chrono::milliseconds wait;
  } rows[] = {
      {1, 0ms, std::nullopt, 1000ms},   {2, 0ms, std::nullopt, 2000ms},    {3, 0ms, std::nullopt, 4000ms},
      {6, 0ms, std::nullopt, 32000ms},  {7, 0ms, std::nullopt, 60000ms},   {40, 0ms, std::nullopt, 60000ms},
      {1, 5000ms, std::nullopt, 5000ms}, {3, 5000ms, std::nullopt, 5000ms}, {1, 0ms, 10s, 10000ms},
      {7, 0ms, 3600s, 3600000ms},       {1, 1500ms, 1s, 1500ms},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RetryWait(row.k, row.delay, row.retry_after), row.wait) << "retry " << row.k;
  }
}

}  // namespace
