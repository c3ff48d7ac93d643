#include "extract_command.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "usage.h"
#include "scrape/link_matcher.h"

namespace cli {
namespace {

// A file's bytes: mapped when it is a regular file, read otherwise (pipes).
class FileBytes {
public:
  explicit FileBytes(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
        map_ = p;
        size_ = static_cast<std::size_t>(st.st_size);
        return;
      }
    }
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        return;
      }
      if (n == 0) return;
      read_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ~FileBytes() {
    if (map_) ::munmap(map_, size_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  int Error() const { return error_; }
  std::string_view View() const {
    return map_ ? std::string_view(static_cast<const char*>(map_), size_) : std::string_view(read_);
  }

private:
  void* map_ = nullptr;
  std::size_t size_ = 0;
  std::string read_;
  int error_ = 0;
};

void Extract(std::string_view page, LineWriter& out) {
  scrape::ForEachLink(page, [&](std::string_view value) { out.Link(value); });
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
    {
      const FileBytes bytes(fd);
      if (bytes.Error() != 0) {
        std::fprintf(stderr, "parser-cli: cannot read %s: %s\n", name, std::strerror(bytes.Error()));
        status = 1;
      } else {
        Extract(bytes.View(), out);
      }
    }
    if (!is_stdin) ::close(fd);
    out.Flush();
  }
  return status;
}

}  // namespace cli
