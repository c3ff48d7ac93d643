#pragma once
// ASCII character helpers for protocol text. Bytes above 0x7F are never
// letters, digits or blanks here, whatever the locale.

#include <optional>
#include <string>
#include <string_view>

namespace scrape {

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A space or a tab.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with its ASCII letters in lower case.
std::string AsciiLowerCopy(std::string_view s);

// ASCII letters compared without regard to case, every other byte exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Whether `s` begins with `prefix`, ASCII letters compared without regard
// to case.
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix);

// `s` without the spaces and tabs around it.
std::string_view TrimBlanks(std::string_view s);

// The value of a hexadecimal digit of either case, or -1 for any other byte.
int HexDigitValue(char c);

// The upper-case hexadecimal digit for `value` (0..15).
inline char HexDigitChar(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// "%" and the byte's two upper-case hexadecimal digits: 0x0A -> "%0A".
std::string HexEscape(unsigned char byte);

// What a "%" that is not followed by two hexadecimal digits means to
// PercentDecode.
enum class LonePercent {
  kKeep,    // itself, as in a URL written by hand ("100%.png")
  kRefuse,  // a damaged text: PercentDecode answers nothing
};

// `s` with every "%" and two hexadecimal digits (of either case) made the
// byte they name: "%D0%BA" -> "\xD0\xBA".
std::optional<std::string> PercentDecode(std::string_view s, LonePercent lone);

}  // namespace scrape
