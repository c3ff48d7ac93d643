// The order of what a run does: pauses a host asks for, syncs before
// renames, libcurl's own per-host limit, progress counts.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download_fixture.h"

namespace download_test {
namespace {

using Connection = testing_support::LoopbackServer::Connection;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 429 and 503 pause their whole host for the Retry-After they give (3 s,
// above the 1 s least back-off): the next request to that host, another
// link's, comes no earlier.
TEST_F(DownloadCli, A503PausesItsHostForItsRetryAfter) {
  std::mutex mutex;
  std::vector<Clock::time_point> times;
  const auto note = [&] {
    std::lock_guard lock(mutex);
    times.push_back(Clock::now());
  };
  server.Script([&](Connection& c) {
    c.ReadRequest();
    note();
    c.Send("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 3\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  for (int i = 0; i < 2; ++i) {
    server.Script([&](Connection& c) {
      c.ReadRequest();
      note();
      c.Send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" +
             Png(100, static_cast<int>(times.size())));
    });
  }
  const Finished run =
      Download({"--jobs", "1", "--retries", "1"}, server.Url("/a.png") + "\n" + server.Url("/b.png") + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::lock_guard lock(mutex);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_GE(times[1] - times[0], 3s);
}

// Every rename comes after a sync of the folder's file system.
TEST_F(DownloadCli, PicturesAreSyncedBeforeTheyAreRenamed) {
  std::string input;
  for (int i = 0; i < 3; ++i) {
    server.Respond(Answer(Png(100, i)));
    input += server.Url("/") + std::to_string(i) + ".png\n";
  }
  const std::string list = Write("list", input);
  const fs::path trace = dir / "trace";
  // LeakSanitizer cannot run under ptrace; the other sanitizers can.
  std::string command = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -y -e "
                        "trace=syncfs,rename,renameat,renameat2 -o ";
  command += trace.string() + " " + PARSER_CLI + " download --ignore-robots --dir " + pics.string() + " --input " + list;
  const Finished run = Shell(command);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string steps;
  std::istringstream lines(ReadFile(trace));
  const std::string folder = '<' + pics.string() + '>';
  for (std::string line; std::getline(lines, line);) {
    if (line.find(folder) == std::string::npos) continue;
    if (line.find("syncfs(") != std::string::npos) steps += "sync ";
    if (line.find("rename") != std::string::npos) steps += "rename ";
  }
  // Syncs, each followed by renames, as "(sync (rename )+)+" would match.
  EXPECT_TRUE(steps.starts_with("sync rename ") && steps.ends_with("rename ") &&
              steps.find("sync sync ") == std::string::npos)
      << steps;
  EXPECT_EQ(std::count(steps.begin(), steps.end(), 'm'), 3) << steps;  // one "rename" each
}

// Two links of two hosts both redirect to a third: our per-host counts see
// two hosts, libcurl's limit sees the one they meet at.
TEST_F(DownloadCli, ARedirectToAnotherHostKeepsItsPerHostLimit) {
  testing_support::LoopbackServer target;
  const std::string to = target.Url("/real.png");
  server.Respond("HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n");
  server.Respond("HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n");
  std::atomic<int> open{0}, most{0};
  for (int i = 0; i < 2; ++i) {
    target.Script([&, i](Connection& c) {
      most = std::max(most.load(), ++open);
      // A second connection, if any comes, comes while this one waits.
      for (int k = 0; k < 100 && most < 2; ++k) c.Hold(20ms);
      for (std::string request = c.ReadRequest(); !request.empty(); request = c.ReadRequest()) {
        c.Send(Answer(Png(100, i)));
      }
      --open;
    });
  }
  const std::string port = std::to_string(server.Port());
  const Finished run = Download({"--jobs", "2", "--per-host", "1"},
                                "http://127.0.0.1:" + port + "/a.png\nhttp://localhost:" + port + "/b.png\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(most.load(), 1);
}

// A skipped link counts as done on the progress line.
TEST_F(DownloadCli, SkippedLinksCountInTheProgress) {
  server.Respond(Answer(Png(100, 1)));
  ASSERT_EQ(Download({}, server.Url("/1.png") + "\n").exit_code, 0);
  server.Script([](Connection& c) {
    c.ReadRequest();
    c.Hold(1500ms);
    c.Send(Answer(Png(100, 2)));
  });
  const std::string list = Write("list", server.Url("/1.png") + "\n" + server.Url("/2.png") + "\n");
  // script(1) gives the run a terminal, where the progress line is drawn.
  std::string command = "script -qfec '";
  command += std::string(PARSER_CLI) + " download --ignore-robots --dir " + pics.string() + " --input " + list + "' /dev/null";
  const Finished run = Shell(command);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("1 of 2 files"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("0 of 2 files"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace download_test
