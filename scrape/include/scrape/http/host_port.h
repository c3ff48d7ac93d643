#pragma once
#include <string_view>

namespace scrape {

// True when `text` may stand as the search host: "HOST" or "HOST:PORT",
// HOST non-empty (a bracketed IPv6 literal such as "[::1]" included) and
// free of the bytes that would end the host inside a URL ("/", "?", "#",
// "@", blanks and control bytes), PORT decimal digits naming 1..65535.
bool IsValidHostPort(std::string_view text);

}  // namespace scrape
