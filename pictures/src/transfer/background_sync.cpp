/*
 * Runs one DownloadDir::Sync on its own thread and keeps any failure message in failure_. The
 * thread marks its end by writing to an eventfd, which Ended polls without blocking. Wait joins
 * the thread, drains the counter and hands back the failure, so each Start is followed by Wait
 * before the next.
 */
#include "background_sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "pictures/errors.h"

namespace pictures {
namespace {

// Turns a failed sync into its message.
std::optional<std::string> SyncOf(const DownloadDir& dir) {
  try {
    dir.Sync();
    return {};
  } catch (const EDownloadFailed& e) {
    return e.what();
  }
}

}  // namespace

BackgroundSync::BackgroundSync(const DownloadDir& dir) : dir_(dir), event_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (event_ < 0) throw EDownloadFailed(std::string("cannot make an event descriptor: ") + std::strerror(errno));
}

BackgroundSync::~BackgroundSync() {
  if (thread_.joinable()) thread_.join();
  ::close(event_);
}

void BackgroundSync::Start() {
  try {
    thread_ = std::thread([this] {
      failure_ = SyncOf(dir_);
      const std::uint64_t one = 1;
      // The counter cannot overflow at one write a sync; a failed write
      // leaves the loop to find the end at its next look.
      [[maybe_unused]] const ssize_t n = ::write(event_, &one, sizeof one);
    });
  } catch (const std::system_error&) {
    // No thread could be made, so the sync runs here and Ended reports it done at once.
    failure_ = SyncOf(dir_);
    ran_here_ = true;
  }
}

bool BackgroundSync::Ended() const {
  if (ran_here_) return true;
  // Not started.
  if (!thread_.joinable()) return false;
  pollfd p{event_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

std::optional<std::string> BackgroundSync::Wait() {
  if (thread_.joinable()) thread_.join();
  ran_here_ = false;
  std::uint64_t count = 0;
  // Drains the counter so the next Start's Ended is not true at once. The descriptor is
  // nonblocking, so with nothing written the read fails and the loop ends.
  while (::read(event_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  // Cleared, so a later Wait does not report the same failure again.
  return std::exchange(failure_, std::nullopt);
}

}  // namespace pictures
