#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace scrape {

// Space to "+", [0-9A-Za-z_] kept, every other byte hex-escaped. Works on
// Windows-1251 bytes; no UTF-8 is involved.
std::string EncodeQuery(std::string_view query);

// "http://" + host + "/search/?query=" + encoded query + "&p=" + page; a
// host that starts with its scheme ("https://HOST") keeps it instead.
std::string BuildSearchUrl(std::string_view host, std::string_view encoded_query,
                           std::string_view page_text);

// The search URL of result page `page` of a query given in Windows-1251:
// the one URL both the window's run and the long run request.
std::string PageUrl(std::string_view host, std::string_view query, std::int64_t page);

}  // namespace scrape
