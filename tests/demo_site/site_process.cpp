#include "site_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace demo_test {
namespace {

constexpr int kWaitLimitMs = 30000;

}  // namespace

SiteProcess::SiteProcess(const std::vector<std::string>& options, long max_descriptors, const std::string& program) {
  char pattern[] = "/tmp/demo_site_err.XXXXXX";
  const int err_fd = ::mkstemp(pattern);
  if (err_fd < 0) throw std::runtime_error("mkstemp failed");
  err_file_ = pattern;
  int out[2];
  if (::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {program, "--port", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out[1], 1);
    ::dup2(err_fd, 2);
    // Only the standard streams stay open, whatever the test runner left
    // open, so a descriptor limit counts the site's own descriptors.
    ::close_range(3, ~0U, 0);
    if (max_descriptors > 0) {
      const rlimit limit{static_cast<rlim_t>(max_descriptors), static_cast<rlim_t>(max_descriptors)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(err_fd);
  ::close(out[1]);
  if (pid_ < 0) throw std::runtime_error("fork failed");
  std::string line;
  char c;
  pollfd pfd{out[0], POLLIN, 0};
  while (::poll(&pfd, 1, kWaitLimitMs) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const std::string prefix = "demo-site listening on http://127.0.0.1:";
  if (line.starts_with(prefix)) port_ = std::stoi(line.substr(prefix.size()));
}

SiteProcess::~SiteProcess() {
  StopAndReadErrors();
  std::filesystem::remove(err_file_);
}

int SiteProcess::Threads() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

long SiteProcess::CpuTicks() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the parenthesised name; utime and stime are the 12th and
  // 13th of them.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stol(field);
  }
  return ticks;
}

std::string SiteProcess::Errors() const {
  std::ostringstream text;
  text << std::ifstream(err_file_).rdbuf();
  return text.str();
}

std::string SiteProcess::StopAndReadErrors() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return Errors();
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{kWaitLimitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ReadToEnd(int fd) {
  std::string answer;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  return answer;
}

std::string Reply::Field(const std::string& name) const {
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

Reply Split(const std::string& answer) {
  Reply r;
  const std::size_t end = answer.find("\r\n\r\n");
  r.head = answer.substr(0, end == std::string::npos ? answer.size() : end + 2);
  r.status = answer.substr(0, answer.find("\r\n"));
  if (end != std::string::npos) r.body = answer.substr(end + 4);
  return r;
}

Reply Exchange(int port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  Reply r = Split(ReadToEnd(fd));
  ::close(fd);
  return r;
}

Reply Get(int port, const std::string& target) {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n");
}

Reply ReadOne(int fd) {
  std::string bytes;
  char c;
  while (bytes.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) bytes += c;
  Reply r = Split(bytes);
  const std::string length = r.Field("Content-Length");
  std::size_t left = length.empty() ? 0 : std::stoul(length);
  char buf[65536];
  while (left > 0) {
    const ssize_t n = ::recv(fd, buf, std::min(left, sizeof buf), 0);
    if (n <= 0) break;
    r.body.append(buf, static_cast<std::size_t>(n));
    left -= static_cast<std::size_t>(n);
  }
  return r;
}

}  // namespace demo_test
