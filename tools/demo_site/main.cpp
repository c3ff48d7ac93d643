// demo-site: a small loopback site serving search result pages and the
// pictures they link to, for trying parser and parser-cli without the real
// site.

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "scrape/errors.h"
#include "server.h"
#include "site.h"

namespace {

// The usage text after its "Usage: NAME" start.
constexpr char kUsage[] =
    " [OPTION]...\n"
    "Serves search result pages, /search/?query=Q&p=N, and the pictures they\n"
    "link to, /pics/..., on 127.0.0.1 for trying parser and parser-cli without\n"
    "the real site. The first line on standard output is\n"
    "\"demo-site listening on http://127.0.0.1:PORT/\".\n"
    "\n"
    "  --port P                listen on port P (default 8080; 0 picks a free port)\n"
    "  --address A             listen on the loopback address A (127.x.y.z, default\n"
    "                          127.0.0.1): sites of several hosts on one machine\n"
    "  --last-page N           pages after page N say \"no results\" (default 20)\n"
    "  --links N               picture links on each page (default 30)\n"
    "  --page-bytes N          pad each page to about N bytes (default 60000)\n"
    "  --rate-limit N          answer every N-th request for other than a picture\n"
    "                          429 with \"Retry-After: 1\" (0, the default: never)\n"
    "  --fail-every N          answer every N-th request for other than a picture\n"
    "                          503; a request that both this and --rate-limit pick\n"
    "                          is answered 429 (0, the default: never)\n"
    "  --picture-bytes N       make every picture about N bytes (default: 2 to 20 KB)\n"
    "  --slow-pictures MS      spread each picture's body over MS milliseconds\n"
    "  --hotlink N             answer every N-th picture request 200 with an HTML\n"
    "                          page, as hotlink protection does (0: never)\n"
    "  --picture-rate-limit N  answer every N-th picture request 429 with\n"
    "                          \"Retry-After: 1\"; a request that both this and\n"
    "                          --hotlink pick is answered 429 (0: never)\n"
    "  --burst-limit R         answer picture requests past R a second 429 with\n"
    "                          \"Retry-After: 1\"; 3 more on connections told so\n"
    "                          within that second ban the client: 403 to every\n"
    "                          picture for 30 s (0, the default: never)\n"
    "  --challenge-from N      answer result pages from page N on 200 with a\n"
    "                          captcha page (0, the default: never)\n"
    "  --login-from N          answer result pages from page N on with a redirect\n"
    "                          to /login, a login form (0: never)\n"
    "  --new-layout-from N     from page N on, put the pictures in data-src\n"
    "                          attributes the link pattern does not read (0: never)\n"
    "  --block-from N          answer result pages from page N on 403 (0: never)\n"
    "  --max-connections N     connections open at once (default 512); more are\n"
    "                          answered 503 and closed\n"
    "  --head-timeout MS       close a connection whose request head is not\n"
    "                          complete within MS milliseconds (default 10000)\n"
    "  --help                  display this help and exit\n";

bool ParseInt(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && out >= min && out <= max;
}

// The name the program was started by, without its directory: the usage and
// messages name the command the user typed, "parser-demo-site" once
// installed and "demo-site" in the build tree.
std::string ProgramName(const char* argv0) {
  const std::string_view path = argv0 && *argv0 ? argv0 : "demo-site";
  return std::string(path.substr(path.rfind('/') + 1));
}

// An IPv4 address of the loopback network (127.0.0.0/8), written as
// inet_ntop writes it: the site is never reachable from other machines.
bool IsLoopback(const char* text) {
  in_addr address{};
  char again[INET_ADDRSTRLEN] = {};
  return ::inet_pton(AF_INET, text, &address) == 1 && (ntohl(address.s_addr) >> 24) == 127 &&
         ::inet_ntop(AF_INET, &address, again, sizeof again) != nullptr && std::string_view(again) == text;
}

struct Options {
  long port = 8080;
  std::string address = "127.0.0.1";
  demo::SiteShape shape;
  demo::PictureShape pictures;
  demo::Faults faults;
  demo::ServerLimits limits;
  demo::OddPages odd;
};

enum class Command { kServe, kHelp, kBadArguments };

// Reads the options into `options`; what to do is kServe only when all of
// them are known and their values in range.
Command ParseArguments(int argc, char** argv, Options& options) {
  constexpr long kNever = 1000000000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    long value = 0;
    const bool has_value = i + 1 < argc;
    const auto number = [&](long min, long max) { return has_value && ParseInt(argv[++i], min, max, value); };
    if (arg == "--help") {
      return Command::kHelp;
    } else if (arg == "--port" && number(0, 65535)) {
      options.port = value;
    } else if (arg == "--address" && has_value && IsLoopback(argv[i + 1])) {
      options.address = argv[++i];
    } else if (arg == "--last-page" && number(0, 1000000)) {
      options.shape.last_page = static_cast<int>(value);
    } else if (arg == "--links" && number(0, 100000)) {
      options.shape.links_per_page = static_cast<int>(value);
    } else if (arg == "--page-bytes" && number(0, 100000000)) {
      options.shape.page_bytes = static_cast<int>(value);
    } else if (arg == "--rate-limit" && number(0, kNever)) {
      options.faults.rate_limit = value;
    } else if (arg == "--fail-every" && number(0, kNever)) {
      options.faults.fail_every = value;
    } else if (arg == "--picture-bytes" && number(1, 256L << 20)) {
      options.pictures.bytes = static_cast<std::size_t>(value);
    } else if (arg == "--slow-pictures" && number(0, 600000)) {
      options.pictures.slow_ms = value;
    } else if (arg == "--hotlink" && number(0, kNever)) {
      options.faults.hotlink = value;
    } else if (arg == "--picture-rate-limit" && number(0, kNever)) {
      options.faults.picture_rate_limit = value;
    } else if (arg == "--burst-limit" && number(0, kNever)) {
      options.faults.burst_limit = value;
    } else if (arg == "--challenge-from" && number(0, kNever)) {
      options.odd.challenge_from = value;
    } else if (arg == "--login-from" && number(0, kNever)) {
      options.odd.login_from = value;
    } else if (arg == "--new-layout-from" && number(0, kNever)) {
      options.odd.new_layout_from = value;
    } else if (arg == "--block-from" && number(0, kNever)) {
      options.odd.block_from = value;
    } else if (arg == "--max-connections" && number(1, 1000000)) {
      options.limits.max_connections = static_cast<int>(value);
    } else if (arg == "--head-timeout" && number(1, 3600000)) {
      options.limits.head_timeout = std::chrono::milliseconds(value);
    } else {
      return Command::kBadArguments;
    }
  }
  return Command::kServe;
}

// Every request builds and frees answers of up to a few hundred KB on the
// one thread. By default glibc gives such memory back to the system at once
// and faults it in again on the next request, which costs more than making
// the page.
void KeepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// A non-blocking socket listening on `address`:`port`, a loopback address;
// raises scrape::Exception when it cannot listen.
int ListenOnLoopback(const std::string& address, long port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, SOMAXCONN) != 0) {
    const int error = errno;
    throw scrape::Exception("cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(error));
  }
  return listener;
}

std::uint16_t PortOf(int listener) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

[[noreturn]] void Serve(const Options& options, const std::string& name) {
  const int listener = ListenOnLoopback(options.address, options.port);
  const std::uint16_t port = PortOf(listener);
  std::printf("demo-site listening on http://%s:%u/\n", options.address.c_str(), port);
  std::fflush(stdout);
  demo::Site site(options.shape, options.pictures, options.faults, options.address + ":" + std::to_string(port));
  site.SetOddPages(options.odd);
  demo::Serve(listener, site, options.limits, name);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
  Options options;
  switch (ParseArguments(argc, argv, options)) {
    case Command::kHelp:
      std::printf("Usage: %s%s", name.c_str(), kUsage);
      return 0;
    case Command::kBadArguments:
      std::fprintf(stderr, "Usage: %s%s", name.c_str(), kUsage);
      return 2;
    case Command::kServe:
      break;
  }
  KeepFreedMemory();
  std::signal(SIGPIPE, SIG_IGN);
  try {
    Serve(options, name);
  } catch (const scrape::Exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return 1;
  }
}
