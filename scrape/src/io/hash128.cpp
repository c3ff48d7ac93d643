/*
 * Computes 128-bit XXH3 hashes of bytes, either in one call or fed in pieces through RunningHash,
 * and turns them into 32 lowercase hex digits and back, high half first. RunningHash owns its
 * library-allocated state through a unique_ptr and resets it on construction. Add can therefore be
 * called at once, and Value can be read between calls without ending the stream.
 */
#include "scrape/io/hash128.h"

#include <xxhash.h>

#include <cstddef>
#include <new>

#include "scrape/text/ascii.h"

namespace scrape {

// The state's layout is private to the library's shared build: it is made
// and freed by the library.
struct RunningHash::State {
  State() : xxh(XXH3_createState()) {
    if (xxh == nullptr) throw std::bad_alloc();
  }
  ~State() { XXH3_freeState(xxh); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  XXH3_state_t* xxh;
};

Hash128 HashOf(std::string_view bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return {h.low64, h.high64};
}

std::string ToHex(const Hash128& hash) {
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    // Digit i counts from the right of each half: high = 0xAB puts 'b' at hex[15] and 'a' at
    // hex[14].
    hex[15 - i] = "0123456789abcdef"[(hash.high >> (4 * i)) & 0xF];
    hex[31 - i] = "0123456789abcdef"[(hash.low >> (4 * i)) & 0xF];
  }
  return hex;
}

std::optional<Hash128> HashFromHex(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  Hash128 hash;
  for (std::size_t i = 0; i < 32; ++i) {
    const int digit = HexDigitValue(hex[i]);
    if (digit < 0) return std::nullopt;
    std::uint64_t& half = i < 16 ? hash.high : hash.low;
    half = half << 4 | static_cast<std::uint64_t>(digit);
  }
  return hash;
}

RunningHash::RunningHash() : state_(std::make_unique<State>()) { XXH3_128bits_reset(state_->xxh); }

RunningHash::~RunningHash() = default;

void RunningHash::Add(std::string_view bytes) { XXH3_128bits_update(state_->xxh, bytes.data(), bytes.size()); }

Hash128 RunningHash::Value() const {
  const XXH128_hash_t h = XXH3_128bits_digest(state_->xxh);
  return {h.low64, h.high64};
}

}  // namespace scrape
