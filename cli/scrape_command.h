#pragma once

namespace cli {

// parser-cli scrape ...: see the usage text. Returns the exit code of a
// run that ended normally; failures are raised for main to report.
int ScrapeCommand(int argc, char** argv);

}  // namespace cli
