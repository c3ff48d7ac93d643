#include "download_program.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "pictures/errors.h"

namespace cli {

void RunDownloadProgram(char** args) {
  constexpr char kName[] = "parser-cli-download";
  std::vector<std::string> places;
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    const std::string path(self, static_cast<std::size_t>(n));
    places.push_back(path.substr(0, path.rfind('/') + 1) + kName);
  }
  places.push_back(std::string(PARSER_LIBEXEC_DIR "/") + kName);
  std::vector<char*> argv = {const_cast<char*>(kName)};
  for (char** a = args; *a != nullptr; ++a) argv.push_back(*a);
  argv.push_back(nullptr);
  int error = ENOENT;
  for (const std::string& place : places) {
    ::execv(place.c_str(), argv.data());
    if (errno != ENOENT) error = errno;
  }
  throw pictures::EDownloadFailed("cannot run " + places.back() + ": " + std::strerror(error));
}

}  // namespace cli
