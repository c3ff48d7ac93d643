#include "pictures/transfer/seen_links.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>

#include "pictures/errors.h"

namespace pictures {
namespace {

constexpr std::size_t kFirstCapacity = 1024;
// Fuller tables cost longer runs (about 50 slots at 9/10); growing by an
// eighth keeps the table between 8/10 and 9/10 full, 9 to 10 bytes a link.
constexpr std::size_t kFullTenths = 9;
constexpr std::size_t kGrowEighths = 9;

// Room past the capacity for the run of the highest homes.
std::size_t Spill(std::size_t capacity) { return 64 + capacity / 1024; }

}  // namespace

SeenLinks::SeenLinks() {
  capacity_ = kFirstCapacity;
  Reserve(capacity_ + Spill(capacity_));
}

SeenLinks::~SeenLinks() { std::free(slots_); }

std::uint64_t SeenLinks::Fingerprint(std::string_view url) {
  // The digest and its context are made once: OpenSSL 3 looks the
  // algorithm up anew at every one-shot call, which costs more than the
  // hash of a link.
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                         &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (kSha256 == nullptr || !context || EVP_DigestInit_ex2(context.get(), kSha256, nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), url.data(), url.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw EDownloadFailed("OpenSSL cannot compute SHA-256");
  }
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
  // 0 marks an empty slot.
  return value == 0 ? 1 : value;
}

bool SeenLinks::Insert(std::string_view url) { return InsertFingerprint(Fingerprint(url)); }

std::size_t SeenLinks::Home(std::uint64_t fingerprint) const {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(fingerprint) * capacity_) >> 64);
}

// realloc moves a large block by remapping its pages (no copy, no second
// table's worth of memory), and the new pages count only once written.
void SeenLinks::Reserve(std::size_t slots) {
  auto* grown = static_cast<std::uint64_t*>(std::realloc(slots_, slots * sizeof(std::uint64_t)));
  if (grown == nullptr) throw std::bad_alloc();
  std::memset(grown + allocated_, 0, (slots - allocated_) * sizeof(std::uint64_t));
  slots_ = grown;
  allocated_ = slots;
}

void SeenLinks::Grow() {
  const std::size_t old_allocated = allocated_;
  capacity_ = capacity_ * kGrowEighths / 8;
  Reserve(std::max(old_allocated, capacity_ + Spill(capacity_)));
  // Entries are read in order (sorted) and written to their new places,
  // which never lie left of the old ones; those not yet placeable wait, so
  // a write never lands on an entry still unread.
  std::deque<std::uint64_t> waiting;
  std::size_t next = 0;
  const auto place = [&](std::size_t up_to) {
    while (!waiting.empty()) {
      const std::size_t at = std::max(Home(waiting.front()), next);
      if (at > up_to) return;
      slots_[at] = waiting.front();
      waiting.pop_front();
      next = at + 1;
    }
  };
  for (std::size_t k = 0; k < old_allocated; ++k) {
    if (slots_[k] != 0) {
      waiting.push_back(slots_[k]);
      slots_[k] = 0;
    }
    place(k);
  }
  const std::size_t end = std::max(Home(waiting.empty() ? 0 : waiting.back()), next) + waiting.size();
  if (end >= allocated_) Reserve(end + Spill(capacity_));
  place(allocated_);
}

bool SeenLinks::InsertFingerprint(std::uint64_t fingerprint) {
  if ((size_ + 1) * 10 > capacity_ * kFullTenths) Grow();
  for (;;) {
    std::size_t at = Home(fingerprint);
    while (at < allocated_ && slots_[at] != 0 && slots_[at] < fingerprint) ++at;
    if (at < allocated_ && slots_[at] == fingerprint) return false;
    std::size_t empty = at;
    while (empty < allocated_ && slots_[empty] != 0) ++empty;
    if (empty == allocated_) {
      Grow();
      continue;
    }
    std::memmove(slots_ + at + 1, slots_ + at, (empty - at) * sizeof(std::uint64_t));
    slots_[at] = fingerprint;
    ++size_;
    return true;
  }
}

}  // namespace pictures
