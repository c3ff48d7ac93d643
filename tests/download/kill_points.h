#pragma once
// The points where the kill tests end a run: a state the run has reached
// (files in its folder, a file it holds open), found by looking again and
// again, never by waiting a fixed time, so that a busy machine makes the
// wait longer and never moves the point.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace download_test {

// Whether process `pid` still runs: neither ended nor gone.
inline bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t end_of_name = line.rfind(") ");
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() && line[end_of_name + 2] != 'Z' &&
         line[end_of_name + 2] != 'X';
}

// Waits until `reached()` holds or process `pid` has ended; whether it was
// reached.
inline bool WaitUntil(pid_t pid, const std::function<bool()>& reached) {
  while (Running(pid)) {
    if (reached()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return reached();
}

// How many names in `folder` `counted` takes; 0 for a folder not (yet)
// there. Files may come and go while it counts.
inline std::size_t CountNames(const std::filesystem::path& folder,
                              const std::function<bool(const std::string&)>& counted) {
  std::error_code error;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (counted(it->path().filename().string())) ++n;
  }
  return n;
}

// Whether process `pid` has `path` open.
inline bool HasOpen(pid_t pid, const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(it->path(), unreadable) == path) return true;
  }
  return false;
}

}  // namespace download_test
