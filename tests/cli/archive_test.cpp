// The download archive against real SQLite files: rows round-trip, the
// layout's version is kept and checked, lookups only read, the file stays
// whole with two processes writing at once or one killed while writing, and
// another process's locks and reads are met as they come.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pictures/ledger/ledger.h"
#include "gtest/gtest.h"
#include "other_connection.h"
#include "process.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using pictures::Ledger;
using pictures::LedgerRow;
using pictures::ELedgerError;
using pictures::Outcome;

// The sqlite3 shell's answer to one statement, without the final line break.
std::string Sql(const std::string& file, const std::string& statement) {
  const Finished r = RunProgram({"/usr/bin/sqlite3", file, statement});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
}

pictures::LedgerRow SavedRow(const std::string& url) {
  return {url, "n.jpg", 1234, std::string(64, 'a'), 1700000000, pictures::Outcome::kSaved};
}

// Runs `body` in a child process, whose exit status tells whether it
// raised. No archive may be open in the test when it forks: SQLite's
// connections must not cross a fork.
template <typename Body>
pid_t Child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 0;
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      status = 1;
    }
    ::_exit(status);
  }
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for `done` with a generous outer limit; false when it never came.
template <typename Done>
bool Eventually(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::usleep(20000);
  }
  return true;
}

std::string Key(const std::string& prefix, int n) { return "http://h/" + prefix + "/" + std::to_string(n) + ".jpg"; }

class ArchiveFile : public ::testing::Test {
protected:
  ArchiveFile() : dir(fs::temp_directory_path() / ("archive-test-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~ArchiveFile() override { fs::remove_all(dir); }

  fs::path dir;
  std::string file = (dir / "archive.db").string();
};

TEST_F(ArchiveFile, RowsRoundTripThroughTheFile) {
  const std::vector<pictures::LedgerRow> rows = {
      {"http://h/a.jpg", "a.jpg", 20480, std::string(64, 'f'), 1700000000, pictures::Outcome::kSaved},
      {"http://h/ban.jpg", "", 0, "", 1700000001, pictures::Outcome::kNotPicture},
      {"http://h/gone.jpg", "", 0, "", -5, pictures::Outcome::kFailed},
      // Bytes that would break SQL built from text, and Windows-1251 bytes
      // that are not UTF-8: every value is bound, so they are kept as given.
      {"http://h/'); DROP TABLE downloads; --", "x'.png", 1, "'", 0, pictures::Outcome::kSaved},
      {"http://h/\xEA\xEE\xF2.jpg", "\xEA.jpg", UINT64_C(1) << 40, std::string(64, '0'), 1, pictures::Outcome::kSaved},
  };
  {
    pictures::Ledger archive(file);
    for (const pictures::LedgerRow& row : rows) archive.Add(row);
    archive.Add({"http://h/a.jpg", "old.jpg", 1, "", 1, pictures::Outcome::kFailed});
    archive.Add(rows[0]);  // a later row for the same URL replaces the earlier one
    EXPECT_TRUE(archive.Has("http://h/gone.jpg")) << "a pending row counts";
    archive.Commit();
  }
  pictures::Ledger archive(file);
  for (const pictures::LedgerRow& row : rows) {
    EXPECT_TRUE(archive.Has(row.url)) << row.url;
    EXPECT_EQ(archive.Lookup(row.url), row) << row.url;
  }
  EXPECT_FALSE(archive.Has("http://h/other.jpg"));
  EXPECT_FALSE(archive.Has("http://h/a.jp"));
  EXPECT_EQ(archive.Lookup("http://h/other.jpg"), std::nullopt);
  EXPECT_EQ(Sql(file, "SELECT count(*) FROM downloads"), std::to_string(rows.size()));
  EXPECT_EQ(Sql(file, "SELECT outcome FROM downloads ORDER BY time"),
            "failed\nsaved\nsaved\nsaved\nnot a picture");
}

TEST_F(ArchiveFile, TheFileIsAVersionedWriteAheadLogDatabase) {
  { pictures::Ledger archive(file); }
  EXPECT_EQ(Sql(file, "PRAGMA user_version"), "1");
  EXPECT_EQ(Sql(file, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Sql(file, "SELECT name FROM sqlite_schema"), "downloads");
}

// Rows reach the file for another process to see without Commit: a lone
// one once it has waited its second (the outer limit is far above that, and
// far below what a kill would then lose), many in batches.
TEST_F(ArchiveFile, RowsReachTheFileWithoutCommit) {
  pictures::Ledger archive(file);
  archive.Add(SavedRow("http://h/lone.jpg"));
  ASSERT_TRUE(Eventually([&] { return Sql(file, "SELECT count(*) FROM downloads") == "1"; }));
  for (int n = 0; n < 1000; ++n) archive.Add(SavedRow(Key("batch", n)));
  ASSERT_TRUE(Eventually([&] { return Sql(file, "SELECT count(*) FROM downloads") == "1001"; }));
  EXPECT_EQ(Sql(file, "PRAGMA integrity_check"), "ok");
}

// While the archive's writer commits in the background, every row added is
// found at every moment: waiting, being written, or in the file.
TEST_F(ArchiveFile, RowsAreFoundWhileTheyAreWritten) {
  pictures::Ledger archive(file);
  for (int n = 0; n < 20000; ++n) {
    archive.Add(SavedRow(Key("w", n)));
    ASSERT_TRUE(archive.Has(Key("w", n)));
    ASSERT_TRUE(archive.Has(Key("w", n / 2))) << n / 2;
    ASSERT_TRUE(archive.Lookup(Key("w", n / 3))) << n / 3;
  }
}

// An archive kept open sees rows that another process commits later (the
// sqlite3 shell: a process forked from this one would inherit the open
// connection, which SQLite forbids).
TEST_F(ArchiveFile, AnOpenArchiveSeesOtherProcessesRows) {
  pictures::Ledger archive(file);
  EXPECT_FALSE(archive.Has("http://h/later.jpg"));
  Sql(file, "INSERT INTO downloads VALUES ('http://h/later.jpg', 'later.jpg', 7, '', 1, 'not a picture')");
  while (!archive.Has("http://h/later.jpg")) ::usleep(20000);
  EXPECT_EQ(archive.Lookup("http://h/later.jpg"),
            (pictures::LedgerRow{"http://h/later.jpg", "later.jpg", 7, "", 1, pictures::Outcome::kNotPicture}));
}

TEST_F(ArchiveFile, FilesItCannotUseAreRefusedWithTheReason) {
  const std::string not_database = (dir / "text.db").string();
  std::ofstream(not_database) << std::string(4096, 'x');
  const std::string newer = (dir / "newer.db").string();
  Sql(newer, "CREATE TABLE downloads(url TEXT); PRAGMA user_version = 2");
  const std::string other = (dir / "other.db").string();
  Sql(other, "CREATE TABLE pictures(name TEXT)");
  const std::string empty = (dir / "empty.db").string();
  std::ofstream{empty};
  const std::string missing = (dir / "typo.db").string();
  const std::string missing_dir = (dir / "no" / "archive.db").string();
  using Mode = pictures::Ledger::Mode;
  const struct {
    Mode mode;
    std::string path;
    std::string reason;
  } rows[] = {
      {Mode::kWrite, not_database, "file is not a database"},
      {Mode::kLookUp, not_database, "file is not a database"},
      {Mode::kWrite, newer, "it was made by a newer version of the program (layout 2, this one knows up to 1)"},
      {Mode::kLookUp, newer, "it was made by a newer version of the program (layout 2, this one knows up to 1)"},
      {Mode::kWrite, other, "it is an SQLite database of something else"},
      {Mode::kLookUp, other, "it is an SQLite database of something else"},
      {Mode::kWrite, missing_dir, "No such file or directory"},
      {Mode::kLookUp, missing_dir, "No such file or directory"},
      {Mode::kWrite, dir.string(), "Is a directory"},
      {Mode::kLookUp, dir.string(), "Is a directory"},
      // Lookups never make a file: a typo is said, not turned into an empty
      // archive that holds nothing.
      {Mode::kLookUp, missing, "No such file or directory"},
      {Mode::kLookUp, empty, "it is empty, not an archive"},
  };
  for (const auto& row : rows) {
    try {
      pictures::Ledger archive(row.path, row.mode);
      ADD_FAILURE() << row.path << " was opened";
    } catch (const pictures::ELedgerRefused& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open the archive " + row.path + ": " + row.reason);
    }
  }
  EXPECT_EQ(Sql(other, "SELECT name FROM sqlite_schema"), "pictures") << "a foreign database is left as it was";
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(fs::file_size(empty), 0u);
}

// An archive opened for lookups sees the rows of the writers, and writes
// nothing itself.
TEST_F(ArchiveFile, LookupsOnlyRead) {
  {
    pictures::Ledger archive(file);
    archive.Add(SavedRow("http://h/a.jpg"));
  }
  pictures::Ledger lookups(file, pictures::Ledger::Mode::kLookUp);
  EXPECT_TRUE(lookups.Has("http://h/a.jpg"));
  EXPECT_EQ(lookups.Lookup("http://h/a.jpg"), SavedRow("http://h/a.jpg"));
  EXPECT_FALSE(lookups.Has("http://h/b.jpg"));
  pictures::Ledger writer(file);
  writer.Add(SavedRow("http://h/b.jpg"));
  writer.Commit();
  lookups.EndRead();
  EXPECT_TRUE(lookups.Has("http://h/b.jpg"));
}

// A file this process may only read is refused when opened, not at the
// first write. Root is not stopped by a file's mode, so for root the file
// is made immutable instead.
TEST_F(ArchiveFile, AFileItMayOnlyReadIsRefusedAtOnce) {
  {
    pictures::Ledger archive(file);
    archive.Add(SavedRow("http://h/a.jpg"));
  }
  struct ReadOnly {
    explicit ReadOnly(const std::string& path) : path(path) {
      if (::geteuid() != 0) {
        fs::permissions(path, fs::perms::owner_read);
        made = true;
      } else {
        made = RunProgram({"/usr/bin/chattr", "+i", path}).exit_code == 0;
      }
    }
    ~ReadOnly() {
      if (made && ::geteuid() == 0) RunProgram({"/usr/bin/chattr", "-i", path});
    }
    std::string path;
    bool made = false;
  } read_only(file);
  if (!read_only.made) GTEST_SKIP() << "this system does not let the file be made immutable";
  try {
    pictures::Ledger archive(file);
    ADD_FAILURE() << "a file it may only read was opened";
  } catch (const pictures::ELedgerError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open the archive " + file + ": attempt to write a readonly database");
  }
}

// A row the file refuses (here by a trigger another program added) is
// raised by Commit, stays found, and is written once the file takes it.
TEST_F(ArchiveFile, ARefusedWriteIsRaisedAndTriedAgain) {
  pictures::Ledger archive(file);
  Sql(file, "CREATE TRIGGER refuse BEFORE INSERT ON downloads BEGIN SELECT RAISE(ABORT, 'no rows today'); END");
  archive.Add(SavedRow("http://h/a.jpg"));
  try {
    archive.Commit();
    ADD_FAILURE() << "the refused row was taken";
  } catch (const pictures::ELedgerError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write to the archive " + file + ": no rows today");
  }
  EXPECT_TRUE(archive.Has("http://h/a.jpg"));
  EXPECT_EQ(Sql(file, "SELECT count(*) FROM downloads"), "0");
  Sql(file, "DROP TRIGGER refuse");
  archive.Commit();
  EXPECT_EQ(Sql(file, "SELECT url FROM downloads"), "http://h/a.jpg");
}

// Both processes open the new file at the same moment (one creates the
// layout, the other waits for it) and then write batches that interleave.
TEST_F(ArchiveFile, TwoProcessesWriteOneFileAtOnce) {
  constexpr int kRows = 3000;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (const std::string prefix : {"one", "two"}) {
    children.push_back(Child([&, prefix] {
      ::close(gate[1]);
      char c;
      (void)::read(gate[0], &c, 1);
      pictures::Ledger archive(file);
      for (int n = 0; n < kRows; ++n) {
        archive.Add(SavedRow(Key(prefix, n)));
        if (n % 1000 == 999) archive.Commit();
      }
    }));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const pid_t pid : children) EXPECT_EQ(ExitCode(pid), 0);

  EXPECT_EQ(Sql(file, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Sql(file, "SELECT count(*) FROM downloads"), std::to_string(2 * kRows));
  pictures::Ledger archive(file);
  for (const std::string prefix : {"one", "two"}) {
    for (int n = 0; n < kRows; ++n) ASSERT_TRUE(archive.Has(Key(prefix, n))) << Key(prefix, n);
  }
}

// A writer killed at an arbitrary point of its work: every row it had
// committed is there, and the file passes SQLite's own check.
TEST_F(ArchiveFile, AKilledWriterLeavesItsCommittedRows) {
  for (int round = 0; round < 4; ++round) {
    const std::string prefix = "round" + std::to_string(round);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = Child([&] {
      ::close(report[0]);
      pictures::Ledger archive(file);
      for (int n = 0;; ++n) {
        archive.Add(SavedRow(Key(prefix, n)));
        if (n % 97 == 96) {
          archive.Commit();
          const int done = n + 1;
          (void)::write(report[1], &done, sizeof done);
        }
      }
    });
    ::close(report[1]);
    int committed = 0;
    // Each round lets the writer get further before the kill.
    for (int reports = 0; reports <= 3 * round; ++reports) {
      ASSERT_EQ(::read(report[0], &committed, sizeof committed), static_cast<ssize_t>(sizeof committed));
    }
    ::kill(pid, SIGKILL);
    EXPECT_EQ(ExitCode(pid), 128 + SIGKILL);
    ::close(report[0]);

    EXPECT_EQ(Sql(file, "PRAGMA integrity_check"), "ok");
    pictures::Ledger archive(file);
    for (int n = 0; n < committed; ++n) ASSERT_TRUE(archive.Has(Key(prefix, n))) << Key(prefix, n);
  }
}

// Another process holds the write lock: a write waits for it, a stop ends
// the wait at once with a true message, and the rows whose failure was
// raised are not tried again when the archive closes (a second wait for the
// same lock, after the caller was told they were not written).
TEST_F(ArchiveFile, AWriteWaitsForAnotherProcesssLockUntilAStop) {
  { pictures::Ledger archive(file); }
  {
    OtherConnection other(file, "BEGIN IMMEDIATE", "0.3");
    pictures::Ledger archive(file);
    archive.Add(SavedRow("http://h/waited.jpg"));
    archive.Commit();
  }
  EXPECT_EQ(Sql(file, "SELECT url FROM downloads"), "http://h/waited.jpg");

  OtherConnection other(file, "BEGIN IMMEDIATE");
  std::atomic<bool> stop = false;
  std::atomic<int> attempts = 0;
  {
    pictures::Ledger::Hooks hooks;
    hooks.stop = [&] { return stop.load(); };
    hooks.before_commit = [&] { ++attempts; };
    pictures::Ledger archive(file, pictures::Ledger::Mode::kWrite, hooks);
    archive.Add(SavedRow("http://h/stopped.jpg"));
    std::thread stopper([&] {
      ::usleep(200000);
      stop = true;
    });
    try {
      archive.Commit();
      ADD_FAILURE() << "committed under another process's lock";
    } catch (const pictures::ELedgerError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write to the archive " + file +
                                           ": database is locked by another process, and the run was stopped while "
                                           "waiting");
    }
    stopper.join();
  }
  EXPECT_EQ(attempts, 1);
  other.Release();
  EXPECT_EQ(Sql(file, "SELECT url FROM downloads"), "http://h/waited.jpg");
}

// A new file that another connection is reading cannot be switched to WAL
// at that moment, and SQLite says so at once without waiting: the open
// waits for that read to end.
TEST_F(ArchiveFile, ANewFileAnotherConnectionReadsIsOpenedOnceItsReadEnds) {
  OtherConnection other(file, "BEGIN", "0.3");
  pictures::Ledger archive(file);
  archive.Add(SavedRow("http://h/a.jpg"));
  archive.Commit();
  EXPECT_EQ(Sql(file, "PRAGMA journal_mode"), "wal");
}

// A reader that pins the log while rows are written makes it grow; once the
// reader has gone, the next checkpoints cut the file back, so that one
// pause of another process does not leave a log as big as it ever was.
TEST_F(ArchiveFile, TheLogIsCutBackOnceAReaderHasGone) {
  constexpr std::uintmax_t kLogLimit = 4u << 20;
  const fs::path log = file + "-wal";
  pictures::Ledger archive(file);
  int n = 0;
  const auto batch = [&] {
    for (int i = 0; i < 1000; ++i, ++n) archive.Add(SavedRow(Key("log", n)));
    archive.Commit();
  };
  for (int round = 0; round < 2; ++round) {
    {
      OtherConnection reader(file, "BEGIN");
      while (fs::file_size(log) <= kLogLimit) batch();
    }
    int batches = 0;
    while (fs::file_size(log) > kLogLimit && batches++ < 100) batch();
    EXPECT_LE(fs::file_size(log), kLogLimit) << "round " << round;
  }
  EXPECT_EQ(Sql(file, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace cli_test
