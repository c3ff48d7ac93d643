#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "scrape/run/page_verdict.h"

namespace cli {

// {"query":…,"page":…,"url":"http://…"}: one link as a JSON object in UTF-8,
// the Windows-1251 query and link value decoded through the one table and
// escaped as RFC 8259 asks (quote, backslash and control characters).
std::string JsonLine(std::string_view cp1251_query, std::int64_t page, std::string_view cp1251_value);

// {"query":…,"page":…,"verdict":"challenge","sign":"g-recaptcha"}: a page
// that gave no links, without "url", so that readers of links pass it by.
std::string JsonVerdictLine(std::string_view cp1251_query, std::int64_t page, const scrape::PageVerdict& verdict);

}  // namespace cli
