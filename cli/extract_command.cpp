#include "extract_command.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "usage.h"
#include "scrape/link_matcher.h"

namespace cli {
namespace {

// Files from this size on are mapped; smaller ones, and pipes, are read into
// one buffer kept across files and backed by huge pages where the system
// offers them. Measured on a virtual machine, mapping a file costs more than
// copying it into such a buffer (page faults, and a TLB miss every 4 KB while
// searching), but a very large file should not take as much private memory.
constexpr std::size_t kMapFrom = std::size_t{64} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The bytes of one file after another.
class PageSource {
public:
  PageSource() = default;
  ~PageSource() { Unmap(); }
  PageSource(const PageSource&) = delete;
  PageSource& operator=(const PageSource&) = delete;

  // The whole content of `fd`, valid until the next call; an errno value on failure.
  std::string_view Load(int fd, int& error) {
    Unmap();
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const auto size = regular ? static_cast<std::size_t>(st.st_size) : 0;
    if (size >= kMapFrom) {
      void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p != MAP_FAILED) {
        ::madvise(p, size, MADV_SEQUENTIAL);
        map_ = p;
        map_size_ = size;
        return std::string_view(static_cast<const char*>(p), size);
      }
    }
    // A regular file is read up to the size it had when opened; a pipe to its end.
    std::size_t used = 0;
    for (;;) {
      if (regular && used == size) break;
      Reserve(regular ? size : used + kReadStep, used);
      const ssize_t n = ::read(fd, buffer_.get() + used, capacity_ - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        return {};
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    return std::string_view(buffer_.get(), used);
  }

private:
  static constexpr std::size_t kReadStep = 1 << 16;

  struct Free {
    void operator()(char* p) const { std::free(p); }
  };

  // Grows the buffer, keeping its first `keep` bytes, to hold `wanted`.
  void Reserve(std::size_t wanted, std::size_t keep) {
    if (wanted <= capacity_) return;
    const std::size_t rounded = (std::max(wanted, capacity_ * 2) + kHugePage - 1) / kHugePage * kHugePage;
    std::unique_ptr<char, Free> grown(static_cast<char*>(std::aligned_alloc(kHugePage, rounded)));
    if (!grown) throw std::bad_alloc();
    ::madvise(grown.get(), rounded, MADV_HUGEPAGE);
    if (keep > 0) std::memcpy(grown.get(), buffer_.get(), keep);
    buffer_ = std::move(grown);
    capacity_ = rounded;
  }

  void Unmap() {
    if (map_) ::munmap(map_, map_size_);
    map_ = nullptr;
  }

  std::unique_ptr<char, Free> buffer_;
  std::size_t capacity_ = 0;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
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
  PageSource pages;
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
    int error = 0;
    const std::string_view page = pages.Load(fd, error);
    if (error != 0) {
      std::fprintf(stderr, "parser-cli: cannot read %s: %s\n", name, std::strerror(error));
      status = 1;
    } else {
      Extract(page, out);
    }
    if (!is_stdin) ::close(fd);
    out.Flush();
  }
  return status;
}

}  // namespace cli
