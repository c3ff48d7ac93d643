#include "pictures/links/link_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pictures/errors.h"
#include "pictures/links/link_line.h"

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
      Write("links.jsonl", "{\"query\":\"q\",\"page\":1,\"url\":\"http://g/\xD0\xBA\xD0\xBE\xD1\x82.jpg\"}\n\n"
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
