#pragma once
// What the demo site answers to one request head: result pages, the start
// page and pictures, with the errors its options plan.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "burst_limit.h"
#include "odd_pages.h"
#include "result_page.h"

namespace demo {

// Every N-th request of a kind answered with an error on purpose, to try
// retries and the checks of a downloader; 0 turns a rule off.
struct Faults {
  // Requests other than pictures, counted from 1 in the order their heads
  // arrive, across all connections; both picking one is a 429.
  long rate_limit = 0;  // 429 with "Retry-After: 1"
  long fail_every = 0;  // 503
  // Picture requests, counted on their own; both picking one is a 429.
  long picture_rate_limit = 0;  // 429 with "Retry-After: 1"
  long hotlink = 0;             // 200 with an HTML page instead of the picture
  long burst_limit = 0;         // picture requests a second; see BurstLimit
};

struct PictureShape {
  std::size_t bytes = 0;  // about this long; 0 lets each picture vary (2 to 20 KB)
  long slow_ms = 0;       // spread each picture's body over this long
};

struct Answer {
  std::string bytes;           // status line, header block and body
  std::size_t head_size = 0;   // where the body starts
  bool keep_alive = false;     // the connection may carry another request
  long trickle_ms = 0;         // the body is to be spread over this long
};

class Site {
public:
  // `own_host` is HOST:PORT of the site itself, for links when a request
  // names no usable Host.
  Site(SiteShape shape, PictureShape pictures, Faults faults, std::string own_host);

  // `client`, when given, is what the connection was told before, for
  // --burst-limit.
  Answer Respond(std::string_view head, BurstLimit::Client* client = nullptr);

  // From which pages the result pages turn the client away or change.
  void SetOddPages(const OddPages& odd) { odd_ = odd; }

  // The answer to a request whose head grew past what the site reads.
  static Answer HeadTooLarge();
  // The answer to a connection refused at a limit.
  static Answer Busy();

private:
  Answer PictureAnswer(std::string_view path, bool keep_alive, BurstLimit::Client* client);
  Answer PageAnswer(std::string_view target, std::string_view host);

  SiteShape shape_;
  PictureShape pictures_;
  Faults faults_;
  std::string own_host_;
  OddPages odd_;
  std::uint64_t requests_ = 0;
  std::uint64_t picture_requests_ = 0;
  BurstLimit burst_;
};

}  // namespace demo
