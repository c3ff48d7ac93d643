// What parser-cli download makes of the folder it is given.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "pictures/folder/picture_name.h"

namespace download_test {
namespace {

std::string PngPath(std::size_t i) {
  std::string path = "/";
  path += std::to_string(i);
  return path + ".png";
}

TEST_F(DownloadCli, AFolderThatTakesNoFileIsRefusedWithOnePrefix) {
  fs::create_directories(pics);
  fs::permissions(pics, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // As nobody: the superuser writes into any folder.
  std::vector<std::string> argv = {PARSER_CLI, "download", "--dir", pics.string()};
  if (::getuid() == 0) argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  const Finished run = cli_test::RunProgram(argv, server.Url("/a.png") + "\n");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.err, "parser-cli download: cannot write into " + pics.string() + ": Permission denied\n");
  EXPECT_TRUE(server.Requests().empty());
}

// A file under a picture's name that is empty or cut short is no saved
// picture: it is fetched again and replaced; a whole one is skipped.
TEST_F(DownloadCli, OnlyAWholeFileInTheFolderCountsAsSaved) {
  fs::create_directories(pics);
  const std::string picture = Png(300);
  const std::vector<std::string> kept = {"", picture.substr(0, 200), picture};
  std::string list;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string url = server.Url(PngPath(i));
    std::ofstream(pics / pictures::PictureName(pictures::NameBase(url), "png"), std::ios::binary) << kept[i];
    list += url + "\n";
  }
  server.Respond(Answer(picture));
  server.Respond(Answer(picture));
  const Finished run = Download({"--jobs", "1"}, list);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("2 saved, 1 skipped"), std::string::npos) << run.err;
  EXPECT_EQ(server.Requests().size(), 2u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string url = server.Url(PngPath(i));
    EXPECT_EQ(ReadFile(pics / pictures::PictureName(pictures::NameBase(url), "png")), picture) << i;
  }
}

}  // namespace
}  // namespace download_test
