// The journal of a resumable run: what it keeps, and what a kill leaves.

#include "scrape/run/run_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
  // The journal opened, locked and ready for records, as a run does it.
  std::unique_ptr<RunJournal> Open() const {
    auto journal = std::make_unique<RunJournal>(path.string(), "j");
    EXPECT_TRUE(journal->Locked());
    journal->Begin(arguments, Read());
    return journal;
  }
  static JournalPage Record(std::int64_t page, std::uint64_t end) {
    return {0, page, end, 0, false, scrape::HashOf(std::to_string(end)), {}};
  }

  fs::path dir;
  fs::path path = dir / "run.journal";
  // Values with every byte the line format must escape.
  const std::vector<JournalArgument> arguments = {
      {"--query", "\xEA\xEE\xF2 \xEF\xF1\xE0"}, {"--query", ""}, {"--query", "50% off\r\n#x"}, {"--from", "1"}};
};

TEST_F(RunJournalTest, KeepsArgumentsAndPagesWithTheirLinks) {
  EXPECT_FALSE(Read().begun) << "a missing journal is not begun";
  const std::vector<JournalPage> pages = {
      {0, 1, 120, 0, false, scrape::HashOf("a"), {scrape::HashOf("a/1.jpg"), {0, 0}, {~0ull, 1}}},
      {0, 2, 120, 1, true, {0, 0}, {}},
      {2, -7, 9000000000ull, 0, false, {~0ull, ~0ull}, {scrape::HashOf("z")}},
  };
  {
    const auto journal = Open();
    for (const JournalPage& page : pages) journal->Add(page);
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
    EXPECT_EQ(c.pages[i].short_page, pages[i].short_page);
    EXPECT_EQ(c.pages[i].output_hash, pages[i].output_hash);
    EXPECT_EQ(c.pages[i].links, pages[i].links);
  }
  EXPECT_EQ(c.whole_bytes, Text().size());
}

// A kill can leave any prefix of the last line: each is ignored, and cut
// off before the next record, which then reads back whole.
TEST_F(RunJournalTest, ACutShortLastLineIsIgnoredAndCutOff) {
  Open()->Add(Record(1, 10));
  const std::string whole = Text();
  const std::string next_line = [&] {
    Open()->Add(Record(2, 20));
    return Text().substr(whole.size());
  }();
  for (std::size_t cut = 1; cut < next_line.size(); ++cut) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole << next_line.substr(0, cut);
    const RunJournal::Contents c = Read();
    ASSERT_EQ(c.pages.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(c.whole_bytes, whole.size());
    Open()->Add(Record(2, 20));
    EXPECT_EQ(Text(), whole + next_line) << "cut at " << cut;
  }
}

// Records far longer than a read, each across several: the links go to
// the caller in order and are not kept in the pages.
TEST_F(RunJournalTest, LongRecordsGiveTheirLinksInOrder) {
  std::vector<scrape::Hash128> links;
  {
    const auto journal = Open();
    for (std::int64_t page = 1; page <= 3; ++page) {
      JournalPage record = Record(page, static_cast<std::uint64_t>(page) * 100);
      for (int i = 0; i < 3000; ++i) record.links.push_back(scrape::HashOf(std::to_string(page * 10000 + i)));
      links.insert(links.end(), record.links.begin(), record.links.end());
      journal->Add(record);
    }
  }
  std::vector<scrape::Hash128> given;
  const RunJournal::Contents c =
      RunJournal::Read(path.string(), "j", [&](const scrape::Hash128& link) { given.push_back(link); });
  ASSERT_EQ(c.pages.size(), 3u);
  EXPECT_EQ(c.pages[2].output_end, 300u);
  EXPECT_TRUE(c.pages[2].links.empty());
  EXPECT_EQ(given, links);
  EXPECT_EQ(c.whole_bytes, Text().size());
}

// A whole last line whose checksum fails is a record torn by a crash (a
// block of it never reached the disk): it is redone, not refused.
TEST_F(RunJournalTest, AWholeLastLineWithABadChecksumIsRedone) {
  const auto journal = Open();
  journal->Add(Record(1, 10));
  const std::size_t whole = Text().size();
  journal->Add(Record(2, 20));
  std::string text = Text();
  text[whole + 5] = '9';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  const RunJournal::Contents c = Read();
  ASSERT_EQ(c.pages.size(), 1u);
  EXPECT_EQ(c.whole_bytes, whole);
}

// A journal of the earlier format: its first line as that version wrote it.
TEST_F(RunJournalTest, AnotherFormatVersionIsRefused) {
  Open()->Add(Record(1, 10));
  const std::string text = Text();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "parser-cli-journal 1 811ba0f22830efd0\n" << text.substr(text.find('\n') + 1);
  try {
    Read();
    FAIL() << "no error";
  } catch (const scrape::EJournalError& e) {
    EXPECT_EQ(e.Message(), "the journal j has format version 1, not 2: it was written by another version of parser-cli");
  }
}

TEST_F(RunJournalTest, AnIncompleteArgumentBlockIsNotBegun) {
  Open();
  const std::string whole = Text();
  for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
    EXPECT_FALSE(Read().begun) << "cut at " << cut;
  }
  // Starting anew replaces whatever was there.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 3);
  Open();
  EXPECT_EQ(Text(), whole);
}

// Whole records that cannot be the run's: a broken checksum before the
// last line, and an output end that goes back, wherever it stands (its
// checksum holds, so no crash tore it).
TEST_F(RunJournalTest, DamageIsRefused) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> ends;  // of pages 1, 2, ...
    std::string change;               // edits record 1's line when not empty
    std::size_t record;               // the damaged one, from 1
  } rows[] = {
      {"a broken checksum", {10, 20}, "page 0 1 19", 1},
      {"the last record's end goes back", {20, 10}, "", 2},
      {"an end goes back before the last", {20, 10, 30}, "", 2},
      {"an end goes back to 0", {10, 20, 0}, "", 3},
  };
  for (const auto& row : rows) {
    {
      std::ofstream(path, std::ios::binary | std::ios::trunc);
      const auto journal = Open();
      for (std::size_t i = 0; i < row.ends.size(); ++i) {
        journal->Add(Record(static_cast<std::int64_t>(i + 1), row.ends[i]));
      }
    }
    if (!row.change.empty()) {
      std::string text = Text();
      text.replace(text.find("page 0 1 "), row.change.size(), row.change);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    try {
      Read();
      ADD_FAILURE() << row.name << ": no error";
    } catch (const scrape::EJournalError& e) {
      EXPECT_EQ(e.Message(), "the journal j is damaged at line " + std::to_string(arguments.size() + 2 + row.record))
          << row.name;
    }
  }
}

TEST_F(RunJournalTest, ASecondRunOnTheSameJournalIsNotLocked) {
  const auto first = Open();
  EXPECT_FALSE(RunJournal(path.string(), "j").Locked());
}

}  // namespace
