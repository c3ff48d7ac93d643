// The list file's own reports: a write or a close that fails.

#include "scrape/io/list_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "scrape/errors.h"

namespace {

namespace fs = std::filesystem;

class ListFileTest : public ::testing::Test {
protected:
  ListFileTest() { fs::create_directories(dir_); }
  ~ListFileTest() override { fs::remove_all(dir_); }

  std::string Bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  const fs::path dir_ = fs::path(::testing::TempDir()) /
                        ("list_file_test_" + std::to_string(::getpid()) + "_" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
  const std::string path_ = (dir_ / "list.txt").string();
};

// The descriptor this process holds open on `path`, or -1.
int DescriptorOf(const std::string& path) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

TEST_F(ListFileTest, WhatWasWrittenIsThereAfterClose) {
  scrape::ListFile file(path_, path_);
  file.Write("http://a\r\n");
  file.Write(std::string(1 << 20, 'x'));
  file.Close();
  EXPECT_EQ(Bytes(), "http://a\r\n" + std::string(1 << 20, 'x'));
  EXPECT_EQ(DescriptorOf(path_), -1);
}

// A file system that reports a write error only at close() (NFS, a quota)
// cannot be had here; a close() that fails can: the descriptor was closed
// behind the list file's back, and its own close() gets EBADF.
TEST_F(ListFileTest, CloseThatFailsIsAWriteError) {
  scrape::ListFile file(path_, path_);
  file.Write("http://a\r\n");
  const int fd = DescriptorOf(path_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::close(fd), 0);
  try {
    file.Close();
    FAIL() << "closed quietly";
  } catch (const scrape::EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
}

TEST_F(ListFileTest, WriteToAFullDeviceIsAWriteError) {
  scrape::ListFile file("/dev/full", "/dev/full");
  try {
    file.Write("http://a\r\n");
    FAIL() << "wrote to a full device";
  } catch (const scrape::EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
}

}  // namespace
