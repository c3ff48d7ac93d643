#pragma once
// How a finished transfer ended, what of that is a fact about the link, and
// which endings another try may pass: the picture side's one failure model.

#include <curl/curl.h>

#include <optional>
#include <string>

#include "pictures/transfer/hide_secrets.h"
#include "pictures/transfer/transfer_engine.h"
#include "transfer.h"

namespace pictures {

enum class Ending {
  // What the server said about the link itself.
  kPicture,       // a whole body that is a picture
  kGone,          // 404 or 410
  kNotPicture,    // a success whose body is no picture
  kCutAtServer,   // a picture without its format's end, though every byte the server declared came
  kOptedOut,      // a success whose X-Robots-Tag opts out of AI use
  // What says nothing lasting about the link.
  kRefused,       // 401, 403, 451: the usual shapes of a ban, counted by the ban rule
  kBusy,          // 408, 425, 429, 500, 502, 503, 504: the server asks for another moment
  kDropped,       // a connection refused, reset, cut short or silent
  kPoisoned,      // a reused connection gave the leftovers of the answer before
  kCutShort,      // a picture whose format's end never came, with no length declared to say why
  kUnusable,      // a setting (size, protocols, redirects), a certificate, a name, any other status
  // What ends the whole run: no other link would fare better.
  kProxyRefused,  // the proxy refused our credentials, or asks for some
  kDiskFailed,    // the folder refused the bytes (full, gone)
};

struct Finish {
  Ending ending;
  long status = 0;  // the last answer's, 0 when none came
  std::string why;  // for the message; empty for a picture
};

// Reads the transfer's state once libcurl is done with it (t.proxy is the
// proxy the link went through, if any).
Finish Classify(const Transfer& t, CURLcode code, const DownloadOptions& options);

// A proxy's refusal of our credentials, and libcurl's words for a failure,
// for the transfers of robots.txt too.
std::optional<std::string> ProxyRefusal(const Transfer& t, CURLcode code, long status);
std::string Reason(const Transfer& t, CURLcode code);

// The one retry table: what another try, a moment later, may pass.
constexpr bool MayPass(Ending ending) { return ending == Ending::kBusy || ending == Ending::kDropped; }

// Only what the server said about the link itself is kept in the archive:
// it was saved, it is gone (404, 410), it is no picture (unless the answer
// belongs to a streak that gave its host or proxy up, which the ban rule
// decides), or the server holds it cut short. And only when the answer came
// from the server itself: a forwarding proxy may have answered in its place
// (see AnswerOfTheSite). Everything else, from a refused certificate to a
// 403 or retries that ran out, is counted and reported but never archived,
// so the next run asks again. An opt-out of AI use is the server's word on
// the link too.
constexpr Fact FactOf(Ending ending) {
  switch (ending) {
    case Ending::kGone: return Fact::kGone;
    case Ending::kCutAtServer: return Fact::kGone;
    case Ending::kNotPicture: return Fact::kNotPicture;
    case Ending::kOptedOut: return Fact::kOptedOut;
    case Ending::kPicture:
    case Ending::kRefused:
    case Ending::kBusy:
    case Ending::kDropped:
    case Ending::kPoisoned:
    case Ending::kCutShort:
    case Ending::kUnusable:
    case Ending::kProxyRefused:
    case Ending::kDiskFailed: return Fact::kNone;
  }
  return Fact::kNone;
}

// 429 and 503 ask the whole host to slow down; other failures concern the
// link only.
constexpr bool SlowsTheHost(long status) { return status == 429 || status == 503; }

}  // namespace pictures
