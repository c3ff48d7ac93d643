// parser-cli: the scraping core without a window.

#include <csignal>
#include <cstdio>
#include <cstring>

#include "extract_command.h"
#include "scrape_command.h"
#include "usage.h"

int main(int argc, char** argv) {
  // A closed output pipe is reported as a write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::strcmp(argv[1], "scrape") == 0) return cli::ScrapeCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "extract") == 0) return cli::ExtractCommand(argc - 2, argv + 2);
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0)) {
    std::fputs(cli::kUsage, stdout);
    return 0;
  }
  std::fputs(cli::kUsage, stderr);
  return 2;
}
