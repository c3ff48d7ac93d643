#pragma once
// The one Windows-1251 table of the program. Text inside scrape/ is
// Windows-1251 bytes; the window and the CLI convert at their edges here.

#include <optional>
#include <string>
#include <string_view>

namespace scrape::cp1251 {

// The Unicode character of a byte. Every byte maps to a distinct character
// (the unassigned 0x98 to U+0098), so all 256 bytes round-trip.
char16_t ToUnicode(unsigned char byte);

// The byte of a character, or nothing when it has no Windows-1251 form.
std::optional<unsigned char> FromUnicode(char32_t ch);

std::u16string Decode(std::string_view bytes);

// Characters with no Windows-1251 form become "?".
std::string Encode(std::u16string_view text);

// The first character with no Windows-1251 form, if any; `out` then holds
// the bytes converted so far.
std::optional<char32_t> TryEncode(std::u16string_view text, std::string& out);

}  // namespace scrape::cp1251
