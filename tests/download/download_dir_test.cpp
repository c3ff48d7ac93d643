#include "pictures/folder/download_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "picture_bytes.h"
#include "pictures/content/sha256.h"
#include "pictures/errors.h"
#include "pictures/folder/picture_name.h"
#include "support/file_text.h"

using namespace pictures;

namespace download_test {
namespace {

namespace fs = std::filesystem;

using testing_support::ReadFile;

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
    dir.Written(fd, temporary);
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
  EXPECT_EQ(Save(dir, url, Png(100)), name);
  EXPECT_EQ(ReadFile(root / "outside" / "secret"), "keep me");
  EXPECT_FALSE(fs::is_symlink(root / "pics" / name));
  EXPECT_EQ(ReadFile(root / "pics" / name), Png(100));
  EXPECT_EQ(DownloadDir((root / "pics").string(), DownloadDir::Mode::kLookOnly).Existing(NameBase(url)), name);
}

// A lock on a file, as a live run holds one on each of its temporaries.
class Lock {
public:
  explicit Lock(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~Lock() { ::close(fd_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

private:
  int fd_;
};

TEST_F(DownloadDirTest, TemporariesThatNoRunLocksGoWhateverTheirProcessId) {
  fs::create_directories(root / "pics");
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const struct {
    std::string name;
    bool locked, stays;
  } entries[] = {
      {".part-0123456789abcdef-" + std::to_string(dead), false, false},
      {".part-0123456789abcdef-1", false, false},  // init never dies, but holds no lock
      {".part-0123456789abcdef-" + std::to_string(::getpid()), false, false},
      {".part-0123456789abcdef-" + std::to_string(dead) + "-1", true, true},
      {".part-odd", false, false},
      {".part-odd-locked", true, true},
      {"cat-0123456789ab.png", false, true},
  };
  std::vector<std::unique_ptr<Lock>> locks;
  for (const auto& e : entries) {
    Put(root / "pics" / e.name, "x");
    if (e.locked) locks.push_back(std::make_unique<Lock>(root / "pics" / e.name));
  }
  fs::create_symlink(root / "outside" / "secret", root / "pics" / ".part-link");
  const DownloadDir dir((root / "pics").string(), DownloadDir::Mode::kWrite);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(root / "pics" / e.name), e.stays) << e.name;
  EXPECT_FALSE(fs::is_symlink(root / "pics" / ".part-link"));
  EXPECT_EQ(ReadFile(root / "outside" / "secret"), "keep me");
}

// Another opening of the folder by a run of the same process id (here the
// same process) leaves a live run's temporaries, written or closed and
// waiting for their rename.
TEST_F(DownloadDirTest, ALiveRunsTemporariesOutliveAnotherOpening) {
  const DownloadDir first((root / "pics").string(), DownloadDir::Mode::kWrite);
  std::string writing, waiting;
  const int writing_fd = first.CreateTemporary("http://h/a.png", writing);
  const int waiting_fd = first.CreateTemporary("http://h/b.png", waiting);
  const std::string png = Png(100);
  ASSERT_EQ(::write(waiting_fd, png.data(), png.size()), static_cast<ssize_t>(png.size()));
  first.Written(waiting_fd, waiting);

  const DownloadDir second((root / "pics").string(), DownloadDir::Mode::kWrite);
  EXPECT_TRUE(fs::exists(root / "pics" / writing));
  EXPECT_TRUE(fs::exists(root / "pics" / waiting));
  first.Sync();
  first.RenameToFinal(waiting, "b.png");
  EXPECT_EQ(ReadFile(root / "pics" / "b.png"), png);
  first.Discard(writing_fd, writing);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root / "pics")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"b.png"}) << "the probe or a temporary is left";
}

// A run killed before it could clean up, not yet reaped (a zombie whose
// process id still answers), leaves temporaries that the next run removes.
TEST_F(DownloadDirTest, ADeadRunsTemporariesGoBeforeItIsReaped) {
  fs::create_directories(root / "pics");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t run = ::fork();
  if (run == 0) {
    const DownloadDir dir((root / "pics").string(), DownloadDir::Mode::kWrite);
    std::string temporary;
    const int fd = dir.CreateTemporary("http://h/a.png", temporary);
    dir.Written(fd, temporary);
    ::write(ready[1], "x", 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // The child has ended once its pipe end is closed at exit; a zombie now.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(run), &info, WEXITED | WNOWAIT), 0);
  ASSERT_FALSE(fs::is_empty(root / "pics"));
  {
    const DownloadDir dir((root / "pics").string(), DownloadDir::Mode::kWrite);
    EXPECT_TRUE(fs::is_empty(root / "pics"));
  }
  ::waitpid(run, nullptr, 0);
}

TEST_F(DownloadDirTest, AFolderThatTakesNoFileIsRefusedAtOpen) {
  fs::create_directories(root / "pics");
  fs::permissions(root / "pics", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Run as nobody: the superuser writes into any folder.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(10);
    }
    try {
      const DownloadDir dir((root / "pics").string(), DownloadDir::Mode::kWrite);
    } catch (const EDownloadDir& e) {
      ::_exit(std::string(e.what()) == "cannot write into " + (root / "pics").string() + ": Permission denied" ? 0 : 11);
    }
    ::_exit(12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot become nobody, 11: another message, 12: not refused";
  // Looking only needs no writing.
  EXPECT_EQ(DownloadDir((root / "pics").string(), DownloadDir::Mode::kLookOnly).Existing("a"), "");
}

// Only a whole picture under a picture's name counts as there; a file cut
// short, empty or of another format is fetched again.
TEST_F(DownloadDirTest, OnlyWholePicturesAreThere) {
  fs::create_directories(root / "pics");
  const std::string png = Png(100);
  const struct {
    std::string files;  // name=bytes, one or two
    std::string existing;
  } cases[] = {
      {"a-0.png=", ""},
      {"a-1.png=" + png.substr(0, 99), ""},
      {"a-2.png=" + png, "a-2.png"},
      {"a-3.jpg=" + png, ""},
      {"a-4.jpg=" + Jpeg(), "a-4.jpg"},
      {"a-5.gif=" + Gif().substr(0, 40), ""},
      {"a-6.svg=<svg></svg>", "a-6.svg"},
  };
  for (const auto& c : cases) {
    const std::size_t eq = c.files.find('=');
    Put(root / "pics" / c.files.substr(0, eq), c.files.substr(eq + 1));
  }
  // Two files of one base: the whole one counts.
  Put(root / "pics" / "a-7.jpg", "\xFF\xD8\xFF");
  Put(root / "pics" / "a-7.png", png);
  for (const DownloadDir::Mode mode : {DownloadDir::Mode::kLookOnly, DownloadDir::Mode::kWrite}) {
    const DownloadDir dir((root / "pics").string(), mode);
    for (const auto& c : cases) {
      const std::string base = c.files.substr(0, c.files.find('.'));
      EXPECT_EQ(dir.Existing(base), c.existing) << c.files.substr(0, 8);
    }
    EXPECT_EQ(dir.Existing("a-7"), "a-7.png");
  }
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
}  // namespace download_test
