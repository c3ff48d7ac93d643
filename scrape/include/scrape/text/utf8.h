#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace scrape {

// UTF-16 text of UTF-8 bytes, or nothing when they are not valid UTF-8.
std::optional<std::u16string> DecodeUtf8(std::string_view bytes);

std::string EncodeUtf8(std::u16string_view text);

// Appends the UTF-8 bytes of one code point.
void AppendUtf8(std::string& out, char32_t ch);

// UTF-8 text of Windows-1251 bytes (messages of the core, for the console).
std::string Cp1251ToUtf8(std::string_view bytes);

// A path given as UTF-8, in Windows-1251 for the core's messages; a path
// that is not UTF-8 is kept as it is.
std::string Cp1251Path(const std::string& utf8_path);

// A core message for the console: UTF-8, its CR LF line breaks made LF so
// that a terminal shows no stray CR.
std::string ConsoleText(std::string_view cp1251_message);

}  // namespace scrape
