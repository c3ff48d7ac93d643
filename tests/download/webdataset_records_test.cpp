// What parser-cli download writes for pictures whose names and queries are
// out of the ordinary, read back by Python (tarfile, json), GNU tar and the
// program itself: names that are not ASCII in any locale the program is
// started in, names with dots (one WebDataset sample each), and a quote and
// a backslash in a query, in the tars' records and in --write-metadata.

#include "download_fixture.h"
#include "pictures/json_text.h"
#include "support/file_text.h"

namespace download_test {
namespace {

// Each member of the tars in the folder: the hex of its name's bytes; then
// each sample as WebDataset groups the members (by the name up to the first
// dot): its key and its members' extensions; then each record's query.
constexpr char kReadBack[] = R"(
import collections, json, os, sys, tarfile
folder = sys.argv[1]
samples = collections.OrderedDict()
queries = []
for name in sorted(os.listdir(folder)):
    if not name.endswith('.tar'):
        continue
    with tarfile.open(os.path.join(folder, name), encoding='utf-8', errors='surrogateescape') as tar:
        for m in tar.getmembers():
            raw = m.name.encode('utf-8', 'surrogateescape')
            print('member', raw.hex())
            key, ext = m.name.split('.', 1)
            samples.setdefault(key, []).append(ext)
            if ext == 'json':
                queries.append(json.loads(tar.extractfile(m).read()).get('query'))
for key, exts in samples.items():
    print('sample', key.encode('utf-8', 'surrogateescape').hex(), ' '.join(exts))
for query in queries:
    print('query', json.dumps(query))
)";

using testing_support::Hex;

// The names of the tars in `folder`, for GNU tar.
std::vector<std::string> Tars(const fs::path& folder) {
  std::vector<std::string> tars;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".tar") tars.push_back(e.path().string());
  }
  std::sort(tars.begin(), tars.end());
  return tars;
}

struct Picture {
  std::string path;  // as the URL writes it
  std::string stem;  // the start of its name in the tar
};

const std::vector<Picture> kNonAscii = {
    {"/%D0%BA%D0%BE%D1%82.png", "кот-"},
    {"/%E7%8C%AB%E3%81%AE%E5%86%99%E7%9C%9F.png", "猫の写真-"},
    {"/%F0%9F%98%80%F0%9F%90%88.png", "😀🐈-"},
};

// The environments the program is started in: its locale comes from them.
struct Environment {
  std::string name;
  std::vector<std::string> variables;
};

class WebDatasetNames : public DownloadCli, public ::testing::WithParamInterface<Environment> {
protected:
  // parser-cli download ARGS under `env`, its links on standard input, one
  // scripted answer a link.
  Finished Run(const std::vector<std::string>& args, const std::string& input) const {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "LC_ALL", "-u", "LANG", "-u", "LC_CTYPE"};
    argv.insert(argv.end(), GetParam().variables.begin(), GetParam().variables.end());
    argv.insert(argv.end(), {PARSER_CLI, "download", "--ignore-robots", "--dir", pics.string(), "--jobs", "1"});
    argv.insert(argv.end(), args.begin(), args.end());
    return cli_test::RunProgram(argv, input);
  }
};

TEST_P(WebDatasetNames, NamesThatAreNotAsciiComeBackByteForByte) {
  std::string input;
  for (std::size_t i = 0; i < kNonAscii.size(); ++i) {
    server.Respond(Answer(Png(300, static_cast<int>(i))));
    input += server.Url(kNonAscii[i].path) + "\n";
  }
  const Finished run = Run({"--output-format", "webdataset", "--quiet"}, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // Python's tarfile: each name's bytes, in the order the links came.
  const Finished python = cli_test::RunProgram({"/usr/bin/python3", "-c", kReadBack, pics.string()});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  std::istringstream lines(python.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("member ")) names.push_back(line.substr(7));
  }
  ASSERT_EQ(names.size(), 2 * kNonAscii.size()) << python.out;
  for (std::size_t i = 0; i < kNonAscii.size(); ++i) {
    EXPECT_TRUE(names[2 * i].starts_with(Hex(kNonAscii[i].stem))) << i << " " << python.out;
    EXPECT_TRUE(names[2 * i].ends_with(Hex(".png"))) << i;
    EXPECT_TRUE(names[2 * i + 1].ends_with(Hex(".json"))) << i;
  }

  // GNU tar lists the same bytes (in a UTF-8 locale, where it shows them
  // as they are).
  std::string from_tar;
  for (const std::string& tar : Tars(pics)) {
    const Finished list = cli_test::RunProgram({"/usr/bin/env", "LC_ALL=C.UTF-8", "/usr/bin/tar", "-tf", tar});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.err, "");
    from_tar += list.out;
  }
  std::string from_python;
  for (const std::string& hex : names) {
    for (std::size_t k = 0; k < hex.size(); k += 2) {
      from_python += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    }
    from_python += '\n';
  }
  EXPECT_EQ(Hex(from_tar), Hex(from_python));

  // The program reads its tars back: with the summary gone, a rerun finds
  // every picture there and asks the server for none.
  fs::remove(pics / "pictures.summary.json");
  const Finished again = Run({"--output-format", "webdataset"}, input);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("0 saved, 3 skipped"), std::string::npos) << again.err;
  EXPECT_EQ(server.Requests().size(), kNonAscii.size());
}

INSTANTIATE_TEST_SUITE_P(Locales, WebDatasetNames,
                         ::testing::Values(Environment{"None", {}}, Environment{"C", {"LC_ALL=C"}},
                                           Environment{"Utf8", {"LANG=C.UTF-8"}},
                                           Environment{"Unknown", {"LANG=xx_YY.UTF-8"}}),
                         [](const auto& info) { return info.param.name; });

class WebDatasetRecords : public DownloadCli {};

// WebDataset splits a member's name at its first dot: a picture named
// a.b.c.png must still make one sample of a picture and its record.
TEST_F(WebDatasetRecords, DotsInANameMakeNoExtraSamples) {
  std::string input;
  int seed = 0;
  for (const std::string path : {"/a.b.c.png", "/v1.2.final.png", "/plain.png"}) {
    server.Respond(Answer(Png(300, seed++)));
    input += server.Url(path) + "\n";
  }
  const Finished run = Download({"--output-format", "webdataset", "--jobs", "1", "--quiet"}, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Finished python = cli_test::RunProgram({"/usr/bin/python3", "-c", kReadBack, pics.string()});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  std::istringstream lines(python.out);
  std::vector<std::string> samples;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("sample ")) samples.push_back(line.substr(line.find(' ', 7) + 1));
  }
  EXPECT_EQ(samples, (std::vector<std::string>{"png json", "png json", "png json"})) << python.out;
  EXPECT_NE(python.out.find("sample " + Hex("a_b_c-")), std::string::npos) << python.out;
  EXPECT_NE(python.out.find("sample " + Hex("v1_2_final-")), std::string::npos) << python.out;
}

// A quote and a backslash in a query, escaped in a tar's record and in a
// --write-metadata line: Python's json gives back the very query.
TEST_F(WebDatasetRecords, QuoteAndBackslashInEveryRecord) {
  const std::string query = "a\"b\\c кот";
  const std::string link_line = "{\"query\":" + pictures::JsonString(query) + ",\"page\":2,\"url\":\"" +
                                server.Url("/q.png") + "\"}\n";
  server.Respond(Answer(Png(300, 1)));
  server.Respond(Answer(Png(300, 1)));
  const Finished tars = Download({"--output-format", "webdataset", "--quiet"}, link_line);
  ASSERT_EQ(tars.exit_code, 0) << tars.err;
  const Finished python = cli_test::RunProgram({"/usr/bin/python3", "-c", kReadBack, pics.string()});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  EXPECT_NE(python.out.find("query \"a\\\"b\\\\c \\u043a\\u043e\\u0442\"\n"), std::string::npos) << python.out;

  const std::string metadata = (dir / "meta.jsonl").string();
  const Finished files = cli_test::RunProgram({PARSER_CLI, "download", "--ignore-robots", "--dir", (dir / "files").string(),
                                               "--write-metadata", metadata, "--quiet"},
                                              link_line);
  ASSERT_EQ(files.exit_code, 0) << files.err;
  const Finished line = cli_test::RunProgram(
      {"/usr/bin/python3", "-c",
       "import json, sys\nfor line in open(sys.argv[1]): print(json.dumps(json.loads(line)['query']))", metadata});
  ASSERT_EQ(line.exit_code, 0) << line.err;
  EXPECT_EQ(line.out, "\"a\\\"b\\\\c \\u043a\\u043e\\u0442\"\n");
}

}  // namespace
}  // namespace download_test
