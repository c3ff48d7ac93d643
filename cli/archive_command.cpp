#include "archive_command.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli_errors.h"
#include "options.h"
#include "output.h"
#include "pictures/ledger/ledger_merge.h"
#include "usage.h"

namespace cli {
namespace {

constexpr char kCommand[] = "parser-cli archive";

int Merge(const std::vector<std::string>& files, bool quiet) {
  if (files.size() < 2) throw EUsage(std::string(kCommand) + " merge: needs OUT and at least one IN", true);
  const std::vector<std::string> inputs(files.begin() + 1, files.end());
  const pictures::MergeCounts counts = pictures::MergeLedgers(files.front(), inputs);
  if (!quiet) {
    std::fprintf(stderr, "%s merge: %llu rows in %zu archives, %llu new to %s\n", kCommand,
                 static_cast<unsigned long long>(counts.read), inputs.size(),
                 static_cast<unsigned long long>(counts.added), files.front().c_str());
  }
  return 0;
}

// Tab-separated, for people and for cut and awk alike: the rows by outcome,
// then one line per host with its rows by outcome in the same order.
int Stats(const std::vector<std::string>& files) {
  if (files.size() != 1) throw EUsage(std::string(kCommand) + " stats: needs exactly one FILE", true);
  const pictures::LedgerStats stats = pictures::ReadLedgerStats(files.front());
  LineWriter out(STDOUT_FILENO, true);
  out.Line("outcome\trows");
  for (const auto& [outcome, rows] : stats.outcomes) out.Line(outcome + "\t" + std::to_string(rows));
  out.Line("all\t" + std::to_string(stats.rows));
  out.Line("");
  std::string head = "host\trows";
  for (const auto& [outcome, rows] : stats.outcomes) {
    head.push_back('\t');
    head += outcome;
  }
  out.Line(head);
  for (const auto& [host, outcomes] : stats.hosts) {
    std::uint64_t all = 0;
    std::string counts;
    for (const auto& [outcome, rows] : stats.outcomes) {
      const auto it = outcomes.find(outcome);
      const std::uint64_t n = it == outcomes.end() ? 0 : it->second;
      all += n;
      counts.push_back('\t');
      counts += std::to_string(n);
    }
    out.Line(host + "\t" + std::to_string(all) + counts);
  }
  out.Flush();
  return 0;
}

}  // namespace

int ArchiveCommand(int argc, char** argv) {
  if (argc < 1) throw EUsage(std::string(kCommand) + ": 'merge' or 'stats' is required", true);
  const std::string action = argv[0];
  bool quiet = false, help = false;
  std::vector<std::string> files;
  ReadOptions(argc - 1, argv + 1, std::string(kCommand) + " " + action,
              {{"--quiet", false, [&](const std::string&) { quiet = true; }},
               {"--help", false, [&](const std::string&) { help = true; }}},
              [&](const std::string& file) { files.push_back(file); });
  if (help || action == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (action == "merge") return Merge(files, quiet);
  if (action == "stats") return Stats(files);
  throw EUsage(std::string(kCommand) + ": unknown action " + action + " ('merge' or 'stats')", true);
}

}  // namespace cli
