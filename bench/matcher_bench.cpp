// The link matcher in-process, side by side with its peers on the same pages:
// the four-memmem matcher it replaced, PCRE2 with JIT, and std::regex (small
// pages only: its backtracking executor recurses per byte of a lazy run).
// After the usual output it prints each peer's time as a ratio to ours, and
// for the adversarial pages the time of twice the length as a ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "memmem_matcher.h"
#include "page_generator.h"
#include "pcre2_matcher.h"
#include "scrape/text/link_matcher.h"

namespace {

// std::regex has no DOTALL; "[\s\S]" stands for "." taking every byte.
class StdRegexMatcher {
public:
  // Cuts the page at its first NUL byte, as MemmemMatcher and Pcre2Matcher do, so every engine
  // searches the same bytes and their link counts can agree.
  explicit StdRegexMatcher(std::string_view page) : pos_(page.data()), end_(page.data() + page.size()) {
    if (const void* nul = std::memchr(pos_, '\0', page.size())) end_ = static_cast<const char*>(nul);
  }
  bool Next(std::string_view& value) {
    // Static, so the pattern is compiled once on the first call rather than for every page. The
    // lazy groups make each capture the shortest run: for `query=a&l=x&p=1">`, group 1 is "x".
    static const std::regex pattern(R"(query=[\s\S]*?&l=([\s\S]*?)&p=[\s\S]*?">)");
    std::cmatch m;
    // pos_ past end_ means an earlier search failed, so later calls return false without searching
    // again.
    if (pos_ > end_ || !std::regex_search(pos_, end_, m, pattern)) {
      pos_ = end_ + 1;
      return false;
    }
    value = std::string_view(m[1].first, static_cast<std::size_t>(m[1].length()));
    // The search resumes right after the closing `">`, so matches never overlap.
    pos_ = m[0].second;
    return true;
  }

private:
  const char* pos_;
  const char* end_;
};

// Two engines count as agreeing when both the number of links and the total bytes of their values
// are equal; the values themselves are not compared.
struct Links {
  std::size_t count = 0;
  std::size_t bytes = 0;
  bool operator==(const Links&) const = default;
};

// A fresh matcher is built for each page and the results are summed over all pages. Each
// instantiation fits the Engine pointer type.
template <typename Matcher>
Links Match(const std::vector<std::string>& pages) {
  Links links;
  for (const std::string& page : pages) {
    Matcher matcher(page);
    std::string_view value;
    while (matcher.Next(value)) {
      ++links.count;
      links.bytes += value.size();
    }
  }
  return links;
}

using Engine = Links (*)(const std::vector<std::string>&);

struct Page {
  std::string name;
  std::function<std::vector<std::string>()> make;
  bool small = false;       // std::regex runs on it
  bool quadratic = false;   // PCRE2 backtracks over the rest of the page per start
};

// Each page's bytes are built only when main calls `make`. After the fixed pages, each adversarial
// kind gets a 1 MiB and a 2 MiB page, named "-1m" and "-2m" so PrintRatios can pair them.
std::vector<Page> Pages() {
  std::vector<Page> pages = {
      {"realistic-200k", [] { return std::vector<std::string>{bench::RealisticPage(1)}; }},
      {"set-50m",
       [] {
         std::vector<std::string> set;
         for (int i = 0; i < 250; ++i) set.push_back(bench::RealisticPage(1000 + i));
         return set;
       }},
      {"dense-10m", [] { return std::vector<std::string>{bench::DensePage(2, 10 << 20)}; }},
      {"realistic-16k",
       [] { return std::vector<std::string>{bench::RealisticPage(3).substr(40 << 10, 16 << 10)}; }, true},
      {"dense-4k", [] { return std::vector<std::string>{bench::DensePage(4, 4 << 10)}; }, true},
  };
  for (const bench::Adversarial kind : bench::kAllAdversarial) {
    for (const std::size_t size : {std::size_t{1} << 20, std::size_t{2} << 20}) {
      // main registers no pcre2-jit benchmark for pages with this flag.
      const bool quadratic = kind == bench::Adversarial::kQueryRepeated ||
                             kind == bench::Adversarial::kValueWithoutEnd;
      pages.push_back({std::string(bench::Name(kind)) + (size == (1u << 20) ? "-1m" : "-2m"),
                       [kind, size] { return std::vector<std::string>{bench::AdversarialPage(kind, size)}; },
                       false, quadratic});
    }
  }
  return pages;
}

// Keeps every run's real time so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // A median aggregate always overwrites the stored time. An iteration run is stored only while no
  // median has been recorded under that name, so with repetitions the median wins, and without
  // them the single run is kept.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Runs stopped by SkipWithError store no time, so their cell in the ratio table shows "-".
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && !medians_.count(run.run_name.str()))) {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
        if (median) medians_[run.run_name.str()] = true;
      }
    }
  }

  // Rows follow the order of Pages(), and a page with no stored time for "ours" is left out. For
  // example, ours at 2 ms against memmem at 4 ms prints 0.500x.
  void PrintRatios(const std::vector<Page>& pages) const {
    std::printf("\nTime of ours as a ratio to each peer (below 1: ours is faster)\n");
    std::printf("%-26s %12s %12s %12s\n", "page", "/ memmem", "/ PCRE2-JIT", "/ std::regex");
    for (const Page& page : pages) {
      const auto ours = Time(page.name + "/ours");
      if (!ours) continue;
      std::printf("%-26s", page.name.c_str());
      for (const char* peer : {"memmem", "pcre2-jit", "std-regex"}) {
        const auto theirs = Time(page.name + "/" + peer);
        if (theirs) {
          std::printf(" %11.3fx", *ours / *theirs);
        } else {
          std::printf(" %12s", "-");
        }
      }
      std::printf("\n");
    }
    // Only ours and memmem are listed, because std::regex never runs on these pages and PCRE2
    // skips two of the kinds. For example, 3.0 ms for 1 MB and 6.1 ms for 2 MB print 2.03. An
    // engine is left out of a row when either of its times is missing.
    std::printf("\nAdversarial pages: time for 2 MB / time for 1 MB (linear: 2.0)\n");
    for (const bench::Adversarial kind : bench::kAllAdversarial) {
      const std::string name(bench::Name(kind));
      std::printf("%-26s", name.c_str());
      for (const char* engine : {"ours", "memmem"}) {
        const auto one = Time(name + "-1m/" + engine), two = Time(name + "-2m/" + engine);
        if (one && two) std::printf(" %8s %5.2f", engine, *two / *one);
      }
      std::printf("\n");
    }
  }

private:
  // Returns nullopt for a name that was never registered or whose run ended in an error.
  std::optional<double> Time(const std::string& name) const {
    const auto it = times_.find(name);
    if (it == times_.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

// All engines of a page share `data`, and the lambda's copy keeps it alive until the benchmarks
// run. Each iteration compares its result with ours and stops at the first mismatch, which marks
// the run as an error.
void Register(const Page& page, const char* engine_name, Engine engine, Links expected,
              std::shared_ptr<const std::vector<std::string>> data) {
  std::size_t bytes = 0;
  for (const std::string& p : *data) bytes += p.size();
  benchmark::RegisterBenchmark((page.name + "/" + engine_name).c_str(),
                               [engine, expected, data, bytes](benchmark::State& state) {
                                 for (auto _ : state) {
                                   const Links links = engine(*data);
                                   benchmark::DoNotOptimize(links);
                                   if (!(links == expected)) {
                                     state.SkipWithError("finds other links than ours");
                                     break;
                                   }
                                 }
                                 // Iterations times the page bytes, so the console reports
                                 // throughput in bytes per second.
                                 state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
                               })
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

// Benchmark flags are parsed first, and any flag left over makes the program exit with 1.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::vector<Page> pages = Pages();
  for (const Page& page : pages) {
    // Every page is built up front, so all page data stays in memory together while the benchmarks
    // run.
    const auto data = std::make_shared<const std::vector<std::string>>(page.make());
    // The reference result comes from our own matcher, so the "ours" benchmark always matches it
    // and each peer is judged against ours.
    const Links expected = Match<scrape::LinkMatcher>(*data);
    Register(page, "ours", &Match<scrape::LinkMatcher>, expected, data);
    Register(page, "memmem", &Match<bench::MemmemMatcher>, expected, data);
    if (!page.quadratic) Register(page, "pcre2-jit", &Match<bench::Pcre2Matcher>, expected, data);
    if (page.small) Register(page, "std-regex", &Match<StdRegexMatcher>, expected, data);
  }
  // The reporter keeps the times it is shown, so PrintRatios must be called on the same object
  // after the runs.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(pages);
  benchmark::Shutdown();
  return 0;
}
