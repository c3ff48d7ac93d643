// The journal of a resumable run: what it keeps, and what a kill leaves.

#include "scrape/run/run_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using scrape::JournalArgument;
using scrape::JournalPage;
using scrape::RunJournal;

class RunJournalTest : public ::testing::Test {
protected:
  RunJournalTest() : dir(fs::temp_directory_path() / ("run-journal-test-" + std::to_string(::getpid()))) {
    fs::create_directories(dir);
  }
  ~RunJournalTest() override { fs::remove_all(dir); }

  std::string Text() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Append(const std::string& bytes) const { std::ofstream(path, std::ios::binary | std::ios::app) << bytes; }
  RunJournal::Contents Read() const { return RunJournal::Read(path.string(), "j"); }

  fs::path dir;
  fs::path path = dir / "run.journal";
  // Values with every byte the line format must escape.
  const std::vector<JournalArgument> arguments = {
      {"--query", "\xEA\xEE\xF2 \xEF\xF1\xE0"}, {"--query", ""}, {"--query", "50% off\r\n#x"}, {"--from", "1"}};
};

TEST_F(RunJournalTest, KeepsArgumentsAndPagesWithTheirLinks) {
  EXPECT_FALSE(Read().begun) << "a missing journal is not begun";
  const std::vector<JournalPage> pages = {
      {0, 1, 120, 0, {"a/1.jpg", "", "sp ace%20\t\x01\x7F\xFF", "=x"}},
      {0, 2, 120, 1, {}},
      {2, -7, 9000000000ull, 0, {"z"}},
  };
  {
    RunJournal journal(path.string(), "j", arguments, Read());
    for (const JournalPage& page : pages) journal.Add(page);
  }
  const RunJournal::Contents c = Read();
  ASSERT_TRUE(c.begun);
  EXPECT_EQ(c.arguments, arguments);
  ASSERT_EQ(c.pages.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(c.pages[i].query, pages[i].query);
    EXPECT_EQ(c.pages[i].page, pages[i].page);
    EXPECT_EQ(c.pages[i].output_end, pages[i].output_end);
    EXPECT_EQ(c.pages[i].empty_streak, pages[i].empty_streak);
    EXPECT_EQ(c.pages[i].links, pages[i].links);
  }
  EXPECT_EQ(c.whole_bytes, Text().size());
}

// A kill can leave any prefix of the last line: each is ignored, and cut
// off before the next record, which then reads back whole.
TEST_F(RunJournalTest, ACutShortLastLineIsIgnoredAndCutOff) {
  { RunJournal(path.string(), "j", arguments, Read()).Add({0, 1, 10, 0, {"a"}}); }
  const std::string whole = Text();
  const std::string next_line = [&] {
    RunJournal(path.string(), "j", arguments, Read()).Add({0, 2, 20, 0, {"b"}});
    return Text().substr(whole.size());
  }();
  for (std::size_t cut = 1; cut < next_line.size(); ++cut) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole << next_line.substr(0, cut);
    const RunJournal::Contents c = Read();
    ASSERT_EQ(c.pages.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(c.whole_bytes, whole.size());
    RunJournal(path.string(), "j", arguments, c).Add({0, 2, 20, 0, {"b"}});
    EXPECT_EQ(Text(), whole + next_line) << "cut at " << cut;
  }
}

TEST_F(RunJournalTest, AnIncompleteArgumentBlockIsNotBegun) {
  { RunJournal(path.string(), "j", arguments, Read()); }
  const std::string whole = Text();
  for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
    EXPECT_FALSE(Read().begun) << "cut at " << cut;
  }
  // Starting anew replaces whatever was there.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 3);
  { RunJournal(path.string(), "j", arguments, Read()); }
  EXPECT_EQ(Text(), whole);
}

TEST_F(RunJournalTest, DamageBeforeTheLastLineIsRefused) {
  {
    RunJournal journal(path.string(), "j", arguments, Read());
    journal.Add({0, 1, 10, 0, {}});
    journal.Add({0, 2, 20, 0, {}});
  }
  std::string text = Text();
  const std::size_t at = text.find("page 0 1 10");
  text[at + 9] = '9';  // 19 instead of 10: the checksum no longer holds
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  try {
    Read();
    FAIL() << "no error";
  } catch (const scrape::EJournalError& e) {
    EXPECT_EQ(e.Message(), "the journal j is damaged at line " + std::to_string(arguments.size() + 3));
  }
}

TEST_F(RunJournalTest, ASecondRunOnTheSameJournalIsRefused) {
  RunJournal first(path.string(), "j", arguments, Read());
  try {
    RunJournal second(path.string(), "j", arguments, Read());
    FAIL() << "no error";
  } catch (const scrape::EJournalError& e) {
    EXPECT_EQ(e.Message(), "the journal j is in use by another run");
  }
}

}  // namespace
