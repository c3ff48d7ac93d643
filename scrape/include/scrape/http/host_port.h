#pragma once
#include <cstddef>
#include <string_view>

namespace scrape {

// True when `text` may stand as the search host: "HOST" or "HOST:PORT",
// HOST non-empty (a bracketed IPv6 literal such as "[::1]" included) and
// free of the bytes that would end the host inside a URL ("/", "?", "#",
// "@", blanks and control bytes), PORT decimal digits naming 1..65535.
bool IsValidHostPort(std::string_view text);

// The length of a leading "http://" or "https://" (any case), or 0.
std::size_t SearchSchemeLength(std::string_view text);

// True when `text` may stand as the search site: "[http://|https://]HOST[:PORT]"
// with HOST[:PORT] as IsValidHostPort takes it.
bool IsValidSearchHost(std::string_view text);

}  // namespace scrape
