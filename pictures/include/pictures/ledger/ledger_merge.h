#pragma once
// Archives of several machines made one: each machine of a sharded run
// keeps its own file (SQLite's locks are not to be trusted on a network file
// system), and the files are merged where the next run reads them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pictures/errors.h"

namespace pictures {

struct MergeCounts {
  std::uint64_t read = 0;   // rows in the inputs
  std::uint64_t added = 0;  // rows new to the output
};

// Adds every row of the `inputs` whose URL `output` does not hold yet (the
// first input naming a URL wins), all in one transaction: a merge killed
// halfway leaves `output` as it was. `output` is created when missing.
// Raises ELedgerRefused for an input that is missing, no archive, or of
// another layout than this program writes (nothing is merged then), and
// ELedgerError when the merge itself fails.
MergeCounts MergeLedgers(const std::string& output, const std::vector<std::string>& inputs);

struct LedgerStats {
  std::uint64_t rows = 0;
  std::map<std::string, std::uint64_t> outcomes;                               // outcome -> rows
  std::map<std::string, std::map<std::string, std::uint64_t>> hosts;  // host name -> outcome -> rows
};

// Reads an existing archive without writing to it; raises ELedgerRefused
// for a missing file or one that is no archive.
LedgerStats ReadLedgerStats(const std::string& path);

}  // namespace pictures
