// A transfer handle is reused from link to link: however one transfer
// ends, the next link on the same handle is fetched as if the handle were
// new.

#include <chrono>
#include <functional>

#include "download_fixture.h"
#include "support/row_name.h"

namespace download_test {
namespace {

using Connection = testing_support::LoopbackServer::Connection;
using namespace std::chrono_literals;

struct EndingCase {
  const char* name;
  std::function<void(Connection&)> first;  // serves the first link
  std::vector<std::string> args;
};

const EndingCase kEndings[] = {
    {"redirect to a refused protocol",
     [](Connection& c) {
       c.ReadRequest();
       c.Send("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
     },
     {}},
    {"reset",
     [](Connection& c) {
       c.ReadRequest();
       c.Reset();
     },
     {}},
    {"timeout",
     [](Connection& c) {
       c.ReadRequest();
       c.Send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 5000\r\n\r\n");
       c.WaitForClientClose();
     },
     {"--timeout", "1"}},
    {"too large", [](Connection& c) {
       c.ReadRequest();
       c.Send(Answer(Png(3000)));
     },
     {"--max-size", "1000"}},
    {"not a picture",
     [](Connection& c) {
       c.ReadRequest();
       c.Send(Answer("<html>hello</html>", "text/html"));
     },
     {}},
    {"gone",
     [](Connection& c) {
       c.ReadRequest();
       c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
     },
     {}},
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class HandleReuse : public DownloadCli, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(HandleReuse, TheNextLinkOnTheSameHandleIsSaved) {
  const EndingCase& c = GetParam();
  server.Script(c.first);
  server.Respond(Answer(Png(300, 1)));
  server.Respond(Answer(Png(300, 2)));
  std::vector<std::string> args = {"--jobs", "1", "--per-host", "1"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Finished run =
      Download(args, server.Url("/first.png") + "\n" + server.Url("/a.png") + "\n" + server.Url("/b.png") + "\n");
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.err.find("libcurl refused"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("2 saved, 0 skipped (archive or already there)"), std::string::npos) << run.err;
  EXPECT_EQ(Files().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Endings, HandleReuse, ::testing::ValuesIn(kEndings), testing_support::RowName());

}  // namespace
}  // namespace download_test
