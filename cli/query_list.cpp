#include "query_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli_errors.h"
#include "scrape/io/read_all.h"
#include "scrape/text/cp1251.h"
#include "scrape/text/utf16.h"
#include "scrape/text/utf8.h"

namespace cli {
namespace {

std::string CharacterName(char32_t ch) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(ch));
  std::u16string one;
  scrape::utf16::Append(ch, one);
  return std::string(code) + " \"" + scrape::EncodeUtf8(one) + "\"";
}

std::string ReadWhole(const std::string& path) {
  const bool is_stdin = path == "-";
  const int fd = is_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EUsage("parser-cli scrape: cannot read " + path + ": " + std::strerror(errno));
  std::string text;
  const int error = scrape::ReadAll(fd, text);
  if (!is_stdin) ::close(fd);
  if (error != 0) throw EUsage("parser-cli scrape: cannot read " + path + ": " + std::strerror(error));
  return text;
}

// A control byte would go out percent-encoded in the request ("%00"): a
// query holding one is a mistake in the file, not something to search for.
void CheckNoControlBytes(const std::string& line, const std::string& where) {
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", b);
      throw EUsage("parser-cli scrape: " + where + " holds the control byte " + code);
    }
  }
}

}  // namespace

std::string ArgumentToCp1251(const std::string& utf8, const std::string& where) {
  const std::optional<std::u16string> text = scrape::DecodeUtf8(utf8);
  if (!text) throw EUsage("parser-cli scrape: " + where + " is not valid UTF-8");
  std::string cp1251;
  if (const auto bad = scrape::cp1251::TryEncode(*text, cp1251)) {
    throw EUsage("parser-cli scrape: " + where + " character " + CharacterName(*bad) + " has no Windows-1251 form");
  }
  return cp1251;
}

std::vector<std::string> LoadQueries(const std::vector<QuerySource>& sources) {
  std::vector<std::string> queries;
  for (const QuerySource& source : sources) {
    if (!source.is_file) {
      CheckNoControlBytes(source.value, "the query");
      queries.push_back(ArgumentToCp1251(source.value, "the query"));
      continue;
    }
    const std::string text = ReadWhole(source.value);
    std::size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (int number = 1; pos < text.size(); ++number) {
      // LF, CR LF and a CR alone each end a line.
      std::size_t end = text.find_first_of("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(pos, end - pos);
      pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
      if (line.empty() || line[0] == '#') continue;
      const std::string where = source.value + ":" + std::to_string(number) + ": the query";
      CheckNoControlBytes(line, where);
      queries.push_back(ArgumentToCp1251(line, where));
    }
  }
  return queries;
}

}  // namespace cli
