#pragma once
// A scratch folder and the scripted loopback server for parser-cli
// download runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "picture_bytes.h"
#include "process.h"
#include "support/loopback_server.h"
#include "support/file_text.h"

namespace download_test {

namespace fs = std::filesystem;
using cli_test::Finished;

inline std::string Answer(const std::string& body, const std::string& type = "image/png",
                          const std::string& status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

using testing_support::ReadFile;

class DownloadCli : public ::testing::Test {
protected:
  DownloadCli() : dir(fs::temp_directory_path() / ("download-cli-test-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    pics = dir / "pics";
  }
  ~DownloadCli() override { fs::remove_all(dir); }

  // parser-cli download --dir PICS ARGS, with `input` on standard input;
  // with --ignore-robots unless `read_robots`, as the scripted server
  // answers only the requests a test plans.
  Finished Download(std::vector<std::string> args, const std::string& input = "",
                    const std::function<void(pid_t)>& meanwhile = {}) const {
    args.insert(args.begin(), {PARSER_CLI, "download", "--dir", pics.string()});
    if (!read_robots) args.insert(args.begin() + 4, "--ignore-robots");
    return cli_test::RunProgram(args, input, meanwhile);
  }
  // The names in PICS, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (!fs::exists(pics)) return names;
    for (const auto& e : fs::directory_iterator(pics)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static Finished Shell(const std::string& command) { return cli_test::RunProgram({"/bin/bash", "-c", command}); }

  testing_support::LoopbackServer server;
  bool read_robots = false;
  fs::path dir;
  fs::path pics;
};

}  // namespace download_test
