// A download session's rules over several runs: the shard's done mark and
// what a rerun asks again, the dry run's plan, the record's rows of
// pictures found already in a tar or the folder, and what a stop, a proxy
// or its refusal of our login may never make a fact.

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <thread>

#include "download_fixture.h"
#include "pictures/folder/picture_name.h"
#include "servers.h"
#include "support/socks5_server.h"
#include "support/row_name.h"

namespace download_test {
namespace {

using Connection = testing_support::LoopbackServer::Connection;
using namespace std::chrono_literals;

std::string Sqlite(const std::string& file, const std::string& sql) {
  return cli_test::RunProgram({"/usr/bin/sqlite3", file, sql}).out;
}

std::string Busy() { return "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"; }

// The paths the server was asked for, in order.
std::vector<std::string> Paths(const testing_support::LoopbackServer& server) {
  std::vector<std::string> paths;
  for (const std::string& head : server.Requests()) {
    const std::size_t from = head.find(' ') + 1;
    std::string target = head.substr(from, head.find(' ', from) - from);
    // An absolute-form request (through a proxy) keeps only its path.
    if (target.rfind("http://", 0) == 0) target = target.substr(target.find('/', 7));
    paths.push_back(target);
  }
  return paths;
}

class Shard : public DownloadCli {
protected:
  std::string List(const std::vector<std::string>& names) const {
    std::string list;
    for (const std::string& name : names) list += server.Url("/" + name) + "\n";
    return Write("links-" + std::to_string(++lists_) + ".txt", list);
  }
  Finished Tars(std::vector<std::string> args, const std::function<void(pid_t)>& meanwhile = {}) const {
    args.insert(args.begin(), {"--jobs", "1", "--output-format", "webdataset", "--shard-size", "2"});
    return Download(args, "", meanwhile);
  }
  mutable int lists_ = 0;
};

// Links that got 503 are asked again by the same command once the server
// is well; a shard with nothing left costs nothing; a dry run says which
// links a rerun would ask; another list is refused unless appended.
TEST_F(Shard, ARerunAsksAgainExactlyWhatWasNoFact) {
  const std::string links = List({"a.png", "b.png", "c.png", "d.png", "e.png"});
  server.Respond(Busy());
  server.Respond(Answer(Png(300, 1)));
  server.Respond(Busy());
  server.Respond("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  server.Respond(Answer(Png(300, 2)));
  const Finished first = Tars({"--input", links});
  ASSERT_EQ(first.exit_code, 1) << first.err;
  ASSERT_TRUE(fs::exists(pics / "pictures.summary.json"));
  EXPECT_NE(ReadFile(pics / "pictures.summary.json").find("\"unsettled\":2}"), std::string::npos);

  const Finished plan = Tars({"--input", links, "--dry-run"});
  EXPECT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_EQ(std::count(plan.out.begin(), plan.out.end(), '\n'), 2) << plan.out;
  EXPECT_NE(plan.out.find(server.Url("/a.png") + "\t"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find(server.Url("/c.png") + "\t"), std::string::npos) << plan.out;

  server.Respond(Answer(Png(300, 3)));
  server.Respond(Answer(Png(300, 4)));
  const Finished second = Tars({"--input", links});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(Paths(server), (std::vector<std::string>{"/a.png", "/b.png", "/c.png", "/d.png", "/e.png", "/a.png",
                                                     "/c.png"}));
  const std::string mark = ReadFile(pics / "pictures.summary.json");
  EXPECT_NE(mark.find("\"saved\":4,"), std::string::npos) << mark;
  EXPECT_NE(mark.find("\"unsettled\":0}"), std::string::npos) << mark;
  EXPECT_FALSE(fs::exists(pics / "pictures.unsettled"));

  const Finished third = Tars({"--input", links});
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_NE(third.err.find("says this shard is done; nothing to do"), std::string::npos) << third.err;
  EXPECT_EQ(Tars({"--input", links, "--dry-run"}).out, "");
  EXPECT_EQ(server.Requests().size(), 7u);

  const std::string other = List({"f.png"});
  const Finished refused = Tars({"--input", other});
  EXPECT_EQ(refused.exit_code, 2) << refused.err;
  EXPECT_NE(refused.err.find((pics / "pictures.summary.json").string() + " marks this shard done for another link"),
            std::string::npos)
      << refused.err;
  server.Respond(Answer(Png(300, 5)));
  const Finished appended = Tars({"--input", other, "--append"});
  EXPECT_EQ(appended.exit_code, 0) << appended.err;
  EXPECT_TRUE(fs::exists(pics / "pictures-000002.tar")) << testing::PrintToString(Files());
  EXPECT_EQ(server.Requests().size(), 8u);
}

// A stop is no end of the run: no mark is written, and the same command
// fetches the rest.
TEST_F(Shard, AStoppedShardIsNotMarkedDone) {
  const std::string links = List({"a.png", "b.png", "c.png"});
  server.Respond(Answer(Png(300, 1)));
  server.Script([](Connection& c) {
    c.ReadRequest();
    c.WaitForClientClose();
  });
  const Finished stopped = Tars({"--input", links}, [&](pid_t pid) {
    ASSERT_TRUE(server.WaitForRequests(2));
    ::kill(pid, SIGTERM);
  });
  EXPECT_EQ(stopped.exit_code, 128 + SIGTERM) << stopped.err;
  EXPECT_FALSE(fs::exists(pics / "pictures.summary.json"));
  server.Respond(Answer(Png(300, 2)));
  server.Respond(Answer(Png(300, 3)));
  const Finished rerun = Tars({"--input", links});
  EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
  EXPECT_TRUE(fs::exists(pics / "pictures.summary.json"));
  EXPECT_EQ(Paths(server), (std::vector<std::string>{"/a.png", "/b.png", "/b.png", "/c.png"}));
}

// A run killed after a tar was renamed but before its rows were committed:
// the rerun writes them from the tar's records, SHA-256 included, and asks
// nothing. The same for a picture in the folder and its metadata line.
TEST_F(Shard, PicturesAlreadySavedGetTheirRowsAndLines) {
  const std::string links = List({"a.png", "b.png"});
  const std::string archive = (dir / "a.db").string();
  server.Respond(Answer(Png(300, 1)));
  server.Respond(Answer(Png(300, 2)));
  ASSERT_EQ(Tars({"--input", links, "--archive", archive}).exit_code, 0);
  const std::string rows = Sqlite(archive, "SELECT url, file, size, sha256 FROM downloads ORDER BY url");
  Sqlite(archive, "DELETE FROM downloads");
  fs::remove(pics / "pictures.summary.json");
  const Finished tars = Tars({"--input", links, "--archive", archive});
  EXPECT_EQ(tars.exit_code, 0) << tars.err;
  EXPECT_EQ(Sqlite(archive, "SELECT url, file, size, sha256 FROM downloads ORDER BY url"), rows);

  const fs::path folder = dir / "files";
  const std::string metadata = (dir / "meta.jsonl").string();
  const std::string files_archive = (dir / "f.db").string();
  server.Respond(Answer(Png(300, 3)));
  server.Respond(Answer(Png(300, 4)));
  const auto files = [&] {
    return cli_test::RunProgram({PARSER_CLI, "download", "--ignore-robots", "--jobs", "1", "--dir", folder.string(), "--input", links,
                                 "--archive", files_archive, "--write-metadata", metadata});
  };
  ASSERT_EQ(files().exit_code, 0);
  const std::string lines = ReadFile(metadata);
  const std::string file_rows = Sqlite(files_archive, "SELECT url, file, size, sha256 FROM downloads ORDER BY url");
  // Killed after the second picture's rename, before its line and row.
  std::ofstream(metadata, std::ios::trunc) << lines.substr(0, lines.find('\n') + 1);
  Sqlite(files_archive, "DELETE FROM downloads WHERE url LIKE '%b.png'");
  const Finished rerun = files();
  EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
  EXPECT_EQ(Sqlite(files_archive, "SELECT url, file, size, sha256 FROM downloads ORDER BY url"), file_rows);
  const std::string again = ReadFile(metadata);
  EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 2) << again;
  EXPECT_NE(again.find("b.png"), std::string::npos) << again;
  EXPECT_EQ(server.Requests().size(), 4u);
}

// Answers held in a streak that no end of the run decided are no facts: a
// stop archives none of them.
TEST_F(DownloadCli, AStopArchivesNoHeldAnswer) {
  std::string input;
  for (int i = 0; i < 3; ++i) {
    server.Respond(Answer("<html>wait</html>", "text/html"));
    input += server.Url("/page" + std::to_string(i) + ".png") + "\n";
  }
  server.Script([](Connection& c) {
    c.ReadRequest();
    c.WaitForClientClose();
  });
  input += server.Url("/held.png") + "\n";
  const std::string archive = (dir / "a.db").string();
  const Finished run = Download({"--jobs", "1", "--archive", archive}, input, [&](pid_t pid) {
    ASSERT_TRUE(server.WaitForRequests(4));
    ::kill(pid, SIGINT);
  });
  EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
  EXPECT_EQ(Sqlite(archive, "SELECT count(*) FROM downloads"), "0\n");
}

struct ProxyAnswerCase {
  const char* name;
  std::string answer;
  int hosts;
  int links_per_host;
  int asked;  // requests the proxy gets
};

const ProxyAnswerCase kProxyAnswers[] = {
    {"pages of its own for every host", Answer("<html>log in to the wifi</html>", "text/html"), 3, 4, 5},
    {"a 404 of its own", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 1, 1, 1},
};

void PrintTo(const ProxyAnswerCase& c, std::ostream* os) { *os << c.name; }

class ForwardingProxy : public DownloadCli, public ::testing::WithParamInterface<ProxyAnswerCase> {};

// What a proxy that forwards plain-http requests answered may be its own
// page: never a fact about the link, and a streak of them over every host
// gives the proxy up.
TEST_P(ForwardingProxy, AnswersAreNoFacts) {
  const ProxyAnswerCase& c = GetParam();
  std::string input;
  for (int h = 0; h < c.hosts; ++h) {
    for (int l = 0; l < c.links_per_host; ++l) {
      server.Respond(c.answer);
      input += "http://host" + std::to_string(h) + ".test/" + std::to_string(l) + ".png\n";
    }
  }
  const std::string archive = (dir / "a.db").string();
  const Finished run =
      Download({"--jobs", "1", "--archive", archive, "--proxy", "http://127.0.0.1:" + std::to_string(server.Port())},
               input);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(Sqlite(archive, "SELECT count(*) FROM downloads"), "0\n") << run.err;
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(c.asked)) << run.err;
  if (c.asked < c.hosts * c.links_per_host) {
    EXPECT_NE(run.err.find("proxy http://127.0.0.1:" + std::to_string(server.Port()) + ": 5 answers in a row"),
              std::string::npos)
        << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ForwardingProxy, ::testing::ValuesIn(kProxyAnswers), testing_support::RowName());

// A proxy that refuses our login ends the download at once with its own
// message: no link is blamed, no host given up, nothing archived.
struct ProxyLoginCase {
  const char* name;
  bool socks;
  std::string user;  // "" for no login
  bool https;
  std::string said;  // after "Proxy SCHEME://[user:***@]127.0.0.1:PORT "
};

const ProxyLoginCase kProxyLogins[] = {
    {"none given to an http proxy", false, "", false, "asks for credentials: HTTP 407"},
    {"refused at a CONNECT", false, "user:wrong@", true, "refused the credentials: HTTP 401"},
    {"refused by a SOCKS5 proxy", true, "user:wrong@", false, "refused the user name and password"},
};

void PrintTo(const ProxyLoginCase& c, std::ostream* os) { *os << c.name; }

class ProxyLogin : public DownloadCli, public ::testing::WithParamInterface<ProxyLoginCase> {};

TEST_P(ProxyLogin, ARefusalEndsTheRun) {
  const ProxyLoginCase& c = GetParam();
  std::optional<Tinyproxy> http;
  std::optional<testing_support::Socks5Server> socks;
  std::uint16_t port = 0;
  if (c.socks) {
    socks.emplace(server.Port(), testing_support::Socks5Server::Login{"user", "right"});
    port = socks->Port();
  } else {
    http.emplace(dir / "proxy", "BasicAuth user right\n");
    port = http->Port();
  }
  const std::string scheme = c.socks ? "socks5h://" : "http://";
  std::string input;
  for (int i = 0; i < 8; ++i) {
    input += std::string(c.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(server.Port()) + "/" +
             std::to_string(i) + ".png\n";
  }
  const std::string archive = (dir / "a.db").string();
  const Finished run =
      Download({"--archive", archive, "--proxy", scheme + c.user + "127.0.0.1:" + std::to_string(port)}, input);
  EXPECT_EQ(run.exit_code, 3) << run.err;
  const std::string shown = scheme + (c.user.empty() ? "" : "user:***@") + "127.0.0.1:" + std::to_string(port);
  EXPECT_NE(run.err.find("parser-cli download: Proxy " + shown + " " + c.said + "\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("given up"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("wrong"), std::string::npos) << run.err;
  EXPECT_EQ(Sqlite(archive, "SELECT count(*) FROM downloads"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Logins, ProxyLogin, ::testing::ValuesIn(kProxyLogins), testing_support::RowName());

// The summary of a long shard lists the first links not saved and counts
// the others, so that its memory does not grow with the failures.
TEST_F(Shard, TheSummaryListsTheFirstThousandLinksNotSaved) {
  const std::uint16_t closed = testing_support::UnusedLoopbackPort();
  std::string list;
  for (int i = 0; i < 1003; ++i) list += "http://127.0.0.1:" + std::to_string(closed) + "/" + std::to_string(i) + ".png\n";
  const Finished run = Tars({"--input", Write("closed.txt", list), "--quiet", "--jobs", "8"});
  EXPECT_EQ(run.exit_code, 1);
  const std::string summary = ReadFile(pics / "pictures.summary.json");
  EXPECT_NE(summary.find("\"failed\":1003,"), std::string::npos) << summary.substr(0, 200);
  EXPECT_NE(summary.find("\"not_saved_unlisted\":3,"), std::string::npos);
  EXPECT_EQ(static_cast<std::size_t>(std::count(summary.begin(), summary.end(), '{')), 1u + 1000u);
}

// Names carry 64 bits of the link's hash, so that two links of one stem
// never share one in practice; a picture an earlier version named with 48
// bits is still found where it is.
TEST_F(DownloadCli, PicturesNamedByAnEarlierVersionAreFound) {
  const std::string url = server.Url("/image.png");
  const std::string base = pictures::NameBase(url);
  EXPECT_EQ(base.size(), std::string("image-").size() + 16) << base;
  fs::create_directories(pics);
  std::ofstream(pics / (pictures::EarlierNameBase(base) + ".png"), std::ios::binary) << Png(300);
  const Finished run = Download({}, url + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("0 saved, 1 skipped"), std::string::npos) << run.err;
  EXPECT_EQ(server.Requests().size(), 0u);
}

struct StalledCase {
  const char* name;
  const char* option;    // "" or --dry-run
  const char* redirect;  // the stream a reader never reads
};

const StalledCase kStalled[] = {
    {"dry run into a stalled standard output", "--dry-run", "1>"},
    {"failures into a stalled standard error", "", "2>"},
};

void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }

class StalledReader : public DownloadCli, public ::testing::WithParamInterface<StalledCase> {};

// A stop signal ends the run at once even while what it writes waits for a
// reader that reads nothing.
TEST_P(StalledReader, AStopIsNotHeldUp) {
  const StalledCase& c = GetParam();
  const std::uint16_t closed = testing_support::UnusedLoopbackPort();
  std::string list;
  for (int i = 0; i < 3000; ++i) list += "http://127.0.0.1:" + std::to_string(closed) + "/" + std::to_string(i) + ".png\n";
  const std::string links = Write("links.txt", list);
  const fs::path fifo = dir / "stalled";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string command = "exec " + std::string(c.redirect) + fifo.string() + " " + PARSER_CLI + " download " +
                              c.option + " --jobs 8 --dir " + pics.string() + " --input " + links;
  // A writer of our own tells when the pipe takes no more.
  const int probe = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const Finished run = cli_test::RunProgram({"/bin/bash", "-c", command}, "", [&](pid_t pid) {
    for (pollfd p{probe, POLLOUT, 0}; ::poll(&p, 1, 0) == 1 && ::kill(pid, 0) == 0; p.revents = 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGTERM);
  });
  ::close(probe);
  ::close(held);
  EXPECT_EQ(run.exit_code, 128 + SIGTERM) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Streams, StalledReader, ::testing::ValuesIn(kStalled), testing_support::RowName());

// A proxy of the environment that the download does not speak stops it
// only when a link would go through it.
TEST_F(DownloadCli, AnEnvironmentProxyWeDoNotSpeakIsRefusedOnlyWhenUsed) {
  const std::string clean = "env -u http_proxy -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy "
                            "-u NO_PROXY ";
  const std::string cli = std::string(PARSER_CLI) + " download --ignore-robots --dir " + pics.string();
  const struct {
    std::string environment;
    std::string url;
    int exit_code;
    std::string said;
  } rows[] = {
      {"https_proxy=https://127.0.0.1:1", server.Url("/a.png"), 0, ""},
      {"NO_PROXY='*' all_proxy=socks4://127.0.0.1:1", server.Url("/b.png"), 0, ""},
      {"https_proxy=https://127.0.0.1:1", "https://127.0.0.1:" + std::to_string(server.Port()) + "/c.png", 2,
       "https_proxy 'https://127.0.0.1:1': the scheme is http://, socks5:// or socks5h://, not https://"},
  };
  for (const auto& row : rows) {
    if (row.exit_code == 0) server.Respond(Answer(Png(300)));
    const Finished run = Shell("echo '" + row.url + "' | " + clean + row.environment + " " + cli);
    EXPECT_EQ(run.exit_code, row.exit_code) << row.environment << ": " << run.err;
    if (!row.said.empty()) {
      EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(server.Requests().size(), 2u);
}

// "URL TAR/MEMBER SHA256" for every picture in the tars of a folder, sorted.
constexpr char kTarPictures[] = R"(
import json, os, sys, tarfile
lines = []
for name in sorted(os.listdir(sys.argv[1])):
    if not name.endswith('.tar'):
        continue
    with tarfile.open(os.path.join(sys.argv[1], name)) as tar:
        members = tar.getmembers()
        for picture, record in zip(members[0::2], members[1::2]):
            r = json.loads(tar.extractfile(record).read())
            lines.append('%s %s/%s %s' % (r['url'], name, picture.name, r['sha256']))
for line in sorted(lines):
    print(line)
)";

// SIGKILL right after a tar is renamed, when its pictures' rows are not yet
// committed, round after round: after each rerun, the record names exactly
// the pictures the tars hold.
TEST_F(DownloadCli, KilledTarRunsLeaveTheRecordAndTheTarsInAgreement) {
  cli_test::Background site({DEMO_SITE, "--port", "0", "--links", "30", "--slow-pictures", "5"});
  const std::string& first = site.FirstLine();
  const std::string host = first.substr(first.find("http://") + 7, first.rfind('/') - first.find("http://") - 7);
  const std::string links = (dir / "links.txt").string();
  ASSERT_EQ(Shell(std::string(PARSER_CLI) + " scrape --host " + host +
                  " --query cat --from 1 --to 2 --lf --quiet --output " + links)
                .exit_code,
            0);
  const std::string archive = (dir / "a.db").string();
  const std::vector<std::string> args = {"--input", links, "--archive", archive, "--output-format", "webdataset",
                                         "--shard-size", "4", "--quiet"};
  const auto tars = [&] {
    std::size_t count = 0;
    if (fs::exists(pics)) {
      for (const auto& e : fs::directory_iterator(pics)) count += e.path().extension() == ".tar";
    }
    return count;
  };
  const auto rows_and_tars = [&] {
    const Finished in_tars = cli_test::RunProgram({"/usr/bin/python3", "-c", kTarPictures, pics.string()});
    EXPECT_EQ(in_tars.exit_code, 0) << in_tars.err;
    const Finished rows = cli_test::RunProgram(
        {"/usr/bin/sqlite3", "-separator", " ", archive,
         "SELECT url, file, sha256 FROM downloads WHERE outcome = 'saved' ORDER BY url, file"});
    return std::make_pair(rows.out, in_tars.out);
  };
  std::mt19937 random(20261215);
  int killed_rounds = 0;
  for (int round = 0; round < 4; ++round) {
    const std::size_t target = tars() + 1 + std::uniform_int_distribution<std::size_t>(0, 1)(random);
    const Finished killed = Download(args, "", [&](pid_t pid) {
      while (tars() < target && ::kill(pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::kill(pid, SIGKILL);
    });
    if (killed.exit_code == 0) break;
    ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
    ++killed_rounds;
    // At any instant, a row names only a picture a finished tar holds.
    const auto [rows, in_tars] = rows_and_tars();
    std::istringstream lines(rows);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(in_tars.find(line + "\n"), std::string::npos) << "round " << round << ": " << line;
    }
  }
  EXPECT_GT(killed_rounds, 0);
  const Finished last = Download(args);
  ASSERT_EQ(last.exit_code, 0) << last.err;
  const auto [rows, in_tars] = rows_and_tars();
  EXPECT_EQ(rows, in_tars);
  EXPECT_EQ(Sqlite(archive, "SELECT count(*) FROM downloads WHERE outcome = 'saved'"), "60\n");
}

}  // namespace
}  // namespace download_test
