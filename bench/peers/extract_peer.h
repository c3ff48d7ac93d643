#pragma once
// The whole-process peers of `parser-cli extract`: each file is mapped
// read-only with sequential read-ahead, as a straightforward program would,
// and each link goes out as "http://" + value + CR LF through a 64 KB buffer
// like parser-cli's.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace bench {

class Output {
public:
  ~Output() { Flush(); }
  void Line(std::string_view value) {
    buffer_.append("http://", 7).append(value).append("\r\n", 2);
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    std::string_view rest = buffer_;
    while (!rest.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buffer_.clear();
  }

private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  std::string buffer_;
};

// Runs `search(page, out)` over each mapped file named on the command line.
template <typename Search>
int ExtractFiles(int argc, char** argv, Search search) {
  Output out;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size > 0) {
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map == MAP_FAILED) {
        std::fprintf(stderr, "cannot map %s\n", argv[i]);
        status = 1;
      } else {
        ::madvise(map, size, MADV_SEQUENTIAL);
        search(std::string_view(static_cast<const char*>(map), size), out);
        ::munmap(map, size);
      }
    }
    ::close(fd);
  }
  return status;
}

template <typename Matcher>
int ExtractWith(int argc, char** argv) {
  return ExtractFiles(argc, argv, [](std::string_view page, Output& out) {
    Matcher matcher(page);
    std::string_view value;
    while (matcher.Next(value)) out.Line(value);
  });
}

}  // namespace bench
