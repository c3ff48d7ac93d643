#include "command_line.h"

#include <cstdio>
#include <string_view>

#include "scrape/constants.h"
#include "scrape/http/host_port.h"

namespace app {
namespace {

constexpr int kExitUsage = 2;
constexpr char kUsageLine[] =
    "Usage: parser [--host [http://|https://]HOST[:PORT]] [--ca-certificate FILE] [--help]\n";

CommandLine Refused(std::string problem) {
  CommandLine line;
  line.action = CommandLine::Action::Refuse;
  line.problem = std::move(problem);
  return line;
}

}  // namespace

CommandLine TakeCommandLine(int& argc, char** argv) {
  CommandLine line;
  line.search_host = scrape::kSearchHost;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      line.action = CommandLine::Action::Help;
      return line;
    }
    if (arg == "--host" || arg.starts_with("--host=")) {
      std::string_view host;
      if (arg == "--host") {
        if (i + 1 >= argc) return Refused("--host needs HOST or HOST:PORT");
        host = argv[++i];
      } else {
        host = arg.substr(7);
      }
      if (!scrape::IsValidSearchHost(host)) {
        return Refused("bad --host '" + std::string(host) +
                       "': optionally http:// or https://, a host name, then optionally ':' and a port from 1 to "
                       "65535");
      }
      line.search_host = host;
    } else if (arg == "--ca-certificate" || arg.starts_with("--ca-certificate=")) {
      if (arg == "--ca-certificate") {
        if (i + 1 >= argc) return Refused("--ca-certificate needs FILE");
        line.ca_file = argv[++i];
      } else {
        line.ca_file = arg.substr(17);
      }
      if (line.ca_file.empty()) return Refused("--ca-certificate needs FILE");
    } else if (arg.starts_with("--")) {
      return Refused("unknown option '" + std::string(arg) + "'");
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return line;
}

scrape::RunSettings RunSettingsOf(const CommandLine& line) {
  scrape::RunSettings run;
  run.search_host = line.search_host;
  run.tls = std::make_shared<scrape::TlsContext>(line.ca_file);
  return run;
}

std::string HelpText() {
  return std::string("Usage: parser [OPTION]...\n"
                     "Collects the picture links of a photo search site's result pages in a window.\n"
                     "\n"
                     "  --host [http://|https://]HOST[:PORT]\n"
                     "                         request the result pages from HOST[:PORT], over\n"
                     "                         plain HTTP without a scheme (default: ") +
         scrape::kSearchHost +
         ")\n"
         "  --ca-certificate FILE  trust the certificate authorities in FILE instead of\n"
         "                         the system's for https pages\n"
         "  --help                 display this help and exit\n"
         "\n"
         "Qt's own options (-platform, -style, ...) are taken as well.\n";
}

int RefuseCommandLine(const std::string& problem) {
  std::fprintf(stderr, "parser: %s\n%s", problem.c_str(), kUsageLine);
  return kExitUsage;
}

}  // namespace app
