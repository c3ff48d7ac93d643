#pragma once
// The links a run has met, so that a link listed twice is fetched once.
//
// Each link is kept as a 64-bit fingerprint, the first 64 bits of its
// SHA-256: two distinct links share one with a chance of about n²/2⁶⁵ over
// a run of n distinct links (3 in a million for 10 million, 3 in ten
// thousand for 100 million), and the later of the two is then taken for a
// repeat. The table stores fewer bits than that: the fingerprints fall into
// 2^k buckets by their top k bits (about 32 to 64 links a bucket), and each
// stores only its other 64 - k bits, packed, so the top bits cost nothing
// but the bucket's place in a small directory. About 6 bytes a link at 20
// million links, whatever the links' length.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pictures {

class SeenLinks {
public:
  SeenLinks();
  ~SeenLinks();
  SeenLinks(const SeenLinks&) = delete;
  SeenLinks& operator=(const SeenLinks&) = delete;

  // True when `url` was not met before (it is noted now).
  bool Insert(std::string_view url);
  // True when this fingerprint was not met before; Insert's second half.
  bool InsertFingerprint(std::uint64_t fingerprint);
  std::size_t Size() const { return size_; }
  // The bytes the table holds now.
  std::size_t Bytes() const;

  static std::uint64_t Fingerprint(std::string_view url);

private:
  // The packed remainders of one layout: slot i holds `width` bits.
  struct Slots {
    unsigned char* bytes = nullptr;  // an anonymous mapping, so that its pages can be given back one by one
    std::size_t mapped = 0;
    std::size_t count = 0;
    unsigned width = 0;

    std::uint64_t Get(std::size_t i) const;
    void Set(std::size_t i, std::uint64_t value);
    // Moves slots [first, end) one place on.
    void MoveUp(std::size_t first, std::size_t end);
  };
  static Slots Map(std::size_t count, unsigned width);
  static void Unmap(Slots& slots);

  // Bucket b's remainders are sorted in slots [start_[b], start_[b] +
  // count_[b]); the free slots of the table lie after them, up to the next
  // bucket's start.
  std::size_t End(std::size_t bucket) const { return bucket + 1 < count_.size() ? start_[bucket + 1] : slots_.count; }
  // Makes a free slot right after the bucket's last remainder by moving
  // the remainders up to the next free slot one place on; false when none
  // lies near.
  bool MakeRoom(std::size_t bucket);
  // Lays the table out anew for its size, with 2^bits buckets, keeping the
  // peak near the larger of the two layouts.
  void Rebuild(unsigned bits);

  unsigned bits_ = 0;  // k: the bucket is the fingerprint's top k bits
  Slots slots_;
  std::vector<std::uint32_t> start_;
  std::vector<std::uint8_t> count_;
  std::size_t size_ = 0;
};

}  // namespace pictures
