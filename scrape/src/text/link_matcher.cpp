#include "scrape/text/link_matcher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define SCRAPE_X86_64 1
#define SCRAPE_AVX2 __attribute__((target("avx2")))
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

// Decides a stretch from its candidate and NUL bits (bit i: byte p + i):
// the first candidate that is the literal wins unless a NUL comes before it.
// Returns false when the stretch holds neither, so the search goes on.
template <typename L>
[[gnu::always_inline]] inline bool DecideStretch(const char* p, std::uint64_t hits, std::uint64_t nuls, const char*& found) {
  const std::uint64_t first_nul = nuls & (~nuls + 1);
  for (; hits != 0; hits &= hits - 1) {
    if (first_nul != 0 && first_nul < (hits & (~hits + 1))) break;
    const char* at = p + __builtin_ctzll(hits);
    if (L::kSize <= 3 || StartsAt<L>(at)) {
      found = at;
      return true;
    }
  }
  found = nullptr;
  return nuls != 0;
}

// The vector searches mark, per byte of a stretch, where the literal may
// start: its first and last bytes match, and for a literal of three bytes or
// fewer every byte does, so only "query=" needs its middle checked. A first
// probe covers the next 16 or 32 bytes, since on a dense page the next
// literal is mostly that near; then 64 bytes a step, where a step holding
// neither a candidate nor a NUL costs one branch. Candidates are taken in
// page order, so a search answers the first occurrence, as a plain one does.
// A stretch reads kSize - 1 bytes past its end; the last bytes of the page
// go byte by byte.

#if defined(SCRAPE_X86_64)

// Bit i of each: byte i of a block may start "&l=" or "&p=" ("&?="), starts
// "\">", or is NUL.
struct RestMasks {
  std::uint64_t amp = 0, close = 0, nul = 0;
};

struct Sse2 {
  static constexpr bool kVector = true;
  static __m128i Equal(const char* p, char c) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(c));
  }
  static std::uint64_t Bits(__m128i v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }

  // The candidates of a 64-byte block (reading two bytes past it).
  static RestMasks Rest64(const char* p) {
    RestMasks masks;
    for (int k = 0; k < 4; ++k) {
      const char* q = p + 16 * k;
      const int shift = 16 * k;
      masks.amp |= Bits(_mm_and_si128(Equal(q, '&'), Equal(q + 2, '='))) << shift;
      masks.close |= Bits(_mm_and_si128(Equal(q, '"'), Equal(q + 1, '>'))) << shift;
      masks.nul |= Bits(Equal(q, '\0')) << shift;
    }
    return masks;
  }

  template <typename L>
  static __m128i Candidates(const char* p) {
    __m128i c = _mm_and_si128(Equal(p, L::kBytes[0]), Equal(p + L::kSize - 1, L::kBytes[L::kSize - 1]));
    if constexpr (L::kSize == 3) c = _mm_and_si128(c, Equal(p + 1, L::kBytes[1]));
    return c;
  }

  template <typename L>
  static const char* Find(const char* p, const char* end) {
    constexpr std::size_t kOver = L::kSize - 1;
    const char* found = nullptr;
    if (static_cast<std::size_t>(end - p) >= 16 + kOver) {
      if (DecideStretch<L>(p, Bits(Candidates<L>(p)), Bits(Equal(p, '\0')), found)) return found;
      p += 16;
    }
    while (static_cast<std::size_t>(end - p) >= 64 + kOver) {
      const __m128i c0 = Candidates<L>(p), c1 = Candidates<L>(p + 16);
      const __m128i c2 = Candidates<L>(p + 32), c3 = Candidates<L>(p + 48);
      const __m128i z0 = Equal(p, '\0'), z1 = Equal(p + 16, '\0');
      const __m128i z2 = Equal(p + 32, '\0'), z3 = Equal(p + 48, '\0');
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(c0, c1), _mm_or_si128(c2, c3)),
                                       _mm_or_si128(_mm_or_si128(z0, z1), _mm_or_si128(z2, z3)));
      if (_mm_movemask_epi8(any) != 0) {
        const std::uint64_t hits = Bits(c0) | Bits(c1) << 16 | Bits(c2) << 32 | Bits(c3) << 48;
        const std::uint64_t nuls = Bits(z0) | Bits(z1) << 16 | Bits(z2) << 32 | Bits(z3) << 48;
        if (DecideStretch<L>(p, hits, nuls, found)) return found;
      }
      p += 64;
    }
    return FindBytewise<L>(p, end);
  }
};

struct Avx2 {
  static constexpr bool kVector = true;
  SCRAPE_AVX2 static __m256i Equal(const char* p, char c) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8(c));
  }
  SCRAPE_AVX2 static std::uint64_t Bits(__m256i v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  }

  SCRAPE_AVX2 static RestMasks Rest64(const char* p) {
    RestMasks masks;
    for (int k = 0; k < 2; ++k) {
      const char* q = p + 32 * k;
      const int shift = 32 * k;
      masks.amp |= Bits(_mm256_and_si256(Equal(q, '&'), Equal(q + 2, '='))) << shift;
      masks.close |= Bits(_mm256_and_si256(Equal(q, '"'), Equal(q + 1, '>'))) << shift;
      masks.nul |= Bits(Equal(q, '\0')) << shift;
    }
    return masks;
  }

  template <typename L>
  SCRAPE_AVX2 static __m256i Candidates(const char* p) {
    __m256i c = _mm256_and_si256(Equal(p, L::kBytes[0]), Equal(p + L::kSize - 1, L::kBytes[L::kSize - 1]));
    if constexpr (L::kSize == 3) c = _mm256_and_si256(c, Equal(p + 1, L::kBytes[1]));
    return c;
  }

  template <typename L>
  SCRAPE_AVX2 static const char* Find(const char* p, const char* end) {
    constexpr std::size_t kOver = L::kSize - 1;
    const char* found = nullptr;
    if (static_cast<std::size_t>(end - p) >= 32 + kOver) {
      if (DecideStretch<L>(p, Bits(Candidates<L>(p)), Bits(Equal(p, '\0')), found)) return found;
      p += 32;
    }
    while (static_cast<std::size_t>(end - p) >= 64 + kOver) {
      const __m256i c0 = Candidates<L>(p), c1 = Candidates<L>(p + 32);
      const __m256i z0 = Equal(p, '\0'), z1 = Equal(p + 32, '\0');
      const __m256i any = _mm256_or_si256(_mm256_or_si256(c0, c1), _mm256_or_si256(z0, z1));
      if (_mm256_movemask_epi8(any) != 0) {
        if (DecideStretch<L>(p, Bits(c0) | Bits(c1) << 32, Bits(z0) | Bits(z1) << 32, found)) return found;
      }
      p += 64;
    }
    return FindBytewise<L>(p, end);
  }
};

#endif

struct Bytewise {
  static constexpr bool kVector = false;
  template <typename L>
  static const char* Find(const char* p, const char* end) {
    return FindBytewise<L>(p, end);
  }
};

// Where the three literals after "query=" start.
struct Rest {
  const char* l = nullptr;
  const char* p = nullptr;
  const char* close = nullptr;
};

// The literals of `rest` from `stage` on (0: "&l=", 1: "&p=", 2: "\">"),
// each searched from the end of the one before.
template <typename Search>
bool FindRestInTurn(const char* from, const char* end, int stage, Rest& rest) {
  if (stage == 0) {
    if ((rest.l = Search::template Find<ValueStart>(from, end)) == nullptr) return false;
    from = rest.l + ValueStart::kSize;
  }
  if (stage <= 1) {
    if ((rest.p = Search::template Find<ValueEnd>(from, end)) == nullptr) return false;
    from = rest.p + ValueEnd::kSize;
  }
  rest.close = Search::template Find<Close>(from, end);
  return rest.close != nullptr;
}

// The same three searches as one walk over the next few 64-byte blocks:
// each block is compared once for all three literals and NUL, and the walk
// takes from it the literal due next, then the one after it. None of the
// three holds the first byte of another, so the next one never starts inside
// the one before. On a page dense with links this spares the restarts of
// three separate searches; where the literals lie further apart, the
// separate searches, which compare less a block, take over.
template <typename Vector>
[[gnu::always_inline]] inline bool FindRestInOneWalk(const char* from, const char* end, Rest& rest) {
  constexpr int kWalkBlocks = 2;
  int stage = 0;
  const char* block = from;
  for (int walked = 0; walked < kWalkBlocks && static_cast<std::size_t>(end - block) >= 64 + 2; ++walked) {
    const RestMasks masks = Vector::Rest64(block);
    std::uint64_t live = ~std::uint64_t{0};  // bits of the block not yet passed
    for (;;) {
      const std::uint64_t due = (stage < 2 ? masks.amp : masks.close) & live;
      const std::uint64_t stops = masks.nul & live;
      if (due == 0) {
        if (stops != 0) return false;
        break;
      }
      const int i = __builtin_ctzll(due);
      if ((stops & ((std::uint64_t{1} << i) - 1)) != 0) return false;
      live = i == 63 ? 0 : ~std::uint64_t{0} << (i + 1);
      const char* at = block + i;
      if (stage == 2) {
        rest.close = at;
        return true;
      }
      if (at[1] == (stage == 0 ? 'l' : 'p')) {
        (stage == 0 ? rest.l : rest.p) = at;
        ++stage;
      }
    }
    block += 64;
  }
  // The rest: the searches one by one, from the end of the literal found
  // last or the first byte not walked.
  const char* next = block;
  if (stage == 1) next = std::max(next, rest.l + ValueStart::kSize);
  if (stage == 2) next = std::max(next, rest.p + ValueEnd::kSize);
  return FindRestInTurn<Vector>(next, end, stage, rest);
}

// Why four literal searches equal the lazy pattern: "." takes every byte, so
// each lazy run ends at the first occurrence of the literal that follows it,
// provided the rest can still match; and when the rest fails from the first
// occurrence it fails from every later one too, since each later search only
// starts further on. The same argument shows that when no match starts at the
// first "query=", none starts at a later one, so a failed search ends the page.
// The searches run one after another over adjacent stretches, so together
// they read the page once, from its start up to the end of the last match
// and on to the failure. Every byte they pass is checked for NUL, so a NUL
// anywhere from the start of a failed match to the end is where the text
// ended.
template <typename Search>
[[gnu::always_inline]] inline bool NextMatch(const char*& pos, const char* end, std::string_view& value) {
  const char* query = Search::template Find<Query>(pos, end);
  Rest rest;
  bool found = false;
  if (query != nullptr) {
    if constexpr (Search::kVector) {
      found = FindRestInOneWalk<Search>(query + Query::kSize, end, rest);
    } else {
      found = FindRestInTurn<Search>(query + Query::kSize, end, 0, rest);
    }
  }
  if (!found) {
    pos = query;  // where a retry with more bytes would begin
    return false;
  }
  value = std::string_view(rest.l + ValueStart::kSize, static_cast<std::size_t>(rest.p - (rest.l + ValueStart::kSize)));
  pos = rest.close + Close::kSize;
  return true;
}

bool NextBytewise(const char*& pos, const char* end, std::string_view& value) {
  return NextMatch<Bytewise>(pos, end, value);
}

#if defined(SCRAPE_X86_64)

bool NextSse2(const char*& pos, const char* end, std::string_view& value) {
  return NextMatch<Sse2>(pos, end, value);
}

SCRAPE_AVX2 bool NextAvx2(const char*& pos, const char* end, std::string_view& value) {
  return NextMatch<Avx2>(pos, end, value);
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

// A literal of lower-case ASCII looked for without regard to case: the
// candidates are the bytes whose first and last bytes match in either case,
// found a stretch at a time by the same vector compares as the pattern's
// literals, then compared whole. Unlike those it reads on past a NUL.
bool SameIgnoringCase(const char* p, std::string_view lower) {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char c = p[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

char UpperOf(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

const char* FindIgnoreCaseBytewise(const char* p, const char* end, std::string_view lower) {
  for (; static_cast<std::size_t>(end - p) >= lower.size(); ++p) {
    if (SameIgnoringCase(p, lower)) return p;
  }
  return nullptr;
}

#if defined(SCRAPE_X86_64)

template <typename Vector, typename Mask>
[[gnu::always_inline]] inline const char* FindIgnoreCaseVector(const char* p, const char* end, std::string_view lower,
                                                               std::size_t width, Mask candidates) {
  const std::size_t over = lower.size() - 1;
  while (static_cast<std::size_t>(end - p) >= width + over) {
    for (std::uint64_t hits = candidates(p); hits != 0; hits &= hits - 1) {
      const char* at = p + __builtin_ctzll(hits);
      if (SameIgnoringCase(at, lower)) return at;
    }
    p += width;
  }
  return FindIgnoreCaseBytewise(p, end, lower);
}

const char* FindIgnoreCaseSse2(const char* p, const char* end, std::string_view lower) {
  const char first = lower.front(), last = lower.back();
  const std::size_t over = lower.size() - 1;
  return FindIgnoreCaseVector<Sse2>(p, end, lower, 16, [&](const char* q) {
    const __m128i a = _mm_or_si128(Sse2::Equal(q, first), Sse2::Equal(q, UpperOf(first)));
    const __m128i b = _mm_or_si128(Sse2::Equal(q + over, last), Sse2::Equal(q + over, UpperOf(last)));
    return Sse2::Bits(_mm_and_si128(a, b));
  });
}

SCRAPE_AVX2 const char* FindIgnoreCaseAvx2(const char* p, const char* end, std::string_view lower) {
  const char first = lower.front(), last = lower.back();
  const std::size_t over = lower.size() - 1;
  return FindIgnoreCaseVector<Avx2>(p, end, lower, 32, [&](const char* q) SCRAPE_AVX2 {
    const __m256i a = _mm256_or_si256(Avx2::Equal(q, first), Avx2::Equal(q, UpperOf(first)));
    const __m256i b = _mm256_or_si256(Avx2::Equal(q + over, last), Avx2::Equal(q + over, UpperOf(last)));
    return Avx2::Bits(_mm256_and_si256(a, b));
  });
}

#endif

}  // namespace

std::size_t FindIgnoreCase(std::string_view text, std::string_view lower, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (lower.empty()) return from;
  const char* begin = text.data() + from;
  const char* end = text.data() + text.size();
  const char* found = nullptr;
#if defined(SCRAPE_X86_64)
  found = HasAvx2() ? FindIgnoreCaseAvx2(begin, end, lower) : FindIgnoreCaseSse2(begin, end, lower);
#else
  found = FindIgnoreCaseBytewise(begin, end, lower);
#endif
  return found == nullptr ? std::string_view::npos : static_cast<std::size_t>(found - text.data());
}

LinkMatcher::LinkMatcher(std::string_view page, std::size_t max_width)
    : pos_(page.data()), end_(page.data() + page.size()), next_(&NextBytewise) {
#if defined(SCRAPE_X86_64)
  if (max_width >= 32 && HasAvx2()) {
    next_ = &NextAvx2;
  } else if (max_width >= 16) {
    next_ = &NextSse2;
  }
#else
  (void)max_width;
#endif
}

bool LinkMatcher::Next(std::string_view& value) {
  if (failed_) return false;
  const char* from = pos_;
  if (next_(pos_, end_, value)) return true;
  failed_ = true;
  failed_from_ = from;
  retry_ = pos_;
  pos_ = end_;
  return false;
}

const char* LinkMatcher::Resume() const {
  const auto rest = static_cast<std::size_t>(end_ - failed_from_);
  if (rest != 0 && std::memchr(failed_from_, '\0', rest) != nullptr) return nullptr;
  if (retry_ != nullptr) return retry_;
  // No "query=" was found: only its first bytes may end the page so far.
  return end_ - std::min(rest, Query::kSize - 1);
}

}  // namespace scrape
