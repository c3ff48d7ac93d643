#include "pictures/transfer/seen_links.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "pictures/content/sha256.h"

namespace pictures {
namespace {

// Buckets hold 32 to 64 links on average: each costs 5 bytes of
// directory, and halving them costs a bit a link.
constexpr std::size_t kLinksPerBucket = 32;
constexpr unsigned kFewestBits = 4;
// The table is laid out anew when fewer than 1/96 of its slots are free,
// with 1/24 free: free slots cost bits, and the fewer there are, the
// farther an insert moves its neighbours to reach one.
constexpr std::size_t kFullShare = 96;
constexpr std::size_t kFreeShare = 24;
// More bits than this would take more directory than any run's memory.
constexpr unsigned kMostBits = 32;
// The buckets an insert may walk past looking for a free slot.
constexpr std::size_t kFarthestBucket = 64;
constexpr std::size_t kMostInBucket = std::numeric_limits<std::uint8_t>::max();
// The old layout's pages are given back this many bytes at a time while
// the new one is written.
constexpr std::size_t kReleaseStep = 1 << 20;
// Room after the last slot for the 16-byte reads and writes of Get and Set.
constexpr std::size_t kTail = 16;

std::uint64_t Mask(unsigned width) { return width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1; }

// Bits are read and written through a 16-byte window, so `width` may be up
// to 64 - 7 at any bit position (and 64 at a byte's start).
std::uint64_t ReadBits(const unsigned char* bytes, std::size_t bit, unsigned width) {
  unsigned __int128 word;
  std::memcpy(&word, bytes + bit / 8, sizeof word);
  return static_cast<std::uint64_t>(word >> (bit % 8)) & Mask(width);
}

void WriteBits(unsigned char* bytes, std::size_t bit, unsigned width, std::uint64_t value) {
  unsigned __int128 word;
  std::memcpy(&word, bytes + bit / 8, sizeof word);
  const unsigned __int128 mask = static_cast<unsigned __int128>(Mask(width)) << (bit % 8);
  word = (word & ~mask) | (static_cast<unsigned __int128>(value) << (bit % 8));
  std::memcpy(bytes + bit / 8, &word, sizeof word);
}

// The widest piece a 16-byte window moves at any bit position.
constexpr unsigned kPiece = 57;

// Copies `count` bits from `from` in one table to `to` in another.
void CopyBits(const unsigned char* source, std::size_t from, unsigned char* target, std::size_t to, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const unsigned take = static_cast<unsigned>(std::min<std::size_t>(kPiece, count - done));
    WriteBits(target, to + done, take, ReadBits(source, from + done, take));
    done += take;
  }
}

// Moves `count` bits at `from` `by` bits on within one table, the last
// piece first, so that no piece is overwritten before it is read.
void MoveBitsUp(unsigned char* bytes, std::size_t from, std::size_t count, std::size_t by) {
  for (std::size_t left = count; left > 0;) {
    const unsigned take = static_cast<unsigned>(std::min<std::size_t>(kPiece, left));
    left -= take;
    WriteBits(bytes, from + left + by, take, ReadBits(bytes, from + left, take));
  }
}

unsigned BitsFor(std::size_t links) {
  unsigned bits = kFewestBits;
  while ((links >> bits) >= 2 * kLinksPerBucket) ++bits;
  return bits;
}

}  // namespace

std::uint64_t SeenLinks::Slots::Get(std::size_t i) const { return ReadBits(bytes, i * width, width); }

void SeenLinks::Slots::Set(std::size_t i, std::uint64_t value) { WriteBits(bytes, i * width, width, value); }

void SeenLinks::Slots::MoveUp(std::size_t first, std::size_t end) {
  MoveBitsUp(bytes, first * width, (end - first) * width, width);
}

SeenLinks::Slots SeenLinks::Map(std::size_t count, unsigned width) {
  Slots s;
  s.count = count;
  s.width = width;
  s.mapped = (count * width + 7) / 8 + kTail;
  void* p = ::mmap(nullptr, s.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  s.bytes = static_cast<unsigned char*>(p);
  return s;
}

void SeenLinks::Unmap(Slots& slots) {
  if (slots.bytes != nullptr) ::munmap(slots.bytes, slots.mapped);
  slots = Slots{};
}

SeenLinks::SeenLinks() {
  bits_ = kFewestBits;
  slots_ = Map(kLinksPerBucket << bits_, 64 - bits_);
  start_.resize(std::size_t{1} << bits_);
  count_.resize(start_.size());
  for (std::size_t b = 0; b < start_.size(); ++b) start_[b] = static_cast<std::uint32_t>(b * kLinksPerBucket);
}

SeenLinks::~SeenLinks() { Unmap(slots_); }

std::size_t SeenLinks::Bytes() const {
  return slots_.mapped + start_.size() * (sizeof(std::uint32_t) + sizeof(std::uint8_t));
}

std::uint64_t SeenLinks::Fingerprint(std::string_view url) { return Sha256First64(url); }

bool SeenLinks::Insert(std::string_view url) { return InsertFingerprint(Fingerprint(url)); }

bool SeenLinks::MakeRoom(std::size_t bucket) {
  std::size_t last = bucket + 1;
  const std::size_t buckets = count_.size();
  while (last < buckets && start_[last] + count_[last] == End(last)) {
    if (last - bucket > kFarthestBucket) return false;
    ++last;
  }
  if (last == buckets) return false;
  // Every remainder from the end of `bucket` to the free slot after
  // `last`'s moves one place on, the farthest first.
  slots_.MoveUp(start_[bucket] + count_[bucket], start_[last] + count_[last]);
  for (std::size_t b = bucket + 1; b <= last; ++b) ++start_[b];
  return true;
}

bool SeenLinks::InsertFingerprint(std::uint64_t fingerprint) {
  for (;;) {
    const unsigned width = 64 - bits_;
    const std::size_t bucket = static_cast<std::size_t>(fingerprint >> width);
    const std::uint64_t rest = fingerprint & Mask(width);
    std::size_t low = start_[bucket], high = low + count_[bucket];
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (slots_.Get(mid) < rest) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    const std::size_t end = start_[bucket] + count_[bucket];
    if (low < end && slots_.Get(low) == rest) return false;
    if (count_[bucket] == kMostInBucket) {
      Rebuild(bits_ + 1);
      continue;
    }
    if (end == End(bucket) && !MakeRoom(bucket)) {
      Rebuild(BitsFor(size_ + 1));
      continue;
    }
    slots_.MoveUp(low, end);
    slots_.Set(low, rest);
    ++count_[bucket];
    ++size_;
    if (size_ + slots_.count / kFullShare > slots_.count) Rebuild(BitsFor(size_));
    return true;
  }
}

void SeenLinks::Rebuild(unsigned bits) {
  bits = std::max(bits, bits_);
  // Only fingerprints made to share their top bits crowd one bucket so.
  if (bits > kMostBits) throw std::bad_alloc();
  const unsigned old_width = 64 - bits_, width = 64 - bits;
  const std::size_t buckets = std::size_t{1} << bits;
  const std::size_t slots = size_ + std::max<std::size_t>(size_ / kFreeShare, buckets);
  if (slots > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();

  // Remainders are read in order: bucket by bucket, each sorted, so the
  // fingerprints come sorted and their new buckets in order.
  std::vector<std::uint32_t> start(buckets);
  std::vector<std::uint8_t> count(buckets);
  const auto each = [&](auto&& take) {
    for (std::size_t b = 0; b < count_.size(); ++b) {
      for (std::size_t i = start_[b]; i < start_[b] + count_[b]; ++i) {
        take(i, static_cast<std::uint64_t>(b) << old_width | slots_.Get(i));
      }
    }
  };
  if (bits == bits_) {
    std::copy(count_.begin(), count_.end(), start.begin());
  } else {
    std::size_t most = 0;
    each([&](std::size_t, std::uint64_t fingerprint) {
      const std::size_t b = static_cast<std::size_t>(fingerprint >> width);
      most = std::max<std::size_t>(most, ++start[b]);
    });
    if (most >= kMostInBucket) return Rebuild(bits + 1);
  }
  // The free slots are spread evenly over the buckets.
  const std::size_t free = slots - size_;
  std::size_t filled = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::size_t here = start[b];
    start[b] = static_cast<std::uint32_t>(filled + free * b / buckets);
    filled += here;
  }

  Slots fresh = Map(slots, width);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t released = 0;
  // The old pages read through go back at once, so the peak stays near
  // the larger layout instead of both.
  const auto release = [&](std::size_t read_slots) {
    const std::size_t read = read_slots * old_width / 8 / page * page;
    if (read >= released + kReleaseStep) {
      ::madvise(slots_.bytes + released, read - released, MADV_DONTNEED);
      released = read;
    }
  };
  if (bits == bits_) {
    // Each bucket's remainders move as they are, one block of bits.
    for (std::size_t b = 0; b < buckets; ++b) {
      count[b] = count_[b];
      CopyBits(slots_.bytes, std::size_t{start_[b]} * width, fresh.bytes, std::size_t{start[b]} * width,
               std::size_t{count_[b]} * width);
      release(start_[b]);
    }
  } else {
    each([&](std::size_t i, std::uint64_t fingerprint) {
      const std::size_t b = static_cast<std::size_t>(fingerprint >> width);
      fresh.Set(start[b] + count[b]++, fingerprint & Mask(width));
      release(i);
    });
  }
  Unmap(slots_);
  slots_ = fresh;
  start_ = std::move(start);
  count_ = std::move(count);
  bits_ = bits;
}

}  // namespace pictures
