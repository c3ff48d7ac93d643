#pragma once

namespace cli {

// parser-cli scrape --query TEXT --from N --to N [--delay MS] [--output FILE]
//                   [--host HOST[:PORT]] [--lf] [--quiet]
int ScrapeCommand(int argc, char** argv);

}  // namespace cli
