#pragma once
// The scripted loopback server and a scratch folder for parser-cli runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "process.h"
#include "support/loopback_server.h"
#include "support/file_text.h"

namespace cli_test {

namespace fs = std::filesystem;

inline std::string Page(const std::vector<std::string>& values) {
  std::string html = "<a href=\"?query=q&p=2\">next</a>\n";
  for (const std::string& v : values) html += "<a href=\"/v/?query=q&l=" + v + "&p=1\"><img></a>\n";
  return html;
}

inline std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

using testing_support::ReadFile;

class ParserCli : public ::testing::Test {
protected:
  ParserCli() : dir(fs::temp_directory_path() / ("parser-cli-test-" + std::to_string(::getpid()))) {
    fs::create_directories(dir);
  }
  ~ParserCli() override { fs::remove_all(dir); }

  Finished Scrape(std::vector<std::string> args, const std::string& input = "",
                  const std::function<void(pid_t)>& meanwhile = {}) {
    args.insert(args.begin(), {PARSER_CLI, "scrape", "--host", Host()});
    return RunProgram(args, input, meanwhile);
  }
  // A file of the scratch folder with `text` in it; its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }
  // Runs a shell command line with bash (for pipes, redirections and limits).
  static Finished Shell(const std::string& command) { return RunProgram({"/bin/bash", "-c", command}); }
  void ServePages(int count) {
    for (int k = 1; k <= count; ++k) server.Respond(Ok(Page({"h/" + std::to_string(k) + ".jpg"})));
  }

  testing_support::LoopbackServer server;
  fs::path dir;
};

}  // namespace cli_test
