#include "download_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli_errors.h"
#include "pictures/errors.h"
#include "scrape/http/proxy_rule.h"

namespace cli {
namespace {

// A pipe whose read end the new program inherits, holding `url` as its
// first line: the program's command line, which every user of the machine
// may read in /proc, names only /dev/fd/N.
std::string ProxyPipe(const std::string& url) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw pictures::EDownloadFailed(std::string("cannot hand over --proxy: ") + std::strerror(errno));
  }
  // The line fits the pipe's buffer, which the new program empties.
  const std::string line = url + "\n";
  const int flags = ::fcntl(ends[1], F_GETFL);
  const bool written = flags >= 0 && ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) == 0 &&
                       ::write(ends[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(ends[1]);
  if (!written || ::fcntl(ends[0], F_SETFD, 0) != 0) {
    ::close(ends[0]);
    throw EUsage("parser-cli download: --proxy is too long to be a proxy URL");
  }
  return "/dev/fd/" + std::to_string(ends[0]);
}

// The arguments that give parser-cli-download the proxy `url`: as it is
// when it holds no login (an empty one asks for no proxy at all), else as
// --proxy-file of a pipe, checked first as the program would check it, so
// that a control character cannot cut its line short.
std::vector<std::string> ProxyArguments(const std::string& url) {
  if (url.find('@') == std::string::npos) return {"--proxy", url};
  scrape::ParseProxyUrl(url, "--proxy");
  return {"--proxy-file", ProxyPipe(url)};
}

// `args` with a --proxy URL (or --proxy=URL) that holds a login given as
// --proxy-file of a pipe.
std::vector<std::string> WithoutProxyLogin(char** args) {
  std::vector<std::string> out;
  bool options = true;
  bool proxy = false, proxy_file = false;
  for (char** a = args; *a != nullptr; ++a) {
    const std::string_view arg = *a;
    if (arg == "--") options = false;
    proxy = proxy || (options && (arg == "--proxy" || arg.starts_with("--proxy=")));
    proxy_file = proxy_file || (options && (arg == "--proxy-file" || arg.starts_with("--proxy-file=")));
  }
  // Both could reach the program as --proxy-file, the last one winning.
  if (proxy && proxy_file) throw EUsage("parser-cli download: give --proxy or --proxy-file, not both");
  options = true;
  for (char** a = args; *a != nullptr; ++a) {
    const std::string_view arg = *a;
    if (arg == "--") options = false;
    std::vector<std::string> given;
    if (options && arg == "--proxy" && a[1] != nullptr) {
      given = ProxyArguments(*++a);
    } else if (options && arg.starts_with("--proxy=")) {
      given = ProxyArguments(std::string(arg.substr(8)));
    } else {
      given = {std::string(arg)};
    }
    out.insert(out.end(), given.begin(), given.end());
  }
  return out;
}

}  // namespace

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
  std::vector<std::string> kept = WithoutProxyLogin(args);
  std::vector<char*> argv = {const_cast<char*>(kName)};
  for (std::string& arg : kept) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int error = ENOENT;
  for (const std::string& place : places) {
    ::execv(place.c_str(), argv.data());
    if (errno != ENOENT) error = errno;
  }
  throw pictures::EDownloadFailed("cannot run " + places.back() + ": " + std::strerror(error));
}

}  // namespace cli
