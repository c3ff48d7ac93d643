#pragma once
#include <cstdint>
#include <string>

namespace scrape {

// Converts a box's text to a 32-bit signed integer: leading spaces, at most
// one sign, then decimal digits within range or a hex prefix ("$", "x", "X",
// "0x", "0X") with one to eight significant digits read as a 32-bit pattern.
// Nothing may follow. Raises EConvertError naming the text as given.
std::int32_t StrToInt(const std::string& text);

}  // namespace scrape
