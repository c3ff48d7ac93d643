// parser-cli-download: what `parser-cli download` runs. A program of its
// own, because libcurl and the libraries it loads take about 20 ms to start:
// scrape and extract would pay that at every start.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "download_command.h"
#include "failure_report.h"
#include "scrape/errors.h"
#include "utf8_ctype.h"

int main(int argc, char** argv) {
  cli::UseUtf8Ctype();
  // A closed pipe fails the write with EPIPE instead of killing the run.
  std::signal(SIGPIPE, SIG_IGN);
  // Every failure is reported here, as one message and an exit code.
  try {
    const int status = cli::DownloadCommand(argc - 1, argv + 1);
    if (std::fflush(stdout) != 0) throw scrape::EWriteError(std::string("Cannot write standard output: ") + std::strerror(errno));
    return status;
  } catch (...) {
    // A download that could not go to its end is told apart from one in
    // which some links failed (exit 1): a cluster's next step must not run
    // after it.
    const int status = cli::ReportFailure("parser-cli download");
    return status == cli::kExitFailure ? cli::kExitOutput : status;
  }
}
