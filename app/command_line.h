#pragma once
// The window program's own options, read before Qt reads the rest of the
// command line.

#include <string>

#include "scrape/http/proxy_rule.h"

namespace app {

struct CommandLine {
  enum class Action { Run, Help, Refuse };
  Action action = Action::Run;
  // Run: the host (with an optional ":port") the pages are requested from.
  std::string search_host;
  // Run: the proxies of --proxy, --no-proxy and the environment.
  scrape::ProxyRule proxy;
  // Refuse: what was wrong, for the message above the usage line.
  std::string problem;
};

// Takes "--host HOST[:PORT]", "--proxy URL", "--no-proxy LIST" (each also
// as "--option=VALUE") and "--help" out of argv and argc, and reads the
// environment's proxy variables when --proxy is not given. Another argument
// starting with "--", a missing value, a host IsValidHostPort refuses or a
// proxy that cannot be used makes the action Refuse. Arguments with one
// dash stay for Qt's own options (-platform, -style, ...).
CommandLine TakeCommandLine(int& argc, char** argv);

// --help's text, naming the configured search host as the default.
std::string HelpText();

// Prints "parser: <problem>" and the usage line on standard error and
// returns the exit status for refused arguments, 2.
int RefuseCommandLine(const std::string& problem);

}  // namespace app
