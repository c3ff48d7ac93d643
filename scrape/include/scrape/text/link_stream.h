#pragma once
// The links of a page that arrives in pieces (a file or a pipe read through
// one buffer), found exactly as ForEachLink finds them in the whole page.
// Only the bytes of a match still open at the end of the buffer are kept
// for the next round, so memory does not grow with the page.
//
//   LinkStream links;
//   while (!links.Ended() && (n = read(fd, links.Space().data(), links.Space().size())) > 0)
//     links.Added(n, on_value);
//   links.Finish(on_value);

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "scrape/text/link_matcher.h"

namespace scrape {

class LinkStream {
public:
  static constexpr std::size_t kBufferBytes = std::size_t{2} << 20;

  // `buffer_bytes` is where the buffer starts; it grows only for a match
  // longer than half of it. `max_width` is passed to the matcher.
  explicit LinkStream(std::size_t buffer_bytes = kBufferBytes,
                      std::size_t max_width = LinkMatcher::kWidest);
  ~LinkStream();
  LinkStream(const LinkStream&) = delete;
  LinkStream& operator=(const LinkStream&) = delete;

  // Where the next bytes of the page go; never empty.
  std::span<char> Space() { return {buffer_.get() + filled_, capacity_ - filled_}; }

  // `n` bytes were written to the start of Space(). The page is searched
  // whenever the buffer is full, so each byte is searched about once.
  template <typename F>
  void Added(std::size_t n, F&& on_value) {
    filled_ += n;
    if (filled_ == capacity_) Search(false, on_value);
  }

  // The page is complete: reports its remaining links and gets ready for
  // the next page.
  template <typename F>
  void Finish(F&& on_value) {
    Search(true, on_value);
  }

  // Drops what is left of a page that could not be read to its end; its
  // last links are not reported.
  void Discard() {
    filled_ = 0;
    ended_ = false;
  }

  // The page's text has ended at a NUL byte: no later byte can add a link,
  // so the rest of the page need not be read.
  bool Ended() const { return ended_; }

private:
  template <typename F>
  void Search(bool last, F& on_value) {
    if (!ended_) {
      LinkMatcher matcher(std::string_view(buffer_.get(), filled_), max_width_);
      std::string_view value;
      while (matcher.Next(value)) on_value(value);
      if (!last) {
        Keep(matcher.Resume());
        return;
      }
    }
    filled_ = 0;
    if (last) ended_ = false;
  }

  // Moves the bytes from `from` (nullptr: none, the text has ended) to the
  // start of the buffer, growing it when they fill more than half.
  void Keep(const char* from);
  void SetCapacity(std::size_t bytes);

  struct Free {
    void operator()(char* p) const;
  };

  std::unique_ptr<char, Free> buffer_;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;  // the page's bytes not yet searched to the end
  std::size_t max_width_;
  bool ended_ = false;
};

}  // namespace scrape
