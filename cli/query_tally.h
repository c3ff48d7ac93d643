#pragma once
// The end-of-run summary of a scrape: per query, the pages asked, the links
// written and how many pages got each verdict.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "scrape/run/page_verdict.h"

namespace cli {

class QueryTally {
public:
  explicit QueryTally(std::size_t queries) : counts_(queries) {}

  void Add(std::size_t query, scrape::Verdict verdict, long long links);

  // Whether any page of the run was odd: changed (6) before turned away (5).
  bool AnyChanged() const;
  bool AnyTurnedAway() const;

  // One line per query: "query 'Q': 12 pages, 340 links; links 11, challenge 1",
  // `names` holding each query's name as shown. With `odd_only`, only the
  // lines of queries that had an odd page.
  std::vector<std::string> Lines(const std::vector<std::string>& names, bool odd_only) const;

private:
  struct Counts {
    long long pages = 0;
    long long links = 0;
    std::array<long long, 6> verdicts{};
  };
  std::vector<Counts> counts_;
};

}  // namespace cli
