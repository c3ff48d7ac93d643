// parser-cli never aborts: write errors, a closed pipe, memory running out
// and failed pages each end with one message (or none) and their exit code.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_fixture.h"

namespace cli_test {
namespace {

using namespace std::chrono_literals;
using Conn = testing_support::LoopbackServer::Connection;

class CliFailures : public ParserCli {
protected:
  std::string BigPage() {
    std::vector<std::string> values;
    for (int i = 0; i < 20000; ++i) values.push_back("h/" + std::to_string(i) + ".jpg");
    return Page(values);
  }
};

TEST_F(CliFailures, WriteErrorsAndAClosedPipe) {
  const std::string big = Write("big.html", BigPage());
  ServePages(2);
  const std::string cli = PARSER_CLI;
  const struct {
    std::string command;
    std::string out;  // what the command prints: the CLI's exit code, then its standard error
  } rows[] = {
      {"set -o pipefail; " + cli + " extract " + big + " 2>err | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}; cat err",
       "141\n"},
      {cli + " extract " + big + " >/dev/full 2>err; echo $?; cat err",
       "1\nCannot write standard output: No space left on device.\n"},
      // The help fits the buffer: only the last flush sees the full disk.
      {cli + " --help >/dev/full 2>err; echo $?; cat err", "1\nCannot write standard output: No space left on device.\n"},
      {cli + " scrape --host " + Host() + " --query q --from 1 --to 2 --output /dev/full 2>err; echo $?; cat err",
       "1\nCannot write /dev/full: No space left on device.\n"},
  };
  for (const auto& row : rows) {
    const Finished r = Shell("cd " + dir.string() + " && " + row.command);
    EXPECT_EQ(r.out, row.out) << row.command;
  }
}

TEST_F(CliFailures, AClosedPipeEndsAScrapeQuietly) {
  // Enough links that the reader is gone before the last page is written.
  for (int k = 0; k < 3; ++k) server.Respond(Ok(BigPage()));
  const Finished r = Shell("set -o pipefail; " + std::string(PARSER_CLI) + " scrape --host " + Host() +
                           " --query q --from 1 --to 3 2>" + (dir / "err").string() +
                           " | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}");
  EXPECT_EQ(r.out, "141\n");
  EXPECT_EQ(ReadFile(dir / "err"), "");
}

TEST_F(CliFailures, MemoryRunningOutIsOneLine) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  // A queries file far larger than the address space allowed.
  const Finished r = Shell("ulimit -v 200000; head -c 400000000 /dev/zero | tr '\\0' a | " + std::string(PARSER_CLI) +
                           " scrape --queries - --from 1 --to 1 --dry-run; echo $?");
  EXPECT_EQ(r.err, "Out of memory\n");
  EXPECT_EQ(r.out, "1\n");
}

// A response head that never ends: long continuation lines, or long
// fields past the kept ones. Sent fast, either would pass the memory limit
// long before the server stops; the head's limit ends it first.
TEST_F(CliFailures, AnEndlessResponseHeadStaysWithinMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  const std::string value(16000, 'v');
  for (const std::string& line : {" " + value + "\r\n", "X-Pad: " + value + "\r\n"}) {
    server.Script([line](Conn& c) {
      c.ReadRequest();
      c.Send("HTTP/1.1 200 OK\r\nX: a\r\n");
      for (std::size_t sent = 0; sent < 400'000'000 && c.IsOpen(); sent += line.size()) c.Send(line);
    });
    const Finished r = Shell("ulimit -v 200000; " + std::string(PARSER_CLI) + " scrape --host " + Host() +
                             " --query q --from 1 --to 1; echo $?");
    EXPECT_EQ(r.err, "Header larger than 307200 bytes.\n") << line.substr(0, 8);
    EXPECT_EQ(r.out, "1\n");
  }
}

TEST_F(CliFailures, ASocketErrorIsShownWithoutItsCarriageReturn) {
  const Finished r = RunProgram({PARSER_CLI, "scrape", "--host",
                                 "127.0.0.1:" + std::to_string(testing_support::UnusedLoopbackPort()), "--query", "q",
                                 "--from", "1", "--to", "1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Socket Error # 10061\nConnection refused.\n");
}

TEST_F(CliFailures, ExtractGoesOnPastAFileThatFailsToRead) {
  const std::string page = Write("a.html", Page({"x.jpg"}));
  const Finished r = RunProgram({PARSER_CLI, "extract", dir.string(), page});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "http://x.jpg\r\n");
  EXPECT_EQ(r.err, "parser-cli: cannot read " + dir.string() + ": Is a directory\n");
}

TEST_F(CliFailures, ALongLineKeepsItsLineEnd) {
  const std::string value(100000, 'v');
  const std::string page = Write("long.html", Page({value, "short"}));
  EXPECT_EQ(RunProgram({PARSER_CLI, "extract", "--lf", page}).out, "http://" + value + "\nhttp://short\n");
  EXPECT_EQ(RunProgram({PARSER_CLI, "extract", page}).out, "http://" + value + "\r\nhttp://short\r\n");
}

// The pause comes between requests; a page's lines are out before it: the
// output is read as the next request arrives.
TEST_F(CliFailures, PagesArePausedApartAndWrittenBeforeThePause) {
  const fs::path out = dir / "out.txt";
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  std::vector<std::string> output_at_arrival;
  for (int k = 1; k <= 3; ++k) {
    server.Script([&, k](Conn& c) {
      c.ReadRequest();
      {
        const std::lock_guard lock(mutex);
        arrivals.push_back(std::chrono::steady_clock::now());
        output_at_arrival.push_back(ReadFile(out));
      }
      c.Send(Ok(Page({"h/" + std::to_string(k) + ".jpg"})));
    });
  }
  const Finished r = Scrape({"--query", "q", "--from", "1", "--to", "3", "--delay", "700", "--output", out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_EQ(output_at_arrival[1], "http://h/1.jpg\r\n");
  EXPECT_EQ(output_at_arrival[2], "http://h/1.jpg\r\nhttp://h/2.jpg\r\n");
  EXPECT_GE(arrivals[1] - arrivals[0], 700ms);
  EXPECT_GE(arrivals[2] - arrivals[1], 700ms);
}

// Whether the process's main thread is asleep, as in the pause between
// pages: /proc/PID/syscall starts with the number of the system call it is
// blocked in.
bool Asleep(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
#ifdef SYS_nanosleep
  if (number == SYS_nanosleep) return true;
#endif
  return number == SYS_clock_nanosleep;
}

// Ctrl-C, SIGTERM and SIGHUP during a pause keep the finished page's lines.
TEST_F(CliFailures, ASignalDuringThePauseKeepsTheFinishedPages) {
  for (const auto& [signal, code] : {std::pair{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
    server.Respond(Ok(Page({"h/1.jpg", "h/2.jpg"})));
    const fs::path out = dir / "out.txt";
    fs::remove(out);
    const Finished r = Scrape({"--query", "кот", "--from", "1", "--to", "2", "--delay", "20000", "--output", out.string()},
                              "", [&, signal = signal](pid_t pid) {
                                // The lines are out before the page is done: the
                                // run is in the pause once it sleeps.
                                const auto limit = std::chrono::steady_clock::now() + 60s;
                                while ((ReadFile(out).empty() || !Asleep(pid)) &&
                                       std::chrono::steady_clock::now() < limit) {
                                  std::this_thread::sleep_for(20ms);
                                }
                                ::kill(pid, signal);
                              });
    EXPECT_EQ(r.exit_code, code);
    EXPECT_EQ(r.err, "interrupted at page 2 of query 'кот'\n");
    EXPECT_EQ(ReadFile(out), "http://h/1.jpg\r\nhttp://h/2.jpg\r\n");
  }
  EXPECT_EQ(server.ConnectionCount(), 3u);
}

// SIGPIPE stays ignored: a standard error whose reader has gone costs the
// messages, not a run that writes to a file.
TEST_F(CliFailures, AClosedStandardErrorDoesNotEndARunWritingToAFile) {
  ServePages(1);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  const fs::path out = dir / "out.txt";
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int code = RunWithDescriptors(
      {PARSER_CLI, "scrape", "--host", Host(), "--query", "q", "--from", "1", "--to", "1", "--output", out.string()},
      null_fd, pipe_fds[1]);
  ::close(pipe_fds[1]);
  ::close(null_fd);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(out), "http://h/1.jpg\r\n");
}

// A stop ends the run even while standard output is full and its reader
// stalled; the page being written was not done, and the message says so.
TEST_F(CliFailures, AStopEndsARunWhoseReaderHasStalled) {
  server.Respond(Ok(BigPage()));
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int capacity = ::fcntl(pipe_fds[0], F_GETPIPE_SZ);
  const fs::path err = dir / "err";
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int code = RunWithDescriptors({PARSER_CLI, "scrape", "--host", Host(), "--query", "q", "--from", "1", "--to", "2"},
                                      pipe_fds[1], err_fd, [&](pid_t pid) {
                                        // Half full: the next write, if not this one, blocks.
                                        int queued = 0;
                                        while (::ioctl(pipe_fds[0], FIONREAD, &queued) == 0 && queued < capacity / 2 &&
                                               ::kill(pid, 0) == 0) {
                                          std::this_thread::sleep_for(10ms);
                                        }
                                        ::kill(pid, SIGTERM);
                                      });
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(err_fd);
  EXPECT_EQ(code, 143);
  EXPECT_EQ(ReadFile(err), "interrupted at page 1 of query 'q'\n");
}

}  // namespace
}  // namespace cli_test
