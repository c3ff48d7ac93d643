// A proxy's password never shows in the command line of parser-cli or of
// the parser-cli-download it runs, which every user of the machine may read
// in /proc; --proxy-file keeps it in a file only its owner may read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace cli_test {
namespace {

constexpr char kEncodedPassword[] = "Zq7-pass%2Fword";
// base64 of "me:Zq7-pass/word"
constexpr char kBasicLogin[] = "Proxy-Authorization: Basic bWU6WnE3LXBhc3Mvd29yZA==";

// A proxy that takes connections and never answers: a run through it stays
// alive, waiting, until the test closes the connection.
class SilentProxy {
public:
  SilentProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentProxy() { Drop(); }
  SilentProxy(const SilentProxy&) = delete;
  SilentProxy& operator=(const SilentProxy&) = delete;

  std::uint16_t Port() const { return port_; }

  // Waits for the program's connection while it lives, and returns the head
  // of its first request (empty when it ended first). The connection stays
  // open, the program waiting, until Drop, which closes the port as well:
  // another attempt is refused at once.
  std::string Request(pid_t pid) {
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 100) == 0) {
      if (!Alive(pid)) return "";
    }
    client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
  }
  void Drop() {
    for (int* fd : {&client_, &fd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

private:
  static bool Alive(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }

  int fd_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
};

class ProxySecret : public ParserCli {
protected:
  // The program's command line as /proc shows it to every user, its
  // arguments separated by blanks.
  static std::string CommandLine(pid_t pid) {
    std::string line = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : line) c = c == '\0' ? ' ' : c;
    return line;
  }
  std::string ProxyUrl(const SilentProxy& proxy) const {
    return std::string("http://me:") + kEncodedPassword + "@127.0.0.1:" + std::to_string(proxy.Port());
  }
  std::string ProxyFile(const std::string& url) const {
    const std::string path = Write("proxy", url + "\n");
    ::chmod(path.c_str(), 0600);
    return path;
  }
};

TEST_F(ProxySecret, NeitherProgramsCommandLineHoldsThePassword) {
  const std::string links = Write("links.txt", "http://127.0.0.1:9/a.png\n");
  const std::vector<std::string> download = {PARSER_CLI, "download", "--input", links, "--dir",
                                             (dir / "out").string(), "--quiet"};
  const std::vector<std::string> scrape = {PARSER_CLI, "scrape", "--host", "127.0.0.1:9", "--query", "q",
                                           "--from", "1", "--to", "1", "--timeout", "60", "--quiet"};
  const auto with = [](std::vector<std::string> argv, const std::vector<std::string>& more) {
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  };
  const struct {
    const char* what;
    const char* program;  // in the command line of the process during the run
    std::function<std::vector<std::string>(const std::string& url)> argv;
  } rows[] = {
      {"scrape --proxy-file", "parser-cli", [&](const std::string& url) {
         return with(scrape, {"--proxy-file", ProxyFile(url)});
       }},
      {"download --proxy-file", "parser-cli-download", [&](const std::string& url) {
         return with(download, {"--proxy-file", ProxyFile(url)});
       }},
      {"download --proxy", "parser-cli-download",
       [&](const std::string& url) { return with(download, {"--proxy", url}); }},
      {"download --proxy=", "parser-cli-download",
       [&](const std::string& url) { return with(download, {"--proxy=" + url}); }},
      {"download in the environment", "parser-cli-download",
       [&](const std::string& url) { return with({"/usr/bin/env", "http_proxy=" + url}, download); }},
  };
  for (const auto& row : rows) {
    std::string command_line, request;
    Finished r;
    {
      SilentProxy proxy;
      r = RunProgram(row.argv(ProxyUrl(proxy)), "", [&](pid_t pid) {
        request = proxy.Request(pid);
        command_line = CommandLine(pid);
        proxy.Drop();
      });
    }
    EXPECT_EQ(r.exit_code, 1) << row.what << ": " << r.err;
    // The password reached the proxy, and nowhere else.
    EXPECT_NE(request.find(kBasicLogin), std::string::npos) << row.what << ": " << request;
    EXPECT_NE(command_line.find(row.program), std::string::npos) << row.what << ": " << command_line;
    EXPECT_EQ(command_line.find("Zq7"), std::string::npos) << row.what << ": " << command_line;
    EXPECT_EQ((r.out + r.err).find("Zq7"), std::string::npos) << row.what << ": " << r.err;
  }
}

// A proxy file others may read is refused before anything is sent, as ssh
// refuses such a key; so are a missing file, an empty one and a second way
// of giving the proxy.
TEST_F(ProxySecret, ProxyFileRefusals) {
  const std::string url = "http://me:secret@127.0.0.1:9";
  const std::string shared = Write("shared", url + "\n");
  ::chmod(shared.c_str(), 0644);
  const std::string group = Write("group", url + "\n");
  ::chmod(group.c_str(), 0640);
  const std::string empty = Write("empty", "\n");
  ::chmod(empty.c_str(), 0600);
  const std::string links = Write("links.txt", "http://127.0.0.1:9/a.png\n");
  const struct {
    std::vector<std::string> options;
    std::string message;
  } rows[] = {
      {{"--proxy-file", shared}, "--proxy-file " + shared + ": its group or others may read it (mode 0644)"},
      {{"--proxy-file", group}, "--proxy-file " + group + ": its group or others may read it (mode 0640)"},
      {{"--proxy-file", empty}, "--proxy-file " + empty + ": its first line is no proxy URL"},
      {{"--proxy-file", (dir / "none").string()}, "--proxy-file " + (dir / "none").string() + ": No such file"},
      {{"--proxy-file", shared, "--proxy", url}, "give --proxy or --proxy-file, not both"},
  };
  for (const char* command : {"scrape", "download"}) {
    for (const auto& row : rows) {
      std::vector<std::string> argv = {PARSER_CLI, command};
      if (std::string(command) == "scrape") {
        argv.insert(argv.end(), {"--host", "127.0.0.1:9", "--query", "q", "--from", "1", "--to", "1"});
      } else {
        argv.insert(argv.end(), {"--input", links, "--dir", (dir / "out").string()});
      }
      argv.insert(argv.end(), row.options.begin(), row.options.end());
      const Finished r = RunProgram(argv);
      EXPECT_EQ(r.exit_code, 2) << command << " " << row.message << ": " << r.err;
      EXPECT_NE(r.err.find(std::string("parser-cli ") + command + ": " + row.message), std::string::npos)
          << command << ": " << r.err;
      EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace cli_test
