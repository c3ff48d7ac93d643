#pragma once
// Deterministic pages for the benchmarks: the same seed gives the same bytes
// on every machine, so nothing needs to be kept as data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr std::size_t kRealisticPageSize = 200 * 1024;
inline constexpr int kLinksPerPage = 30;

// A result page of about `size` bytes in Windows-1251: head with style and
// script, navigation links carrying "query=" without "&l=", kLinksPerPage
// picture links in the result form
//   <a href="/search/?query=...&l=host/path.jpg&p=N">
// separated by descriptions, tags and markup, and a footer navigation.
std::string RealisticPage(std::uint64_t seed, std::size_t size = kRealisticPageSize);

// A page with a picture link about every 100 bytes and little else.
std::string DensePage(std::uint64_t seed, std::size_t size);

// Pages that push a matcher towards its worst case. Each is `size` bytes.
enum class Adversarial {
  kQueryRepeated,    // "query=" over and over: one long failed "&l=" search
  kValueWithoutEnd,  // "query=" then "&l=" over and over, never "&p="
  kAmpersandRun,     // "query=&l=" then '&' only
  kQuoteRun,         // "query=&l=&p=" then '"' only
  kQRun,             // 'q' only
  kNearMisses,       // first and last bytes of every literal in the wrong middle
};
inline constexpr Adversarial kAllAdversarial[] = {
    Adversarial::kQueryRepeated, Adversarial::kValueWithoutEnd, Adversarial::kAmpersandRun,
    Adversarial::kQuoteRun,      Adversarial::kQRun,            Adversarial::kNearMisses,
};
std::string_view Name(Adversarial kind);
std::string AdversarialPage(Adversarial kind, std::size_t size);

}  // namespace bench
