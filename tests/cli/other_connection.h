#pragma once
// Another process on an archive file: the sqlite3 shell holding a
// transaction open, so that tests meet the locks and snapshots of a second
// user of the file as they are.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace cli_test {

class OtherConnection {
public:
  // Runs `begin` on `file` ("BEGIN IMMEDIATE" takes the write lock; "BEGIN"
  // with the read that follows, a read transaction) and returns once the
  // shell holds it. It is held until Release or, when `seconds` is given,
  // for that long (then committed).
  OtherConnection(const std::string& file, const std::string& begin, const std::string& seconds = "") {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::vector<std::string> args = {"/usr/bin/sqlite3",
                                           "-cmd", ".output /dev/null",
                                           "-cmd", begin,
                                           "-cmd", "SELECT count(*) FROM sqlite_schema",
                                           "-cmd", ".shell echo ready",
                                           "-cmd", seconds.empty() ? ".shell read x" : ".shell sleep " + seconds,
                                           "-cmd", "COMMIT",
                                           file};
    // Made before the fork: the child of a threaded process may not allocate.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_shell_ = in[1];
    std::string line;
    char c = 0;
    pollfd pfd{out[0], POLLIN, 0};
    while (::poll(&pfd, 1, 30000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line != "ready") {
      Release();
      throw std::runtime_error("sqlite3 did not take its transaction on " + file);
    }
  }
  ~OtherConnection() { Release(); }
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;

  // Ends the transaction (at once, or after its time) and the shell.
  void Release() {
    if (to_shell_ >= 0) ::close(to_shell_);
    to_shell_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int to_shell_ = -1;
};

}  // namespace cli_test
