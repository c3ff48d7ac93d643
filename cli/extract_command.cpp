#include "extract_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "output.h"
#include "scrape/link_stream.h"
#include "usage.h"

namespace cli {
namespace {

// Reads `fd` to its end (or to where its text ends at a NUL) through the
// stream's buffer, writing each link as soon as it is complete. Returns 0
// or the errno of a failed read; the links before it are written.
int ExtractFile(int fd, scrape::LinkStream& links, LineWriter& out) {
  const auto write_link = [&](std::string_view value) { out.Link(value); };
  int error = 0;
  while (!links.Ended()) {
    const std::span<char> space = links.Space();
    const ssize_t n = ::read(fd, space.data(), space.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    links.Added(static_cast<std::size_t>(n), write_link);
  }
  if (error != 0) {
    links.Discard();
  } else {
    links.Finish(write_link);
  }
  return error;
}

}  // namespace

int ExtractCommand(int argc, char** argv) {
  bool lf = false;
  std::vector<const char*> files;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--lf") {
      lf = true;
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      std::fprintf(stderr, "parser-cli extract: unknown option %s\n", argv[i]);
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }

  LineWriter out(STDOUT_FILENO, lf);
  scrape::LinkStream links;
  int status = 0;
  if (files.empty()) files.push_back("-");
  for (const char* name : files) {
    const bool is_stdin = std::strcmp(name, "-") == 0;
    const int fd = is_stdin ? STDIN_FILENO : ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "parser-cli: cannot read %s: %s\n", name, std::strerror(errno));
      status = 1;
      continue;
    }
    const int error = ExtractFile(fd, links, out);
    if (error != 0) {
      std::fprintf(stderr, "parser-cli: cannot read %s: %s\n", name, std::strerror(error));
      status = 1;
    }
    if (!is_stdin) ::close(fd);
    out.Flush();
  }
  return status;
}

}  // namespace cli
