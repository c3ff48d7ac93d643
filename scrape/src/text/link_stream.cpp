#include "scrape/text/link_stream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace scrape {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whole huge pages where the buffer is that large: one page fault and one
// TLB entry for 2 MB instead of 512 of each, and page faults are slow on
// virtual machines. Smaller buffers (tests) are plain.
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
}

LinkStream::~LinkStream() = default;

void LinkStream::Keep(const char* from) {
  if (from == nullptr) {
    ended_ = true;
    filled_ = 0;
    return;
  }
  const std::size_t kept = static_cast<std::size_t>(buffer_.get() + filled_ - from);
  std::unique_ptr<char, Free> old;
  if (kept > capacity_ / 2) {
    // A match this long: twice the room, so that the next search again has
    // at least as many new bytes as old ones and the work stays linear.
    old = std::move(buffer_);
    SetCapacity(Rounded(std::max(kept * 2, capacity_ * 2)));
  }
  std::memmove(buffer_.get(), from, kept);
  filled_ = kept;
}

}  // namespace scrape
