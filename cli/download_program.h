#pragma once
// `parser-cli download` runs parser-cli-download in place of this process,
// so that the other commands start without loading libcurl.

namespace cli {

// Executes parser-cli-download with `args` (the arguments after
// "download", ending with a null pointer): the one beside this program
// (in the build tree), else the installed one. A --proxy URL, which may
// hold a password, goes to it through an inherited pipe instead (as
// --proxy-file /dev/fd/N). Returns only by raising EDownloadFailed, or
// EUsage for a --proxy that does not fit a pipe.
[[noreturn]] void RunDownloadProgram(char** args);

}  // namespace cli
