#pragma once
// The link lists a download reads, one after another, as a stream: a read
// takes what has arrived, so a pipe from a running scrape is served while
// it is still being written. A line ends with LF, CR LF or CR alone; a
// UTF-8 byte order mark at the start of a list is skipped.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/links/link_line.h"
#include "pictures/links/shard.h"

namespace pictures {

class LinkInput {
public:
  // Opens every file at once ("-" is standard input), so that a wrong name
  // fails before any transfer; raises EUsage naming the file. Links whose
  // host is of another shard are passed over as if absent.
  explicit LinkInput(const std::vector<std::string>& paths, const Shard& shard = {});
  ~LinkInput();
  LinkInput(const LinkInput&) = delete;
  LinkInput& operator=(const LinkInput&) = delete;

  // The descriptor to wait on for more input; -1 once every list is read.
  int Fd() const;
  // One read of Fd(), which must be readable (or at its end): its complete
  // lines become `links`; lines that are no link become `warnings`
  // ("FILE:LINE: reason", UTF-8). Raises EDownloadFailed when the read
  // fails.
  void ReadSome(std::deque<Link>& links, std::vector<std::string>& warnings);
  bool Done() const { return current_ >= sources_.size(); }

private:
  struct Source {
    std::string name;  // as shown in warnings
    int fd;
    bool owned;
  };
  void EndLine(std::string_view line, std::deque<Link>& links, std::vector<std::string>& warnings);
  void SkipOrderMark(std::string_view& data);

  static constexpr std::string_view kOrderMark = "\xEF\xBB\xBF";

  std::vector<Source> sources_;
  std::size_t current_ = 0;
  std::string partial_;  // the current line so far
  long long line_ = 0;   // lines of the current source so far
  bool overlong_ = false;
  std::size_t order_mark_ = 0;  // bytes of the current source's mark seen
  bool after_cr_ = false;       // the last read ended with a CR
  Shard shard_;
};

}  // namespace pictures
