// demo-site: a small loopback site serving search result pages and the
// pictures they link to, for trying parser and parser-cli without the real
// site.

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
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

}  // namespace

int main(int argc, char** argv) {
  const std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
  const auto usage = [&name](std::FILE* to) { std::fprintf(to, "Usage: %s%s", name.c_str(), kUsage); };
  long port = 8080;
  in_addr address{htonl(INADDR_LOOPBACK)};
  demo::SiteShape shape;
  demo::PictureShape pictures;
  demo::Faults faults;
  demo::ServerLimits limits;
  constexpr long kNever = 1000000000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    long value = 0;
    const bool has_value = i + 1 < argc;
    const auto number = [&](long min, long max) { return has_value && ParseInt(argv[++i], min, max, value); };
    if (arg == "--help") {
      usage(stdout);
      return 0;
    } else if (arg == "--port" && number(0, 65535)) {
      port = value;
    } else if (arg == "--address" && has_value && ::inet_pton(AF_INET, argv[++i], &address) == 1 &&
               (ntohl(address.s_addr) >> 24) == 127) {
      // Loopback only: the site is never reachable from other machines.
    } else if (arg == "--last-page" && number(0, 1000000)) {
      shape.last_page = static_cast<int>(value);
    } else if (arg == "--links" && number(0, 100000)) {
      shape.links_per_page = static_cast<int>(value);
    } else if (arg == "--page-bytes" && number(0, 100000000)) {
      shape.page_bytes = static_cast<int>(value);
    } else if (arg == "--rate-limit" && number(0, kNever)) {
      faults.rate_limit = value;
    } else if (arg == "--fail-every" && number(0, kNever)) {
      faults.fail_every = value;
    } else if (arg == "--picture-bytes" && number(1, 256L << 20)) {
      pictures.bytes = static_cast<std::size_t>(value);
    } else if (arg == "--slow-pictures" && number(0, 600000)) {
      pictures.slow_ms = value;
    } else if (arg == "--hotlink" && number(0, kNever)) {
      faults.hotlink = value;
    } else if (arg == "--picture-rate-limit" && number(0, kNever)) {
      faults.picture_rate_limit = value;
    } else if (arg == "--max-connections" && number(1, 1000000)) {
      limits.max_connections = static_cast<int>(value);
    } else if (arg == "--head-timeout" && number(1, 3600000)) {
      limits.head_timeout = std::chrono::milliseconds(value);
    } else {
      usage(stderr);
      return 2;
    }
  }

  // Every request builds and frees answers of up to a few hundred KB on the
  // one thread. By default glibc gives such memory back to the system at
  // once and faults it in again on the next request, which costs more than
  // making the page.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = address;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, host, sizeof host);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, SOMAXCONN) != 0) {
    std::fprintf(stderr, "%s: cannot listen on %s:%ld: %s\n", name.c_str(), host, port, std::strerror(errno));
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("demo-site listening on http://%s:%u/\n", host, ntohs(addr.sin_port));
  std::fflush(stdout);

  demo::Site site(shape, pictures, faults, std::string(host) + ":" + std::to_string(ntohs(addr.sin_port)));
  try {
    demo::Serve(listener, site, limits, name);
  } catch (const scrape::Exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return 1;
  }
}
