#pragma once
// Fields of the JSON texts a session reads back (the done mark, the records
// of --write-metadata and of the tars): a field of a line this program
// wrote, found by its name; this is no JSON parser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pictures {

// The string value of "name" in `json`, unescaped.
std::optional<std::string> JsonStringField(std::string_view json, std::string_view name);
// The integer value of "name" in `json`.
std::optional<std::int64_t> JsonIntField(std::string_view json, std::string_view name);

}  // namespace pictures
