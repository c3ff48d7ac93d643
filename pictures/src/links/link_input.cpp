#include "pictures/links/link_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>
#include <variant>

#include "pictures/errors.h"

namespace pictures {
namespace {

// A longer line is no link of ours; it is skipped without being kept whole.
constexpr std::size_t kMaxLineBytes = 1 << 20;
// One read brings about a hundred links: the engine reads on only while few
// wait, so a larger read would only hold more of them at once.
constexpr std::size_t kReadBytes = 1 << 12;

}  // namespace

LinkInput::LinkInput(const std::vector<std::string>& paths, const Shard& shard) : shard_(shard) {
  for (const std::string& path : paths) {
    if (path == "-") {
      sources_.push_back({"standard input", STDIN_FILENO, false});
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int error = errno;
    struct stat st {};
    // A folder opens, and fails only at its first read: refused here with
    // the missing file, before any transfer.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) error = EISDIR;
    if (fd < 0 || S_ISDIR(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      for (const Source& s : sources_) {
        if (s.owned) ::close(s.fd);
      }
      throw EInputError("cannot read " + path + ": " + std::strerror(error));
    }
    sources_.push_back({path, fd, true});
  }
}

LinkInput::~LinkInput() {
  for (const Source& s : sources_) {
    if (s.owned) ::close(s.fd);
  }
}

int LinkInput::Fd() const { return Done() ? -1 : sources_[current_].fd; }

void LinkInput::EndLine(std::string_view line, std::deque<Link>& links, std::vector<std::string>& warnings) {
  ++line_;
  const std::string where = sources_[current_].name + ":" + std::to_string(line_) + ": ";
  if (overlong_) {
    warnings.push_back(where + "a line longer than " + std::to_string(kMaxLineBytes) + " bytes");
    overlong_ = false;
    return;
  }
  auto parsed = ParseLinkLine(line);
  if (auto* link = std::get_if<Link>(&parsed)) {
    if (HostInShard(link->host, shard_)) links.push_back(std::move(*link));
  } else if (const auto* bad = std::get_if<BadLine>(&parsed)) {
    warnings.push_back(where + bad->reason);
  }
}

void LinkInput::ReadSome(std::deque<Link>& links, std::vector<std::string>& warnings) {
  char buffer[kReadBytes];
  ssize_t n;
  do {
    n = ::read(sources_[current_].fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    throw EDownloadFailed("cannot read " + sources_[current_].name + ": " +
                          std::strerror(errno));
  }
  if (n == 0) {
    // A list that holds only the start of a byte order mark holds those
    // bytes.
    if (order_mark_ > 0 && order_mark_ < kOrderMark.size()) partial_ = kOrderMark.substr(0, order_mark_);
    if (!partial_.empty() || overlong_) EndLine(partial_, links, warnings);
    partial_.clear();
    line_ = 0;
    order_mark_ = 0;
    after_cr_ = false;
    ++current_;
    return;
  }
  std::string_view data(buffer, static_cast<std::size_t>(n));
  SkipOrderMark(data);
  if (after_cr_ && !data.empty()) {
    if (data[0] == '\n') data.remove_prefix(1);
    after_cr_ = false;
  }
  // LF, CR LF and CR alone each end a line; a CR LF may be split between
  // two reads.
  for (std::size_t eol; (eol = data.find_first_of("\r\n")) != data.npos;) {
    if (partial_.empty()) {
      EndLine(data.substr(0, eol), links, warnings);
    } else {
      partial_.append(data.substr(0, eol));
      EndLine(partial_, links, warnings);
      partial_.clear();
    }
    const bool cr = data[eol] == '\r';
    data.remove_prefix(eol + 1);
    if (cr && data.empty()) after_cr_ = true;
    if (cr && !data.empty() && data[0] == '\n') data.remove_prefix(1);
  }
  if (!overlong_) partial_.append(data);
  if (partial_.size() > kMaxLineBytes) {
    overlong_ = true;
    partial_.clear();
  }
}

// A UTF-8 byte order mark, which editors on Windows put first, is no part
// of the first line; its bytes may arrive in several reads.
void LinkInput::SkipOrderMark(std::string_view& data) {
  if (line_ > 0 || order_mark_ >= kOrderMark.size() || !partial_.empty()) return;
  while (!data.empty() && order_mark_ < kOrderMark.size() && data[0] == kOrderMark[order_mark_]) {
    ++order_mark_;
    data.remove_prefix(1);
  }
  if (order_mark_ < kOrderMark.size() && !data.empty()) {
    // Not a mark after all: what matched is text.
    partial_ = kOrderMark.substr(0, order_mark_);
    order_mark_ = kOrderMark.size();
  }
}

}  // namespace pictures
