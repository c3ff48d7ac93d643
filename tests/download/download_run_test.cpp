// A download run as a whole: what it sends, how it spreads requests over
// hosts, its input as a stream, the archive, the folder, signals.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

#include "download_fixture.h"
#include "pictures/folder/picture_name.h"
#include "scrape/constants.h"
#include "pictures/content/sha256.h"
#include "pictures/transfer/transfer_engine.h"

using namespace pictures;

namespace download_test {
namespace {

using namespace std::chrono_literals;

// Returns the value of the first header line "Name: value" in a raw request, or "(none)" if no
// line matches; the name is matched case-sensitively and never against the request line.
std::string Header(const std::string& request, const std::string& name) {
  const std::size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "(none)";
  // Skips the CRLF and the ": " around the name: for "Referer" (7 letters) the value starts 11
  // bytes past `at`. A value on the last line without CRLF runs to the end, as substr clamps.
  const std::size_t start = at + name.size() + 4;
  return request.substr(start, request.find("\r\n", start) - start);
}

// Returns sqlite3's standard output, in its default form of columns joined by "|" and one row per
// line, which the archive checks compare against.
std::string Sqlite(const std::string& file, const std::string& sql) {
  return cli_test::RunProgram({"/usr/bin/sqlite3", file, sql}).out;
}

// The pictures go out under our own name, not the pages' browser name.
TEST_F(DownloadCli, SendsTheSearchSitesRefererAndOurOwnUserAgentOrTheGivenOnes) {
  server.Respond(Answer(Png(100)));
  server.Respond(Answer(Png(100)));
  ASSERT_EQ(Download({}, server.Url("/a.png") + "\n").exit_code, 0);
  ASSERT_EQ(Download({"--referer", "http://example.org/page", "--user-agent", "mybot/1.0"},
                     server.Url("/b.png") + "\n")
                .exit_code,
            0);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Without options the run sends scrape::kHomeUrl as Referer and a User-Agent built from the
  // compile-time version and readme link; the second run sends the given ones instead.
  EXPECT_EQ(Header(requests[0], "Referer"), scrape::kHomeUrl);
  EXPECT_EQ(Header(requests[0], "User-Agent"), "parser/" PARSER_VERSION " (+" PARSER_README_URL ")");
  EXPECT_EQ(Header(requests[1], "Referer"), "http://example.org/page");
  EXPECT_EQ(Header(requests[1], "User-Agent"), "mybot/1.0");
}

TEST_F(DownloadCli, AHostThatAnswersWithPagesIsGivenUp) {
  // Only the streak's worth of answers is scripted: the two links past it must never reach the
  // server, which the request count below checks.
  for (int i = 0; i < pictures::kNotPictureStreak; ++i) server.Respond(Answer("<html>no hotlinking</html>", "text/html"));
  std::string input;
  for (int i = 0; i < pictures::kNotPictureStreak + 2; ++i) input += server.Url("/") + std::to_string(i) + ".jpg\n";
  const Finished run = Download({"--jobs", "1"}, input);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(pictures::kNotPictureStreak));
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  EXPECT_NE(run.err.find("parser-cli download: " + host +
                         ": 5 answers in a row were not pictures; this looks like a ban or hotlink protection, so "
                         "its other links are given up\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("failed: " + server.Url("/6.jpg") + ": not asked: " + host + " was given up"),
            std::string::npos);
  // The expected summary counts 5 not pictures and the 2 leftover links as failed, with no file
  // saved.
  EXPECT_NE(run.err.find("0 saved, 0 skipped (archive or already there), 5 not pictures, 2 failed"),
            std::string::npos);
  EXPECT_TRUE(Files().empty());
}

// A server may close a kept-alive connection whenever it likes; this one
// closes each just as the next request arrives on it. libcurl asks again
// on a new connection, link after link of the same transfer handle.
TEST_F(DownloadCli, AServerThatClosesItsKeptConnectionsFailsNoLink) {
  constexpr std::size_t kLinks = 12;
  std::string input;
  for (std::size_t i = 0; i < kLinks; ++i) {
    // Each link gets its own script; the connection count must equal the link count, showing each
    // link went out on a fresh connection, and exit code 0 shows none failed.
    server.Script([i](testing_support::LoopbackServer::Connection& c) {
      c.ReadRequest();
      c.Send(Answer(Png(300, static_cast<int>(i))));
      c.DiscardFirstBytes();
    });
    input += server.Url("/") + std::to_string(i) + ".png\n";
  }
  const Finished run = Download({"--jobs", "1"}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Files().size(), kLinks);
  EXPECT_EQ(server.ConnectionCount(), kLinks);
}

// 127.0.0.1 and localhost reach the same server but are two hosts to the
// queue: a 429 pauses the first, and the other's link goes ahead of the
// first's waiting links.
TEST_F(DownloadCli, RetryAfterPausesOnlyThatHost) {
  server.Respond("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n");
  for (int i = 0; i < 3; ++i) server.Respond(Answer(Png(100)));
  const std::string port = std::to_string(server.Port());
  const std::string input = "http://127.0.0.1:" + port + "/a1.png\nhttp://127.0.0.1:" + port +
                            "/a2.png\nhttp://localhost:" + port + "/b1.png\n";
  const Finished run = Download({"--jobs", "1", "--retries", "1"}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].substr(0, 12), "GET /b1.png ");
  EXPECT_EQ(Files().size(), 3u);
}

TEST_F(DownloadCli, PerHostLimitHoldsTransfersBack) {
  // The first transfer holds its connection until the second host's link
  // is done: with one transfer per host, that is the only order that ends.
  std::atomic<bool> other_done{false};
  // Holds a1's answer up to 1000 × 10 ms, about 10 s, or until b1 is served. If a2 started on a
  // second connection, this next script would get a2, other_done would stay false, and requests[2]
  // would not be a2.
  server.Script([&](testing_support::LoopbackServer::Connection& c) {
    c.ReadRequest();
    for (int i = 0; i < 1000 && !other_done; ++i) c.Hold(10ms);
    c.Send(Answer(Png(100)));
  });
  server.Script([&](testing_support::LoopbackServer::Connection& c) {
    const std::string request = c.ReadRequest();
    c.Send(Answer(Png(100)));
    other_done = request.find("/b1.png") != std::string::npos;
  });
  server.Respond(Answer(Png(100)));
  const std::string port = std::to_string(server.Port());
  const std::string input = "http://127.0.0.1:" + port + "/a1.png\nhttp://127.0.0.1:" + port +
                            "/a2.png\nhttp://localhost:" + port + "/b1.png\n";
  const Finished run = Download({"--jobs", "4", "--per-host", "1"}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].substr(0, 12), "GET /a2.png ");
}

TEST_F(DownloadCli, PicturesArriveWhileTheListIsStillWritten) {
  server.Respond(Answer(Png(100, 1)));
  server.Respond(Answer(Png(100, 2)));
  // The name the first picture is saved under, which the shell loop below waits for.
  const std::string first = pictures::PictureName(pictures::NameBase(server.Url("/1.png")), "png");
  // The second link is written only once the first picture is on disk.
  const Finished run = Shell("(echo " + server.Url("/1.png") + "; until [ -e " + (pics / first).string() +
                             " ]; do sleep 0.05; done; echo " + server.Url("/2.png") + ") | " + PARSER_CLI +
                             " download --ignore-robots --dir " + pics.string());
  // If the program read its whole input before fetching, the first file would never appear and the
  // shell loop would not end.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Files().size(), 2u);
}

TEST_F(DownloadCli, SavedFilesAndRepeatedLinksAreNotFetchedAgain) {
  server.Respond(Answer(Png(100)));
  const std::string url = server.Url("/a.png");
  // One response is scripted for two runs and a repeated link: the duplicate line and the second
  // run must both be skipped, leaving a single request.
  Finished run = Download({}, url + "\n" + url + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  run = Download({}, url + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("0 saved, 1 skipped (archive or already there)"), std::string::npos) << run.err;
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(DownloadCli, DryRunPrintsLinksAndNamesAndTouchesNothing) {
  // CRLF line ends; a link with a .JPEG path, a link with no extension, and a line that is no
  // link.
  const std::string input = server.Url("/a/cat.JPEG") + "\r\n" + server.Url("/get?id=1") + "\r\nbroken\r\n";
  const Finished run = Download({"--dry-run"}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Each line is link, tab, planned path: .JPEG is named .jpg, and the link with no extension gets
  // ".*".
  EXPECT_EQ(run.out, server.Url("/a/cat.JPEG") + "\t" + pics.string() + "/" +
                         pictures::NameBase(server.Url("/a/cat.JPEG")) + ".jpg\n" + server.Url("/get?id=1") + "\t" +
                         pics.string() + "/" + pictures::NameBase(server.Url("/get?id=1")) + ".*\n");
  // The bad third line is reported with its line number and no summary, yet the exit code stays 0;
  // nothing is created or requested.
  EXPECT_EQ(run.err, "parser-cli download: standard input:3: not an http or https link\n");
  EXPECT_FALSE(fs::exists(pics));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadCli, TheArchiveRecordsEachLinkDoneAndSkipsItNextTime) {
  server.Respond(Answer(Png(500)));
  server.Respond(Answer("<html></html>", "text/html"));
  server.Respond(Answer("no", "text/plain", "404 Not Found"));
  server.Respond(Answer("busy", "text/plain", "503 Service Unavailable"));
  const std::string archive = (dir / "archive.db").string();
  std::string input;
  for (const char* path : {"/saved.png", "/page.png", "/gone.png", "/busy.png"}) input += server.Url(path) + "\n";
  Finished run = Download({"--jobs", "1", "--archive", archive}, input);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const std::string name = pictures::PictureName(pictures::NameBase(server.Url("/saved.png")), "png");
  // Ordered by url, three rows are recorded: the 404 as failed and the page as not a picture, both
  // with empty file and size 0, and the saved picture with its name and 500 bytes. The 503 link
  // has no row.
  EXPECT_EQ(Sqlite(archive, "SELECT url, file, size, outcome FROM downloads ORDER BY url"),
            server.Url("/gone.png") + "||0|failed\n" + server.Url("/page.png") + "||0|not a picture\n" +
                server.Url("/saved.png") + "|" + name + "|500|saved\n");
  // The saved row also keeps the SHA-256 of the stored bytes, compared here as hex.
  EXPECT_EQ(Sqlite(archive, "SELECT sha256 FROM downloads WHERE outcome = 'saved'"),
            pictures::Sha256Hex(Png(500)) + "\n");

  // Only the link that may pass next time is asked for again, even with its
  // picture gone from the folder.
  fs::remove(pics / name);
  server.Respond(Answer(Png(100)));
  // Second run: the archive skips the saved, page and 404 links, though the saved file was
  // removed, so only the 503 link is fetched again, the fifth request overall.
  run = Download({"--archive", archive}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("1 saved, 3 skipped (archive or already there), 0 not pictures, 0 failed"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(server.Requests().size(), 5u);
}

TEST_F(DownloadCli, InterruptRemovesTheUnfinishedFile) {
  const std::string picture = Png(10000);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // One script per signal: it sends headers for 10000 bytes and only the first 5000, then keeps
    // the connection open until the client closes it, so the transfer is stuck midway when the
    // signal lands.
    server.Script([&](testing_support::LoopbackServer::Connection& c) {
      c.ReadRequest();
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + picture.substr(0, 5000));
      c.WaitForClientClose();
    });
    const Finished run = Download({}, server.Url("/a.png") + "\n", [&](pid_t pid) {
      // Signalled once the temporary file holds the first half.
      for (int i = 0; i < 2000; ++i) {
        for (const auto& name : Files()) {
          // A name starting with ".part-" is the temporary file; polling gives up after 2000 × 10
          // ms, about 20 s.
          if (name.rfind(".part-", 0) == 0) {
            ::kill(pid, signal);
            return;
          }
        }
        std::this_thread::sleep_for(10ms);
      }
    });
    // Death by signal is reported as 128 plus its number, so SIGINT (2) gives 130; the temporary
    // file must be gone and the summary still printed with all counts zero.
    EXPECT_EQ(run.exit_code, 128 + signal) << run.err;
    EXPECT_TRUE(Files().empty()) << testing::PrintToString(Files());
    EXPECT_NE(run.err.find("0 saved, 0 skipped (archive or already there), 0 not pictures, 0 failed"),
              std::string::npos)
        << run.err;
  }
}

// Usage errors exit with 2 and print their reason; a folder that cannot be opened exits with 3.
TEST_F(DownloadCli, ArgumentsAndFoldersThatCannotBeUsed) {
  EXPECT_EQ(cli_test::RunProgram({PARSER_CLI, "download"}).err,
            "parser-cli download: --dir is required\nTry 'parser-cli --help' for more information.\n");
  EXPECT_EQ(Download({"--jobs", "0"}).err,
            "parser-cli download: --jobs needs a whole number from 1 to 256, not '0'\n");
  EXPECT_EQ(Download({"--max-size", "12X"}).exit_code, 2);
  EXPECT_EQ(Download({"--timeout", "-1"}).exit_code, 2);
  // Write puts a regular file at dir/pics, the very path given to --dir.
  Write("pics", "a file where the folder should be");
  const Finished run = Download({}, server.Url("/a.png") + "\n");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.err, "parser-cli download: cannot open " + pics.string() + ": Not a directory\n");
}

}  // namespace
}  // namespace download_test
