// Peak memory of the table of links a download has met: N distinct links
// of about 60 bytes each go in, and the process's peak resident size is
// printed beside the table's own bytes per link.
//
//   seen-links-bench [N]   (default 10,000,000)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pictures/transfer/seen_links.h"

namespace {

long PeakKilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const long long n = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
  const long before = PeakKilobytes();
  const auto start = std::chrono::steady_clock::now();
  pictures::SeenLinks seen;
  std::string url = "http://images.example.org/pictures/2024/";
  const std::size_t stem = url.size();
  long long repeated = 0;
  for (long long i = 0; i < n; ++i) {
    url.resize(stem);
    url += std::to_string(i) + ".jpg";
    if (!seen.Insert(url)) ++repeated;
  }
  // Each again: every one must be found.
  long long found = 0;
  for (long long i = 0; i < n; i += 97) {
    url.resize(stem);
    url += std::to_string(i) + ".jpg";
    if (!seen.Insert(url)) ++found;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = PeakKilobytes();
  std::printf("%lld links in %.1f s: table %.1f bytes a link, peak resident %.1f MB (%.1f MB before, %.1f bytes a "
              "link over it); %lld taken for repeats, %lld of %lld found again\n",
              n, seconds, static_cast<double>(seen.Bytes()) / static_cast<double>(n), peak / 1024.0, before / 1024.0,
              (peak - before) * 1024.0 / static_cast<double>(n), repeated, found, (n + 96) / 97);
  return repeated == 0 && found == (n + 96) / 97 ? 0 : 1;
}
