#include "stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "pictures/errors.h"

namespace cli::stop_signal {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

// Async-signal-safe: one write(2), errno kept for the code it interrupted.
// The byte is never read, so the descriptor stays readable for every wait
// that follows.
void OnSignal(int signal) {
  const int saved = errno;
  int none = 0;
  g_requested.compare_exchange_strong(none, signal);
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void Install() {
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw pictures::EDownloadFailed(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

int Fd() { return g_pipe[0]; }

int Requested() { return g_requested.load(); }

}  // namespace cli::stop_signal
