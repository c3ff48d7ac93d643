// SIGKILL at random instants, then the same command again: the folder ends
// byte-identical to an uninterrupted run's, with no partial file under a
// final name at any point, and the archive stays readable.

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download_fixture.h"
#include "servers.h"

namespace download_test {
namespace {

constexpr int kPictures = 80;
constexpr int kKills = 8;

std::map<std::string, std::string> Folder(const fs::path& path) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(path)) files[e.path().filename().string()] = ReadFile(e.path());
  return files;
}

std::string Sqlite(const fs::path& file, const std::string& sql) {
  return cli_test::RunProgram({"/usr/bin/sqlite3", file.string(), sql}).out;
}

TEST_F(DownloadCli, KilledRunsResumeToTheSameFiles) {
  fs::create_directories(dir / "root");
  std::string list;
  for (int i = 0; i < kPictures; ++i) {
    std::ofstream(dir / "root" / (std::to_string(i) + ".png"), std::ios::binary) << Png(20000, i);
    list += "http://127.0.0.1:PORT/" + std::to_string(i) + ".png\n";
  }
  const Nginx nginx(dir / "nginx", dir / "root");
  for (std::size_t at; (at = list.find("PORT")) != std::string::npos;) list.replace(at, 4, std::to_string(nginx.Port()));
  const std::string input = Write("list.txt", list);
  const auto command = [&](const fs::path& folder, const fs::path& archive) {
    return std::vector<std::string>{PARSER_CLI, "download", "--input", input, "--dir", folder.string(),
                                    "--archive", archive.string(), "--quiet"};
  };

  const auto start = std::chrono::steady_clock::now();
  const Finished reference = cli_test::RunProgram(command(dir / "reference", dir / "reference.db"));
  const auto duration = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  const auto expected = Folder(dir / "reference");
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kPictures));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long long> instant(0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  const fs::path archive = dir / "archive.db";
  for (int k = 0; k < kKills; ++k) {
    const auto wait = std::chrono::microseconds(instant(random));
    cli_test::RunProgram(command(pics, archive), "", [&](pid_t pid) {
      std::this_thread::sleep_for(wait);
      ::kill(pid, SIGKILL);
    });
    if (!fs::exists(pics)) continue;
    for (const auto& [name, bytes] : Folder(pics)) {
      if (name.rfind(".part-", 0) == 0) continue;
      ASSERT_TRUE(expected.count(name)) << "unexpected " << name;
      ASSERT_EQ(bytes, expected.at(name)) << "partial " << name << " after a kill at " << wait.count() << " us";
    }
    if (fs::exists(archive)) {
      EXPECT_EQ(Sqlite(archive, "PRAGMA integrity_check"), "ok\n");
    }
  }

  const Finished last = cli_test::RunProgram(command(pics, archive));
  EXPECT_EQ(last.exit_code, 0) << last.err;
  EXPECT_EQ(Folder(pics), expected);
  EXPECT_EQ(Sqlite(archive, "PRAGMA integrity_check"), "ok\n");
  // Files saved before a kill and not yet in the archive get their rows
  // when the next run finds them.
  EXPECT_EQ(Sqlite(archive, "SELECT count(*) FROM downloads WHERE outcome = 'saved'"), std::to_string(kPictures) + "\n");
  EXPECT_EQ(Sqlite(archive, "SELECT file, size, sha256 FROM downloads ORDER BY file"),
            Sqlite(dir / "reference.db", "SELECT file, size, sha256 FROM downloads ORDER BY file"));
}

}  // namespace
}  // namespace download_test
