#pragma once
// The links a run has met, so that a link listed twice is fetched once.
//
// Each link is kept as 64 bits of its SHA-256 (two distinct links share them
// with a chance of about n²/2⁶⁵: 3 in a million for 10 million links) in one
// flat array, at most 9/10 full: about 10 bytes a link whatever the links'
// length, where a node-based set costs 40.

#include <cstddef>
#include <cstdint>
#include <string_view>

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
  std::size_t Bytes() const { return allocated_ * sizeof(std::uint64_t); }

  static std::uint64_t Fingerprint(std::string_view url);

private:
  std::size_t Home(std::uint64_t fingerprint) const;
  void Reserve(std::size_t slots);
  void Grow();

  // Ordered linear probing: a fingerprint's home is its share of the
  // capacity (Home is monotone), runs never wrap, and every run is sorted,
  // so the whole array is sorted. A lookup stops at the first larger
  // fingerprint, and growing moves every entry only rightwards, in place.
  std::uint64_t* slots_ = nullptr;  // 0 is an empty slot
  std::size_t capacity_ = 0;        // homes are below this
  std::size_t allocated_ = 0;       // capacity_ and room for the last run
  std::size_t size_ = 0;
};

}  // namespace pictures
