/*
 * Runs a server program in a child process for the length of a test. The child is forked and execv
 * runs argv[0], with stdout and stderr appended to the log, while the parent polls the port every
 * 20 ms. If the child exits or 20 s pass first, the parent kills it, reaps it and raises the log
 * text; otherwise the destructor sends SIGTERM and reaps it.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/loopback_server.h"
#include "support/file_text.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;


}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const fs::path& log, std::uint16_t port,
                             const fs::path& error_log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // O_CLOEXEC closes this descriptor at exec, while the dup2 copies on 1 and 2 stay open in the
  // child.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!AcceptsOnLoopback(port)) {
    if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      throw std::runtime_error(argv[0] + " did not start: " + ReadFile(error_log.empty() ? log : error_log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServerProcess::~ServerProcess() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace testing_support
