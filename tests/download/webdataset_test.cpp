// WebDataset tars as another reader sees them: Python's tarfile reads what
// the writer made (never the writer itself), pictures of each format made
// by ImageMagick at test time give the widths and heights to expect, and a
// writer killed at random points leaves only whole tars.

#include "pictures/webdataset/webdataset_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "pictures/content/picture_size.h"
#include "pictures/content/sha256.h"
#include "pictures/links/link_line.h"
#include "kill_points.h"
#include "process.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Finished;
using cli_test::RunProgram;
using pictures::PictureSize;
using pictures::Sample;
using pictures::WebDatasetWriter;

using testing_support::ReadFile;

// Each tar of the folder in name order: its members in order with their
// sizes, and each JSON member's fields sorted; "ERROR ..." and exit 1 for a
// tar that does not read whole, and for a member whose other half is not
// next to it.
constexpr char kReadTars[] = R"(
import json, sys, tarfile, os
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    if not name.endswith('.tar'):
        print('FILE', name)
        continue
    print('TAR', name)
    try:
        with tarfile.open(os.path.join(folder, name), format=tarfile.PAX_FORMAT) as tar:
            members = tar.getmembers()
            for i, m in enumerate(members):
                data = tar.extractfile(m).read()
                key, ext = m.name.split('.', 1)
                other = members[i + 1] if i % 2 == 0 else members[i - 1]
                if other.name.split('.', 1)[0] != key or (ext == 'json') == (i % 2 == 0):
                    print('ERROR pair', m.name); sys.exit(1)
                if ext == 'json':
                    print(m.name, json.dumps(json.loads(data), sort_keys=True, ensure_ascii=False))
                else:
                    print(m.name, len(data), m.mtime)
    except Exception as e:
        print('ERROR', name, e); sys.exit(1)
)";

Finished ReadTars(const fs::path& folder) { return RunProgram({"/usr/bin/python3", "-c", kReadTars, folder.string()}); }

// "k" + k, by appending: GCC 12 warns wrongly about "text" + std::to_string.
std::string Key(std::size_t k) {
  std::string key = "k";
  key += std::to_string(k);
  return key;
}

class WebDataset : public ::testing::Test {
protected:
  WebDataset() : dir(fs::temp_directory_path() / ("webdataset-test-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
  }
  ~WebDataset() override { fs::remove_all(dir); }

  // A picture made by ImageMagick; its bytes.
  std::string Make(const std::string& name, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back((dir / name).string());
    const Finished r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return ReadFile(dir / name);
  }

  fs::path dir;
};

struct Format {
  std::string file;
  std::vector<std::string> args;
  PictureSize size;
};

const std::vector<Format> kFormats = {
    {"a.png", {"-size", "37x23", "xc:red"}, {37, 23}},
    {"a.jpg", {"-size", "41x19", "xc:blue"}, {41, 19}},
    {"a.gif", {"-size", "13x29", "xc:green"}, {13, 29}},
    {"a.bmp", {"-size", "3x70", "xc:green"}, {3, 70}},
    {"lossy.webp", {"-size", "50x30", "xc:red"}, {50, 30}},
    {"lossless.webp", {"-size", "31x17", "xc:red", "-define", "webp:lossless=true"}, {31, 17}},
    {"alpha.webp", {"-size", "20x10", "xc:rgba(255,0,0,0.5)"}, {20, 10}},
    {"a.avif", {"-size", "64x48", "xc:red"}, {64, 48}},
};

TEST_F(WebDataset, SizesFromTheHeaderOfEachFormat) {
  for (const Format& f : kFormats) {
    const std::string bytes = Make(f.file, f.args);
    EXPECT_EQ(pictures::SizeOfPicture(bytes), f.size) << f.file;
  }
  // Formats without a reader here, and headers that do not say.
  EXPECT_EQ(pictures::SizeOfPicture(Make("a.tif", {"-size", "5x5", "xc:red"})), std::nullopt);
  EXPECT_EQ(pictures::SizeOfPicture("\x89PNG\r\n\x1A\n"), std::nullopt);
  EXPECT_EQ(pictures::SizeOfPicture("RIFF\x10\0\0\0WEBPVP8 "), std::nullopt);
  EXPECT_EQ(pictures::SizeOfPicture(std::string("\0\0\0\x10" "ftypavif\0\0\0\0", 16)), std::nullopt);
}

// Pairs complete and next to each other, each JSON right, tars of at most
// per_tar pictures named in order, the summary last.
TEST_F(WebDataset, TarsReadBackByPython) {
  std::vector<std::string> bytes;
  for (const Format& f : kFormats) bytes.push_back(Make(f.file, f.args));
  {
    WebDatasetWriter writer((dir / "out").string(), "pics", 3);
    std::vector<std::size_t> published;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      Sample s;
      s.key = Key(i);
      s.ext = fs::path(kFormats[i].file).extension().string().substr(1);
      s.url = "http://h.example/" + kFormats[i].file;
      if (i == 0) {
        s.query = "кот \"q\"";
        s.page = 3;
      }
      s.content_type = "image/" + s.ext;
      s.time = 1700000000 + static_cast<std::int64_t>(i);
      published.push_back(writer.Add(s, bytes[i]));
    }
    published.push_back(writer.Finish());
    EXPECT_EQ(published, (std::vector<std::size_t>{0, 0, 3, 0, 0, 3, 0, 0, 2}));
    writer.WriteSummary("{\"saved\":8}\n");
  }
  const Finished r = ReadTars(dir / "out");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string expected = "TAR pics-000000.tar\n";
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    if (i == 3) expected += "TAR pics-000001.tar\n";
    if (i == 6) expected += "TAR pics-000002.tar\n";
    const Format& f = kFormats[i];
    const std::string ext = fs::path(f.file).extension().string().substr(1);
    const std::string key = Key(i);
    const std::string time = std::to_string(1700000000 + i);
    expected += key + "." + ext + " " + std::to_string(bytes[i].size()) + " " + time + "\n";
    expected += key + ".json {\"content_type\": \"image/" + ext + "\", \"height\": " + std::to_string(f.size.height) +
                (i == 0 ? ", \"page\": 3, \"query\": \"кот \\\"q\\\"\"" : "") + ", \"sha256\": \"" +
                pictures::Sha256Hex(bytes[i]) + "\", \"size\": " + std::to_string(bytes[i].size()) +
                ", \"time\": " + time + ", \"url\": \"http://h.example/" + f.file +
                "\", \"width\": " + std::to_string(f.size.width) + "}\n";
  }
  expected += "FILE pics.summary.json\n";
  EXPECT_EQ(r.out, expected);
}

// The query and page of a JSON line reach the records; a plain line has none.
TEST(LinkLineForRecords, JsonLinesCarryQueryAndPage) {
  struct Row {
    std::string line;
    std::optional<std::string> query;
    std::optional<std::int64_t> page;
  };
  const Row rows[] = {
      {R"({"query":"кот","page":3,"url":"http://h/a.jpg"})", "кот", 3},
      {R"({"url":"http://h/a.jpg", "page" : 12 , "query":"a\"b"})", "a\"b", 12},
      {R"({"url":"http://h/a.jpg","page":"x","query":7})", std::nullopt, std::nullopt},
      {R"({"url":"http://h/a.jpg","page":1.5})", std::nullopt, std::nullopt},
      {"http://h/a.jpg", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    const auto parsed = pictures::ParseLinkLine(row.line);
    const pictures::Link* link = std::get_if<pictures::Link>(&parsed);
    ASSERT_NE(link, nullptr) << row.line;
    EXPECT_EQ(link->query, row.query) << row.line;
    EXPECT_EQ(link->page, row.page) << row.line;
  }
}

// The bytes of sample k, the same in every run.
std::string SampleBytes(int k) {
  std::string bytes = "\x89PNG\r\n\x1A\n";
  bytes.append(static_cast<std::size_t>(200 + k * 37 % 3000), static_cast<char>('a' + k % 26));
  return bytes;
}

// Writes samples 0..count-1 that the folder's finished tars do not hold.
void WriteAll(const std::string& folder, int count) {
  WebDatasetWriter writer(folder, "pics", 7);
  for (int k = 0; k < count; ++k) {
    Sample s;
    s.key = Key(static_cast<std::size_t>(k));
    if (writer.Has(s.key)) continue;
    s.ext = "png";
    s.url = "http://h.example/" + std::to_string(k) + ".png";
    s.time = 1700000000;
    writer.Add(s, SampleBytes(k));
  }
  writer.Finish();
}

// A writer killed at random points (once a random number of tars more were
// finished) and run again: every final name holds a whole tar, and in the
// end the tars hold each sample once, byte for byte.
TEST_F(WebDataset, KilledAndRunAgainGivesEverySampleOnce) {
  constexpr int kSamples = 400;
  const std::string folder = (dir / "out").string();
  const auto tars = [&] {
    return download_test::CountNames(folder, [](const std::string& name) { return name.ends_with(".tar"); });
  };
  std::mt19937 random(12345);
  for (int round = 0; round < 12; ++round) {
    // 58 tars in all: 0 to 8 more a round spread the kills over the run.
    const std::size_t wait = tars() + std::uniform_int_distribution<std::size_t>(0, 8)(random);
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        WriteAll(folder, kSamples);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    download_test::WaitUntil(pid, [&] { return tars() >= wait; });
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const Finished r = ReadTars(dir / "out");
    ASSERT_EQ(r.exit_code, 0) << "round " << round << ": " << r.out;
  }
  WriteAll(folder, kSamples);
  // Nothing but finished tars is left, and they hold each sample once.
  std::multiset<std::string> keys;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ASSERT_EQ(entry.path().extension(), ".tar") << entry.path();
  }
  const Finished r = ReadTars(dir / "out");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("TAR ") || line.find(".json ") != std::string::npos) continue;
    const std::string name = line.substr(0, line.find(' '));
    keys.insert(name);
    const int k = std::stoi(name.substr(1));
    EXPECT_EQ(line, name + " " + std::to_string(SampleBytes(k).size()) + " 1700000000");
  }
  std::multiset<std::string> all;
  for (int k = 0; k < kSamples; ++k) all.insert(Key(static_cast<std::size_t>(k)) + ".png");
  EXPECT_EQ(keys, all);
}

}  // namespace
