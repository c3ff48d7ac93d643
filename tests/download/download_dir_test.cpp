#include "pictures/folder/download_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pictures/folder/picture_name.h"
#include "pictures/content/sha256.h"

using namespace pictures;

namespace cli {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class DownloadDirTest : public ::testing::Test {
protected:
  DownloadDirTest() : root(fs::temp_directory_path() / ("download-dir-test-" + std::to_string(::getpid()))) {
    fs::create_directories(root / "outside");
    Put(root / "outside" / "secret", "keep me");
  }
  ~DownloadDirTest() override { fs::remove_all(root); }

  // Saves `bytes` for `url` the way a transfer does.
  static std::string Save(const DownloadDir& dir, const std::string& url, const std::string& bytes) {
    std::string temporary;
    const int fd = dir.CreateTemporary(url, temporary);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const std::string name = PictureName(NameBase(url), "png");
    dir.Close(fd, temporary);
    dir.Sync();
    dir.RenameToFinal(temporary, name);
    return name;
  }

  fs::path root;
};

TEST_F(DownloadDirTest, PlantedLinksAreReplacedNeverFollowed) {
  const std::string url = "http://h/cat.png";
  const DownloadDir dir((root / "pics").string(), DownloadDir::Mode::kWrite);
  // Links planted at the temporary name and at the final name.
  const std::string temporary = ".part-" + Sha256Hex(url).substr(0, 16) + "-" + std::to_string(::getpid());
  const std::string name = PictureName(NameBase(url), "png");
  fs::create_symlink(root / "outside" / "secret", root / "pics" / temporary);
  fs::create_symlink(root / "outside" / "secret", root / "pics" / name);

  EXPECT_EQ(dir.Existing(NameBase(url)), "") << "a link is no saved picture";
  EXPECT_EQ(Save(dir, url, "PICTURE"), name);
  EXPECT_EQ(Read(root / "outside" / "secret"), "keep me");
  EXPECT_FALSE(fs::is_symlink(root / "pics" / name));
  EXPECT_EQ(Read(root / "pics" / name), "PICTURE");
  EXPECT_EQ(DownloadDir((root / "pics").string(), DownloadDir::Mode::kLookOnly).Existing(NameBase(url)), name);
}

TEST_F(DownloadDirTest, TemporariesOfDeadRunsGoLiveOnesStay) {
  fs::create_directories(root / "pics");
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string stale = ".part-0123456789abcdef-" + std::to_string(dead);
  const std::string live = ".part-0123456789abcdef-1";  // init never dies
  for (const std::string& name : {stale, live, std::string("cat-0123456789ab.png"), std::string(".part-odd")}) {
    Put(root / "pics" / name, "x");
  }
  const DownloadDir dir((root / "pics").string(), DownloadDir::Mode::kWrite);
  EXPECT_FALSE(fs::exists(root / "pics" / stale));
  EXPECT_FALSE(fs::exists(root / "pics" / ".part-odd"));
  EXPECT_TRUE(fs::exists(root / "pics" / live));
  EXPECT_TRUE(fs::exists(root / "pics" / "cat-0123456789ab.png"));
}

TEST_F(DownloadDirTest, DiscardLeavesNothing) {
  const DownloadDir dir((root / "pics").string(), DownloadDir::Mode::kWrite);
  std::string temporary;
  const int fd = dir.CreateTemporary("http://h/a.gif", temporary);
  dir.Discard(fd, temporary);
  EXPECT_TRUE(fs::is_empty(root / "pics"));
}

TEST_F(DownloadDirTest, LookingChangesNothing) {
  const DownloadDir dir((root / "missing").string(), DownloadDir::Mode::kLookOnly);
  EXPECT_EQ(dir.Existing("cat-0123456789ab"), "");
  EXPECT_FALSE(fs::exists(root / "missing"));
}

}  // namespace
}  // namespace cli
