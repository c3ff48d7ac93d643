#pragma once
// How a finished transfer ended, and what of that is a fact about the link.

#include <curl/curl.h>

#include <optional>
#include <string>

#include "pictures/transfer/hide_secrets.h"
#include "pictures/transfer/transfer_engine.h"
#include "transfer.h"

namespace pictures {

enum class Ending {
  // What the server said about the link itself.
  kPicture,     // a whole body that is a picture
  kGone,        // 404 or 410
  kNotPicture,  // a success whose body is no picture
  // What says nothing lasting about the link.
  kRefused,       // 401, 403, 451: the usual shapes of a ban, counted by the ban rule
  kMayPass,       // 408, 425, 429, 5xx of the retry list, a dropped or silent connection
  kPoisoned,      // a reused connection gave the leftovers of the answer before
  kNotWhole,      // a picture whose format's end never came: it may come whole next time
  kCouldNotAsk,   // a setting (size, protocols, redirects), a certificate, a name, a proxy, the disk, any other status
};

struct Finish {
  Ending ending;
  long status = 0;  // the last answer's, 0 when none came
  std::string why;  // for the message; empty for a picture
};

// Reads the transfer's state once libcurl is done with it.
Finish Classify(const Transfer& t, CURLcode code, const DownloadOptions& options);

// Only what the server said about the link itself is kept in the archive:
// it was saved, it is gone (404, 410), or it is no picture (unless the
// answer belongs to a streak that gave its host up, which the ban rule
// decides). Everything else, from a refused certificate to a 403 or
// retries that ran out, is counted and reported but never archived, so the
// next run asks again.
constexpr Fact FactOf(Ending ending) {
  switch (ending) {
    case Ending::kGone: return Fact::kGone;
    case Ending::kNotPicture: return Fact::kNotPicture;
    case Ending::kPicture:
    case Ending::kRefused:
    case Ending::kMayPass:
    case Ending::kPoisoned:
    case Ending::kNotWhole:
    case Ending::kCouldNotAsk: return Fact::kNone;
  }
  return Fact::kNone;
}

// 429 and 503 ask the whole host to slow down; other failures concern the
// link only.
constexpr bool SlowsTheHost(long status) { return status == 429 || status == 503; }

}  // namespace pictures
