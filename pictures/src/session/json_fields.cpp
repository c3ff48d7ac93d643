/*
 * Finds a field by searching for the literal text "name": with no space after the colon, then
 * reads the value that follows as a quoted string with escapes or as a decimal integer. Each
 * returns nothing when the key is absent or the value is malformed.
 */
#include "json_fields.h"

#include <charconv>

namespace pictures {

namespace {

// Returns the index just past the first "name": in `json`, or npos. For example, name url in
// {"url":"x"} is found at 1, and 1 plus the key's 6 gives 7, the opening quote.
std::size_t ValueAt(std::string_view json, std::string_view name) {
  std::string key(1, '"');
  key.append(name).append("\":");
  const std::size_t at = json.find(key);
  return at == std::string_view::npos ? at : at + key.size();
}

}  // namespace

std::optional<std::string> JsonStringField(std::string_view json, std::string_view name) {
  std::size_t at = ValueAt(json, name);
  // Numbers, null and other values that are not quoted give nothing.
  if (at == std::string_view::npos || at >= json.size() || json[at] != '"') return {};
  std::string value;
  for (++at; at < json.size(); ++at) {
    const char c = json[at];
    if (c == '"') return value;
    if (c != '\\') {
      value += c;
      continue;
    }
    // A backslash as the last byte leaves the string unclosed.
    if (++at >= json.size()) return {};
    switch (json[at]) {
      case 'u': {
        unsigned code = 0;
        if (at + 4 >= json.size() ||
            std::from_chars(json.data() + at + 1, json.data() + at + 5, code, 16).ptr != json.data() + at + 5) {
          return {};
        }
        // Only control bytes are written so.
        value += static_cast<char>(code);
        at += 4;
        break;
      }
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      default: value += json[at];
    }
  }
  // Ran off the end without a closing quote.
  return {};
}

std::optional<std::int64_t> JsonIntField(std::string_view json, std::string_view name) {
  const std::size_t at = ValueAt(json, name);
  if (at == std::string_view::npos) return {};
  std::int64_t value = 0;
  // Stops at the first non-digit, such as a comma. A leading space or plus fails, and so does a
  // value out of the int64 range.
  const auto [end, ec] = std::from_chars(json.data() + at, json.data() + json.size(), value);
  if (ec != std::errc() || end == json.data() + at) return {};
  return value;
}

}  // namespace pictures
