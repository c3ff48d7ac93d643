#pragma once
// --keep-odd-pages: the body of each challenge, login and changed page
// written to a folder, so that the user can open what the site sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// "QUERY-PAGE.html", the query (UTF-8) with every byte a file system may
// refuse ("/", "\\", ":", "*", "?", "\"", "<", ">", "|", controls, a
// leading ".") made "_", and cut to 100 bytes at a character's start.
std::string OddPageName(std::string_view query, std::int64_t page);

// Writes `body` to `folder`/OddPageName(...), making the folder when it is
// missing. Returns the file's path, or nothing with `why` set.
std::optional<std::string> KeepOddPage(const std::string& folder, std::string_view query, std::int64_t page,
                                       std::string_view body, std::string& why);

}  // namespace cli
