#include "query_tally.h"

namespace cli {

void QueryTally::Add(std::size_t query, scrape::Verdict verdict, long long links) {
  Counts& c = counts_.at(query);
  ++c.pages;
  c.links += links;
  ++c.verdicts[static_cast<std::size_t>(verdict)];
}

bool QueryTally::AnyChanged() const {
  for (const Counts& c : counts_) {
    if (c.verdicts[static_cast<std::size_t>(scrape::Verdict::kChanged)] > 0) return true;
  }
  return false;
}

bool QueryTally::AnyTurnedAway() const {
  for (const Counts& c : counts_) {
    for (std::size_t v = 0; v < c.verdicts.size(); ++v) {
      if (c.verdicts[v] > 0 && scrape::TurnedAway(static_cast<scrape::Verdict>(v))) return true;
    }
  }
  return false;
}

std::vector<std::string> QueryTally::Lines(const std::vector<std::string>& names, bool odd_only) const {
  std::vector<std::string> lines;
  for (std::size_t q = 0; q < counts_.size(); ++q) {
    const Counts& c = counts_[q];
    std::string verdicts;
    bool odd = false;
    for (std::size_t v = 0; v < c.verdicts.size(); ++v) {
      if (c.verdicts[v] == 0) continue;
      const auto verdict = static_cast<scrape::Verdict>(v);
      odd = odd || scrape::IsOdd(verdict);
      verdicts += (verdicts.empty() ? "; " : ", ") + std::string(scrape::VerdictName(verdict)) + ' ' +
                  std::to_string(c.verdicts[v]);
    }
    if (odd_only && !odd) continue;
    lines.push_back("query " + names.at(q) + ": " + std::to_string(c.pages) + (c.pages == 1 ? " page, " : " pages, ") +
                    std::to_string(c.links) + (c.links == 1 ? " link" : " links") + verdicts);
  }
  return lines;
}

}  // namespace cli
