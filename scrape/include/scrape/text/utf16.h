#pragma once
// The one walk over UTF-16 surrogate pairs, for every conversion that
// meets characters past U+FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace scrape::utf16 {

// Calls `on_char` with each character of `text`: a surrogate pair is one
// character, a lone surrogate stands for itself. Stops when `on_char`
// returns false.
template <typename OnChar>
void ForEachChar(std::u16string_view text, OnChar&& on_char) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t ch = text[i];
    if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ch = 0x10000 + ((ch - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (!on_char(ch)) return;
  }
}

// Appends `ch` (up to U+10FFFF) as one unit, or as a surrogate pair past
// U+FFFF.
inline void Append(char32_t ch, std::u16string& out) {
  if (ch >= 0x10000) {
    out += static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF));
  } else {
    out += static_cast<char16_t>(ch);
  }
}

}  // namespace scrape::utf16
