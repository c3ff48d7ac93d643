// Runs that stay welcome: robots.txt read once per host before its first
// picture, the AI opt-out of X-Robots-Tag, and the pauses of 429 and 503,
// against the scripted loopback server.

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "support/row_name.h"

namespace download_test {
namespace {

using Connection = testing_support::LoopbackServer::Connection;
using Script = std::function<void(Connection&)>;

const std::string kPicture = Png(3000);
const std::string kSummaryHead = " skipped (archive or already there), ";

Script Send(std::string raw) {
  return [raw](Connection& c) {
    c.ReadRequest();
    c.Send(raw);
  };
}

std::string Robots(const std::string& text, const std::string& status = "200 OK") {
  return Answer(text, "text/plain", status);
}

// The request line's target.
std::string Target(const std::string& request) {
  const std::size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

std::vector<std::string> Targets(const testing_support::LoopbackServer& server) {
  std::vector<std::string> targets;
  for (const std::string& r : server.Requests()) targets.push_back(Target(r));
  return targets;
}

struct RobotsCase {
  const char* name;
  std::vector<Script> scripts;  // robots.txt's, then the pictures' in order
  std::vector<std::string> args;
  std::vector<std::string> asked;  // the targets the server saw, in order
  int exit_code;
  std::string summary;
  std::string message;  // a line of standard error; HOST stands for host:port
};

// Links /private/a.png, /public/b.png and /private/c.png, one at a time.
const RobotsCase kCases[] = {
    {"disallowed links are not asked",
     {Send(Robots("User-agent: *\nDisallow: /private/\n")), Send(Answer(kPicture))}, {},
     {"/robots.txt", "/public/b.png"}, 0,
     "1 saved, 0 skipped (archive or already there), 0 not pictures, 0 failed, 2 not allowed by robots.txt, "
     "0 opted out",
     "not allowed by robots.txt: http://HOST/private/a.png"},
    {"our group before *",
     {Send(Robots("User-agent: *\nDisallow: /\n\nUser-agent: parser\nDisallow: /public/\n")), Send(Answer(kPicture)),
      Send(Answer(kPicture))},
     {}, {"/robots.txt", "/private/a.png", "/private/c.png"}, 0, "2 saved", "not allowed by robots.txt: http://HOST/public/b.png"},
    {"a 404 allows everything",
     {Send(Robots("Disallow: /\n", "404 Not Found")), Send(Answer(kPicture)), Send(Answer(kPicture)),
      Send(Answer(kPicture))},
     {}, {"/robots.txt", "/private/a.png", "/public/b.png", "/private/c.png"}, 0, "3 saved", ""},
    {"a 503 allows nothing", {Send(Robots("", "503 Service Unavailable"))}, {}, {"/robots.txt"}, 1,
     "0 saved, 0 skipped (archive or already there), 0 not pictures, 3 failed, 0 not allowed by robots.txt",
     "failed: http://HOST/private/a.png: not asked: HOST: its robots.txt could not be read (HTTP 503), and then "
     "nothing is allowed"},
    {"no answer allows nothing",
     {[](Connection& c) {
       c.ReadRequest();
       c.Reset();
     }},
     {}, {"/robots.txt"}, 1, "3 failed", "its robots.txt could not be read (Recv failure: Connection reset by peer)"},
    {"past 500 KiB is not read",
     {Send(Robots("User-agent: *\nDisallow: /public/\n" + std::string(600 * 1024, '\n') + "Disallow: /private/\n")),
      Send(Answer(kPicture)), Send(Answer(kPicture))},
     {}, {"/robots.txt", "/private/a.png", "/private/c.png"}, 0, "2 saved", ""},
    {"--ignore-robots asks for none", {Send(Answer(kPicture)), Send(Answer(kPicture)), Send(Answer(kPicture))},
     {"--ignore-robots"}, {"/private/a.png", "/public/b.png", "/private/c.png"}, 0, "3 saved", ""},
};

void PrintTo(const RobotsCase& c, std::ostream* os) { *os << c.name; }

class RobotsTxt : public DownloadCli, public ::testing::WithParamInterface<RobotsCase> {
protected:
  RobotsTxt() { read_robots = true; }
};

TEST_P(RobotsTxt, DecidesWhichLinksAreAsked) {
  const RobotsCase& c = GetParam();
  for (const Script& script : c.scripts) server.Script(script);
  std::vector<std::string> args = {"--jobs", "1"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Finished run = Download(
      args, server.Url("/private/a.png") + "\n" + server.Url("/public/b.png") + "\n" + server.Url("/private/c.png") + "\n");
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_EQ(Targets(server), c.asked) << run.err;
  EXPECT_NE(run.err.find(c.summary), std::string::npos) << run.err;
  std::string message = c.message;
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  for (std::size_t at = message.find("HOST"); at != std::string::npos; at = message.find("HOST", at)) {
    message.replace(at, 4, host);
  }
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Answers, RobotsTxt, ::testing::ValuesIn(kCases), testing_support::RowName());

// robots.txt is asked just before a host's first picture request: a run
// that asks no picture, all of them being in the archive, asks for none.
TEST_F(DownloadCli, NoPictureRequestNoRobotsTxt) {
  read_robots = true;
  server.Script(Send(Robots("User-agent: *\nAllow: /\n")));
  server.Script(Send(Answer(kPicture)));
  const std::string archive = (dir / "archive.db").string();
  const std::string input = server.Url("/a.png") + "\n";
  ASSERT_EQ(Download({"--archive", archive}, input).exit_code, 0);
  ASSERT_EQ(server.Requests().size(), 2u);
  const Finished again = Download({"--archive", archive}, input);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(server.Requests().size(), 2u) << again.err;
}

// Crawl-delay is the host's least pause between two starts: with room for
// four transfers at once, the second picture still waits for it. Measured
// where the requests arrive, with half a second for one connection to take
// longer than the other.
TEST_F(DownloadCli, CrawlDelayPacesTheHost) {
  read_robots = true;
  using Time = std::chrono::steady_clock::time_point;
  std::mutex mutex;
  std::vector<Time> arrivals;
  server.Script(Send(Robots("User-agent: *\nCrawl-delay: 2\n")));
  for (int i = 0; i < 2; ++i) {
    server.Script([&](Connection& c) {
      c.ReadRequest();
      {
        const std::lock_guard<std::mutex> lock(mutex);
        arrivals.push_back(std::chrono::steady_clock::now());
      }
      c.Send(Answer(kPicture));
    });
  }
  const Finished run = Download({"--jobs", "4", "--per-host", "4"}, server.Url("/a.png") + "\n" + server.Url("/b.png") + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(arrivals.size(), 2u);
  // A lower bound only: a busy machine makes the gap longer, never shorter.
  EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(1500));
}

struct OptOutCase {
  const char* name;
  std::string header;  // the X-Robots-Tag lines of the answer
  std::vector<std::string> args;
  bool saved;
};

const OptOutCase kOptOuts[] = {
    {"noai", "X-Robots-Tag: noai\r\n", {}, false},
    {"noimageai among others", "X-Robots-Tag: noindex, NoImageAI\r\n", {}, false},
    {"for us by name", "X-Robots-Tag: parser: noimageai\r\n", {}, false},
    {"the second of two headers", "X-Robots-Tag: noindex\r\nX-Robots-Tag: noai\r\n", {}, false},
    {"for another agent", "X-Robots-Tag: otherbot: noai\r\n", {}, true},
    {"other directives", "X-Robots-Tag: noindex, nofollow\r\n", {}, true},
    {"--ignore-opt-out", "X-Robots-Tag: noai\r\n", {"--ignore-opt-out"}, true},
};

void PrintTo(const OptOutCase& c, std::ostream* os) { *os << c.name; }

class OptOut : public DownloadCli, public ::testing::WithParamInterface<OptOutCase> {};

// An opted-out picture is a fact about the link: archived, and not asked
// by the next run.
TEST_P(OptOut, ThePictureIsNotSavedButArchived) {
  const OptOutCase& c = GetParam();
  server.Respond("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n" + c.header +
                 "Content-Length: " + std::to_string(kPicture.size()) + "\r\n\r\n" + kPicture);
  const std::string archive = (dir / "archive.db").string();
  std::vector<std::string> args = {"--archive", archive};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const std::string input = server.Url("/a.png") + "\n";
  const Finished run = Download(args, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Files().size(), c.saved ? 1u : 0u) << run.err;
  EXPECT_NE(run.err.find(c.saved ? "1 saved" : "0 saved"), std::string::npos) << run.err;
  if (!c.saved) {
    EXPECT_NE(run.err.find(server.Url("/a.png") + ": opted out of AI use (X-Robots-Tag: "), std::string::npos);
    EXPECT_NE(run.err.find("0 not allowed by robots.txt, 1 opted out"), std::string::npos) << run.err;
  }
  const Finished again = Download(args, input);
  EXPECT_NE(again.err.find("0 saved, 1 skipped"), std::string::npos) << again.err;
  EXPECT_EQ(server.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Headers, OptOut, ::testing::ValuesIn(kOptOuts), testing_support::RowName());

struct PauseCase {
  const char* name;
  std::vector<std::string> answers;  // before the picture
  std::string notices;               // the retries' pauses, in order
  std::string paused;                // the host's pauses in all
};

// A 429 or 503 without Retry-After pauses its host 1 s, then twice as long
// each time they repeat; Retry-After, when longer, is kept.
const PauseCase kPauses[] = {
    {"429 twice", {"429 Too Many Requests", "429 Too Many Requests"}, "retry 1 of 3 in 1 s|retry 2 of 3 in 2 s", "3 s"},
    {"503 three times", {"503 Service Unavailable", "503 Service Unavailable", "503 Service Unavailable"},
     "retry 1 of 3 in 1 s|retry 2 of 3 in 2 s|retry 3 of 3 in 4 s", "7 s"},
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class HostPause : public DownloadCli, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(HostPause, DoublesFromOneSecondAndIsToldAtTheEnd) {
  const PauseCase& c = GetParam();
  for (const std::string& status : c.answers) server.Respond(Answer("busy", "text/html", status));
  server.Respond(Answer(kPicture));
  const Finished run = Download({"--retries", "3", "--jobs", "1"}, server.Url("/a.png") + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::size_t at = 0;
  for (std::size_t from = 0; from < c.notices.size();) {
    const std::size_t bar = std::min(c.notices.find('|', from), c.notices.size());
    const std::string notice = c.notices.substr(from, bar - from);
    at = run.err.find(notice, at);
    EXPECT_NE(at, std::string::npos) << notice << "\n" << run.err;
    from = bar + 1;
  }
  EXPECT_NE(run.err.find("0 opted out; paused: 127.0.0.1:" + std::to_string(server.Port()) + " " + c.paused + "\n"),
            std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(Answers, HostPause, ::testing::ValuesIn(kPauses), testing_support::RowName());

}  // namespace
}  // namespace download_test
