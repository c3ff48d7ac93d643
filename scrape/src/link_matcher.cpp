#include "scrape/link_matcher.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scrape {
namespace {

// A literal of the pattern. Each search is compiled for its bytes and
// length, so it costs no set-up per call: on a page with a link every
// hundred bytes the searches are short and set-up would dominate.
template <char... C>
struct Literal {
  static constexpr std::size_t kSize = sizeof...(C);
  static constexpr char kBytes[kSize] = {C...};
};
using Query = Literal<'q', 'u', 'e', 'r', 'y', '='>;
using ValueStart = Literal<'&', 'l', '='>;
using ValueEnd = Literal<'&', 'p', '='>;
using Close = Literal<'"', '>'>;

template <typename L>
bool StartsAt(const char* p) {
  return std::memcmp(p, L::kBytes, L::kSize) == 0;
}

// Every search also watches for NUL, which ends the searchable text: the
// bytes it passes over are exactly the ones a separate NUL scan would have
// to read first, and a huge page is then never read past its first match
// failure. A NUL before the literal makes the search fail.
template <typename L>
const char* FindBytewise(const char* p, const char* end) {
  for (; static_cast<std::size_t>(end - p) >= L::kSize; ++p) {
    if (*p == '\0') return nullptr;
    if (*p == L::kBytes[0] && StartsAt<L>(p)) return p;
  }
  return nullptr;
}

#if defined(__SSE2__)

__m128i Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

std::uint64_t Mask(__m128i v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }

// Bytes of a 16-byte block where the literal may start: its first and last
// bytes match, and for a literal of three bytes or fewer every byte does, so
// only "query=" needs a check of its middle.
template <typename L>
__m128i Candidates(const char* p) {
  const auto equal = [p](std::size_t i) { return _mm_cmpeq_epi8(Load(p + i), _mm_set1_epi8(L::kBytes[i])); };
  __m128i c = _mm_and_si128(equal(0), equal(L::kSize - 1));
  if constexpr (L::kSize == 3) c = _mm_and_si128(c, equal(1));
  return c;
}

__m128i Nuls(const char* p) { return _mm_cmpeq_epi8(Load(p), _mm_setzero_si128()); }

// 64 bytes a step; a step that finds neither a candidate nor a NUL costs a
// single branch. Candidates are taken in page order, so the answer is the
// first occurrence, as a plain search would give.
template <typename L>
const char* Find(const char* p, const char* end) {
  constexpr std::size_t kStep = 64;
  while (static_cast<std::size_t>(end - p) >= kStep + L::kSize - 1) {
    const __m128i c0 = Candidates<L>(p), c1 = Candidates<L>(p + 16);
    const __m128i c2 = Candidates<L>(p + 32), c3 = Candidates<L>(p + 48);
    const __m128i z0 = Nuls(p), z1 = Nuls(p + 16), z2 = Nuls(p + 32), z3 = Nuls(p + 48);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3)),
                                     _mm_or_si128(_mm_or_si128(z0, z1), _mm_or_si128(z2, z3)));
    if (_mm_movemask_epi8(any) != 0) {
      std::uint64_t hits = Mask(c0) | Mask(c1) << 16 | Mask(c2) << 32 | Mask(c3) << 48;
      const std::uint64_t nuls = Mask(z0) | Mask(z1) << 16 | Mask(z2) << 32 | Mask(z3) << 48;
      const std::uint64_t first_nul = nuls & (~nuls + 1);
      for (; hits != 0; hits &= hits - 1) {
        const std::uint64_t hit = hits & (~hits + 1);
        if (first_nul != 0 && first_nul < hit) return nullptr;
        const char* at = p + __builtin_ctzll(hits);
        if (L::kSize <= 3 || StartsAt<L>(at)) return at;
      }
      if (nuls != 0) return nullptr;
    }
    p += kStep;
  }
  return FindBytewise<L>(p, end);
}

#else

template <typename L>
const char* Find(const char* p, const char* end) {
  return FindBytewise<L>(p, end);
}

#endif

}  // namespace

LinkMatcher::LinkMatcher(std::string_view page) : pos_(page.data()), end_(page.data() + page.size()) {}

// Why four literal searches equal the lazy pattern: "." takes every byte, so
// each lazy run ends at the first occurrence of the literal that follows it,
// provided the rest can still match; and when the rest fails from the first
// occurrence it fails from every later one too, since each later search only
// starts further on. The same argument shows that when no match starts at the
// first "query=", none starts at a later one, so a failed search ends the page.
// The searches run one after another over adjacent stretches, so together
// they read the page once, from its start up to the end of the last match
// and on to the failure.
bool LinkMatcher::Next(std::string_view& value) {
  const char* query = Find<Query>(pos_, end_);
  const char* l = query ? Find<ValueStart>(query + Query::kSize, end_) : nullptr;
  const char* p = l ? Find<ValueEnd>(l + ValueStart::kSize, end_) : nullptr;
  const char* close = p ? Find<Close>(p + ValueEnd::kSize, end_) : nullptr;
  if (!close) {
    pos_ = end_;
    return false;
  }
  value = std::string_view(l + ValueStart::kSize, static_cast<std::size_t>(p - (l + ValueStart::kSize)));
  pos_ = close + Close::kSize;
  return true;
}

}  // namespace scrape
