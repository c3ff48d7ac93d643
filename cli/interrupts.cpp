#include "interrupts.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "scrape/io/write_all.h"

namespace cli::interrupts {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only written while the signals are held, so the handler never sees it
// half changed.
char g_message[4096];
std::size_t g_length = 0;

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) sigaddset(&set, s);
  return set;
}

// Async-signal-safe: WriteAll uses send(2) and write(2) only, then _exit(2).
void OnSignal(int signal) {
  scrape::WriteAll(STDERR_FILENO, std::string_view(g_message, g_length));
  ::_exit(128 + signal);
}

}  // namespace

void Install() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_mask = Signals();
  for (const int s : kSignals) ::sigaction(s, &action, nullptr);
}

void SetMessage(std::string_view message) {
  const Hold hold;
  g_length = std::min(message.size(), sizeof g_message);
  std::memcpy(g_message, message.data(), g_length);
}

Hold::Hold() {
  const sigset_t set = Signals();
  ::sigprocmask(SIG_BLOCK, &set, &saved_);
}

Hold::~Hold() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace cli::interrupts
