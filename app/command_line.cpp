#include "command_line.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "scrape/constants.h"
#include "scrape/errors.h"
#include "scrape/http/host_port.h"

namespace app {
namespace {

constexpr int kExitUsage = 2;
constexpr char kUsageLine[] =
    "Usage: parser [--host [http://|https://]HOST[:PORT]] [--ca-certificate FILE] [--proxy URL] [--no-proxy LIST] "
    "[--help]\n";

CommandLine Refused(std::string problem) {
  CommandLine line;
  line.action = CommandLine::Action::Refuse;
  line.problem = std::move(problem);
  return line;
}

// The value of option `name` at argv[i], given as "NAME VALUE" (i moves to
// the value) or "NAME=VALUE"; none when argv[i] is not that option.
// `missing` is set when the value is not there.
std::optional<std::string_view> OptionValue(std::string_view name, int& i, int argc, char** argv, bool& missing) {
  const std::string_view arg = argv[i];
  if (arg == name) {
    if (i + 1 >= argc) {
      missing = true;
      return std::string_view();
    }
    return std::string_view(argv[++i]);
  }
  if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  return std::nullopt;
}

}  // namespace

CommandLine TakeCommandLine(int& argc, char** argv) {
  CommandLine line;
  line.search_host = scrape::kSearchHost;
  std::optional<std::string> proxy;
  std::optional<std::string> no_proxy;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool missing = false;
    if (arg == "--help") {
      line.action = CommandLine::Action::Help;
      return line;
    }
    if (const std::optional<std::string_view> host = OptionValue("--host", i, argc, argv, missing)) {
      if (missing) return Refused("--host needs HOST or HOST:PORT");
      if (!scrape::IsValidSearchHost(*host)) {
        return Refused("bad --host '" + std::string(*host) +
                       "': optionally http:// or https://, a host name, then optionally ':' and a port from 1 to "
                       "65535");
      }
      line.search_host = *host;
    } else if (const std::optional<std::string_view> file = OptionValue("--ca-certificate", i, argc, argv, missing)) {
      if (missing || file->empty()) return Refused("--ca-certificate needs FILE");
      line.ca_file = *file;
    } else if (const std::optional<std::string_view> url = OptionValue("--proxy", i, argc, argv, missing)) {
      if (missing) return Refused("--proxy needs a proxy URL");
      proxy = *url;
    } else if (const std::optional<std::string_view> list = OptionValue("--no-proxy", i, argc, argv, missing)) {
      if (missing) return Refused("--no-proxy needs a list of hosts");
      no_proxy = *list;
    } else if (arg.starts_with("--")) {
      return Refused("unknown option '" + std::string(arg) + "'");
    } else {
      argv[kept++] = argv[i];
    }
  }
  try {
    line.proxy = scrape::ProxyRule::Make(proxy, no_proxy);
  } catch (const scrape::EProxySetting& e) {
    // Refused like any other argument: before a window is opened.
    return Refused(e.Message());
  }
  argc = kept;
  argv[argc] = nullptr;
  return line;
}

scrape::RunSettings RunSettingsOf(const CommandLine& line) {
  scrape::RunSettings run;
  run.search_host = line.search_host;
  run.tls = std::make_shared<scrape::TlsContext>(line.ca_file);
  run.proxy = line.proxy;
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
         "  --proxy URL            request the pages through this proxy: http://,\n"
         "                         socks5:// or socks5h://, user:password@ allowed; the\n"
         "                         environment's no_proxy does not bypass it (without\n"
         "                         it: http_proxy, https_proxy, all_proxy and no_proxy,\n"
         "                         as curl reads them)\n"
         "  --no-proxy LIST        reach the hosts of LIST (names, addresses, CIDR\n"
         "                         ranges, comma separated; '*' for all) without the\n"
         "                         proxy; '' turns the environment's no_proxy off\n"
         "  --help                 display this help and exit\n"
         "\n"
         "Qt's own options (-platform, -style, ...) are taken as well.\n";
}

int RefuseCommandLine(const std::string& problem) {
  std::fprintf(stderr, "parser: %s\n%s", problem.c_str(), kUsageLine);
  return kExitUsage;
}

}  // namespace app
