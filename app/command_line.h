#pragma once
// The window program's own options, read before Qt reads the rest of the
// command line.

#include <string>

#include "scrape/run/parse_run.h"

namespace app {

struct CommandLine {
  enum class Action { Run, Help, Refuse };
  Action action = Action::Run;
  // Run: the host ("[http://|https://]HOST[:PORT]") the pages are requested
  // from.
  std::string search_host;
  // Run: the CA certificates https pages are checked against; empty for
  // the system's.
  std::string ca_file;
  // Refuse: what was wrong, for the message above the usage line.
  std::string problem;
};

// Takes "--host [http://|https://]HOST[:PORT]", "--ca-certificate FILE"
// (also as "--host=..." and "--ca-certificate=...") and "--help" out of argv
// and argc. Another argument starting with "--", a missing value or a host
// IsValidSearchHost refuses makes the action Refuse. Arguments with one
// dash stay for Qt's own options (-platform, -style, ...).
CommandLine TakeCommandLine(int& argc, char** argv);

// What the window's runs use: the host, and a TLS context checking against
// the CA file, shared by every page of every run.
scrape::RunSettings RunSettingsOf(const CommandLine& line);

// --help's text, naming the configured search host as the default.
std::string HelpText();

// Prints "parser: <problem>" and the usage line on standard error and
// returns the exit status for refused arguments, 2.
int RefuseCommandLine(const std::string& problem);

}  // namespace app
