// The response reader over a memory byte source: framing, head parsing,
// limits. Every framing case is fed in pieces of every size 1..n.

#include "scrape/http/http_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "http_test_util.h"
#include "scrape/errors.h"
#include "scrape/testing/memory_byte_source.h"

namespace {

using http_test::Outcome;
using scrape::MemoryByteSource;

// Tests the HTTP response reader by feeding fixed bytes through MemoryByteSource, which hands them
// out in pieces of a chosen size and then closes, resets or stalls. http_test::ReadResponse reads
// the head and body and returns the body text with a BodyEnd. That BodyEnd tells whether the
// framing completed, the body ran until close, or it was cut short. Outcome turns a call into
// "returned" or into the thrown exception's type and message. The table cases run at every piece
// size, so no result may depend on where reads split the bytes. Later tests cover status-code and
// chunk-size parsing, the line, header-block, field and interim-response caps, and deadlines.
struct FramingCase {
  const char* name;
  std::string raw;
  std::string body;
  scrape::BodyEnd end;
};

constexpr scrape::BodyEnd kFramed = scrape::BodyEnd::kFramed;
constexpr scrape::BodyEnd kClosed = scrape::BodyEnd::kClosed;
constexpr scrape::BodyEnd kCutShort = scrape::BodyEnd::kCutShort;

// Bytes after a complete frame, such as NEXT, are not body. An unreadable Content-Length, negative
// or beyond 64 bits, counts as absent, so the body runs to close; a huge valid one just ends
// kCutShort. 204 has no body. Content-Length wins over chunked unless it is zero. Chunked counts
// only in lower case, anywhere in the list. A chunk size is read up to a blank, tab or semicolon,
// and an empty or unreadable size ends the body short. Interim 100 heads and their headers are
// skipped, and bare LF endings work.
const FramingCase kFramingCases[] = {
    {"ContentLengthExact", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloNEXT", "hello", kFramed},
    {"ContentLengthShortEndsSilently", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", "hello", kCutShort},
    {"ContentLengthPaddedWithBlanks", "HTTP/1.1 200 OK\r\nContent-Length:  \t3 \r\n\r\nabcdef", "abc", kFramed},
    {"ContentLengthNameAnyCase", "HTTP/1.1 200 OK\r\ncONTENT-lENGTH: 2\r\n\r\nabc", "ab", kFramed},
    {"ContentLengthHuge", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\nabc", "abc", kCutShort},
    {"ContentLengthOverflowIsAbsent", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc", "abc", kClosed},
    {"ContentLengthNegativeIsAbsent", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", "abc", kClosed},
    {"ContentLengthZero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nignored", "", kFramed},
    {"NoContent204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", "", kFramed},
    {"CloseDelimited", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nall\r\nof it\r\n", "all\r\nof it\r\n", kClosed},
    {"CloseDelimitedEmpty", "HTTP/1.1 200 OK\r\n\r\n", "", kClosed},
    {"BytesUnchanged", std::string("HTTP/1.1 200 OK\r\n\r\n\x00\xFF\r\xE0\n", 24), std::string("\x00\xFF\r\xE0\n", 5), kClosed},
    {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nNEXT",
     "hello world", kFramed},
    {"ChunkedHexEitherCase", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n",
     "0123456789abcdefghijk", kFramed},
    {"ChunkSizeUpToFirstBlank", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3 junk\r\nabc\r\n2\tx\r\nde\r\n0\r\n\r\n",
     "abcde", kFramed},
    {"ChunkExtension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;name=v\r\nabc\r\n0\r\n\r\n", "abc", kFramed},
    {"ChunkSizeLeadingZeros", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000000000000000003\r\nabc\r\n0\r\n\r\n", "abc", kFramed},
    {"ChunkSizeUnreadableEndsBody", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\ndef\r\n0\r\n\r\n", "abc", kCutShort},
    {"ChunkSizeEmptyEndsBody", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n\r\ndef", "abc", kCutShort},
    {"ChunkSizeSixteenFsEndsBody", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nabc", "", kCutShort},
    {"ChunkSizeLargestReadsToClose", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\nabc", "abc", kCutShort},
    {"ChunkedCutMidChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", "abc", kCutShort},
    {"ChunkedWithoutLastLine", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", "abc", kClosed},
    {"ChunkedOneTrailerLine", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Trailer: 1\r\n", "abc", kFramed},
    {"ChunkedAmongOtherCodings", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", "ab", kFramed},
    {"ChunkedWrongCaseReadsToClose", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
     "2\r\nab\r\n0\r\n\r\n", kClosed},
    {"ContentLengthBeatsChunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n2\r\nab\r\n0\r\n\r\n",
     "2\r\na", kFramed},
    {"ChunkedBeatsContentLengthZero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
     "ab", kFramed},
    {"ContinueSkipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", kFramed},
    {"SeveralContinuesWithHeaders",
     "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\nHTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 200 OK\r\n\r\nrest", "rest", kClosed},
    {"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabcd", "abc", kFramed},
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, SameBodyForEveryPieceSize) {
  const FramingCase& c = GetParam();
  // k runs from one byte per read up to the whole response in one read. A fresh source is needed
  // each time because reading consumes it, and the assertion message names the failing size.
  for (std::size_t k = 1; k <= c.raw.size(); ++k) {
    MemoryByteSource source(c.raw, k);
    const http_test::Response response = http_test::ReadResponse(source);
    ASSERT_EQ(response.body, c.body) << "pieces of " << k;
    ASSERT_EQ(response.end, c.end) << "pieces of " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FramingTest, ::testing::ValuesIn(kFramingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One error row: raw bytes, how the source ends after them, and the exact Outcome text expected.
struct ErrorCase {
  const char* name;
  std::string raw;
  MemoryByteSource::End end;
  std::string outcome;
};

// A close before any complete final status line is a graceful close. A close inside a success head
// is EIdUndefinedSituation, while inside an error head it raises the protocol exception carrying
// the status line. A status line without a three-digit code is refused with its own text, and a
// reset anywhere becomes the socket error.
const ErrorCase kErrorCases[] = {
    {"NothingSent", "", MemoryByteSource::End::kClose, "EIdConnClosedGracefully: Connection Closed Gracefully."},
    {"StatusLineCutOff", "HTTP/1.1 200 OK", MemoryByteSource::End::kClose,
     "EIdConnClosedGracefully: Connection Closed Gracefully."},
    {"OnlyContinue", "HTTP/1.1 100 Continue\r\n\r\n", MemoryByteSource::End::kClose,
     "EIdConnClosedGracefully: Connection Closed Gracefully."},
    {"ContinueBlockCutOff", "HTTP/1.1 100 Continue\r\nX: y\r\n", MemoryByteSource::End::kClose,
     "EIdConnClosedGracefully: Connection Closed Gracefully."},
    {"SuccessHeadCutOff", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", MemoryByteSource::End::kClose,
     "EIdUndefinedSituation: Undefined situation"},
    {"SuccessHeadCutOffMidLine", "HTTP/1.1 204 No Content\r\nContent-Le", MemoryByteSource::End::kClose,
     "EIdUndefinedSituation: Undefined situation"},
    {"ErrorHeadCutOff", "HTTP/1.1 404 Not Found\r\nX: y\r\n", MemoryByteSource::End::kClose,
     "EIdHTTPProtocolException: HTTP/1.1 404 Not Found"},
    {"UnreadableStatusLine", "garbage here\r\n\r\n", MemoryByteSource::End::kClose,
     "EIdHTTPProtocolException: garbage here"},
    {"StatusCodeNotThreeDigits", "HTTP/1.1 20 OK\r\n\r\n", MemoryByteSource::End::kClose,
     "EIdHTTPProtocolException: HTTP/1.1 20 OK"},
    {"ResetBeforeStatus", "HTTP/1.", MemoryByteSource::End::kReset,
     "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer."},
    {"ResetInBody", "HTTP/1.1 200 OK\r\n\r\nabc", MemoryByteSource::End::kReset,
     "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer."},
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ReaderErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrorTest, SameErrorForEveryPieceSize) {
  const ErrorCase& c = GetParam();
  // The bound is one past the size, so that NothingSent, whose raw is empty, still runs once.
  for (std::size_t k = 1; k <= c.raw.size() + 1; ++k) {
    MemoryByteSource source(c.raw, k, c.end);
    ASSERT_EQ(Outcome([&] { http_test::ReadResponse(source); }), c.outcome) << "pieces of " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseHead, FoldedHeadersJoinWithOneSpaceAndNamesIgnoreCase) {
  // The continuation lines of X-Folded are each trimmed and joined to it with one space, giving
  // "first second third". The line without a colon is dropped, leaving two fields.
  const std::string raw =
      "HTTP/1.1 200 OK\r\nX-Folded:  first \r\n   second\r\n\tthird\t\r\nlocation: /a\r\nno colon line\r\n\r\n";
  for (std::size_t k = 1; k <= raw.size(); ++k) {
    MemoryByteSource source(raw, k);
    scrape::HttpReader reader(source);
    const scrape::ResponseHead head = scrape::ReadResponseHead(reader);
    EXPECT_EQ(head.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(head.code, 200);
    ASSERT_NE(head.headers.Find("x-folded"), nullptr);
    // Find ignores the case of the name; it returns null when the field is absent.
    EXPECT_EQ(*head.headers.Find("X-FOLDED"), "first second third");
    ASSERT_NE(head.headers.Find("Location"), nullptr);
    EXPECT_EQ(*head.headers.Find("Location"), "/a");
    EXPECT_EQ(head.headers.Fields().size(), 2u);
  }
}

TEST(ResponseHead, StatusCodes) {
  // ParseStatusCode needs an HTTP/ prefix in any case, blanks, then exactly three digits followed
  // by a blank or the end; anything else gives -1.
  EXPECT_EQ(scrape::ParseStatusCode("HTTP/1.1 200 OK"), 200);
  EXPECT_EQ(scrape::ParseStatusCode("HTTP/1.0 404"), 404);
  EXPECT_EQ(scrape::ParseStatusCode("http/1.1  302 Found"), 302);
  EXPECT_EQ(scrape::ParseStatusCode("HTTP/1.1 2000 OK"), -1);
  EXPECT_EQ(scrape::ParseStatusCode("HTTP/1.1 abc"), -1);
  EXPECT_EQ(scrape::ParseStatusCode("ICY 200 OK"), -1);
  EXPECT_EQ(scrape::ParseStatusCode(""), -1);
}

TEST(ChunkSize, Table) {
  // ParseChunkSize reads hex digits of either case from the first character, stopping only at the
  // end or a blank. A leading blank, a 0x prefix, a sign or an empty string gives nullopt, as does
  // any value above 0x7fffffffffffffff, the largest signed 64-bit value.
  EXPECT_EQ(scrape::ParseChunkSize("0"), 0u);
  EXPECT_EQ(scrape::ParseChunkSize("1a"), 26u);
  EXPECT_EQ(scrape::ParseChunkSize("FF extension"), 255u);
  EXPECT_EQ(scrape::ParseChunkSize("7fffffffffffffff"), 0x7fffffffffffffffu);
  EXPECT_EQ(scrape::ParseChunkSize("8000000000000000"), std::nullopt);
  EXPECT_EQ(scrape::ParseChunkSize("ffffffffffffffff"), std::nullopt);
  EXPECT_EQ(scrape::ParseChunkSize("fffffffffffffffff"), std::nullopt);
  EXPECT_EQ(scrape::ParseChunkSize(""), std::nullopt);
  EXPECT_EQ(scrape::ParseChunkSize(" 1"), std::nullopt);
  EXPECT_EQ(scrape::ParseChunkSize("0x10"), std::nullopt);
  EXPECT_EQ(scrape::ParseChunkSize("-1"), std::nullopt);
}

// ---- The line limit, at its boundary, for each kind of line ----

const std::size_t kPieceSizes[] = {1, 2, 3, 7, 1000, 16384, 16385, 100000};

std::string Line(std::size_t length, char fill = 'a') { return std::string(length, fill); }

// Reads raw once for each entry of kPieceSizes and returns the common outcome, where "returned"
// requires the body to be exactly ok. If one size disagrees with the earlier ones, the result
// names that size and its outcome instead.
std::string OutcomeOfReading(const std::string& raw) {
  std::string result;
  for (const std::size_t k : kPieceSizes) {
    MemoryByteSource source(raw, k);
    std::string one = Outcome([&] {
      const http_test::Response r = http_test::ReadResponse(source);
      // A wrong body becomes an exception, so it shows in the outcome text instead of passing as
      // returned.
      if (r.body != "ok") throw scrape::EIdException("body " + r.body);
    });
    if (!result.empty() && one != result) return "differs for pieces of " + std::to_string(k) + ": " + one;
    result = one;
  }
  return result;
}

constexpr char kTooLong[] = "EIdReadLnMaxLineLengthExceeded: Max line length exceeded.";

TEST(LineLimit, StatusLine) {
  const std::string head = "HTTP/1.1 200 ";
  // at is exactly kMaxLineLength bytes before its line ending. It must pass with CR LF and with
  // bare LF, and one more byte must fail with either ending.
  const std::string at = head + Line(scrape::kMaxLineLength - head.size());
  EXPECT_EQ(OutcomeOfReading(at + "\r\nContent-Length: 2\r\n\r\nok"), "returned");
  EXPECT_EQ(OutcomeOfReading(at + "\nContent-Length: 2\n\nok"), "returned");
  EXPECT_EQ(OutcomeOfReading(at + "b\r\nContent-Length: 2\r\n\r\nok"), kTooLong);
  EXPECT_EQ(OutcomeOfReading(at + "b\nContent-Length: 2\n\nok"), kTooLong);
}

TEST(LineLimit, HeaderLine) {
  const std::string name = "X-Long: ";
  // The same boundary applies to a header line: the prefix plus fill make exactly kMaxLineLength
  // bytes.
  const std::string at = name + Line(scrape::kMaxLineLength - name.size());
  EXPECT_EQ(OutcomeOfReading("HTTP/1.1 200 OK\r\n" + at + "\r\nContent-Length: 2\r\n\r\nok"), "returned");
  EXPECT_EQ(OutcomeOfReading("HTTP/1.1 200 OK\r\n" + at + "b\r\nContent-Length: 2\r\n\r\nok"), kTooLong);
  // An error response's header line is limited the same way.
  EXPECT_EQ(OutcomeOfReading("HTTP/1.1 404 Not Found\r\n" + at + "b\r\n\r\n"), kTooLong);
}

TEST(LineLimit, ChunkSizeLine) {
  // A chunk-size line of "2" padded with blanks to exactly the limit still parses as 2. One more
  // blank crosses the limit even though the size itself is unchanged.
  const std::string at = std::string("2").append(Line(scrape::kMaxLineLength - 1, ' '));
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  EXPECT_EQ(OutcomeOfReading(head + at + "\r\nok\r\n0\r\n\r\n"), "returned");
  EXPECT_EQ(OutcomeOfReading(head + at + " \r\nok\r\n0\r\n\r\n"), kTooLong);
}

TEST(LineLimit, LongLineCutOffByCloseStillExceeds) {
  // The line never ends before the close, yet its length alone is already past the limit, so the
  // line error wins over the close.
  EXPECT_EQ(OutcomeOfReading("HTTP/1.1 200 OK\r\nX: " + Line(scrape::kMaxLineLength)), kTooLong);
}

TEST(LineLimit, EndlessLineIsRefusedWithoutReadingItAll) {
  const std::string raw = "HTTP/1.1 200 OK\r\nX: " + Line(10'000'000);
  MemoryByteSource source(raw);
  EXPECT_EQ(Outcome([&] { http_test::ReadResponse(source); }), kTooLong);
  // The reader must stop within a few line lengths, leaving nearly all ten million bytes unread.
  EXPECT_GT(source.Remaining(), raw.size() - 3 * scrape::kMaxLineLength);
}

// Header lines of exactly `bytes` bytes (at least 6), CR LF endings
// included: a field, then lines continuing it when `folded`, else more
// fields.
std::string HeaderLines(std::size_t bytes, bool folded) {
  std::string lines = "X: a\r\n";
  const std::string start = folded ? " " : "Y: ";
  while (lines.size() < bytes) {
    const std::size_t left = bytes - lines.size();
    // Never leave fewer bytes than the shortest line takes.
    std::size_t length = std::min<std::size_t>(left, 10000);
    // Taking length must not leave a remainder too short for one more line of start, one fill byte
    // and CR LF. For example, with start " " and 10002 bytes left, length drops from 10000 to
    // 9996, and the final line takes the remaining 6.
    if (left - length != 0 && left - length < start.size() + 3) length -= start.size() + 3;
    // Each line is start, fill and CR LF, exactly length bytes.
    lines += start + Line(length - start.size() - 2, 'b') + "\r\n";
  }
  return lines;
}

constexpr char kHeaderTooLarge[] = "EIdHeaderTooLarge: Header larger than 307200 bytes";

TEST(HeadLimit, HeaderBlockBytesCountEveryLineAndTheBlankOne) {
  const std::string tail = "Content-Length: 2\r\n\r\n";
  for (const bool folded : {false, true}) {
    // at plus tail fills the header block, blank line included, to exactly kMaxHeaderBytes after
    // the status line; over is one byte more.
    const std::string at = HeaderLines(scrape::kMaxHeaderBytes - tail.size(), folded);
    const std::string over = HeaderLines(scrape::kMaxHeaderBytes + 1 - tail.size(), folded);
    EXPECT_EQ(OutcomeOfReading("HTTP/1.1 200 OK\r\n" + at + tail + "ok"), "returned") << folded;
    EXPECT_EQ(OutcomeOfReading("HTTP/1.1 200 OK\r\n" + over + tail + "ok"), kHeaderTooLarge) << folded;
    // An error response's and a skipped 100's header blocks are limited the
    // same way.
    EXPECT_EQ(OutcomeOfReading("HTTP/1.1 404 Not Found\r\n" + over + tail), kHeaderTooLarge) << folded;
    // A 100 head has no tail. kMaxHeaderBytes - 1 bytes of lines plus the blank line's two bytes
    // put it one byte over.
    const std::string over_100 = HeaderLines(scrape::kMaxHeaderBytes - 1, folded) + "\r\n";
    EXPECT_EQ(OutcomeOfReading("HTTP/1.1 100 Continue\r\n" + over_100 + "HTTP/1.1 200 OK\r\n" + tail + "ok"),
              kHeaderTooLarge)
        << folded;
  }
}

TEST(HeadLimit, EndlessHeaderBlockIsRefusedWithoutReadingItAll) {
  std::string raw = "HTTP/1.1 200 OK\r\nX: a\r\n";
  while (raw.size() < 10'000'000) raw += " " + Line(1000) + "\r\n";
  MemoryByteSource source(raw);
  EXPECT_EQ(Outcome([&] { http_test::ReadResponse(source); }), kHeaderTooLarge);
  // Stopping near kMaxHeaderBytes plus a few line lengths leaves nearly all the input unread.
  EXPECT_GT(source.Remaining(), raw.size() - scrape::kMaxHeaderBytes - 3 * scrape::kMaxLineLength);
}

TEST(HeadLimit, InterimResponses) {
  std::string continues;
  // Exactly kMaxInterimResponses interim responses are skipped. One more, even carrying a header,
  // raises EIdTooManyInterimResponses.
  for (int i = 0; i < scrape::kMaxInterimResponses; ++i) continues += "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string final_response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  EXPECT_EQ(OutcomeOfReading(continues + final_response), "returned");
  EXPECT_EQ(OutcomeOfReading(continues + "HTTP/1.1 100 Continue\r\nX: 1\r\n\r\n" + final_response),
            "EIdTooManyInterimResponses: More than 5 interim responses");
}

// A memory source never waits, as a socket whose answers have all
// arrived: a passed deadline still ends the head.
TEST(HeadLimit, PassedDeadlineEndsAHeadWhoseBytesHaveArrived) {
  MemoryByteSource source("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  scrape::HttpReader reader(source);
  // The deadline is set to now after the reader is built and before anything is read, so it has
  // already passed when the head is read.
  source.SetDeadline(std::chrono::steady_clock::now());
  EXPECT_EQ(Outcome([&] { scrape::ReadResponseHead(reader); }), "EIdReadTimeout: Read Timeout");
}

TEST(Reader, ErrorBodyStallRaisesReadTimeoutWhenADeadlineIsSet) {
  // The source stalls after abc instead of closing, so the ten-byte body can end only through the
  // deadline. The head is read before the deadline is set, so only the body read times out.
  MemoryByteSource source("HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\nabc", SIZE_MAX,
                          MemoryByteSource::End::kStall);
  scrape::HttpReader reader(source);
  const scrape::ResponseHead head = scrape::ReadResponseHead(reader);
  source.SetDeadline(std::chrono::steady_clock::now());
  EXPECT_EQ(Outcome([&] { scrape::ReadBody(reader, scrape::FramingOf(head), nullptr); }),
            "EIdReadTimeout: Read Timeout");
}

// The cap below drops fields; a flood under it loses none and keeps order.
TEST(Reader, HeaderFloodUnderTheCapKeepsEveryFieldInOrder) {
  std::string raw = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 10000; ++i) raw += "Set-Cookie: c" + std::to_string(i) + "=v\r\n";
  raw += "Content-Length: 2\r\n\r\nok";
  MemoryByteSource source(raw);
  const http_test::Response r = http_test::ReadResponse(source);
  EXPECT_EQ(r.body, "ok");
  // FindAll returns every field of that name in arrival order, matching the name in any case.
  const auto cookies = r.head.headers.FindAll("set-cookie");
  ASSERT_EQ(cookies.size(), 10000u);
  EXPECT_EQ(cookies.front(), "c0=v");
  EXPECT_EQ(cookies.back(), "c9999=v");
  EXPECT_EQ(r.head.headers.Fields().size(), 10001u);
}

TEST(Reader, HeaderFieldsBeyondTheCapAreDropped) {
  std::string raw = "HTTP/1.1 200 OK\r\n";
  // kMaxHeaderFields empty fields fill the cap, so Dropped, its folded line and Content-Length are
  // all discarded. The last kept field stays empty, which shows the continuation did not attach to
  // it.
  for (std::size_t i = 0; i < scrape::kMaxHeaderFields; ++i) raw += "a:\r\n";
  raw += "Dropped: 1\r\n folded\r\nContent-Length: 2\r\n\r\nokay";
  MemoryByteSource source(raw);
  const http_test::Response r = http_test::ReadResponse(source);
  EXPECT_EQ(r.head.headers.Fields().size(), scrape::kMaxHeaderFields);
  EXPECT_EQ(r.head.headers.Find("Dropped"), nullptr);
  EXPECT_EQ(r.head.headers.Fields().back().value, "");
  EXPECT_EQ(r.body, "okay");  // no Content-Length kept: read to the end
}

}  // namespace
