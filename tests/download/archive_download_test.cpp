// The download and its archive as a whole: the archive is checked before
// the folder is made, a stop is prompt while another process holds the
// archive's lock, the folder's entries are durable before the commit that
// names them, and links go round from scrape to download and back to
// scrape --stop-at-known in one form.

#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "download_fixture.h"
#include "kill_points.h"
#include "other_connection.h"
#include "pictures/ledger/ledger.h"
#include "pictures/content/sha256.h"
#include "pictures/folder/picture_name.h"

namespace download_test {
namespace {

std::string Sqlite(const std::string& file, const std::string& sql) {
  return cli_test::RunProgram({"/usr/bin/sqlite3", file, sql}).out;
}

class ArchiveDownload : public DownloadCli {
protected:
  std::string archive = (dir / "archive.db").string();

  // An archive holding `urls`, as an earlier run would have left it.
  void Holding(const std::vector<std::string>& urls) const {
    pictures::Ledger a(archive);
    for (const std::string& url : urls) a.Add({url, "", 0, "", 1700000000, pictures::Outcome::kNotPicture});
    a.Commit();
  }
};

TEST_F(ArchiveDownload, AnArchiveItCannotUseIsRefusedBeforeTheFolderIsMade) {
  const std::string text = Write("text.db", std::string(4096, 'x'));
  const std::string in_missing_folder = (dir / "日本" / "a.db").string();
  const struct {
    std::string archive;
    std::string err;
  } rows[] = {
      {"", "parser-cli download: --archive needs a file name, not ''\n"},
      {in_missing_folder,
       "parser-cli download: Cannot open the archive " + in_missing_folder + ": No such file or directory\n"},
      {text, "parser-cli download: Cannot open the archive " + text + ": file is not a database\n"},
  };
  for (const auto& row : rows) {
    const Finished run = Download({"--archive", row.archive}, server.Url("/a.png") + "\n");
    EXPECT_EQ(run.exit_code, 2) << row.err;
    EXPECT_EQ(run.err, row.err);
    EXPECT_FALSE(fs::exists(pics)) << row.err;
  }
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(ArchiveDownload, ADryRunLeavesOutTheLinksTheArchiveHolds) {
  Holding({server.Url("/held.png")});
  const Finished run =
      Download({"--dry-run", "--archive", archive}, server.Url("/held.png") + "\n" + server.Url("/new.png") + "\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, server.Url("/new.png") + "\t" + pics.string() + "/" +
                         pictures::PictureName(pictures::NameBase(server.Url("/new.png")), "png") + "\n");
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

// A picture saved by a run without the archive (or one killed before its
// commit) is in the folder: the next run with the archive asks nothing and
// writes its row from the file.
TEST_F(ArchiveDownload, APictureAlreadyInTheFolderGetsItsRow) {
  const std::string picture = Png(700);
  server.Respond(Answer(picture));
  const std::string link = server.Url("/there.png");
  ASSERT_EQ(Download({}, link + "\n").exit_code, 0);
  const Finished run = Download({"--archive", archive}, link + "\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(server.ConnectionCount(), 1u);
  const std::string name = pictures::PictureName(pictures::NameBase(link), "png");
  EXPECT_EQ(Sqlite(archive, "SELECT url, file, size, sha256, outcome FROM downloads"),
            link + "|" + name + "|700|" + pictures::Sha256Hex(picture) + "|saved\n");
}

// Another process holds the archive's write lock for good: a SIGINT ends
// the run's wait for it with 130 and the summary, while the lock is still
// held (RunProgram's limit is the outer one).
TEST_F(ArchiveDownload, AStopIsPromptWhileAnotherProcessHoldsTheArchive) {
  Holding({});
  cli_test::OtherConnection other(archive, "BEGIN IMMEDIATE");
  server.Respond(Answer(Png(500)));
  const Finished run = Download({"--archive", archive}, server.Url("/a.png") + "\n", [&](pid_t pid) {
    // Once the picture has its final name: its row is then what waits.
    const auto saved = [&] {
      const std::vector<std::string> names = Files();
      return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.front() != '.'; });
    };
    WaitUntil(pid, saved);
    ::kill(pid, SIGINT);
  });
  EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
  EXPECT_NE(run.err.find("parser-cli download: Cannot write to the archive " + archive +
                         ": database is locked by another process, and the run was stopped while waiting\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("parser-cli download: 1 saved, 0 skipped (archive or already there), 0 not pictures, 0 "
                         "failed, 0 not allowed by robots.txt, 0 opted out\n"),
            std::string::npos)
      << run.err;
  other.Release();
  EXPECT_EQ(Sqlite(archive, "SELECT count(*) FROM downloads"), "0\n");
}

// After a power loss the archive must not name a file whose folder entry
// was lost: the folder is synced after the renames and before the archive's
// log is written with their rows (a checkpoint may make any commit durable).
TEST_F(ArchiveDownload, TheFolderIsSyncedBeforeTheCommitThatNamesItsFiles) {
  Holding({});
  server.Respond(Answer(Png(300, 1)));
  server.Respond(Answer(Png(300, 2)));
  const std::string input = Write("links.txt", server.Url("/a.png") + "\n" + server.Url("/b.png") + "\n");
  const fs::path trace = dir / "trace";
  // LeakSanitizer cannot run under ptrace; the other sanitizers can.
  const Finished run = Shell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -y -e "
                             "trace=fsync,fdatasync,syncfs,renameat,renameat2,pwrite64 -o " +
                             trace.string() + " " + PARSER_CLI + " download --ignore-robots --quiet --jobs 1 --dir " + pics.string() +
                             " --archive " + archive + " --input " + input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string steps;
  std::istringstream lines(ReadFile(trace));
  for (std::string line; std::getline(lines, line);) {
    std::string step;
    if (line.find("rename") != std::string::npos && line.find("<" + pics.string() + ">") != std::string::npos) {
      step = "rename";
    } else if (line.find("fsync(") != std::string::npos && line.find("<" + pics.string() + ">") != std::string::npos) {
      step = "sync folder";
    } else if (line.find("pwrite64(") != std::string::npos && line.find(archive + "-wal>") != std::string::npos) {
      step = "log";
    }
    if (!step.empty() && !steps.ends_with(step + "\n")) steps += step + "\n";
  }
  const std::size_t renamed = steps.find("rename\n");
  ASSERT_NE(renamed, std::string::npos) << steps;
  EXPECT_EQ(steps.find("rename\nlog\n"), std::string::npos) << steps;
  EXPECT_NE(steps.find("rename\nsync folder\nlog\n"), std::string::npos) << steps;
}

// scrape's output, lines or jsonl, fed to download --archive; then scrape
// --stop-at-known finds the links it wrote in the archive. The links carry
// Windows-1251 bytes, as this site's Cyrillic names do.
TEST_F(ArchiveDownload, LinksGoRoundFromScrapeToTheArchiveAndBack) {
  testing_support::LoopbackServer pictures_server;
  const std::string host = "127.0.0.1:" + std::to_string(pictures_server.Port());
  const std::vector<std::string> values = {host + "/pics/\xEA\xEE\xF2" "1.png", host + "/pics/\xEA\xEE\xF2" "2.png"};
  const auto scrape = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {PARSER_CLI, "scrape", "--host", "127.0.0.1:" + std::to_string(server.Port()),
                                     "--query", "q", "--from", "1", "--to", "2", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli_test::RunProgram(args);
  };
  for (const std::string format : {"lines", "jsonl"}) {
    fs::remove_all(pics);
    fs::remove(archive);
    const std::size_t asked = server.ConnectionCount();
    server.Respond(cli_test::Ok(cli_test::Page(values)));
    server.Respond(cli_test::Ok(cli_test::Page({})));
    const Finished links = scrape({"--format", format});
    ASSERT_EQ(links.exit_code, 0) << links.err;
    ASSERT_NE(links.out.find("%EA%EE%F21.png"), std::string::npos) << links.out;

    for (int n = 1; n <= 2; ++n) pictures_server.Respond(Answer(Png(400, n)));
    const Finished saved = Download({"--jobs", "1", "--archive", archive}, links.out);
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(Sqlite(archive, "SELECT count(*) FROM downloads WHERE outcome = 'saved'"), "2\n") << format;

    server.Respond(cli_test::Ok(cli_test::Page(values)));
    const Finished again = scrape({"--archive", archive, "--stop-at-known", "2"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "parser-cli: query 'q' ends at page 1: 2 links in a row are in the archive\n") << format;
    EXPECT_EQ(server.ConnectionCount(), asked + 3) << format;
  }
}

}  // namespace
}  // namespace download_test
