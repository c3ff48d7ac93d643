#include "scrape/link_stream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace scrape {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A buffer of whole huge pages where it is that large: page faults and TLB
// misses cost much more than the copy from the page cache on a virtual
// machine. Smaller ones (tests) are plain.
char* Allocate(std::size_t bytes) {
  const bool huge = bytes >= kHugePage;
  void* p = huge ? std::aligned_alloc(kHugePage, bytes) : std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  if (huge) ::madvise(p, bytes, MADV_HUGEPAGE);
  return static_cast<char*>(p);
}

std::size_t Rounded(std::size_t bytes) {
  return bytes < kHugePage ? std::max<std::size_t>(bytes, 16) : (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void LinkStream::Free::operator()(char* p) const { std::free(p); }

LinkStream::LinkStream(std::size_t buffer_bytes, std::size_t max_width) : max_width_(max_width) {
  SetCapacity(Rounded(buffer_bytes));
}

void LinkStream::SetCapacity(std::size_t bytes) {
  buffer_.reset(Allocate(bytes));
  capacity_ = bytes;
  // A page of the file; small buffers (tests) get a proportionate step.
  align_ = std::min<std::size_t>(4096, bytes / 16);
}

LinkStream::~LinkStream() = default;

void LinkStream::Keep(const char* from) {
  if (from == nullptr) {
    ended_ = true;
    filled_ = 0;
    return;
  }
  const std::size_t kept = static_cast<std::size_t>(buffer_.get() + begin_ + filled_ - from);
  std::unique_ptr<char, Free> old;
  if (kept > capacity_ / 2) {
    // A match this long: twice the room, so that the next search again has
    // at least as many new bytes as old ones and the work stays linear.
    old = std::move(buffer_);
    SetCapacity(Rounded(std::max(kept * 2, capacity_ * 2)));
  }
  // Placed so that the next read lands on a multiple of align_.
  begin_ = (align_ - kept % align_) % align_;
  std::memmove(buffer_.get() + begin_, from, kept);
  filled_ = kept;
}

}  // namespace scrape
