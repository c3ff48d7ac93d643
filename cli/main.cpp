// parser-cli: the scraping core without a window.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "archive_command.h"
#include "cli_errors.h"
#include "download_program.h"
#include "failure_report.h"
#include "extract_command.h"
#include "scrape/errors.h"
#include "scrape_command.h"
#include "usage.h"
#include "utf8_ctype.h"
#include "scrape/text/utf8.h"

namespace {

// The command a failure's message names.
const char* Command(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "scrape") == 0) return "parser-cli scrape";
  if (argc >= 2 && std::strcmp(argv[1], "download") == 0) return "parser-cli download";
  if (argc >= 2 && std::strcmp(argv[1], "archive") == 0) return "parser-cli archive";
  return "parser-cli";
}

int Run(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "scrape") == 0) return cli::ScrapeCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "download") == 0) cli::RunDownloadProgram(argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "extract") == 0) return cli::ExtractCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "archive") == 0) return cli::ArchiveCommand(argc - 2, argv + 2);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0)) {
    std::fputs(cli::kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("parser-cli " PARSER_VERSION "\n", stdout);
    return 0;
  }
  throw cli::EUsage(argc < 2 ? "parser-cli: a command is required" : std::string("parser-cli: unknown command ") + argv[1],
                    true);
}

}  // namespace

int main(int argc, char** argv) {
  cli::UseUtf8Ctype();
  // A closed pipe then fails the write with EPIPE, which ends the run
  // quietly with the status a shell shows for SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Every failure is reported here, as one message and an exit code.
  try {
    const int status = Run(argc, argv);
    // A write that failed while the text was still being put drops its
    // buffer, so the final flush alone may succeed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      throw scrape::EWriteError(std::string("Cannot write standard output: ") + std::strerror(errno));
    }
    return status;
  } catch (...) {
    return cli::ReportFailure(Command(argc, argv));
  }
}
