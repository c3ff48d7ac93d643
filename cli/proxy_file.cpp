#include "proxy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli_errors.h"

namespace cli {
namespace {

// A proxy URL is a line, far below this; a larger first line is no URL.
constexpr std::size_t kMostBytes = 64 * 1024;

std::string FirstLine(const std::string& path, const std::string& command) {
  const auto fail = [&](const std::string& why) { return EUsage(command + ": --proxy-file " + path + ": " + why); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw fail(std::strerror(error));
  }
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw fail(std::string("its group or others may read it (mode ") + mode +
               "), and it holds a password; chmod go-r it first");
  }
  std::string text;
  char buffer[4096];
  while (text.find('\n') == std::string::npos && text.size() < kMostBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw fail(std::strerror(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty() || text.size() >= kMostBytes) throw fail("its first line is no proxy URL");
  return text;
}

}  // namespace

std::optional<std::string> ProxyUrl(const std::optional<std::string>& proxy,
                                    const std::optional<std::string>& proxy_file, const std::string& command) {
  if (proxy && proxy_file) throw EUsage(command + ": give --proxy or --proxy-file, not both");
  if (proxy_file) return FirstLine(*proxy_file, command);
  return proxy;
}

}  // namespace cli
