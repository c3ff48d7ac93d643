#pragma once
// The one place where a command's failure becomes a message on standard
// error and an exit status, for parser-cli and parser-cli-download alike.

namespace cli {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutput = 3;

// Call from a catch block: reports the exception being handled and returns
// the exit status. `command` ("parser-cli download") prefixes the messages
// of the picture side, whose texts do not name the command; the page side's
// messages stay the texts the window shows.
int ReportFailure(const char* command);

}  // namespace cli
