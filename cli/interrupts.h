#pragma once
// SIGINT, SIGTERM and SIGHUP end a scrape at once: the page being fetched is
// abandoned, standard error says where the run stood, and the exit code is
// 128 + the signal's number. While a finished page is being written out they
// wait, so that every finished page is whole on disk.

#include <signal.h>

#include <string_view>

namespace cli::interrupts {

// Installs the handlers. `message` is what they print, set anew as the run
// moves on (UTF-8, with its line break).
void Install();
void SetMessage(std::string_view message);

// Holds the signals back for its lifetime.
class Hold {
public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

private:
  sigset_t saved_;  // the mask before
};

}  // namespace cli::interrupts
