// Runs killed at any instant, with strace's delays on the calls between a
// picture's steps (the final rename, the syncs, the archive's writes and
// the metadata line) to widen the windows a kill can fall into, then run
// again: the folder or the tars, the archive and the metadata file must tell
// the same story.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "kill_points.h"
#include "support/row_name.h"

namespace download_test {
namespace {

// Reads the pictures (the folder's files, or the tars' members), the
// archive's saved rows and the metadata lines, and prints what breaks the
// story: a row or line naming no picture of that SHA-256, a row without its
// line and, when `whole`, anything beyond that: a picture without its row or
// line, a temporary left.
constexpr char kStory[] = R"(
import hashlib, json, os, sqlite3, sys, tarfile
mode, pics, db, metadata, whole = sys.argv[1:6]
pictures = {}
leftovers = []
names = sorted(os.listdir(pics)) if os.path.isdir(pics) else []
for name in names:
    path = os.path.join(pics, name)
    if mode == 'files':
        if name.startswith('.part-'):
            leftovers.append(name)
        elif not name.startswith('.'):
            pictures[name] = hashlib.sha256(open(path, 'rb').read()).hexdigest()
    elif name.endswith('.tar'):
        with tarfile.open(path) as tar:
            for member in tar.getmembers():
                if not member.name.endswith('.json'):
                    data = tar.extractfile(member).read()
                    pictures[name + '/' + member.name] = hashlib.sha256(data).hexdigest()
    elif name.endswith('.part'):
        leftovers.append(name)
rows = {}
if os.path.exists(db):
    with sqlite3.connect(db) as c:
        for url, file, sha in c.execute("SELECT url, file, sha256 FROM downloads WHERE outcome = 'saved'"):
            rows[url] = (file, sha)
lines = {}
if os.path.exists(metadata):
    for text in open(metadata, encoding='utf-8'):
        r = json.loads(text)
        if r['url'] in lines:
            print('two lines for', r['url'])
        lines[r['url']] = (r['file'], r['sha256'])
for what, table in (('row', rows), ('line', lines)):
    for url, (file, sha) in table.items():
        if pictures.get(file) != sha:
            print(what, 'names no such picture:', url, file, sha)
for url in rows:
    if url not in lines:
        print('row without its line:', url)
named = {file for file, _ in rows.values()} & {file for file, _ in lines.values()}
if whole == '1':
    for file in pictures:
        if file not in named:
            print('a picture without its row or line:', file)
    if len(rows) != len(lines) or len(rows) != len(pictures):
        print('counts differ:', len(pictures), 'pictures', len(rows), 'rows', len(lines), 'lines')
    for name in leftovers:
        print('left behind:', name)
print('pictures', len(pictures))
)";

struct KillMode {
  const char* name;
  std::vector<std::string> args;
};

class KillLoop : public DownloadCli, public ::testing::WithParamInterface<KillMode> {
protected:
  // The pictures (files or tars) in the folder: the run's progress.
  std::size_t Progress() const {
    return CountNames(pics, [&](const std::string& name) {
      return GetParam().args.empty() ? !name.starts_with(".") : name.ends_with(".tar");
    });
  }
  // The arguments of a download into ROOT/pics with ROOT/a.db and ROOT/m.jsonl.
  std::vector<std::string> Arguments(const fs::path& root) const {
    std::vector<std::string> args = {"download", "--dir", (root / "pics").string(), "--input", links,
                                     "--archive", (root / "a.db").string(), "--write-metadata",
                                     (root / "m.jsonl").string(), "--quiet", "--jobs", "2"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    return args;
  }
  // What breaks the story in ROOT, empty when it holds; `pictures` gets
  // their count.
  std::string Story(const fs::path& root, bool whole, int* pictures = nullptr) const {
    const Finished story = cli_test::RunProgram(
        {"/usr/bin/python3", "-c", kStory, GetParam().args.empty() ? "files" : "webdataset",
         (root / "pics").string(), (root / "a.db").string(), (root / "m.jsonl").string(), whole ? "1" : "0"});
    EXPECT_EQ(story.exit_code, 0) << story.err;
    const std::size_t last = story.out.rfind("pictures ");
    if (pictures != nullptr && last != std::string::npos) *pictures = std::stoi(story.out.substr(last + 9));
    return story.out.substr(0, last);
  }
  // A rerun to its end on a copy of what the killed run left: the story is
  // whole, with every picture.
  void RerunACopy(int round) const {
    const fs::path copy = dir / "copy";
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name == "pics" || name.starts_with("a.db") || name == "m.jsonl") {
        fs::copy(entry.path(), copy / name, fs::copy_options::recursive);
      }
    }
    std::vector<std::string> rerun = Arguments(copy);
    rerun.insert(rerun.begin(), PARSER_CLI);
    const Finished done = cli_test::RunProgram(rerun);
    ASSERT_EQ(done.exit_code, 0) << "round " << round << ": " << done.err;
    int pictures = 0;
    EXPECT_EQ(Story(copy, true, &pictures), "") << "after round " << round;
    EXPECT_EQ(pictures, 60) << "after round " << round;
  }

  std::string links = (dir / "links.txt").string();
};

// The process strace runs: its only child.
pid_t Tracee(pid_t strace) {
  const std::string path = "/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children";
  pid_t child = 0;
  std::ifstream(path) >> child;
  return child;
}

// Each round kills a run at a random point past its first new pictures,
// checks what holds at any instant (a row or line names a whole picture, a
// row has its line), then runs a copy of the leftovers to its end: the
// pictures, the rows and the lines are the same 60.
TEST_P(KillLoop, EveryRerunLeavesThePicturesTheArchiveAndTheMetadataInAgreement) {
  cli_test::Background site({DEMO_SITE, "--port", "0", "--links", "30", "--slow-pictures", "2"});
  const std::string& first = site.FirstLine();
  const std::string host = first.substr(first.find("http://") + 7, first.rfind('/') - first.find("http://") - 7);
  ASSERT_EQ(Shell(std::string(PARSER_CLI) + " scrape --host " + host +
                  " --query cat --from 1 --to 2 --lf --quiet --output " + links)
                .exit_code,
            0);
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> run = {
      "/usr/bin/env",
      // LeakSanitizer cannot work under a tracer.
      std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0",
      "strace", "-f", "-qq", "-o", "/dev/null", "-e",
      "trace=rename,renameat,renameat2,fsync,fdatasync,syncfs,write,pwrite64", "-e",
      "inject=rename,renameat,renameat2,fsync,fdatasync,syncfs:delay_exit=4000", "-e",
      "inject=write,pwrite64:delay_exit=1000", PARSER_CLI};
  const std::vector<std::string> args = Arguments(dir);
  run.insert(run.end(), args.begin(), args.end());

  std::mt19937 random(20261215);
  int killed_rounds = 0;
  for (int round = 0; round < 5; ++round) {
    const std::size_t target = Progress() + std::uniform_int_distribution<std::size_t>(1, 3)(random);
    const Finished killed = cli_test::RunProgram(run, "", [&](pid_t strace) {
      WaitUntil(strace, [&] { return Progress() >= target; });
      if (const pid_t tracee = Tracee(strace); tracee > 0) ::kill(tracee, SIGKILL);
    });
    if (killed.exit_code == 0) break;
    ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
    ++killed_rounds;
    EXPECT_EQ(Story(dir, false), "") << "after round " << round;
    RerunACopy(round);
  }
  EXPECT_GT(killed_rounds, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, KillLoop,
                         ::testing::Values(KillMode{"Files", {}},
                                           KillMode{"Tars", {"--output-format", "webdataset", "--shard-size", "3"}}),
                         testing_support::RowName());

}  // namespace
}  // namespace download_test
