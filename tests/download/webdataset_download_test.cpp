// download --output-format webdataset and --write-metadata against the demo
// site, read back by Python (tarfile, json, hashlib, the PNG header by
// hand): what the tars and the metadata file hold, the summary that ends a
// rerun, and runs killed at random points that the same command finishes
// with the same pictures as a run left alone.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download_fixture.h"
#include "kill_points.h"

namespace download_test {
namespace {

// One line per picture, sorted: "KEY.EXT sha256 url query page width
// height content_type"; "ERROR ..." and exit 1 when a tar does not read
// whole, a pair is not complete, or a record's size, SHA-256, width or
// height is not the picture's. With --metadata FOLDER FILE, the same lines
// from the metadata file's records and the files they name.
constexpr char kListPictures[] = R"(
import hashlib, json, os, struct, sys, tarfile

def check(name, data, record):
    if record['size'] != len(data) or record['sha256'] != hashlib.sha256(data).hexdigest():
        print('ERROR', name, 'size or sha256'); sys.exit(1)
    if data[:8] == b'\x89PNG\r\n\x1a\n':
        width, height = struct.unpack('>II', data[16:24])
        if (record.get('width'), record.get('height')) != (width, height):
            print('ERROR', name, 'width or height'); sys.exit(1)
    return '%s %s %s %s %s %s %s %s' % (name, record['sha256'], record['url'], record.get('query'),
                                         record.get('page'), record.get('width'), record.get('height'),
                                         record.get('content_type'))

lines = []
if sys.argv[1] == '--metadata':
    folder = sys.argv[2]
    for text in open(sys.argv[3], encoding='utf-8'):
        record = json.loads(text)
        with open(os.path.join(folder, record['file']), 'rb') as f:
            lines.append(check(record['file'], f.read(), record))
else:
    folder = sys.argv[1]
    for tar_name in sorted(os.listdir(folder)):
        if not tar_name.endswith('.tar'):
            continue
        try:
            with tarfile.open(os.path.join(folder, tar_name)) as tar:
                members = tar.getmembers()
                if len(members) % 2:
                    print('ERROR', tar_name, 'odd members'); sys.exit(1)
                for picture, record in zip(members[0::2], members[1::2]):
                    key = picture.name.split('.', 1)[0]
                    if record.name != key + '.json':
                        print('ERROR', tar_name, picture.name, record.name); sys.exit(1)
                    lines.append(check(picture.name, tar.extractfile(picture).read(),
                                       json.loads(tar.extractfile(record).read())))
        except tarfile.TarError as e:
            print('ERROR', tar_name, e); sys.exit(1)
for line in sorted(lines):
    print(line)
)";

class WebDatasetDownload : public DownloadCli {
protected:
  WebDatasetDownload()
      : site({DEMO_SITE, "--port", "0", "--links", "30", "--slow-pictures", "10"}) {
    const std::string& line = site.FirstLine();
    host = line.substr(line.find("http://") + 7, line.rfind('/') - line.find("http://") - 7);
    const Finished scrape = Shell(std::string(PARSER_CLI) + " scrape --host " + host +
                                  " --query cat --from 1 --to 3 --format jsonl --quiet --output " + links);
    EXPECT_EQ(scrape.exit_code, 0) << scrape.err;
  }

  static Finished List(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", kListPictures};
    argv.insert(argv.end(), args.begin(), args.end());
    return cli_test::RunProgram(argv);
  }

  cli_test::Background site;
  std::string host;
  std::string links = (dir / "links.jsonl").string();
};

std::size_t LineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(WebDatasetDownload, TarsOfWholePairsAndASummaryThatEndsTheShard) {
  const std::string archive = (dir / "archive.db").string();
  const Finished run = Download({"--input", links, "--output-format", "webdataset", "--shard-size", "25",
                                 "--archive", archive});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{"pictures-000000.tar", "pictures-000001.tar", "pictures-000002.tar",
                                               "pictures-000003.tar", "pictures.summary.json"}));
  const Finished list = List({pics.string()});
  ASSERT_EQ(list.exit_code, 0) << list.out << list.err;
  EXPECT_EQ(LineCount(list.out), 90u);
  for (int page = 1; page <= 3; ++page) {
    EXPECT_NE(list.out.find(" cat " + std::to_string(page) + " "), std::string::npos) << page;
  }
  EXPECT_EQ(list.out.find(" None "), std::string::npos) << "every record has query, page, width and height";
  EXPECT_NE(list.out.find(" image/png\n"), std::string::npos);
  const std::string summary = ReadFile(pics / "pictures.summary.json");
  EXPECT_EQ(summary.substr(0, summary.find(",\"input\":")),
            "{\"shard\":\"0/1\",\"tars\":4,\"saved\":90,\"skipped\":0,\"not_pictures\":0,\"failed\":0,"
            "\"not_saved\":[],\"not_saved_unlisted\":0");
  EXPECT_TRUE(summary.ends_with(",\"unsettled\":0}\n")) << summary;
  const Finished rows = cli_test::RunProgram(
      {"/usr/bin/sqlite3", archive, "SELECT count(*) FROM downloads WHERE file GLOB 'pictures-00000[0-3].tar/*.png'"});
  EXPECT_EQ(rows.out, "90\n");

  // A done shard is not run again: a cluster's retry costs nothing.
  const Finished again = Download({"--input", links, "--output-format", "webdataset", "--shard-size", "25"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.err, "parser-cli download: " + (pics / "pictures.summary.json").string() +
                           " says this shard is done; nothing to do\n");
}

// SIGKILL at random points (once a random number of tars more were
// finished), then the same command: whole tars under final names only, and
// in the end the pictures and records of a run left alone.
TEST_F(WebDatasetDownload, KilledRunsFinishWithTheSamePictures) {
  const fs::path alone = dir / "alone";
  const Finished whole = cli_test::RunProgram({PARSER_CLI, "download", "--dir", alone.string(), "--input", links,
                                              "--output-format", "webdataset", "--shard-size", "7", "--quiet"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const Finished expected = List({alone.string()});
  ASSERT_EQ(expected.exit_code, 0) << expected.out;
  ASSERT_EQ(LineCount(expected.out), 90u);

  const auto tars = [&] { return CountNames(pics, [](const std::string& name) { return name.ends_with(".tar"); }); };
  std::mt19937 random(20261214);
  int killed = 0;
  for (int round = 0; round < 8; ++round) {
    // 13 tars in all: 0 to 3 more a round spread the kills over the run.
    const std::size_t wait = tars() + std::uniform_int_distribution<std::size_t>(0, 3)(random);
    const Finished r = Download({"--input", links, "--output-format", "webdataset", "--shard-size", "7", "--quiet"},
                                "", [&](pid_t pid) {
                                  if (WaitUntil(pid, [&] { return fs::exists(pics) && tars() >= wait; })) {
                                    ::kill(pid, SIGKILL);
                                  }
                                });
    if (r.exit_code == 128 + SIGKILL) ++killed;
    const Finished list = List({pics.string()});
    ASSERT_EQ(list.exit_code, 0) << "round " << round << ": " << list.out;
  }
  EXPECT_GT(killed, 0);
  const Finished last = Download({"--input", links, "--output-format", "webdataset", "--shard-size", "7", "--quiet"});
  ASSERT_EQ(last.exit_code, 0) << last.err;
  for (const std::string& name : Files()) {
    EXPECT_TRUE(name.ends_with(".tar") || name == "pictures.summary.json") << name;
  }
  const Finished list = List({pics.string()});
  ASSERT_EQ(list.exit_code, 0) << list.out;
  EXPECT_EQ(list.out, expected.out);
}

TEST_F(WebDatasetDownload, MetadataFileInTheFilesMode) {
  const std::string metadata = (dir / "meta.jsonl").string();
  const Finished run = Download({"--input", links, "--write-metadata", metadata, "--archive",
                                 (dir / "a.db").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Finished list = List({"--metadata", pics.string(), metadata});
  ASSERT_EQ(list.exit_code, 0) << list.out << list.err;
  EXPECT_EQ(LineCount(list.out), 90u);
  EXPECT_EQ(list.out.find(" None "), std::string::npos);
}

TEST_F(WebDatasetDownload, RefusedCombinations) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"--output-format", "zip"}, "--output-format is 'files' or 'webdataset', not 'zip'"},
      {{"--output-format", "webdataset", "--shard-size", "0"},
       "--shard-size needs a whole number from 1 to 10000000, not '0'"},
      {{"--shard-size", "5"}, "--shard-size needs --output-format webdataset"},
      {{"--output-prefix", "p"}, "--output-prefix needs --output-format webdataset"},
      {{"--output-format", "webdataset", "--output-prefix", "a/b"},
       "--output-prefix must be a name without '/', not 'a/b'"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"--input", links};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Finished r = Download(args);
    EXPECT_EQ(r.exit_code, 2) << row.err;
    EXPECT_EQ(r.err, "parser-cli download: " + row.err + "\n");
  }
  EXPECT_FALSE(fs::exists(pics));
}

}  // namespace
}  // namespace download_test
