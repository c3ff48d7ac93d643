// parser-cli run as a process against the scripted loopback server and the
// demo site.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli_fixture.h"
#include "process.h"
#include "scrape/text/link_matcher.h"
#include "support/loopback_server.h"

namespace cli_test {
namespace {

TEST_F(ParserCli, ScrapesEachPageAndEndsWithTheNotice) {
  ServePages(2);
  const Finished r = Scrape({"--query", "кот", "--from", " 1", "--to", "$2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "http://h/1.jpg\r\nhttp://h/2.jpg\r\n");
  EXPECT_EQ(r.err, "parser-cli scrape: query 'кот': 2 pages, 2 links; links 2\nПарсинг окончен\n");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string port = std::to_string(server.Port());
  EXPECT_EQ(requests[0],
            "GET /search/?query=%EA%EE%F2&p=1 HTTP/1.1\r\n"
            "Content-Type: text/html\r\n"
            "Host: 127.0.0.1:" + port + "\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Language: ru\r\n"
            "Referer: http://fotobank.example\r\n"
            "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.3) Gecko/2008092417 "
            "Velmaro/1.7 Firefox/3.0.3\r\n"
            "\r\n");
}

TEST_F(ParserCli, LfAndQuiet) {
  ServePages(1);
  const Finished r = Scrape({"--query", "a", "--from", "1", "--to", "1", "--lf", "--quiet"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "http://h/1.jpg\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ParserCli, AFailureOnPageThreeKeepsTheEarlierLinesInTheFile) {
  ServePages(2);
  server.Respond("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  const fs::path out = dir / "links.txt";
  const Finished r = Scrape({"--query", "a", "--from", "1", "--to", "5", "--output", out.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "HTTP/1.1 404 Not Found.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(out), "http://h/1.jpg\r\nhttp://h/2.jpg\r\n");
  EXPECT_EQ(server.ConnectionCount(), 3u);
}

TEST_F(ParserCli, RefusedArgumentsStopBeforeAnyRequest) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // exact text, or the start of it when ending in "..."
  } rows[] = {
      {{"--query", "a", "--from", "12 ", "--to", "1"}, 2, "'12 ' is not a valid integer value.\n"},
      {{"--query", "a", "--from", "1", "--to", "1e3"}, 2, "'1e3' is not a valid integer value.\n"},
      {{"--query", "a", "--from", "1", "--to", "2", "--delay", ""}, 2, "'' is not a valid integer value.\n"},
      {{"--query", "中", "--from", "1", "--to", "1"}, 2,
       "parser-cli scrape: the query character U+4E2D \"中\" has no Windows-1251 form\n"},
      {{"--query", "a", "--from", "1"}, 2, "parser-cli scrape: --to is required..."},
      {{"--query", "a", "--from", "1", "--to"}, 2, "parser-cli scrape: missing value after --to..."},
      {{"--query", std::string("a\x7F"), "--from", "1", "--to", "1"}, 2,
       "parser-cli scrape: the query holds the control byte 0x7F\n"},
      {{"--query", "a", "--from", "1", "--to", "1", "--bogus"}, 2, "parser-cli scrape: unknown option --bogus..."},
      {{"--query", "a", "--from", "1", "--to", "1", "--lf=yes"}, 2, "parser-cli scrape: --lf takes no value..."},
      {{"--query", "a", "--from", "кот", "--to", "1"}, 2, "'кот' is not a valid integer value.\n"},
      {{"--query", "a", "--from", "1", "--to", "中"}, 2, "'中' is not a valid integer value.\n"},
      // An overlong form of "A" is not UTF-8, so it never goes out as "A".
      {{"--query", "\xE0\x81\x81", "--from", "1", "--to", "1"}, 2, "parser-cli scrape: the query is not valid UTF-8\n"},
      {{"--query", "a", "--from", "1", "--to", "1", "--host", "127.0.0.1:99999"}, 2,
       "parser-cli scrape: --host needs [http://|https://]HOST[:PORT] with a port from 1 to 65535, not '127.0.0.1:99999'\n"},
      {{"--query", "a", "--from", "1", "--to", "1", "--host", "h/x"}, 2,
       "parser-cli scrape: --host needs [http://|https://]HOST[:PORT] with a port from 1 to 65535, not 'h/x'\n"},
      {{"--query", "a", "--from", "1", "--to", "1", "--output", (dir / "no/such/x.txt").string()}, 3,
       "Cannot create file \"" + (dir / "no/such/x.txt").string() + "\". No such file or directory.\n"},
  };
  for (const auto& row : rows) {
    const Finished r = Scrape(row.args);
    EXPECT_EQ(r.exit_code, row.exit_code) << row.err;
    if (row.err.size() > 3 && row.err.compare(row.err.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(r.err.substr(0, row.err.size() - 3), row.err.substr(0, row.err.size() - 3));
      EXPECT_NE(r.err.find("Try 'parser-cli --help'"), std::string::npos);
    } else {
      EXPECT_EQ(r.err, row.err);
    }
  }
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(ParserCli, ARefusedValueLeavesAnExistingOutputFileAlone) {
  const fs::path out = dir / "kept.txt";
  std::ofstream(out, std::ios::binary) << "earlier links\r\n";
  const Finished r = Scrape({"--query", "a", "--from", "1", "--to", "x", "--output", out.string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(ReadFile(out), "earlier links\r\n");
}

TEST_F(ParserCli, HelpPrintsTheUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{PARSER_CLI, "--help"}, {PARSER_CLI, "scrape", "--help"}}) {
    const Finished r = RunProgram(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("Usage: parser-cli scrape", 0), 0u) << r.out;
  }
  EXPECT_EQ(RunProgram({PARSER_CLI}).exit_code, 2);
  const Finished version = RunProgram({PARSER_CLI, "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "parser-cli " PARSER_VERSION "\n");
}

TEST_F(ParserCli, ExtractEqualsTheMatcherOnFilesAndStandardInput) {
  const std::string a = Page({"a/1.jpg", "a/2.jpg"});
  const std::string b = std::string("query=&l=\xEA\r\n&p=\">\0query=&l=hidden&p=\">", 37);
  std::ofstream(dir / "a.html", std::ios::binary) << a;
  std::ofstream(dir / "b.html", std::ios::binary) << b;
  std::string window_lines;
  for (const std::string& page : {a, b}) {
    scrape::ForEachLink(page, [&](std::string_view v) { window_lines += scrape::ResultLine(v) + "\r\n"; });
  }
  EXPECT_EQ(window_lines, "http://a/1.jpg\r\nhttp://a/2.jpg\r\nhttp://\xEA\r\n\r\n");

  // The same links, each on one line and in the form the download archives.
  const Finished files = RunProgram({PARSER_CLI, "extract", (dir / "a.html").string(), (dir / "b.html").string()});
  EXPECT_EQ(files.exit_code, 0);
  EXPECT_EQ(files.out, "http://a/1.jpg\r\nhttp://a/2.jpg\r\nhttp://%EA%0D%0A\r\n");

  const Finished stdin_run = RunProgram({PARSER_CLI, "extract", "--lf"}, a + b);
  // Standard input is one page, searched up to its first NUL.
  EXPECT_EQ(stdin_run.out, "http://a/1.jpg\nhttp://a/2.jpg\nhttp://%EA%0D%0A\n");
}

// Files and pipes much larger than the read buffer, with links across every
// buffer end, a value longer than the output buffer and one longer than the
// read buffer.
TEST_F(ParserCli, ExtractEqualsTheMatcherOnLargeInput) {
  std::string page;
  for (int i = 0; page.size() < (5u << 20); ++i) {
    page += "<a href=\"/v/?query=q&l=h/" + std::to_string(i) + ".jpg&p=1\"><img></a>" + std::string(i % 97, ' ');
  }
  page += Page({std::string(100000, 'a'), std::string(3u << 20, 'b'), "last.jpg"});
  std::ofstream(dir / "large.html", std::ios::binary) << page;
  std::string expected;
  scrape::ForEachLink(page, [&](std::string_view v) { expected += scrape::ResultLine(v) + "\r\n"; });

  const Finished file = RunProgram({PARSER_CLI, "extract", (dir / "large.html").string()});
  EXPECT_EQ(file.exit_code, 0);
  EXPECT_TRUE(file.out == expected) << file.out.size() << " bytes, expected " << expected.size();
  const Finished pipe = RunProgram({PARSER_CLI, "extract"}, page);
  EXPECT_EQ(pipe.exit_code, 0);
  EXPECT_TRUE(pipe.out == expected) << pipe.out.size() << " bytes, expected " << expected.size();
}

TEST_F(ParserCli, ExtractGoesOnPastAnUnreadableFile) {
  std::ofstream(dir / "a.html", std::ios::binary) << Page({"x.jpg"});
  const std::string missing = (dir / "missing.html").string();
  const Finished r = RunProgram({PARSER_CLI, "extract", missing, (dir / "a.html").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "http://x.jpg\r\n");
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
}

TEST(DemoSite, ServesPagesThatParserCliReads) {
  Background site({DEMO_SITE, "--port", "0", "--last-page", "2"});
  const std::size_t colon = site.FirstLine().rfind(':');
  ASSERT_NE(colon, std::string::npos) << site.FirstLine();
  const std::string host = "127.0.0.1:" + site.FirstLine().substr(colon + 1, site.FirstLine().size() - colon - 2);
  const Finished r = RunProgram({PARSER_CLI, "scrape", "--host", host, "--query", "кот", "--from", "1", "--to", "3", "--lf"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("http://" + host + "/pics/", 0), 0u) << line;
    ++count;
  }
  EXPECT_EQ(count, 60);  // 30 links on each of pages 1 and 2; page 3 has no results

  const Finished again = RunProgram({PARSER_CLI, "scrape", "--host", host, "--query", "кот", "--from", "1", "--to", "3", "--lf"});
  EXPECT_EQ(again.out, r.out) << "pages are deterministic";
}

}  // namespace
}  // namespace cli_test
