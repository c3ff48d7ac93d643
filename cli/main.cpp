// parser-cli: the scraping core without a window.

#include <cstdio>
#include <cstring>

#include "extract_command.h"

namespace {

constexpr char kUsage[] =
    "usage: parser-cli scrape --query TEXT --from N --to N [--delay MS] [--output FILE]\n"
    "                         [--host HOST[:PORT]] [--lf] [--quiet]\n"
    "       parser-cli extract [--lf] [FILE...]\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "extract") == 0) return cli::ExtractCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
