#include "scrape/run/link_set.h"

#include <utility>

namespace scrape {
namespace {

// A table grows by half past 7/8 full: linear probing stays short up to
// there, and a table is never less than 7/12 full once grown, so a link
// takes at most 16 * 12/7, about 27 bytes (doubling would allow 37).
constexpr std::size_t kFullNumerator = 7;
constexpr std::size_t kFullDenominator = 8;
constexpr std::size_t kFirstSlots = 16;

// The slot a hash starts probing at: its low half scaled to the table's
// size, which need not be a power of two.
std::size_t Home(const Hash128& hash, std::size_t slots) {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash.low) * slots) >> 64);
}

// The all-zero value marks a free slot, so a hash of zero is stored as one.
// Two links then share a hash only as likely as any other pair (2^-128).
Hash128 Stored(Hash128 hash) { return hash == Hash128{} ? Hash128{1, 0} : hash; }

}  // namespace

bool LinkSet::Place(std::vector<Hash128>& slots, Hash128 hash) {
  for (std::size_t i = Home(hash, slots.size());; i = i + 1 == slots.size() ? 0 : i + 1) {
    if (slots[i] == hash) return false;
    if (slots[i] == Hash128{}) {
      slots[i] = hash;
      return true;
    }
  }
}

bool LinkSet::Insert(Hash128 hash) {
  hash = Stored(hash);
  Table& table = tables_[hash.high >> 56];
  if ((table.used + 1) * kFullDenominator > table.slots.size() * kFullNumerator) {
    std::vector<Hash128> larger(table.slots.empty() ? kFirstSlots : table.slots.size() * 3 / 2);
    for (const Hash128& h : table.slots) {
      if (h != Hash128{}) Place(larger, h);
    }
    table.slots = std::move(larger);
  }
  if (!Place(table.slots, hash)) return false;
  ++table.used;
  ++size_;
  return true;
}

}  // namespace scrape
