#pragma once
// The few JSON texts a session writes and reads back itself: the done mark
// and the records of --write-metadata. Reading only finds a field of a line
// this program wrote; it is no JSON parser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pictures {

// `text` as a JSON string, quotes included.
std::string JsonText(std::string_view text);
// The string value of "name" in `json`, unescaped.
std::optional<std::string> JsonStringField(std::string_view json, std::string_view name);
// The integer value of "name" in `json`.
std::optional<std::int64_t> JsonIntField(std::string_view json, std::string_view name);

}  // namespace pictures
