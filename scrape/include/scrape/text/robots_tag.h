#pragma once
// The AI opt-out of an X-Robots-Tag header: "noai" or "noimageai", for every
// agent ("noai, noimageai") or for ours ("parser: noimageai"); a value
// that names another agent ("otherbot: noai") is no opt-out of ours.

#include <string_view>

#include "scrape/text/robots_txt.h"

namespace scrape {

// The opt-out directive a header value holds, as it is written; empty for
// none.
std::string_view AiOptOut(std::string_view value, std::string_view product = kRobotsProduct);

}  // namespace scrape
