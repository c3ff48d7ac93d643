// Stops while the input is silent, and a folder whose file system fills up.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "download_fixture.h"
#include "kill_points.h"

namespace download_test {
namespace {

// Whether the process catches `signal` (its handlers are installed).
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

struct StopCase {
  bool dry_run;
  int signal;
};

class StopWhileWaiting : public DownloadCli, public ::testing::WithParamInterface<StopCase> {};

// The input is a pipe this test holds open and never writes to: a run
// waiting on it ends at once on a stop signal.
TEST_P(StopWhileWaiting, EndsWithTheSignalsStatus) {
  const fs::path fifo = dir / "links";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int held = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::vector<std::string> args{"--input", fifo.string()};
  if (GetParam().dry_run) args.push_back("--dry-run");
  // Waiting on the input: the handlers are in place and the pipe is open.
  const Finished run = Download(args, "", [&](pid_t pid) {
    if (WaitUntil(pid, [&] { return Catches(pid, GetParam().signal) && HasOpen(pid, fifo); })) {
      ::kill(pid, GetParam().signal);
    }
  });
  ::close(held);
  EXPECT_EQ(run.exit_code, 128 + GetParam().signal) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, StopWhileWaiting,
                         ::testing::Values(StopCase{true, SIGINT}, StopCase{true, SIGTERM}, StopCase{true, SIGHUP},
                                           StopCase{false, SIGINT}, StopCase{false, SIGTERM},
                                           StopCase{false, SIGHUP}),
                         [](const auto& info) {
                           return std::string(info.param.dry_run ? "DryRun" : "Download") +
                                  std::to_string(info.param.signal);
                         });

// A small tmpfs as --dir: the pictures that fit are kept, the one that hit
// the limit leaves no temporary, and no further link is asked: the run
// breaks off (exit 3), so that a cluster does not count it done.
class FullDisk : public DownloadCli {
protected:
  FullDisk() {
    fs::create_directories(pics);
    mounted_ = ::mount("tmpfs", pics.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~FullDisk() override {
    if (mounted_) ::umount2(pics.c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

TEST_F(FullDisk, PicturesThatFitAreKeptAndTheRunBreaksOff) {
  if (!mounted_) GTEST_SKIP() << "cannot mount a tmpfs here (not root)";
  // 64 KiB hold three of 20000 bytes, not the fourth; the fifth would fit
  // but is not asked.
  const std::vector<std::size_t> sizes{20000, 20000, 20000, 20000, 1000};
  std::string input;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    server.Respond(Answer(Png(sizes[i], static_cast<int>(i))));
    input += server.Url("/") + std::to_string(i) + ".png\n";
  }
  const std::string archive = (dir / "a.db").string();
  const Finished run = Download({"--jobs", "1", "--archive", archive}, input);
  EXPECT_EQ(run.exit_code, 3) << run.err;
  EXPECT_NE(run.err.find("failed: " + server.Url("/3.png") + ": cannot write "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("3 saved, 0 skipped (archive or already there), 0 not pictures, 1 failed"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(Files().size(), 3u) << testing::PrintToString(Files());
  for (const std::string& name : Files()) EXPECT_NE(name.rfind(".part-", 0), 0u) << name;
  EXPECT_EQ(cli_test::RunProgram({"/usr/bin/sqlite3", archive, "SELECT count(*) FROM downloads"}).out, "3\n");
}

}  // namespace
}  // namespace download_test
