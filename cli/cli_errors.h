#pragma once
// Failures of the command line itself; main turns each into its exit code.
// Their messages are UTF-8, unlike the core's Windows-1251 ones.

#include <stdexcept>
#include <string>

#include "scrape/errors.h"

namespace cli {

// Arguments that cannot be run (exit 2). `hint` adds the line pointing to
// --help.
class EUsage : public std::runtime_error {
public:
  explicit EUsage(const std::string& message, bool hint = false) : std::runtime_error(message), hint_(hint) {}
  bool Hint() const { return hint_; }

private:
  bool hint_;
};

// The reader of standard output went away: the run ends quietly (exit 141,
// as a shell reports death by SIGPIPE).
class EBrokenPipe : public scrape::EWriteError {
public:
  EBrokenPipe() : scrape::EWriteError("Broken pipe") {}
};

}  // namespace cli
