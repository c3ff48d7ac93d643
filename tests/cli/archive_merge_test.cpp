// parser-cli archive merge and stats on real archive files: overlapping
// shards, more shards than SQLite attaches at once, a refused layout and a
// merge killed halfway.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pictures/ledger/ledger.h"
#include "process.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using pictures::LedgerRow;
using pictures::Outcome;

// Runs the sqlite3 shell on file and returns its output without the final newline; a nonzero exit
// fails the test.
std::string Sql(const std::string& file, const std::string& statement) {
  const Finished r = RunProgram({"/usr/bin/sqlite3", file, statement});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
}

class ArchiveMerge : public ::testing::Test {
protected:
  // One directory per process id, emptied before each test and removed after it.
  ArchiveMerge() : dir(fs::temp_directory_path() / ("archive-merge-test-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~ArchiveMerge() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  // Writes the rows to a new archive through the program's own ledger, commits, and returns the
  // path.
  std::string Make(const std::string& name, const std::vector<LedgerRow>& rows) const {
    const std::string path = Path(name);
    pictures::Ledger archive(path);
    for (const LedgerRow& row : rows) archive.Add(row);
    archive.Commit();
    return path;
  }

  // Puts the program and its "archive" command in front of the arguments.
  static Finished Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {PARSER_CLI, "archive"});
    return RunProgram(args);
  }

  fs::path dir;
};

// prefix + k + suffix; built by appending, as GCC 12 warns wrongly about
// "text" + std::to_string(k).
std::string Numbered(const std::string& prefix, int k, const std::string& suffix = "") {
  std::string text = prefix;
  text += std::to_string(k);
  text += suffix;
  return text;
}

LedgerRow Saved(const std::string& url, const std::string& file) {
  // A saved row: size 10, a 64-character digest and a fixed time.
  return {url, file, 10, std::string(64, 'a'), 1700000000, Outcome::kSaved};
}
LedgerRow NotPicture(const std::string& url) { return {url, "", 0, "", 1700000000, Outcome::kNotPicture}; }

TEST_F(ArchiveMerge, OverlappingShardsMakeTheirUnionAndOutputRowsStay) {
  // out already holds a/0. Of the 5 input rows, a/1 (from one), B:8080/x and c/2 are new, giving
  // 3. a/0 keeps out's file, and a/1 takes the file from the first input that has it.
  const std::string out = Make("out.db", {Saved("http://a.example/0.jpg", "kept-from-out.jpg")});
  const std::string one = Make("one.db", {Saved("http://a.example/0.jpg", "from-one.jpg"),
                                          Saved("http://a.example/1.jpg", "from-one.jpg"),
                                          NotPicture("http://B.example:8080/x")});
  const std::string two = Make("two.db", {Saved("http://a.example/1.jpg", "from-two.jpg"),
                                          Saved("http://c.example/2.jpg", "from-two.jpg")});
  const Finished r = Cli({"merge", out, one, two});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "parser-cli archive merge: 5 rows in 2 archives, 3 new to " + out + "\n");
  EXPECT_EQ(Sql(out, "SELECT url, file FROM downloads ORDER BY url"),
            "http://B.example:8080/x|\n"
            "http://a.example/0.jpg|kept-from-out.jpg\n"
            "http://a.example/1.jpg|from-one.jpg\n"
            "http://c.example/2.jpg|from-two.jpg");
  EXPECT_EQ(Sql(out, "PRAGMA integrity_check"), "ok");

  // The merged file is an archive like a single run's.
  {
    pictures::Ledger merged(out);
    EXPECT_EQ(merged.Lookup("http://c.example/2.jpg"), Saved("http://c.example/2.jpg", "from-two.jpg"));
  }
  const Finished stats = Cli({"stats", out});
  ASSERT_EQ(stats.exit_code, 0) << stats.err;
  // Hosts are lowered and lose their port, so "B.example:8080" counts under b.example; "all" is
  // the 4 rows of out.
  EXPECT_EQ(stats.out,
            "outcome\trows\nnot a picture\t1\nsaved\t3\nall\t4\n\n"
            "host\trows\tnot a picture\tsaved\n"
            "a.example\t2\t0\t2\nb.example\t1\t1\t0\nc.example\t1\t0\t1\n");
}

// SQLite attaches at most ten files to a connection; the rest go through a
// connection of their own, in the same transaction.
TEST_F(ArchiveMerge, MoreShardsThanSqliteAttachesAtOnce) {
  std::vector<std::string> args = {"merge", Path("out.db")};
  // 14 shards, each with its own row plus the shared row: 14 own rows and 1 shared make 15. The
  // shared row keeps shard 0's file, and h13 shows that shards past the tenth were merged.
  for (int k = 0; k < 14; ++k) {
    args.push_back(Make(Numbered("shard", k, ".db"), {Saved(Numbered("http://h", k, ".example/a.jpg"), Numbered("f", k)),
                                                      Saved("http://shared.example/a.jpg", Numbered("f", k))}));
  }
  const Finished r = Cli(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Sql(Path("out.db"), "SELECT count(*) FROM downloads"), "15");
  EXPECT_EQ(Sql(Path("out.db"), "SELECT file FROM downloads WHERE url = 'http://shared.example/a.jpg'"), "f0");
  EXPECT_EQ(Sql(Path("out.db"), "SELECT file FROM downloads WHERE url = 'http://h13.example/a.jpg'"), "f13");
}

struct RefusedCase {
  std::string name;
  std::string make;  // sqlite3 statements making the input
  std::string message;
};

class ArchiveMergeRefusal : public ArchiveMerge, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ArchiveMergeRefusal, NothingIsMerged) {
  const RefusedCase& c = GetParam();
  const std::string good = Make("good.db", {Saved("http://a.example/1.jpg", "f")});
  const std::string bad = Path("bad.db");
  // "Missing" has no statements, so bad.db is never made.
  if (!c.make.empty()) Sql(bad, c.make);
  const Finished r = Cli({"merge", Path("out.db"), good, bad});
  EXPECT_EQ(r.exit_code, 2);
  // BAD in the message is replaced by the input's path; exit code 2 marks the refusal.
  EXPECT_EQ(r.err, "parser-cli archive: " + std::string(c.message).replace(c.message.find("BAD"), 3, bad) + "\n");
  // Every input is checked before the output is made.
  EXPECT_NE(::access(Path("out.db").c_str(), F_OK), 0) << "a refused merge leaves no new output";
}

// NoLayout leaves SQLite's user_version at its default of 0.
const RefusedCase kRefused[] = {
    {"NewerLayout",
     "CREATE TABLE downloads(url TEXT PRIMARY KEY, file, size, sha256, time, outcome, extra); "
     "PRAGMA user_version = 2;",
     "Cannot merge the archive BAD: its layout is 2, this version of the program writes layout 1"},
    {"NoLayout", "CREATE TABLE downloads(url TEXT PRIMARY KEY, file, size, sha256, time, outcome);",
     "Cannot merge the archive BAD: its layout is 0, this version of the program writes layout 1"},
    {"SomethingElse", "CREATE TABLE notes(x);", "Cannot use the archive BAD: it is no download archive"},
    {"Missing", "", "Cannot open the archive BAD: No such file or directory"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ArchiveMergeRefusal, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return info.param.name; });

std::uintmax_t SizeOf(const std::string& path) {
  struct stat st {};
  // Gives 0 when the file doesn't exist yet, as for the log before the merge writes it.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// SIGKILL once the merge's transaction has spilled into the log: the file
// is whole and holds all of the rows or none of them; the rerun finishes.
TEST_F(ArchiveMerge, AMergeKilledHalfwayLeavesAValidFile) {
  // Two inputs of 150000 rows each, filled by a recursive count in SQL, make a merge of 300000
  // rows that lasts long enough to be caught.
  constexpr int kRows = 150000;
  std::vector<std::string> inputs;
  for (int k = 0; k < 2; ++k) {
    const std::string path = Make(Numbered("big", k, ".db"), {});
    Sql(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) +
                  ") INSERT INTO downloads SELECT '" + Numbered("http://h", k) +
                  ".example/' || i || '.jpg', 'name-' || i || '.jpg', i, hex(randomblob(32)), i, 'saved' FROM n");
    inputs.push_back(path);
  }
  const std::string out = Path("out.db");
  const std::string total = std::to_string(2 * kRows);
  int killed = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each attempt starts with no output, log or shared-memory file.
    fs::remove(out);
    fs::remove(out + "-wal");
    fs::remove(out + "-shm");
    std::vector<std::string> args = {PARSER_CLI, "archive", "merge", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Finished r = RunProgram(args, "", [&](pid_t pid) {
      // The log grows past a megabyte only inside the merge's transaction;
      // the loop ends when the child has ended anyway.
      for (int i = 0; i < 60000 && ::kill(pid, 0) == 0; ++i) {
        // 1 << 20 is 1048576 bytes.
        if (SizeOf(out + "-wal") > (1u << 20)) {
          ::kill(pid, SIGKILL);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // An attempt counts as killed when the exit code is 128 plus SIGKILL.
    if (r.exit_code == 128 + SIGKILL) ++killed;
    EXPECT_EQ(Sql(out, "PRAGMA integrity_check"), "ok");
    const std::string rows = Sql(out, "SELECT count(*) FROM downloads");
    // The file holds either none of the merge or all 300000 rows.
    EXPECT_TRUE(rows == "0" || rows == total) << rows;
  }
  // At least one of the three attempts must have been caught inside the transaction.
  EXPECT_GT(killed, 0) << "no merge was caught halfway";
  std::vector<std::string> again = {"merge", out};
  again.insert(again.end(), inputs.begin(), inputs.end());
  // The rerun merges the full inputs into the file left behind and ends with every row.
  ASSERT_EQ(Cli(again).exit_code, 0);
  EXPECT_EQ(Sql(out, "SELECT count(*) FROM downloads"), total);
}

}  // namespace
}  // namespace cli_test
