#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// {"query":…,"page":…,"url":"http://…"}: one link as a JSON object in UTF-8,
// the Windows-1251 query and link value decoded through the one table and
// escaped as RFC 8259 asks (quote, backslash and control characters).
std::string JsonLine(std::string_view cp1251_query, std::int64_t page, std::string_view cp1251_value);

}  // namespace cli
