#include "scrape/text/str_to_int.h"

#include <cstddef>

#include "scrape/errors.h"
#include "scrape/text/ascii.h"

namespace scrape {
namespace {

// Parses the whole text; returns false for anything the rules refuse.
bool Parse(const std::string& s, std::int32_t& out) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

  bool hex = false;
  if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }

  if (hex) {
    if (i >= n) return false;
    std::uint32_t pattern = 0;
    int significant = 0;
    for (; i < n; ++i) {
      const int d = HexDigitValue(s[i]);
      if (d < 0) return false;
      if (significant > 0 || d != 0) {
        if (++significant > 8) return false;
      }
      pattern = (pattern << 4) | static_cast<std::uint32_t>(d);
    }
    if (negative) pattern = 0u - pattern;  // wraps as a 32-bit pattern
    out = static_cast<std::int32_t>(pattern);
    return true;
  }

  if (i >= n) return false;
  // Accumulate the magnitude; 2147483648 is allowed only with a minus sign.
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  std::uint64_t magnitude = 0;
  for (; i < n; ++i) {
    if (!IsAsciiDigit(s[i])) return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (magnitude > limit) return false;
  }
  out = negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(magnitude))
                 : static_cast<std::int32_t>(magnitude);
  return true;
}

}  // namespace

std::int32_t StrToInt(const std::string& text) {
  std::int32_t value = 0;
  if (!Parse(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace scrape
