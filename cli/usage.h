#pragma once

namespace cli {

inline constexpr char kUsage[] =
    "usage: parser-cli scrape --query TEXT --from N --to N [--delay MS] [--output FILE]\n"
    "                         [--host HOST[:PORT]] [--lf] [--quiet]\n"
    "       parser-cli extract [--lf] [FILE...]\n"
    "\n"
    "scrape   requests the search result pages FROM..TO for TEXT (UTF-8) and prints\n"
    "         one \"http://\" line per picture link, CR LF ended (LF with --lf)\n"
    "         --delay MS   pause after each page (default 0)\n"
    "         --output F   write the lines to F instead of standard output\n"
    "         --host H     request pages from H[:PORT] instead of the search host\n"
    "         --quiet      no progress line and no end notice on standard error\n"
    "extract  prints the picture links found in each FILE (standard input if none)\n"
    "\n"
    "exit codes: 0 done, 1 a page failed, 2 bad arguments, 3 output file not created\n";

}  // namespace cli
