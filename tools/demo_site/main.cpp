// demo-site: a small loopback site serving search result pages, for trying
// parser and parser-cli without the real site.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "result_page.h"
#include "scrape/io/write_all.h"

namespace {

constexpr std::size_t kMaxRequestHead = 65536;
constexpr int kReadTimeoutSeconds = 30;

constexpr char kUsage[] =
    "Usage: demo-site [OPTION]...\n"
    "Serves search result pages, /search/?query=Q&p=N, on 127.0.0.1 for trying\n"
    "parser and parser-cli without the real site. The first line on standard\n"
    "output is \"demo-site listening on http://127.0.0.1:PORT/\".\n"
    "\n"
    "  --port P        listen on port P (default 8080; 0 picks a free port)\n"
    "  --last-page N   pages after page N say \"no results\" (default 20)\n"
    "  --links N       picture links on each page (default 30)\n"
    "  --page-bytes N  pad each page to about N bytes (default 60000)\n"
    "  --rate-limit N  answer every N-th request 429 with \"Retry-After: 1\"\n"
    "  --fail-every N  answer every N-th request 503; a request that both this\n"
    "                  and --rate-limit pick is answered 429\n"
    "  --help          display this help and exit\n";

// Requests answered with an error on purpose, to try long runs' retries.
// Requests are counted from 1 in the order their heads arrive, across all
// connections; 0 turns a rule off.
struct Faults {
  long rate_limit = 0;
  long fail_every = 0;
};

std::atomic<unsigned long long> request_count{0};

// The value of `key` in a query string, as it stands (still encoded).
std::string_view QueryValue(std::string_view query, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    const std::size_t end = std::min(query.find('&', pos), query.size());
    const std::string_view pair = query.substr(pos, end - pos);
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
      return pair.substr(key.size() + 1);
    }
    pos = end + 1;
  }
  return {};
}

std::string Response(std::string_view status, std::string_view body,
                     std::string_view extra_headers = {}) {
  std::string r = "HTTP/1.1 ";
  r += status;
  r += "\r\n";
  r += extra_headers;
  r += "Content-Type: text/html; charset=windows-1251\r\nContent-Length: ";
  r += std::to_string(body.size());
  r += "\r\nConnection: close\r\n\r\n";
  r += body;
  return r;
}

std::string PageAnswer(std::string_view target, const demo::SiteShape& shape) {
  const std::size_t q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (path == "/search/") {
    const std::string p(QueryValue(query, "p"));
    char* end = nullptr;
    const long long page = std::strtoll(p.c_str(), &end, 10);
    const bool valid = !p.empty() && end && *end == '\0';
    return Response("200 OK", demo::ResultPage(QueryValue(query, "query"), valid ? page : 0, shape));
  }
  if (path == "/") {
    return Response("200 OK",
                    "<html><body><a href=\"/search/?query=demo&p=1\">/search/?query=demo&amp;p=1"
                    "</a></body></html>\n");
  }
  return Response("404 Not Found", "<html><body>Not Found</body></html>\n");
}

// The planned error for the request counted `n`, or "" for none.
std::string FaultAnswer(unsigned long long n, const Faults& faults) {
  const auto picks = [n](long every) { return every > 0 && n % static_cast<unsigned long long>(every) == 0; };
  if (picks(faults.rate_limit)) {
    return Response("429 Too Many Requests", "<html><body>Too Many Requests</body></html>\n",
                    "Retry-After: 1\r\n");
  }
  if (picks(faults.fail_every)) {
    return Response("503 Service Unavailable", "<html><body>Service Unavailable</body></html>\n");
  }
  return {};
}

// The answer to one request head.
std::string Answer(std::string_view head, const demo::SiteShape& shape, const Faults& faults) {
  std::string fault = FaultAnswer(++request_count, faults);
  if (!fault.empty()) return fault;
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : head.find(' ', sp1 + 1);
  if (!head.starts_with("GET ") || sp2 == std::string_view::npos) return Response("400 Bad Request", "");
  return PageAnswer(head.substr(sp1 + 1, sp2 - sp1 - 1), shape);
}

void Serve(int fd, demo::SiteShape shape, Faults faults) {
  timeval timeout{kReadTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  const std::string answer = Answer(head, shape, faults);
  // A client that went away has nothing left to be told.
  scrape::WriteAll(fd, answer);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

bool ParseInt(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && out >= min && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 8080;
  demo::SiteShape shape;
  Faults faults;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    long value = 0;
    const bool has_value = i + 1 < argc;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--port" && has_value && ParseInt(argv[++i], 0, 65535, value)) {
      port = value;
    } else if (arg == "--last-page" && has_value && ParseInt(argv[++i], 0, 1000000, value)) {
      shape.last_page = static_cast<int>(value);
    } else if (arg == "--links" && has_value && ParseInt(argv[++i], 0, 100000, value)) {
      shape.links_per_page = static_cast<int>(value);
    } else if (arg == "--page-bytes" && has_value && ParseInt(argv[++i], 0, 100000000, value)) {
      shape.page_bytes = static_cast<int>(value);
    } else if (arg == "--rate-limit" && has_value && ParseInt(argv[++i], 0, 1000000000, value)) {
      faults.rate_limit = value;
    } else if (arg == "--fail-every" && has_value && ParseInt(argv[++i], 0, 1000000000, value)) {
      faults.fail_every = value;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  std::signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from other machines
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0) {
    std::fprintf(stderr, "demo-site: cannot listen on 127.0.0.1:%ld: %s\n", port, std::strerror(errno));
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("demo-site listening on http://127.0.0.1:%u/\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      std::fprintf(stderr, "demo-site: accept: %s\n", std::strerror(errno));
      return 1;
    }
    std::thread(Serve, fd, shape, faults).detach();
  }
}
