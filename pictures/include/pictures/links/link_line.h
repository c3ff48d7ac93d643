#pragma once
// One line of a link list: what `parser-cli scrape` writes (a link a line,
// or a JSON object a line with --format jsonl) and what the window saves
// (Windows-1251 with CR LF).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pictures {

struct Link {
  std::string url;   // http or https, every byte printable ASCII
  std::string host;  // "host:port", the unit of the per-host limits
  // What a JSON line (scrape --format jsonl) says of the link, for the
  // WebDataset records.
  std::optional<std::string> query;  // UTF-8
  std::optional<std::int64_t> page;
};

struct SkippedLine {};  // empty, or a comment starting with '#'

struct BadLine {
  std::string reason;  // UTF-8, e.g. "not an http or https link"
};

// A line without its line break (a trailing CR is dropped here). Bytes of a
// link outside printable ASCII are percent-encoded as they are, so a
// Windows-1251 link from a saved list and the same link from a JSON line
// (whose UTF-8 is turned back into Windows-1251) are one URL.
std::variant<Link, SkippedLine, BadLine> ParseLinkLine(std::string_view line);

}  // namespace pictures
