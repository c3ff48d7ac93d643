#pragma once
// Reading an HTTP/1.1 response from a ByteSource: lines, the status line and
// header block, and the body framings. No sockets here: the client reads a
// socket or the scripted memory peer (its tests, the http_response fuzzer)
// through the same code, and the reader's own tests feed it strings.
//
// Memory use is bounded by the bytes the server actually sent: no buffer is
// sized from a number in the response (a Content-Length of 10^18 or a chunk
// size of 7fffffffffffffff only means "read until that many have come or
// the connection closes").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scrape/http/byte_source.h"
#include "scrape/http/http_limits.h"

namespace scrape {

// A buffered reader over a ByteSource. Raises what its source raises.
class HttpReader {
public:
  explicit HttpReader(ByteSource& source) : source_(source) {}
  HttpReader(const HttpReader&) = delete;
  HttpReader& operator=(const HttpReader&) = delete;

  // Reads one line ended by LF and stores it in *line without the LF and
  // without a CR directly before it. Returns false when the stream ends
  // before the LF; *line then holds the unfinished line's bytes. Raises
  // EIdReadLnMaxLineLengthExceeded when the line is longer than
  // kMaxLineLength bytes, as soon as that is known.
  bool ReadLine(std::string* line);

  // Reads up to `count` bytes, appending them to *sink (dropping them when
  // sink is null). Returns how many were read: fewer only when the stream
  // ended first.
  std::uint64_t Read(std::uint64_t count, std::string* sink);

  // True when bytes have been received that no read has taken yet.
  bool HasBufferedBytes() const { return pos_ < buffer_.size(); }
  // Bytes received from the source so far.
  std::uint64_t BytesReceived() const { return received_; }
  // Bytes handed out by ReadLine and Read so far, line endings included.
  std::uint64_t BytesConsumed() const { return received_ - (buffer_.size() - pos_); }
  // Whether the source's deadline has passed; bytes already buffered do
  // not keep a response going past it.
  bool DeadlinePassed() const { return source_.DeadlinePassed(); }

private:
  // One Read of the source appended to the buffer; false at end of stream.
  bool Fill();

  ByteSource& source_;
  std::string buffer_;  // unread bytes are buffer_[pos_..]
  std::size_t pos_ = 0;
  std::uint64_t received_ = 0;
};

struct HeaderField {
  std::string name;
  std::string value;
};

// Header fields in the order received; names match without regard to case.
class HeaderList {
public:
  void Add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }
  // The value of the first field named `name`, or null.
  const std::string* Find(std::string_view name) const;
  // The values of every field named `name`, in order.
  std::vector<std::string_view> FindAll(std::string_view name) const;
  const std::vector<HeaderField>& Fields() const { return fields_; }
  std::vector<HeaderField>& Fields() { return fields_; }

private:
  std::vector<HeaderField> fields_;
};

// A response's status line and header block.
struct ResponseHead {
  std::string status_line;  // as received, without its line ending
  int code = -1;
  HeaderList headers;
};

// The status code of a status line: "HTTP/" followed by a version, one or
// more spaces and three digits that end the line or are followed by a
// space. Anything else cannot be read: -1.
int ParseStatusCode(std::string_view status_line);

// Reads the status line and header block of the final response, skipping
// every "100" status line with its header block. Header values lose the
// blanks around them; a line starting with a space or tab continues the
// previous value, joined with one space. At most kMaxHeaderFields fields
// are kept. Raises:
// - EIdReadTimeout when the source's deadline has passed before a status
//   line is read, even from bytes already received;
// - EIdTooManyInterimResponses for a status line after the
//   kMaxInterimResponses-th "100" one;
// - EIdHeaderTooLarge as soon as one header block is over kMaxHeaderBytes;
// - EIdConnClosedGracefully when the stream ends before a whole status line;
// - EIdHTTPProtocolException(line, -1) when the status line cannot be read;
// - EIdUndefinedSituation when the header block of a 2xx response is cut
//   off by the end of the stream, and EIdHTTPProtocolException(status line,
//   with the Retry-After value of the fields that came whole) when that of
//   any other response is;
// - EIdReadLnMaxLineLengthExceeded for a line over kMaxLineLength.
ResponseHead ReadResponseHead(HttpReader& reader);

enum class BodyKind { kNone, kLength, kChunked, kUntilClose };

struct BodyFraming {
  BodyKind kind = BodyKind::kNone;
  std::uint64_t length = 0;  // for kLength
};

// How the body of `head` is delimited, tested in this order: 1xx, 204 and
// 304 have none; a Content-Length of one or more gives that many bytes; a
// Transfer-Encoding containing "chunked" (exact case) gives chunked
// framing; a Content-Length of 0 gives none; otherwise the body runs until
// the connection closes. A Content-Length that is not a plain decimal
// number up to 2^63-1 counts as absent.
BodyFraming FramingOf(const ResponseHead& head);

// A chunk-size line's size: the hexadecimal number (digits of either case)
// before the line's first blank (space or tab) or ";", when there is at
// least one digit, nothing else, and the value is at most 2^63-1. Anything
// else cannot be read: nullopt.
std::optional<std::uint64_t> ParseChunkSize(std::string_view line);

// How a body ended.
enum class BodyEnd {
  kFramed,    // by its own framing: the stream may carry another response
  kClosed,    // whole, at the end of the stream: framed "until close", or
              // the line after the last chunk never came
  kCutShort,  // before its Content-Length or its chunks said: the stream
              // ended, or a chunk size could not be read
};

// Reads a body with the given framing, appending it unchanged to *sink (or
// dropping it when sink is null). A body cut short ends there without
// error. Raises EIdPageTooLarge as soon as *sink would hold more than
// kMaxPageBytes of body (bytes dropped are not counted), and what ReadLine
// and the source raise.
BodyEnd ReadBody(HttpReader& reader, const BodyFraming& framing, std::string* sink);

}  // namespace scrape
