// What the archive keeps: only what the server said about the link itself.
// Everything else is reported, counted as failed, and asked again next run.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "pictures/transfer/download_limits.h"
#include "support/row_name.h"

namespace download_test {
namespace {

using Connection = testing_support::LoopbackServer::Connection;
using namespace std::chrono_literals;

std::string Sqlite(const std::string& file, const std::string& sql) {
  return cli_test::RunProgram({"/usr/bin/sqlite3", file, sql}).out;
}

std::string Status(const std::string& status, const std::string& body = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

struct RuleCase {
  const char* name;
  std::string answer;  // "" for no server at all
  std::vector<std::string> args;  // PORT stands for a port nothing listens on
  std::string row;     // the archive's outcome, "" for none
};

const RuleCase kRules[] = {
    {"saved", Answer(Png(300)), {}, "saved"},
    {"404 is gone", Status("404 Not Found", "no"), {}, "failed"},
    {"410 is gone", Status("410 Gone"), {}, "failed"},
    {"a page is no picture", Answer("<html></html>", "text/html"), {}, "not a picture"},
    {"401", Status("401 Unauthorized"), {}, ""},
    {"403", Status("403 Forbidden", "<html>banned</html>"), {}, ""},
    {"408", Status("408 Request Timeout"), {}, ""},
    {"425", Status("425 Too Early"), {}, ""},
    {"451", Status("451 Unavailable For Legal Reasons"), {}, ""},
    {"500", Status("500 Internal Server Error"), {}, ""},
    {"507", Status("507 Insufficient Storage"), {}, ""},
    {"509", Status("509 Bandwidth Limit Exceeded"), {}, ""},
    {"retries ran out", Status("503 Service Unavailable"), {"--retries", "1"}, ""},
    {"too large for the setting", Answer(Png(3000)), {"--max-size", "1000"}, ""},
    {"redirect refused by the setting", "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n",
     {}, ""},
    {"proxy that is not there", "", {"--proxy", "http://127.0.0.1:PORT"}, ""},
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ArchiveRule : public DownloadCli, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ArchiveRule, OnlyWhatTheServerSaidOfTheLinkIsKept) {
  const RuleCase& c = GetParam();
  if (!c.answer.empty()) {
    server.Respond(c.answer);
    server.Respond(c.answer);
  }
  const std::string archive = (dir / "a.db").string();
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (const std::size_t at = a.find("PORT"); at != std::string::npos) {
      a.replace(at, 4, std::to_string(testing_support::UnusedLoopbackPort()));
    }
  }
  args.insert(args.end(), {"--archive", archive});
  const std::string url = server.Url("/a.png");
  const Finished run = Download(args, url + "\n");
  EXPECT_EQ(run.exit_code, c.row == "saved" ? 0 : 1) << run.err;
  EXPECT_EQ(Sqlite(archive, "SELECT outcome FROM downloads"), c.row.empty() ? "" : c.row + "\n") << run.err;
  if (c.row.empty()) {
    EXPECT_NE(run.err.find("0 saved, 0 skipped (archive or already there), 0 not pictures, 1 failed"),
              std::string::npos)
        << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ArchiveRule, ::testing::ValuesIn(kRules), testing_support::RowName());

// A ban looks like K answers in a row that are no pictures: pages with 200,
// or refusals with or without a page. The host is given up, nothing of it
// is archived, and once the ban is lifted the same command gets it all.
struct BanCase {
  const char* name;
  std::string answer;
};

const BanCase kBans[] = {
    {"pages", Answer("<html>no hotlinking</html>", "text/html")},
    {"403 with a page", Status("403 Forbidden", "<html>banned</html>")},
    {"401 without one", Status("401 Unauthorized")},
    {"451", Status("451 Unavailable For Legal Reasons")},
};

class Ban : public DownloadCli, public ::testing::WithParamInterface<BanCase> {};

TEST_P(Ban, AHostGivenUpIsAskedAgainNextRun) {
  constexpr int kLinks = pictures::kNotPictureStreak + 3;
  server.Respond(Answer(Png(300, 99)));
  for (int i = 0; i < pictures::kNotPictureStreak; ++i) server.Respond(GetParam().answer);
  std::string input;
  for (int i = 0; i < kLinks; ++i) input += server.Url("/") + std::to_string(i) + ".png\n";
  const std::string archive = (dir / "a.db").string();
  Finished run = Download({"--jobs", "1", "--archive", archive}, input);
  EXPECT_EQ(run.exit_code, 1);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  EXPECT_NE(run.err.find(host + ": 5 answers in a row were not pictures; this looks like a ban"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("failed: " + server.Url("/7.png") + ": not asked: " + host + " was given up"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Sqlite(archive, "SELECT outcome FROM downloads"), "saved\n");

  for (int i = 1; i < kLinks; ++i) server.Respond(Answer(Png(300, i)));
  run = Download({"--jobs", "1", "--archive", archive}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("7 saved, 1 skipped"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Shapes, Ban, ::testing::ValuesIn(kBans), testing_support::RowName());

// Pages that do not reach the streak are facts about their links.
TEST_F(DownloadCli, PagesOutsideABanStreakAreArchivedAsNoPictures) {
  server.Respond(Answer("<html></html>", "text/html"));
  server.Respond(Answer(Png(300)));
  server.Respond(Answer("<html></html>", "text/html"));
  const std::string archive = (dir / "a.db").string();
  const Finished run =
      Download({"--jobs", "1", "--archive", archive},
               server.Url("/1.png") + "\n" + server.Url("/2.png") + "\n" + server.Url("/3.png") + "\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Sqlite(archive, "SELECT outcome FROM downloads ORDER BY url"), "not a picture\nsaved\nnot a picture\n");
}

// A body longer than its Content-Length leaves bytes in the kept-alive
// connection; the next, innocent link is saved all the same.
TEST_F(DownloadCli, AConnectionWithBytesBeyondTheLengthDoesNotFailTheNextLink) {
  server.Script([](Connection& c) {
    c.ReadRequest();
    c.Send(Answer(Png(300, 1)));
    // The excess arrives once the first answer is whole and the connection
    // is reused.
    c.ReadRequest();
    c.Send("EXCESS BYTES\r\n" + Answer(Png(300, 2)));
  });
  server.Respond(Answer(Png(300, 2)));
  const std::string archive = (dir / "a.db").string();
  const Finished run =
      Download({"--jobs", "1", "--archive", archive}, server.Url("/1.png") + "\n" + server.Url("/2.png") + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Files().size(), 2u);
  EXPECT_EQ(Sqlite(archive, "SELECT outcome FROM downloads"), "saved\nsaved\n");
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

// Settings that cannot work are refused before any link (exit 2).
struct RefusedCase {
  const char* name;
  std::vector<std::string> args;  // DIR stands for the scratch folder
  std::string message;
};

const RefusedCase kRefused[] = {
    {"missing certificate", {"--ca-certificate", "DIR/none.pem"},
     "parser-cli download: --ca-certificate DIR/none.pem: No such file or directory\n"},
    {"certificate folder", {"--ca-certificate", "DIR"}, "parser-cli download: --ca-certificate DIR: Is a directory\n"},
    {"referer with a new line", {"--referer", "http://x\r\nX-Evil: 1"},
     "parser-cli download: --referer must not hold control characters\n"},
    {"referer with a tab", {"--referer", "http://x/\ta"},
     "parser-cli download: --referer must not hold control characters\n"},
    {"proxy with a new line", {"--proxy", "http://127.0.0.1:1\nX-Evil: 1"},
     "parser-cli download: bad proxy in --proxy: it holds a control character\n"},
    {"proxy scheme", {"--proxy", "ftp://user:secret@127.0.0.1:1"},
     "parser-cli download: bad proxy in --proxy 'ftp://user:***@127.0.0.1:1': the scheme is http://, socks5:// or "
     "socks5h://, not ftp://\n"},
    {"proxy port", {"--proxy", "user:secret@127.0.0.1:99999"},
     "parser-cli download: bad proxy in --proxy 'user:***@127.0.0.1:99999': the port is a number from 1 to "
     "65535\n"},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public DownloadCli, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, AtStart) {
  const auto with_dir = [&](std::string text) {
    for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir.string());
    return text;
  };
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) args.push_back(with_dir(a));
  const Finished run = Download(args, server.Url("/a.png") + "\n");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, with_dir(GetParam().message));
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(fs::exists(pics));
}

INSTANTIATE_TEST_SUITE_P(Options, Refused, ::testing::ValuesIn(kRefused), testing_support::RowName());

TEST_F(DownloadCli, AProxysPasswordIsNeverPrinted) {
  const std::string url = server.Url("/a.png");
  const std::string proxy = "127.0.0.1:" + std::to_string(testing_support::UnusedLoopbackPort());
  const Finished run = Download({"--proxy", "http://user:secret@" + proxy}, url + "\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("failed: " + url + ": "), std::string::npos) << run.err;
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace download_test
