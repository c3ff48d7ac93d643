// Every way one link can end, against the scripted loopback server.

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "download_fixture.h"
#include "pictures/folder/picture_name.h"
#include "scrape/constants.h"
#include "support/row_name.h"

using namespace pictures;

namespace download_test {
namespace {

using Connection = testing_support::LoopbackServer::Connection;
using namespace std::chrono_literals;

// One row: the server's scripts, extra arguments, and the expected end. An empty `saved` means no
// file may remain; `ext` is then unused.
struct OutcomeCase {
  const char* name;
  std::vector<std::function<void(Connection&)>> scripts;  // one per connection
  std::vector<std::string> args;
  int exit_code;
  std::string message;  // a line of standard error; URL stands for the link
  std::string saved;    // the file's bytes and extension, when one is saved
  std::string ext;
};

// Script for one connection: reads the request, then writes `raw` as the whole answer; `raw` is
// captured by value so the script outlives the call.
std::function<void(Connection&)> Send(std::string raw) {
  return [raw](Connection& c) {
    c.ReadRequest();
    c.Send(raw);
  };
}

// One chunk and no Content-Length, so the size is known only while reading. The chunk size is hex:
// a 3000-byte body gives "bb8", then the zero-size end chunk.
std::string Chunked(const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
         "\r\n" + body + "\r\n0\r\n\r\n";
}

const std::string kPicture = Png(3000);

const std::string kBmp = Bmp();

// A stated length over --max-size fails before the body; a chunked answer has none, so 1K (1024
// bytes) can trip only while reading. The "exactly" rows show the limit itself is allowed.
const OutcomeCase kOutcomes[] = {
    {"saved", {Send(Answer(kPicture))}, {}, 0, "1 saved, 0 skipped (archive or already there), 0 not pictures, 0 failed",
     kPicture, "png"},
    {"short gif saved", {Send(Answer(Gif(), "image/gif"))}, {}, 0, "1 saved", Gif(), "gif"},
    {"png cut at a chunk", {Send(Answer(kPicture.substr(0, 1000)))}, {}, 1,
     "failed: URL: HTTP 200, png without its format's end", "", ""},
    {"html with 200", {Send(Answer("<html>hotlinking is not allowed</html>", "text/html"))}, {}, 1,
     "not a picture: URL (HTTP 200, text/html)", "", ""},
    {"empty body", {Send(Answer("", "image/jpeg"))}, {}, 1, "not a picture: URL (HTTP 200, image/jpeg)", "", ""},
    {"too large by length", {Send(Answer(kPicture))}, {"--max-size", "1000"}, 1,
     "failed: URL: larger than 1000 bytes", "", ""},
    {"too large while read", {Send(Chunked(kPicture))}, {"--max-size", "1K"}, 1,
     "failed: URL: larger than 1024 bytes", "", ""},
    {"redirect to file", {Send("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n")},
     {}, 1, "failed: URL: Protocol \"file\" not supported or disabled in libcurl", "", ""},
    {"404", {Send(Answer("gone", "text/plain", "404 Not Found"))}, {"--retries", "3"}, 1, "failed: URL: HTTP 404", "",
     ""},
    {"429 then saved",
     {Send("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n"), Send(Answer(kPicture))},
     {"--retries", "1"}, 0, "URL: HTTP 429; retry 1 of 1 in 1 s", kPicture, "png"},
    {"503 without retries", {Send(Answer("busy", "text/plain", "503 Service Unavailable"))}, {}, 1,
     "failed: URL: HTTP 503", "", ""},
    {"reset",
     {[](Connection& c) {
       c.ReadRequest();
       c.Send("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + kPicture.substr(0, 100));
       c.Reset();
     }},
     {}, 1, "failed: URL: Recv failure: Connection reset by peer", "", ""},
    {"reset then saved",
     {[](Connection& c) {
        c.ReadRequest();
        c.Reset();
      },
      Send(Answer(kPicture))},
     {"--retries", "2"}, 0, "retry 1 of 2", kPicture, "png"},
    {"silent server", {[](Connection& c) {
       c.ReadRequest();
       c.Hold(20s);
     }},
     {"--timeout", "1"}, 1, "failed: URL: Operation too slow", "", ""},
    // The sniff waits for the bytes a BMP needs, even when they come in
    // two pieces.
    {"bmp in two pieces", {[](Connection& c) {
       c.ReadRequest();
       const std::string answer = Answer(kBmp, "image/bmp");
       // Headers plus only the body's first 12 bytes: the answer's length minus the body's, plus
       // 12. The rest comes 300 ms later, so the row saves only if the type check waits for more
       // bytes.
       c.Send(answer.substr(0, answer.size() - kBmp.size() + 12));
       c.Hold(300ms);
       c.Send(kBmp.substr(12));
     }},
     {}, 0, "1 saved", kBmp, "bmp"},
    {"cut short then saved",
     {[](Connection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3000\r\n\r\n" +
               kPicture.substr(0, 100));
        // Closing after 100 of the 3000 stated bytes leaves the 2900 remaining that the message
        // names; the retry's second connection gets the whole picture.
        c.Close();
      },
      Send(Answer(kPicture))},
     {"--retries", "1"}, 0, "URL: transfer closed with 2900 bytes remaining to read; retry 1 of 1", kPicture, "png"},
    // Refused on its stated length, not after the silence that follows.
    {"stated length over max size", {[](Connection& c) {
       c.ReadRequest();
       c.Send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3000\r\n\r\n");
       // The headers state 3000 bytes and no body follows; the row passes only if the run refuses
       // on that length rather than waiting through the 20 s hold.
       c.Hold(20s);
     }},
     {"--max-size", "1000", "--timeout", "60"}, 1, "failed: URL: larger than 1000 bytes", "", ""},
    {"exactly max size", {Send(Answer(kPicture))}, {"--max-size", "3000"}, 0, "1 saved", kPicture, "png"},
    {"exactly max size without a length", {Send(Chunked(kPicture))}, {"--max-size", "3000"}, 0, "1 saved", kPicture,
     "png"},
    {"trickle past max time", {[](Connection& c) {
       c.ReadRequest();
       c.SendSlowly(Answer(kPicture), 10, 100ms);
     }},
     {"--max-time", "1"}, 1, "failed: URL: Operation timed out after", "", ""},
};

// Lets gtest name a row in failure output instead of dumping its scripts and bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class Outcome : public DownloadCli, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcome, OneLink) {
  const OutcomeCase& c = GetParam();
  // Each script serves one connection, so rows with retries list one per attempt, in order.
  for (const auto& script : c.scripts) server.Script(script);
  const std::string url = server.Url("/pic/cat.png");
  std::vector<std::string> args = c.args;
  // One transfer at a time, so connections meet the scripts one after another.
  args.insert(args.end(), {"--jobs", "1"});
  const Finished run = Download(args, url + "\n");
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  std::string message = c.message;
  // Replaces only the first "URL": "failed: URL: HTTP 404" becomes "failed: ", the served link, ":
  // HTTP 404". A substring is matched, so rows may give part of a line, like "1 saved".
  if (const std::size_t at = message.find("URL"); at != std::string::npos) message.replace(at, 3, url);
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  // A link that saves nothing must leave the folder empty, not even a partial file.
  if (c.saved.empty()) {
    EXPECT_TRUE(Files().empty()) << testing::PrintToString(Files());
  } else {
    // Expected name from the same naming functions, given the link and the row's extension;
    // exactly that one file, holding the row's bytes.
    const std::string name = pictures::PictureName(pictures::NameBase(url), c.ext);
    EXPECT_EQ(Files(), std::vector<std::string>{name});
    EXPECT_EQ(ReadFile(pics / name), c.saved);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, Outcome, ::testing::ValuesIn(kOutcomes), testing_support::RowName());

}  // namespace
}  // namespace download_test
