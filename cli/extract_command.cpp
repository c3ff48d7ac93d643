#include "extract_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "output.h"
#include "scrape/text/link_stream.h"
#include "usage.h"

namespace cli {
namespace {

// Reads `fd` to its end (or to where its text ends at a NUL) through the
// stream's buffer; each link found goes to the output's buffer, which is
// written out when full and after each file. Returns 0 or the errno of a
// failed read; the links before it are kept.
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
  bool help = false;
  std::vector<std::string> files;
  ReadOptions(argc, argv, "parser-cli extract",
              {
                  {"--lf", false, [&](const std::string&) { lf = true; }},
                  {"--help", false, [&](const std::string&) { help = true; }},
              },
              [&](const std::string& file) { files.push_back(file); });
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  LineWriter out(STDOUT_FILENO, lf);
  scrape::LinkStream links;
  int status = 0;
  if (files.empty()) files.push_back("-");
  for (const std::string& name : files) {
    const bool is_stdin = name == "-";
    const int fd = is_stdin ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "parser-cli: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
      status = 1;
      continue;
    }
    const int error = ExtractFile(fd, links, out);
    if (error != 0) {
      std::fprintf(stderr, "parser-cli: cannot read %s: %s\n", name.c_str(), std::strerror(error));
      status = 1;
    }
    if (!is_stdin) ::close(fd);
    out.Flush();
  }
  return status;
}

}  // namespace cli
