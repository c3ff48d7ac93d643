// SIGKILL at random points of a run (after a random number of pictures
// more were saved), then the same command again: the folder ends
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
#include "kill_points.h"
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

  const Finished reference = cli_test::RunProgram(command(dir / "reference", dir / "reference.db"));
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  const auto expected = Folder(dir / "reference");
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kPictures));

  const auto saved = [&] {
    return CountNames(pics, [](const std::string& name) { return !name.starts_with(".part-"); });
  };
  std::mt19937 random(std::random_device{}());
  // About 2 * kPictures / kKills more a run: the kills spread over the list.
  std::uniform_int_distribution<std::size_t> more(0, 2 * kPictures / kKills);
  const fs::path archive = dir / "archive.db";
  for (int k = 0; k < kKills; ++k) {
    const std::size_t wait = saved() + more(random);
    cli_test::RunProgram(command(pics, archive), "", [&](pid_t pid) {
      if (WaitUntil(pid, [&] { return fs::exists(pics) && saved() >= wait; })) ::kill(pid, SIGKILL);
    });
    if (!fs::exists(pics)) continue;
    for (const auto& [name, bytes] : Folder(pics)) {
      if (name.rfind(".part-", 0) == 0) continue;
      ASSERT_TRUE(expected.count(name)) << "unexpected " << name;
      ASSERT_EQ(bytes, expected.at(name)) << "partial " << name << " after a kill at " << wait << " pictures";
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
