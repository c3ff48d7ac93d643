// StrToInt against a reference written straight from the conversion rules:
// the same value for every text both accept, and for every other text the
// conversion error naming the text exactly as given.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "scrape/errors.h"
#include "scrape/text/str_to_int.h"

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Spaces (0x20 only), at most one sign, then either decimal digits whose
// value lies in int32, or a hex prefix with 1..8 significant digits read as
// a 32-bit pattern; nothing after. Decimal range is decided by comparing
// digit strings, not by arithmetic, so it shares no overflow logic with the
// code under test.
std::optional<std::int32_t> Reference(std::string_view s) {
  s.remove_prefix(std::min(s.find_first_not_of(' '), s.size()));
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (!StartsWith(s, prefix)) continue;
    std::string_view digits = s.substr(prefix.size());
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
      if (!IsHex(c)) return std::nullopt;
    }
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 8) return std::nullopt;
    std::uint32_t pattern = 0;
    for (char c : digits) pattern = pattern * 16 + HexValue(c);
    if (negative) pattern = ~pattern + 1;
    return static_cast<std::int32_t>(pattern);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  s.remove_prefix(std::min(s.find_first_not_of('0'), s.size()));
  const std::string_view limit = negative ? "2147483648" : "2147483647";
  if (s.size() > limit.size() || (s.size() == limit.size() && s > limit)) return std::nullopt;
  std::int64_t magnitude = 0;
  for (char c : s) magnitude = magnitude * 10 + (c - '0');
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> expected = Reference(text);
  try {
    const std::int32_t value = scrape::StrToInt(text);
    if (!expected || *expected != value) std::abort();
  } catch (const scrape::EConvertError& e) {
    if (expected || e.Message() != "'" + text + "' is not a valid integer value") std::abort();
  }
  return 0;
}
