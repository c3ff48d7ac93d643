#pragma once
// Text as a JSON string (RFC 8259), the one escaping of every record the
// programs write: the links' JSON lines, the WebDataset records and
// summaries, --write-metadata.

#include <string>
#include <string_view>

namespace pictures {

// Appends `text` in quotes: quote and backslash escaped, control characters
// as \n, \t ... or \u00XX, valid UTF-8 as it is, and each stretch of bytes
// that is not valid UTF-8 (the longest that could begin a character) as
// U+FFFD, as Python's decoder with errors="replace" gives it: the record
// stays valid JSON, and no byte passes for a character it was not.
void AppendJsonString(std::string& out, std::string_view text);

inline std::string JsonString(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

}  // namespace pictures
