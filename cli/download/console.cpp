#include "console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli_errors.h"
#include "stop_signal.h"

namespace cli {

bool WriteUnlessStopped(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_signal::Fd(), POLLIN, 0}};
    const int count = stop_signal::Fd() >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, stop_signal::Requested() != 0 ? 0 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw scrape::EWriteError(std::string("Cannot write: ") + std::strerror(errno));
    if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
      if (stop_signal::Requested() != 0) return false;
      continue;
    }
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0 && errno == EPIPE) throw EBrokenPipe();
    if (n < 0) throw scrape::EWriteError(std::string("Cannot write: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

DownloadConsole::DownloadConsole(bool quiet) : quiet_(quiet), progress_(!quiet && ::isatty(STDERR_FILENO)) {}

void DownloadConsole::Say(const std::string& line) {
  progress_.Clear();
  WriteUnlessStopped(STDERR_FILENO, "parser-cli download: " + line + "\n");
}

void DownloadConsole::Progress(const pictures::SessionCounts& c, long long links, bool input_ended,
                               std::uint64_t bytes) {
  progress_.Update(c.saved + c.skipped + c.not_pictures + c.failed + c.not_allowed + c.opted_out, links, input_ended,
                   bytes);
}

void DownloadConsole::End(const std::string& summary) {
  progress_.Clear();
  if (!quiet_) Say(summary);
}

}  // namespace cli
