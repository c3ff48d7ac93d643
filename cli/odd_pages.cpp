#include "odd_pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scrape/io/write_all.h"

namespace cli {
namespace {

constexpr std::size_t kMaxQueryBytes = 100;

bool Refused(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
         c == '<' || c == '>' || c == '|';
}

}  // namespace

std::string OddPageName(std::string_view query, std::int64_t page) {
  std::size_t cut = query.size();
  if (cut > kMaxQueryBytes) {
    cut = kMaxQueryBytes;
    // Back to the first byte of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(query[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string name(query.substr(0, cut));
  for (char& c : name) {
    if (Refused(static_cast<unsigned char>(c))) c = '_';
  }
  if (!name.empty() && name.front() == '.') name.front() = '_';
  return name + '-' + std::to_string(page) + ".html";
}

std::optional<std::string> KeepOddPage(const std::string& folder, std::string_view query, std::int64_t page,
                                       std::string_view body, std::string& why) {
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    why = "cannot make " + folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const std::string path = folder + (folder.ends_with('/') ? "" : "/") + OddPageName(query, page);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const int error = scrape::WriteAll(fd, body);
  if (::close(fd) != 0 && error == 0) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (error != 0) {
    why = "cannot write " + path + ": " + std::strerror(error);
    return std::nullopt;
  }
  return path;
}

}  // namespace cli
