#pragma once
// The window program's own options, read before Qt reads the rest of the
// command line.

#include <string>

namespace app {

struct CommandLine {
  enum class Action { Run, Help, Refuse };
  Action action = Action::Run;
  // Run: the host (with an optional ":port") the pages are requested from.
  std::string search_host;
  // Refuse: what was wrong, for the message above the usage line.
  std::string problem;
};

// Takes "--host HOST[:PORT]" (also "--host=HOST[:PORT]") and "--help" out of
// argv and argc. Another argument starting with "--", a missing host or a
// value IsValidHostPort refuses makes the action Refuse. Arguments with one
// dash stay for Qt's own options (-platform, -style, ...).
CommandLine TakeCommandLine(int& argc, char** argv);

// --help's text, naming the configured search host as the default.
std::string HelpText();

// Prints "parser: <problem>" and the usage line on standard error and
// returns the exit status for refused arguments, 2.
int RefuseCommandLine(const std::string& problem);

}  // namespace app
