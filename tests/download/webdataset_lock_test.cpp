// Two runs of one WebDataset shard at once (a retried cluster task starting
// while the first still runs): the second refuses, naming the lock and the
// process that holds it, and the tars hold every picture exactly once.

#include <unistd.h>

#include <chrono>
#include <future>
#include <set>

#include "download_fixture.h"
#include "kill_points.h"

namespace download_test {
namespace {

constexpr int kPictures = 12;

// Each member of the tars once a line: "KEY.EXT SIZE".
constexpr char kMembers[] = R"(
import os, sys, tarfile
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    if name.endswith('.tar'):
        with tarfile.open(os.path.join(folder, name)) as tar:
            for m in tar.getmembers():
                print(m.name, m.size)
)";

// The picture a request asks for: "/N.png" gives picture N.
std::string PictureFor(const std::string& request) {
  const std::size_t slash = request.find('/');
  return Png(300, std::stoi(request.substr(slash + 1)));
}

std::string Host() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

TEST_F(DownloadCli, ASecondRunOfAShardRefusesWhileTheFirstRuns) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  // The first answer waits for the test's word: the first run is still
  // busy when the second starts. Enough answers for both runs, so that a
  // second run let in would fetch every picture again.
  server.Script([released](testing_support::LoopbackServer::Connection& c) {
    const std::string request = c.ReadRequest();
    // Bounded, so that a test failing before its word still ends.
    released.wait_for(std::chrono::seconds(60));
    c.Send(Answer(PictureFor(request)));
  });
  for (int i = 1; i < 2 * kPictures; ++i) {
    server.Script([](testing_support::LoopbackServer::Connection& c) { c.Send(Answer(PictureFor(c.ReadRequest()))); });
  }
  std::string input;
  for (int i = 0; i < kPictures; ++i) {
    // By appending: GCC 12 warns wrongly about "text" + std::to_string.
    std::string path = "/";
    path += std::to_string(i);
    input += server.Url(path + ".png") + "\n";
  }
  const std::string links = Write("links.txt", input);
  const std::vector<std::string> args = {"--input", links, "--output-format", "webdataset", "--shard-size", "5",
                                         "--quiet"};

  Finished second;
  pid_t holder = 0;
  const Finished first = Download(args, "", [&](pid_t pid) {
    holder = pid;
    // The first run is under way: it has put pictures in a tar.
    WaitUntil(pid, [&] {
      return CountNames(pics, [](const std::string& name) { return name.find(".tar") != std::string::npos; }) > 0;
    });
    // The first run goes on once the second has ended, or once the second,
    // let in, has asked for a picture: the first's answers are all it asks.
    std::future<Finished> other = std::async(std::launch::async, [&] { return Download(args); });
    while (other.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           server.Requests().size() <= static_cast<std::size_t>(kPictures)) {
    }
    release.set_value();
    second = other.get();
  });
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(second.exit_code, 2) << second.err;
  EXPECT_EQ(second.err, "parser-cli download: " + (pics / "pictures.lock").string() +
                            " is held by another run of this shard (process " + std::to_string(holder) + " on " +
                            Host() + "); not starting a second one\n");

  const Finished members = cli_test::RunProgram({"/usr/bin/python3", "-c", kMembers, pics.string()});
  ASSERT_EQ(members.exit_code, 0) << members.err;
  std::istringstream lines(members.out);
  std::multiset<std::string> pictures;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(".png ") != std::string::npos) pictures.insert(line.substr(0, line.find('-')));
  }
  std::multiset<std::string> expected;
  for (int i = 0; i < kPictures; ++i) expected.insert(std::to_string(i));
  EXPECT_EQ(pictures, expected) << members.out;
  // The lock goes with the run that held it.
  EXPECT_FALSE(fs::exists(pics / "pictures.lock"));
}

}  // namespace
}  // namespace download_test
