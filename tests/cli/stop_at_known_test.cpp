// parser-cli scrape --archive FILE --stop-at-known K against a real archive
// file: a query ends after K links in a row that the archive holds, and the
// next query still runs; the archive is only read, and not during a pause.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "pictures/ledger/ledger.h"

using namespace pictures;

namespace cli_test {
namespace {

class StopAtKnown : public ParserCli {
protected:
  // An archive holding `urls`, as earlier downloads would have left it.
  std::string ArchiveOf(const std::vector<std::string>& urls) {
    const std::string path = (dir / "archive.db").string();
    pictures::Ledger archive(path);
    for (const std::string& url : urls) archive.Add({url, "", 0, "", 1700000000, pictures::Outcome::kFailed});
    archive.Commit();
    return path;
  }
};

TEST_F(StopAtKnown, AQueryEndsAfterKKnownLinksInARow) {
  // "http://%EA/4" as the download archives the page's "\xEA/4".
  const std::string archive =
      ArchiveOf({"http://k/1", "http://k/2", "http://k/3", "http://%EA/4", "http://k/5", "http://k/6", "http://k/7",
                 "http://k/8"});
  const std::vector<std::vector<std::string>> pages = {
      {"k/1", "n/1", "k/2"},                // query a, page 1: a new link breaks the run
      {"k/3", "\xEA/4", "k/5", "n/2"},      // page 2: three known in a row; the page is still written whole
      {"k/6", "k/7"},                       // query b, page 1: its count starts at zero
      {"n/3"},                              // page 2
      {"k/8"},                              // page 3, the last
  };
  for (const auto& values : pages) server.Respond(Ok(Page(values)));
  const Finished r = Scrape({"--query", "a", "--query", "b", "--from", "1", "--to", "3", "--archive", archive,
                             "--stop-at-known", "3", "--lf", "--quiet"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "http://k/1\nhttp://n/1\nhttp://k/2\nhttp://k/3\nhttp://%EA/4\nhttp://k/5\nhttp://n/2\n"
            "http://k/6\nhttp://k/7\nhttp://n/3\nhttp://k/8\n");
  EXPECT_EQ(r.err, "parser-cli: query 'a' ends at page 2: 3 links in a row are in the archive\n");
  EXPECT_EQ(server.ConnectionCount(), pages.size());
}

TEST_F(StopAtKnown, ArgumentsAndArchivesItCannotUseStopBeforeAnyRequest) {
  const std::string archive = ArchiveOf({"http://k/1"});
  const std::string broken = Write("broken.db", std::string(4096, 'x'));
  const std::string output = Write("links.txt", "kept\n");
  const std::string typo = (dir / "typo.db").string();
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } rows[] = {
      {{"--stop-at-known", "2"}, 2, "parser-cli scrape: --stop-at-known needs --archive\n"},
      {{"--archive", archive}, 2, "parser-cli scrape: --archive needs --stop-at-known\n"},
      {{"--archive", archive, "--stop-at-known", "0"}, 2, "parser-cli scrape: --stop-at-known must be 1 or more\n"},
      {{"--archive", broken, "--stop-at-known", "1", "--output", output}, 2,
       "parser-cli scrape: Cannot open the archive " + broken + ": file is not a database\n"},
      {{"--archive", typo, "--stop-at-known", "1", "--output", output}, 2,
       "parser-cli scrape: Cannot open the archive " + typo + ": No such file or directory\n"},
      {{"--archive", "", "--stop-at-known", "1"}, 2, "parser-cli scrape: --archive needs a file name, not ''\n"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"--query", "q", "--from", "1", "--to", "2"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Finished r = Scrape(args);
    EXPECT_EQ(r.exit_code, row.exit_code) << row.err;
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_EQ(ReadFile(output), "kept\n");
  EXPECT_FALSE(fs::exists(typo)) << "a lookup made the archive it did not find";
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

// While the run pauses between pages, it holds no read of the archive: a
// download writing the same file meanwhile can checkpoint its log to the
// end (TRUNCATE is busy while any reader holds an older snapshot).
TEST_F(StopAtKnown, ThePauseHoldsNoReadOfTheArchive) {
  const std::string archive = ArchiveOf({"http://k/1"});
  const std::string output = (dir / "links.txt").string();
  server.Respond(Ok(Page({"k/1", "n/1"})));
  std::string checkpoint;
  const Finished r = Scrape({"--query", "q", "--from", "1", "--to", "2", "--delay", "25000", "--archive", archive,
                             "--stop-at-known", "5", "--output", output, "--quiet"},
                            "", [&](pid_t pid) {
                              // The page is written after its lookups; the pause follows.
                              for (int i = 0; i < 2000 && ReadFile(output).empty(); ++i) {
                                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                              }
                              RunProgram({"/usr/bin/sqlite3", archive,
                                          "INSERT INTO downloads VALUES ('http://k/2', '', 0, '', 1, 'saved')"});
                              checkpoint = RunProgram({"/usr/bin/sqlite3", archive,
                                                       "PRAGMA wal_checkpoint(TRUNCATE)"}).out;
                              ::kill(pid, SIGINT);
                            });
  EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.err;
  EXPECT_EQ(checkpoint, "0|0|0\n");
  EXPECT_EQ(ReadFile(output), "http://k/1\r\nhttp://n/1\r\n");
}

// The count shapes the output, so a journal does not go on under another.
TEST_F(StopAtKnown, AJournalKeepsItsCount) {
  const std::string archive = ArchiveOf({"http://k/1"});
  const std::string output = (dir / "links.txt").string();
  const std::string journal = (dir / "links.journal").string();
  const auto run = [&](const std::string& k) {
    return Scrape({"--query", "q", "--from", "1", "--to", "2", "--archive", archive, "--stop-at-known", k, "--output",
                   output, "--journal", journal, "--quiet"});
  };
  server.Respond(Ok(Page({"n/1"})));
  server.Respond(Ok(Page({"n/2"})));
  EXPECT_EQ(run("1").exit_code, 0);
  const Finished r = run("2");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "parser-cli scrape: the journal " + journal +
                       " belongs to a run with other arguments: --stop-at-known differs\n");
}

// A query ended by known links leaves a journal whose next record is the
// next query's first page, which a rerun must take as the run's order.
TEST_F(StopAtKnown, AJournalOfAQueryEndedEarlyIsInOrder) {
  const std::string archive = ArchiveOf({"http://k/1"});
  const std::string output = (dir / "links.txt").string();
  const std::string journal = (dir / "links.journal").string();
  const auto run = [&] {
    return Scrape({"--query", "a", "--query", "b", "--from", "1", "--to", "2", "--archive", archive,
                   "--stop-at-known", "1", "--output", output, "--journal", journal, "--quiet"});
  };
  server.Respond(Ok(Page({"k/1"})));  // ends query a at its first page
  server.Respond(Ok(Page({"n/1"})));
  server.Respond(Ok(Page({"n/2"})));
  const Finished first = run();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const Finished again = run();
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err, "parser-cli: the run in " + journal + " is already complete\n");
  EXPECT_EQ(ReadFile(output), "http://k/1\r\nhttp://n/1\r\nhttp://n/2\r\n");
  EXPECT_EQ(server.ConnectionCount(), 3u);
}

}  // namespace
}  // namespace cli_test
