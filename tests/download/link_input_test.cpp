#include "pictures/links/link_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pictures/errors.h"
#include "pictures/links/link_line.h"
#include "support/row_name.h"

using namespace pictures;

namespace cli {
namespace {

namespace fs = std::filesystem;

struct LineCase {
  std::string line;
  std::string url;   // "" when the line is no link
  std::string host;  // or the reason of a bad line; "" for a skipped one
};

const LineCase kLines[] = {
    {"http://h/a.jpg", "http://h/a.jpg", "h:80"},
    {"http://h/a.jpg\r", "http://h/a.jpg", "h:80"},
    {"  https://h:8443/a.jpg \t", "https://h:8443/a.jpg", "h:8443"},
    {"HTTP://H/A.jpg", "HTTP://H/A.jpg", "h:80"},
    {"http://h/\xEA\xEE\xF2 1.jpg", "http://h/%EA%EE%F2%201.jpg", "h:80"},
    {R"({"query":"кот","page":3,"url":"http://h/a.jpg"})", "http://h/a.jpg", "h:80"},
    {R"({"url":"http:\/\/h\/\u043a\u043e\u0442 1.jpg","page":1,"extra":{"a":[1,"}"]}})",
     "http://h/%EA%EE%F2%201.jpg", "h:80"},
    {R"({"url":"http://h/\ud83d\ude00.png"})", "http://h/%F0%9F%98%80.png", "h:80"},
    {"", "", ""},
    {"   ", "", ""},
    {"# a comment", "", ""},
    {"ftp://h/a.jpg", "", "not an http or https link"},
    {"file:///etc/passwd", "", "not an http or https link"},
    {"h/a.jpg", "", "not an http or https link"},
    {R"({"query":"x","page":1})", "", "a JSON line without a \"url\" text"},
    {R"({"url":"http://h/a.jpg")", "", "a JSON line without a \"url\" text"},
    {R"({"url":"ftp://h/a"})", "", "not an http or https link"},
    {"http://h/pic.png#a", "http://h/pic.png", "h:80"},
    {"http://h/pic.png#a#b", "http://h/pic.png", "h:80"},
    {"http://h/pic.png#b/c.jpg", "http://h/pic.png", "h:80"},
    {"http://h/pic.png?x=1#\xEA\xEE\xF2 1", "http://h/pic.png?x=1", "h:80"},
    {R"({"url":"http://h/pic.png#\u043a"})", "http://h/pic.png", "h:80"},
    {"http://", "", "not a valid link: "},
    {"http://h:99999/a.jpg", "", "not a valid link: "},
};

TEST(ParseLinkLine, EachFormOfLine) {
  for (const LineCase& c : kLines) {
    const auto parsed = ParseLinkLine(c.line);
    if (!c.url.empty()) {
      const Link* link = std::get_if<Link>(&parsed);
      ASSERT_NE(link, nullptr) << c.line;
      EXPECT_EQ(link->url, c.url) << c.line;
      EXPECT_EQ(link->host, c.host) << c.line;
    } else if (c.host.empty()) {
      EXPECT_TRUE(std::holds_alternative<SkippedLine>(parsed)) << c.line;
    } else {
      const BadLine* bad = std::get_if<BadLine>(&parsed);
      ASSERT_NE(bad, nullptr) << c.line;
      EXPECT_EQ(bad->reason.substr(0, c.host.size()), c.host) << c.line;
    }
  }
}

class LinkInputTest : public ::testing::Test {
protected:
  LinkInputTest() : dir(fs::temp_directory_path() / ("link-input-test-" + std::to_string(::getpid()))) {
    fs::create_directories(dir);
  }
  ~LinkInputTest() override { fs::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static void ReadAll(LinkInput& input, std::deque<Link>& links, std::vector<std::string>& warnings) {
    while (!input.Done()) input.ReadSome(links, warnings);
  }
  fs::path dir;
};

TEST_F(LinkInputTest, ListsOfEveryFormInOrderWithTheirLineNumbers) {
  // The window's list: Windows-1251 with CR LF; scrape's: LF, and JSON lines
  // without a final line break.
  const std::string window = Write("window.txt", "http://h/\xEA\xEE\xF2.jpg\r\nhttp://h/2.png\r\nnot a link\r\n");
  const std::string jsonl =
      Write("links.jsonl", "\xEF\xBB\xBF{\"query\":\"q\",\"page\":1,\"url\":\"http://g/\xD0\xBA\xD0\xBE\xD1\x82.jpg\"}\n\n"
                           "{\"page\":2}\nhttp://g/last.gif");
  LinkInput input({window, jsonl});
  std::deque<Link> links;
  std::vector<std::string> warnings;
  ReadAll(input, links, warnings);
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0].url, "http://h/%EA%EE%F2.jpg");
  EXPECT_EQ(links[1].url, "http://h/2.png");
  EXPECT_EQ(links[2].url, "http://g/%EA%EE%F2.jpg");
  EXPECT_EQ(links[3].url, "http://g/last.gif");
  EXPECT_EQ(warnings, (std::vector<std::string>{window + ":3: not an http or https link",
                                                jsonl + ":3: a JSON line without a \"url\" text"}));
  EXPECT_EQ(input.Fd(), -1);
}

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> urls;
  std::vector<std::string> warnings;  // "LINE: reason"
};

const SplitCase kSplits[] = {
    {"LF", "http://h/a.png\nhttp://h/b.png\n", {"http://h/a.png", "http://h/b.png"}, {}},
    {"CR alone", "http://h/a.png\rhttp://h/b.png\rhttp://h/c.png", {"http://h/a.png", "http://h/b.png", "http://h/c.png"}, {}},
    {"CR LF is one end", "http://h/a.png\r\nx\r\nhttp://h/b.png\r\n", {"http://h/a.png", "http://h/b.png"},
     {"2: not an http or https link"}},
    {"LF CR is two", "http://h/a.png\n\rx\rhttp://h/b.png", {"http://h/a.png", "http://h/b.png"},
     {"3: not an http or https link"}},
    {"byte order mark", "\xEF\xBB\xBFhttp://h/a.png\nx\n", {"http://h/a.png"}, {"2: not an http or https link"}},
    {"byte order mark and CR", "\xEF\xBB\xBF\rhttp://h/a.png\r", {"http://h/a.png"}, {}},
    {"half a byte order mark", "\xEF\xBBhttp://h/a.png\nhttp://h/b.png", {"http://h/b.png"},
     {"1: not an http or https link"}},
    {"only half a byte order mark", "\xEF\xBB", {}, {"1: not an http or https link"}},
    {"a mark on the second line", "http://h/a.png\n\xEF\xBB\xBFhttp://h/b.png", {"http://h/a.png"},
     {"2: not an http or https link"}},
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class LineEnds : public ::testing::TestWithParam<SplitCase> {};

// The list arrives through a pipe in pieces of every size, each read on its
// own.
TEST_P(LineEnds, SameLinesWhateverThePieces) {
  const SplitCase& c = GetParam();
  for (std::size_t piece = 1; piece <= c.text.size(); ++piece) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const std::string name = "/dev/fd/" + std::to_string(pipe[0]);
    std::deque<Link> links;
    std::vector<std::string> warnings;
    {
      LinkInput input({name});
      ::close(pipe[0]);
      for (std::size_t at = 0; at < c.text.size(); at += piece) {
        const std::string_view part = std::string_view(c.text).substr(at, piece);
        ASSERT_EQ(::write(pipe[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
        input.ReadSome(links, warnings);
      }
      ::close(pipe[1]);
      while (!input.Done()) input.ReadSome(links, warnings);
    }
    std::vector<std::string> urls;
    for (const Link& link : links) urls.push_back(link.url);
    EXPECT_EQ(urls, c.urls) << "pieces of " << piece;
    std::vector<std::string> expected;
    for (const std::string& w : c.warnings) expected.push_back(name + ":" + w);
    EXPECT_EQ(warnings, expected) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, LineEnds, ::testing::ValuesIn(kSplits), testing_support::RowName());

TEST_F(LinkInputTest, AnOverlongLineIsOneWarning) {
  const std::string path = Write("long.txt", "http://h/" + std::string(3 << 20, 'a') + "\nhttp://h/b.jpg\n");
  LinkInput input({path});
  std::deque<Link> links;
  std::vector<std::string> warnings;
  ReadAll(input, links, warnings);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].url, "http://h/b.jpg");
  EXPECT_EQ(warnings, (std::vector<std::string>{path + ":1: a line longer than 1048576 bytes"}));
}

TEST_F(LinkInputTest, AMissingFileOrAFolderIsRefusedBeforeAnyRead) {
  const struct {
    std::string path, reason;
  } cases[] = {
      {(dir / "missing.txt").string(), "No such file or directory"},
      {dir.string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      LinkInput input({Write("a.txt", ""), c.path});
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const EInputError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot read " + c.path + ": " + c.reason);
    }
  }
}

}  // namespace
}  // namespace cli
