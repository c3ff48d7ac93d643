#pragma once
// A server program started by a test (nginx, tinyproxy), stopped with the
// object.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class ServerProcess {
public:
  // Starts argv with its output in `log` and waits until it accepts
  // connections on 127.0.0.1:port; raises std::runtime_error, with what
  // `error_log` (by default `log`) says, when it does not within 20 s.
  ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& log, std::uint16_t port,
                const std::filesystem::path& error_log = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

private:
  pid_t pid_ = -1;
};

}  // namespace testing_support
